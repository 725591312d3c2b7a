// The file layer on POSIX systems: descriptors, O_TMPFILE and rename, signal clean-up.
#include "Files.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "FilesDetail.h"

namespace codavel
{

// ---- The process ----------------------------------------------------------------------------

void prepareStandardStreams()
{
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> programArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0));
}

void writeErrorText(std::string_view text)
{
    // Nothing more can be done when even the message cannot be written.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

namespace
{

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

// ---- Descriptors ----------------------------------------------------------------------------

int openForReading(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ioError(path, errno);
    return fd;
}

int openUnlinkedTemp(const std::string& name)
{
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : "/tmp";
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    std::string path = dir + "/codavel-convert-XXXXXX";
    const int tmp = ::mkstemp(path.data());
    if (tmp < 0)
        throw ioError(name + " (temporary file in " + dir + ")", errno);
    ::unlink(path.c_str());
    return tmp;
}

void closeFile(int fd)
{
    ::close(fd);
}

FileStatus statusOf(int fd, const std::string& name)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw ioError(name, errno);
    return { S_ISREG(st.st_mode), S_ISDIR(st.st_mode),
        st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0 };
}

std::int64_t seekTo(int fd, std::int64_t at, int whence)
{
    return ::lseek(fd, static_cast<off_t>(at), whence);
}

std::size_t detail::writeSome(int fd, const char* data, std::size_t size, const std::string& name)
{
    for (;;) {
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, SSIZE_MAX));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw ioError(name, errno);
    }
}

std::size_t readSome(int fd, char* data, std::size_t size, const std::string& name)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, std::min<std::size_t>(size, INT_MAX));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw ioError(name, errno);
    }
}

// ---- The system's converter ----------------------------------------------------------------

std::optional<std::size_t> decodeWithSystem(
    std::string_view bytes, unsigned codePage, char16_t* out)
{
    // glibc names most Windows code pages CPnnn; these few it knows by other names.
    static constexpr struct {
        unsigned codePage;
        const char* name;
    } aliases[] = { { 936, "GBK" }, { 949, "UHC" }, { 950, "BIG5" }, { 10000, "MACINTOSH" },
        { 20127, "ASCII" }, { 28591, "ISO-8859-1" } };
    std::string source = "CP" + std::to_string(codePage);
    for (const auto& alias : aliases)
        if (alias.codePage == codePage)
            source = alias.name;
    const char* target = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    const iconv_t cd = iconv_open(target, source.c_str());
    if (cd == iconv_t(-1))
        return std::nullopt;
    struct Closer {
        iconv_t cd;
        ~Closer() { iconv_close(cd); }
    } closer { cd };
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* to = reinterpret_cast<char*>(out);
    std::size_t outLeft = bytes.size() * sizeof(char16_t);
    if (iconv(cd, &in, &inLeft, &to, &outLeft) == std::size_t(-1) || inLeft != 0)
        return std::nullopt;
    if (iconv(cd, nullptr, nullptr, &to, &outLeft) == std::size_t(-1))
        return std::nullopt;
    return static_cast<std::size_t>(reinterpret_cast<char16_t*>(to) - out);
}

// ---- Whole files ----------------------------------------------------------------------------

bool isRegularFileOrAbsent(const std::string& path)
{
    struct stat info {
    };
    if (::lstat(path.c_str(), &info) != 0)
        return true;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The open is non-blocking all the same, so that a FIFO put in the file's place between the
// look and the open cannot make it wait.
RegularFile::RegularFile(const std::string& path)
    : path_(path)
{
    struct stat before {
    };
    if (::stat(path.c_str(), &before) != 0)
        throw ioError(path, errno);
    if (!S_ISREG(before.st_mode))
        throw ioError(path, S_ISDIR(before.st_mode) ? EISDIR : EINVAL);
    do
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw ioError(path, errno);
    struct stat info {
    };
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        ::close(fd_);
        throw ioError(path, error != 0 ? error : EINVAL);
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

RegularFile::~RegularFile()
{
    ::close(fd_);
}

std::size_t RegularFile::readSome(char* data, std::size_t size)
{
    return codavel::readSome(fd_, data, size, path_);
}

// ---- The atomic replace ---------------------------------------------------------------------

namespace
{

std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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

struct AtomicFile::Impl {
    std::string path; // as the user typed it
    std::string target; // the file to replace, links followed
    std::string tempPath; // the temporary file's name, once it has one
    int fd = -1;
    bool anonymous = false; // an O_TMPFILE that gets its name in commit()
    bool direct = false; // not a regular file: written in place

    std::string temporaryStem() const
    {
        const auto slash = target.rfind('/');
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        return directoryOf(target) + "/." + base + ".tmp-";
    }

    void openNamed()
    {
        std::string temp = temporaryStem() + "XXXXXX";
        const SignalsHeld held;
        fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            throw ioError(path, errno);
        tempPath = std::move(temp);
        pendingTemporary.store(tempPath.c_str());
    }

    void nameAnonymous()
    {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0;; ++attempt) {
            tempPath = temporaryStem() + detail::randomSuffix();
            // Registered first: a signal between the link and the rename still removes the name.
            pendingTemporary.store(tempPath.c_str());
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tempPath.c_str(), AT_SYMLINK_FOLLOW)
                == 0)
                return;
            const int error = errno;
            pendingTemporary.store(nullptr);
            tempPath.clear();
            if (error != EEXIST || attempt == 100)
                throw ioError(path, error);
        }
    }

    // Unlinked before it is forgotten, so a signal in between finds the name still registered.
    void removeNamed()
    {
        if (tempPath.empty())
            return;
        ::unlink(tempPath.c_str());
        pendingTemporary.store(nullptr);
        tempPath.clear();
    }
};

AtomicFile::AtomicFile(std::string path)
    : impl_(std::make_unique<Impl>())
{
    Impl& f = *impl_;
    f.path = std::move(path);
    struct stat st;
    const bool exists = ::stat(f.path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw ioError(f.path, EISDIR);
    // A device, FIFO or socket is written to as a shell's > would, with no temporary file.
    if (exists && !S_ISREG(st.st_mode)) {
        f.fd = ::open(f.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (f.fd < 0)
            throw ioError(f.path, errno);
        f.direct = true;
        return;
    }
    f.target = followLinks(f.path, f.path);
    // An existing file keeps its permission bits; a new one gets what open() would give it.
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
#ifdef O_TMPFILE
    // The name is given later through /proc; without /proc the file could not get one.
    if (::access("/proc/self/fd", X_OK) == 0) {
        f.fd = ::open(directoryOf(f.target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        f.anonymous = f.fd >= 0;
    }
#endif
    if (!f.anonymous)
        f.openNamed();
    if (::fchmod(f.fd, mode) != 0) {
        const int error = errno;
        ::close(f.fd);
        f.fd = -1;
        f.removeNamed();
        throw ioError(f.path, error);
    }
}

AtomicFile::~AtomicFile()
{
    if (impl_->fd >= 0)
        ::close(impl_->fd);
    impl_->removeNamed();
}

int AtomicFile::fd() const
{
    return impl_->fd;
}

const std::string& AtomicFile::name() const
{
    return impl_->path;
}

void AtomicFile::commit()
{
    Impl& f = *impl_;
    if (f.direct) {
        if (::close(std::exchange(f.fd, -1)) != 0)
            throw ioError(f.path, errno);
        return;
    }
    if (::fsync(f.fd) != 0)
        throw ioError(f.path, errno);
    // An unnamed file is linked and renamed with nothing in between, since SIGKILL there is
    // the one moment that leaves its name behind; it is closed after, its data already synced.
    if (!f.anonymous && ::close(std::exchange(f.fd, -1)) != 0)
        throw ioError(f.path, errno);
    if (f.anonymous)
        f.nameAnonymous();
    if (::rename(f.tempPath.c_str(), f.target.c_str()) != 0)
        throw ioError(f.path, errno);
    pendingTemporary.store(nullptr);
    f.tempPath.clear();
    if (f.anonymous && ::close(std::exchange(f.fd, -1)) != 0)
        throw ioError(f.path, errno);
    // The rename is durable once the directory is synced; a file system that cannot sync a
    // directory still has the new file in place, so that failure is not reported.
    const int dir = ::open(directoryOf(f.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace codavel
