// Descriptor I/O with every result checked, and the temporary-file-and-rename replacement.
#include "Output.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace codavel
{

IoError ioError(const std::string& name, int error)
{
    return IoError(name + ": " + std::strerror(error));
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& name)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw ioError(name, errno);
        }
        if (n == 0)
            throw ioError(name, EIO);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::size_t readSome(int fd, char* data, std::size_t size, const std::string& name)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw ioError(name, errno);
    }
}

FdSink::FdSink(int fd, std::span<char> buffer, std::string name, InlineColours* colours)
    : fd_(fd)
    , buffer_(buffer)
    , name_(std::move(name))
    , colours_(colours)
{
    next_ = buffer_.data();
    end_ = buffer_.data() + buffer_.size();
}

void FdSink::write(std::string_view text)
{
    writeAll(fd_, text.data(), text.size(), name_);
}

void FdSink::flush()
{
    const std::string_view held(buffer_.data(), static_cast<std::size_t>(next_ - buffer_.data()));
    if (colours_)
        colours_->feed(held, [this](std::string_view piece) { write(piece); });
    else
        write(held);
    next_ = buffer_.data();
}

void FdSink::finish()
{
    flush();
    if (colours_)
        colours_->finish([this](std::string_view piece) { write(piece); });
}

void FdSink::writeDirect(std::string_view text)
{
    flush();
    write(text);
}

void FdSink::makeRoom(std::size_t atLeast)
{
    flush();
    if (atLeast > buffer_.size())
        throw std::logic_error("FdSink buffer smaller than one piece");
}

namespace
{

std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr int kCleanupSignals[] = { SIGHUP, SIGINT, SIGQUIT, SIGTERM };

// The named temporary file to remove when a signal ends the process; read by the handler.
std::atomic<const char*> pendingTemporary { nullptr };
static_assert(std::atomic<const char*>::is_always_lock_free);

extern "C" void removeTemporaryAndDie(int sig)
{
    if (const char* path = pendingTemporary.load())
        ::unlink(path);
    // SA_RESETHAND has put the default action back; it takes effect when the handler returns.
    ::raise(sig);
}

// Holds the cleanup signals back while a temporary file is created and not yet registered.
class SignalsHeld
{
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : kCleanupSignals)
            sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

std::string randomSuffix()
{
    static constexpr char kLetters[]
        = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::string suffix(6, '0');
    for (char& c : suffix)
        c = kLetters[device() % (sizeof kLetters - 1)];
    return suffix;
}

} // namespace

void removeTemporaryOnSignals()
{
    for (const int sig : kCleanupSignals) {
        struct sigaction old = {};
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = removeTemporaryAndDie;
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &action, nullptr);
    }
}

namespace
{

// Where a chain of symbolic links ends (a missing name included), so that a link stays a link
// and what it points to is replaced.
std::string followLinks(std::string path, const std::string& name)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            throw ioError(name, errno);
        target.resize(static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : directoryOf(path) + "/" + target;
    }
    throw ioError(name, ELOOP);
}

} // namespace

AtomicFile::AtomicFile(std::string path)
    : path_(std::move(path))
{
    struct stat st;
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    // A device, FIFO or socket is written to as a shell's > would, with no temporary file.
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw ioError(path_, errno);
        direct_ = true;
        return;
    }
    target_ = followLinks(path_, path_);
    // An existing file keeps its permission bits; a new one gets what open() would give it.
    mode_t mode;
    if (exists && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
#ifdef O_TMPFILE
    // The name is given later through /proc; without /proc the file could not get one.
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::open(directoryOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        anonymous_ = fd_ >= 0;
    }
#endif
    if (!anonymous_)
        openNamed();
    if (::fchmod(fd_, mode) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        removeNamed();
        throw ioError(path_, error);
    }
}

std::string AtomicFile::temporaryStem() const
{
    const auto slash = target_.rfind('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    return directoryOf(target_) + "/." + base + ".tmp-";
}

void AtomicFile::openNamed()
{
    std::string temp = temporaryStem() + "XXXXXX";
    const SignalsHeld held;
    fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0)
        throw ioError(path_, errno);
    tempPath_ = std::move(temp);
    pendingTemporary.store(tempPath_.c_str());
}

void AtomicFile::nameAnonymous()
{
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0;; ++attempt) {
        tempPath_ = temporaryStem() + randomSuffix();
        // Registered first: a signal between the link and the rename still removes the name.
        pendingTemporary.store(tempPath_.c_str());
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tempPath_.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return;
        const int error = errno;
        pendingTemporary.store(nullptr);
        tempPath_.clear();
        if (error != EEXIST || attempt == 100)
            throw ioError(path_, error);
    }
}

// Unlinked before it is forgotten, so a signal in between finds the name still registered.
void AtomicFile::removeNamed()
{
    if (tempPath_.empty())
        return;
    ::unlink(tempPath_.c_str());
    pendingTemporary.store(nullptr);
    tempPath_.clear();
}

AtomicFile::~AtomicFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    removeNamed();
}

void AtomicFile::commit()
{
    if (direct_) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw ioError(path_, errno);
        return;
    }
    if (::fsync(fd_) != 0)
        throw ioError(path_, errno);
    if (anonymous_)
        nameAnonymous();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        throw ioError(path_, errno);
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0)
        throw ioError(path_, errno);
    pendingTemporary.store(nullptr);
    tempPath_.clear();
    // The rename is durable once the directory is synced; a file system that cannot sync a
    // directory still has the new file in place, so that failure is not reported.
    const int dir = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace codavel
