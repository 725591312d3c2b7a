// Runs the built codavel-convert with given arguments and standard input, and collects its
// exit status, output, error text and peak memory.
#pragma once

#include <string>
#include <vector>

namespace codavel::test
{

struct ToolResult {
    int exitCode = -1; // -1 when killed by a signal
    std::string out;
    std::string err;
    long maxRssKiB = 0;
};

// `stdinFile` non-empty: standard input is that file instead of a pipe that carries `input`.
// `maxFileSize` non-zero: no file the tool writes may grow beyond it (RLIMIT_FSIZE), so a
// runaway temporary file ends the run (SIGXFSZ) instead of filling the disk.
ToolResult runTool(const std::vector<std::string>& args, const std::string& input = {},
    const std::string& stdinFile = {}, unsigned long long maxFileSize = 0);

// A fresh empty directory under the system's temporary directory.
std::string makeTempDir();
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::vector<std::string> listDir(const std::string& dir);

} // namespace codavel::test
