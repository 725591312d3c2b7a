// Process plumbing for the command-line tests: fork, exec, and a poll loop over three pipes.
#include "RunTool.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace codavel::test
{

namespace
{

// Runs the converter named by CODAVEL_CONVERT as a child process and hands the tests its output
// and the way it ended. runTool does this in one blocking call: it feeds and drains three pipes in
// a single poll loop, then reaps the child. startTool returns at once with the streams on files,
// so that a test can watch the live process with hasOpenUnder and must then reap it with waitTool.
// Both build the argument vector before the fork; it only points into the strings passed in, which
// must stay alive and unchanged until exec.
std::vector<char*> argvFor(std::string& program, std::vector<std::string>& args)
{
    std::vector<char*> argv { program.data() };
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

ToolResult runTool(const std::vector<std::string>& args, const std::string& input,
    const std::string& stdinFile, unsigned long long maxFileSize)
{
    // The tool may stop reading early (it fails fast); that must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec drops the child's copies of all six ends. Otherwise the child would hold the
    // write end of its own input pipe and never see end of file. The copies made by dup2 do not
    // carry the flag, so 0, 1 and 2 stay open.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe");
    // Built before the fork: a child of a threaded test must not allocate.
    std::string program = CODAVEL_CONVERT;
    std::vector<std::string> copies = args;
    const std::vector<char*> argv = argvFor(program, copies);
    const pid_t pid = fork();
    if (pid == 0) {
        if (maxFileSize != 0) {
            const rlimit limit { maxFileSize, maxFileSize };
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!stdinFile.empty()) {
            const int fd = open(stdinFile.c_str(), O_RDONLY);
            dup2(fd, 0);
        } else {
            dup2(in[0], 0);
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(argv[0], argv.data());
        // _exit leaves out the exit handlers and buffered streams that the fork copied from the
        // test process.
        _exit(127);
    }
    // While the parent held a write end of out or err, read would never return 0 and the loop
    // below would not end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    ToolResult result;
    std::size_t written = 0;
    int inFd = in[1];
    if (!stdinFile.empty() || input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // A blocking write larger than the pipe could wait for a child that is itself waiting for
        // its output to be read.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int outFd = out[0], errFd = err[0];
    char buffer[65536];
    while (inFd >= 0 || outFd >= 0 || errFd >= 0) {
        // poll ignores negative descriptors and leaves their revents at 0, so a finished stream
        // can keep its place in the array.
        pollfd fds[3] = { { inFd, POLLOUT, 0 }, { outFd, POLLIN, 0 }, { errFd, POLLIN, 0 } };
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            throw std::runtime_error("poll");
        if (inFd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // EPIPE from a child that stopped reading only ends the feeding; EAGAIN waits for the
            // next round.
            if ((n < 0 && errno != EAGAIN) || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        for (int k = 1; k < 3; ++k) {
            int& fd = k == 1 ? outFd : errFd;
            if (fd >= 0 && (fds[k].revents & (POLLIN | POLLERR | POLLHUP))) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n > 0)
                    (k == 1 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR) {
                    close(fd);
                    fd = -1;
                }
            }
        }
    }
    int status = 0;
    rusage usage {};
    // wait4 also reports the resource use of this one child; Linux gives ru_maxrss in KiB.
    wait4(pid, &status, 0, &usage);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.maxRssKiB = usage.ru_maxrss;
    return result;
}

pid_t startTool(const std::vector<std::string>& args, const std::string& stdinFile,
    const std::string& outFile, const std::string& errFile)
{
    std::string program = CODAVEL_CONVERT;
    std::vector<std::string> copies = args;
    const std::vector<char*> argv = argvFor(program, copies);
    const pid_t pid = fork();
    if (pid == 0) {
        // CTest may start the tests with SIGINT ignored or signals blocked.
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        // exec keeps both the signal mask and ignored signals, so each has to be reset before it.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = open(stdinFile.c_str(), O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 tells a file that did not open from 127, a failed exec.
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const int fd : { in, out, err })
            if (fd > 2)
                close(fd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        throw std::runtime_error("fork");
    return pid;
}

bool hasOpenUnder(pid_t pid, const std::string& dir)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& name : listDir(fds)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + name).c_str(), target, sizeof target);
        // readlink adds no terminator, hence the length from n. The slash keeps /tmp/a from
        // matching /tmp/ab, and a prefix test still matches when Linux appends " (deleted)" to the
        // name of an unlinked file.
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)).starts_with(dir + "/"))
            return true;
    }
    return false;
}

int waitTool(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid");
    // Exit code 3 gives 3 and SIGINT gives -2, so the two ranges cannot meet.
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

std::string makeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so path then holds the real name. An empty TMPDIR
    // counts as unset.
    std::string path = std::string(base && *base ? base : "/tmp") + "/codavel-cli-XXXXXX";
    if (!mkdtemp(path.data()))
        throw std::runtime_error("mkdtemp");
    return path;
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.emplace_back(entry->d_name);
        closedir(d);
    }
    return names;
}

} // namespace codavel::test
