// Runs the built codavel-convert with given arguments and standard input, and collects its
// exit status, output, error text and peak memory.
#pragma once

#include <string>
#include <sys/types.h>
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

// Starts the tool with standard input from `stdinFile` and standard output and error written
// to the files named (created or truncated), every signal at its default action as in a
// terminal; returns its process id.
pid_t startTool(const std::vector<std::string>& args, const std::string& stdinFile,
    const std::string& outFile, const std::string& errFile);
// Whether process `pid` has a descriptor open on something under directory `dir`, a file
// without a name there included.
bool hasOpenUnder(pid_t pid, const std::string& dir);
// Waits for the process: its exit status, or minus the signal that ended it.
int waitTool(pid_t pid);

// A fresh empty directory under the system's temporary directory.
std::string makeTempDir();
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::vector<std::string> listDir(const std::string& dir);

} // namespace codavel::test
