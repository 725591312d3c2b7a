// Descriptor I/O with every result checked, and the temporary-file-and-rename replacement.
#include "Output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace codavel
{

IoError ioError(const std::string& name, int error)
{
    return IoError(name + ": " + std::strerror(error));
}

namespace
{

#ifdef _WIN32
// WriteFile itself: the CRT's _write gives a pipe that its reader closed as EINVAL, and under
// Wine a short write as a failure without a reason.
std::size_t writeSome(int fd, const char* data, std::size_t size, const std::string& name)
{
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), data,
            static_cast<DWORD>(std::min<std::size_t>(size, INT_MAX)), &written, nullptr))
        throw windowsError(name, GetLastError());
    return written;
}
#else
std::size_t writeSome(int fd, const char* data, std::size_t size, const std::string& name)
{
    for (;;) {
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, SSIZE_MAX));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw ioError(name, errno);
    }
}
#endif

} // namespace

void writeAll(int fd, const char* data, std::size_t size, const std::string& name)
{
    while (size > 0) {
        const std::size_t n = writeSome(fd, data, size, name);
        if (n == 0)
            throw ioError(name, EIO);
        data += n;
        size -= n;
    }
}

std::size_t readSome(int fd, char* data, std::size_t size, const std::string& name)
{
    for (;;) {
        const ssize_t n
            = ::read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw ioError(name, errno);
    }
}

FdSink::FdSink(int fd, std::span<char> buffer, std::string name)
    : fd_(fd)
    , buffer_(buffer)
    , name_(std::move(name))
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
    write(std::string_view(buffer_.data(), static_cast<std::size_t>(next_ - buffer_.data())));
    next_ = buffer_.data();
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

#ifdef _WIN32
IoError windowsError(const std::string& name, unsigned long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ioError(name, ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return ioError(name, EACCES);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return ioError(name, EEXIST);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ioError(name, ENOSPC);
    case ERROR_WRITE_PROTECT:
        return ioError(name, EROFS);
    case ERROR_DIRECTORY:
        return ioError(name, EISDIR);
    case ERROR_INVALID_HANDLE:
        return ioError(name, EBADF);
    case ERROR_NO_DATA: // the pipe's reader has closed it; under Wine ERROR_PIPE_NOT_CONNECTED
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_BROKEN_PIPE:
        return ioError(name, EPIPE);
    default:
        return ioError(name, EIO);
    }
}

std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

namespace
{

// The named temporary file to remove when the console ends the process; read by the handler,
// which runs on a thread of its own.
std::atomic<const wchar_t*> pendingTemporary { nullptr };

BOOL WINAPI removeTemporaryAndDie(DWORD)
{
    if (const wchar_t* path = pendingTemporary.load())
        DeleteFileW(path);
    return FALSE; // the default handler ends the process
}

struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() { CloseHandle(handle); }
};

std::wstring directoryOfWide(const std::wstring& path)
{
    const auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return L".";
    return path.substr(0, slash + 1);
}

// Where a chain of links ends, as the system resolves it when the file is opened.
std::wstring finalPath(HANDLE handle, const std::wstring& fallback)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(
            handle, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return fallback;
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n);
    }
}

} // namespace

void removeTemporaryOnSignals()
{
    SetConsoleCtrlHandler(removeTemporaryAndDie, TRUE);
}

AtomicFile::AtomicFile(std::string path)
    : path_(std::move(path))
{
    const std::wstring wide = widen(path_);
    // Asks for no access: only what the name is, and where its links end.
    const HANDLE probe
        = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    target_ = wide;
    if (probe != INVALID_HANDLE_VALUE) {
        const HandleCloser closer { probe };
        // A device (NUL, CON, a pipe) is written to as a shell's > would.
        if (GetFileType(probe) != FILE_TYPE_DISK) {
            fd_ = ::_wopen(wide.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
            if (fd_ < 0)
                throw ioError(path_, errno);
            direct_ = true;
            return;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(probe, &info)
            && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            throw ioError(path_, EISDIR);
        target_ = finalPath(probe, wide);
        exists_ = true;
    }
    openNamed();
}

void AtomicFile::openNamed()
{
    const std::wstring directory = directoryOfWide(target_);
    const std::wstring base = target_.substr(directory == L"." ? 0 : directory.size());
    for (int attempt = 0;; ++attempt) {
        const std::string suffix = randomSuffix();
        std::wstring temp = (directory == L"." ? std::wstring() : directory) + L"." + base
            + L".tmp-" + std::wstring(suffix.begin(), suffix.end());
        const HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS && attempt < 100)
                continue;
            throw windowsError(path_, error);
        }
        tempPath_ = std::move(temp);
        pendingTemporary.store(tempPath_.c_str());
        fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd_ < 0) {
            const int error = errno;
            CloseHandle(handle);
            removeNamed();
            throw ioError(path_, error);
        }
        return;
    }
}

void AtomicFile::removeNamed()
{
    if (tempPath_.empty())
        return;
    DeleteFileW(tempPath_.c_str());
    pendingTemporary.store(nullptr);
    tempPath_.clear();
}

AtomicFile::~AtomicFile()
{
    if (fd_ >= 0)
        ::_close(fd_);
    removeNamed();
}

void AtomicFile::commit()
{
    const int fd = std::exchange(fd_, -1);
    if (direct_) {
        if (::_close(fd) != 0)
            throw ioError(path_, errno);
        return;
    }
    const bool flushed = FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    const DWORD flushError = GetLastError();
    if (::_close(fd) != 0)
        throw ioError(path_, errno);
    if (!flushed)
        throw windowsError(path_, flushError);
    bool moved = false;
    if (exists_) {
        moved = ReplaceFileW(target_.c_str(), tempPath_.c_str(), nullptr,
            REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
        // Gone since it was looked at: there is nothing left to replace.
        if (!moved && GetLastError() != ERROR_FILE_NOT_FOUND)
            throw windowsError(path_, GetLastError());
    }
    if (!moved
        && !MoveFileExW(
            tempPath_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw windowsError(path_, GetLastError());
    pendingTemporary.store(nullptr);
    tempPath_.clear();
}
#else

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

#endif

} // namespace codavel
