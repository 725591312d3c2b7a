// The file layer on Windows: wide-character names, handles under CRT descriptors,
// ReplaceFileW, and the console's events.
#include "Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <utility>
#include <windows.h>

#include "FilesDetail.h"

namespace codavel
{

namespace
{

// A Windows error code as the errno of the same meaning, so messages read as on POSIX.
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

std::wstring widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() { CloseHandle(handle); }
};

} // namespace

// ---- The process ----------------------------------------------------------------------------

void prepareStandardStreams()
{
    // Text mode would turn LF into CR LF and end input at 0x1A. Windows has no SIGPIPE: a
    // closed pipe fails the write.
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
}

// From the wide command line: argv holds the arguments in the ANSI code page, which cannot
// spell every file name.
std::vector<std::string> programArguments(int, char**)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    LocalFree(wide);
    return args;
}

void writeErrorText(std::string_view text)
{
    // A console shows UTF-16; bytes would show in its code page.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetFileType(err) == FILE_TYPE_CHAR && GetConsoleMode(err, &mode)) {
        const std::wstring wide = widen(text);
        DWORD written = 0;
        WriteConsoleW(err, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    // Nothing more can be done when even the message cannot be written.
    [[maybe_unused]] const int n = ::_write(2, text.data(), unsigned(text.size()));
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

} // namespace

void removeTemporaryOnSignals()
{
    SetConsoleCtrlHandler(removeTemporaryAndDie, TRUE);
}

// ---- Descriptors ----------------------------------------------------------------------------

int openForReading(const std::string& path)
{
    const std::wstring wide = widen(path);
    const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        const int error = errno;
        // The CRT refuses a directory as EACCES; say what it is, as elsewhere.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            throw ioError(path, EISDIR);
        throw ioError(path, error);
    }
    return fd;
}

// Removed by the system when its last handle closes, however the process ends.
int openUnlinkedTemp(const std::string& name)
{
    std::wstring dir(MAX_PATH + 1, L'\0');
    dir.resize(GetTempPathW(DWORD(dir.size()), dir.data()));
    for (int attempt = 0;; ++attempt) {
        const std::wstring path = dir + L"codavel-convert-" + std::to_wstring(GetCurrentProcessId())
            + L"-" + std::to_wstring(attempt) + L".tmp";
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100)
                continue;
            throw windowsError(name + " (temporary file)", GetLastError());
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            throw ioError(name + " (temporary file)", errno);
        }
        return fd;
    }
}

void closeFile(int fd)
{
    ::_close(fd);
}

FileStatus statusOf(int fd, const std::string& name)
{
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0)
        throw ioError(name, errno);
    return { S_ISREG(st.st_mode), S_ISDIR(st.st_mode),
        st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0 };
}

std::int64_t seekTo(int fd, std::int64_t at, int whence)
{
    return ::_lseeki64(fd, at, whence);
}

// WriteFile itself: the CRT's _write gives a pipe that its reader closed as EINVAL, and under
// Wine a short write as a failure without a reason.
std::size_t detail::writeSome(int fd, const char* data, std::size_t size, const std::string& name)
{
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), data,
            static_cast<DWORD>(std::min<std::size_t>(size, INT_MAX)), &written, nullptr))
        throw windowsError(name, GetLastError());
    return written;
}

std::size_t readSome(int fd, char* data, std::size_t size, const std::string& name)
{
    for (;;) {
        const int n
            = ::_read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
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
    if (bytes.empty())
        return 0;
    const int count = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(),
        int(bytes.size()), reinterpret_cast<wchar_t*>(out), int(bytes.size()));
    if (count <= 0)
        return std::nullopt;
    return static_cast<std::size_t>(count);
}

// ---- Whole files ----------------------------------------------------------------------------

bool isRegularFileOrAbsent(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

RegularFile::RegularFile(const std::string& path)
    : path_(path)
{
    const HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw windowsError(path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        throw ioError(path, EINVAL);
    }
    size_ = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd_ < 0) {
        CloseHandle(handle);
        throw ioError(path, errno);
    }
}

RegularFile::~RegularFile()
{
    ::_close(fd_);
}

std::size_t RegularFile::readSome(char* data, std::size_t size)
{
    return codavel::readSome(fd_, data, size, path_);
}

// ---- The atomic replace ---------------------------------------------------------------------

namespace
{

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

struct AtomicFile::Impl {
    std::string path; // as the user typed it
    std::wstring target; // the file to replace, links followed
    std::wstring tempPath;
    bool exists = false;
    int fd = -1;
    bool direct = false; // not a file on a disk: written in place

    void openNamed()
    {
        const std::wstring directory = directoryOfWide(target);
        const std::wstring base = target.substr(directory == L"." ? 0 : directory.size());
        for (int attempt = 0;; ++attempt) {
            const std::string suffix = detail::randomSuffix();
            std::wstring temp = (directory == L"." ? std::wstring() : directory) + L"." + base
                + L".tmp-" + std::wstring(suffix.begin(), suffix.end());
            const HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
            if (handle == INVALID_HANDLE_VALUE) {
                const DWORD error = GetLastError();
                if (error == ERROR_FILE_EXISTS && attempt < 100)
                    continue;
                throw windowsError(path, error);
            }
            tempPath = std::move(temp);
            pendingTemporary.store(tempPath.c_str());
            fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
            if (fd < 0) {
                const int error = errno;
                CloseHandle(handle);
                removeNamed();
                throw ioError(path, error);
            }
            return;
        }
    }

    void removeNamed()
    {
        if (tempPath.empty())
            return;
        DeleteFileW(tempPath.c_str());
        pendingTemporary.store(nullptr);
        tempPath.clear();
    }
};

AtomicFile::AtomicFile(std::string path)
    : impl_(std::make_unique<Impl>())
{
    Impl& f = *impl_;
    f.path = std::move(path);
    const std::wstring wide = widen(f.path);
    // Asks for no access: only what the name is, and where its links end.
    const HANDLE probe
        = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    f.target = wide;
    if (probe != INVALID_HANDLE_VALUE) {
        const HandleCloser closer { probe };
        // A device (NUL, CON, a pipe) is written to as a shell's > would.
        if (GetFileType(probe) != FILE_TYPE_DISK) {
            f.fd = ::_wopen(wide.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
            if (f.fd < 0)
                throw ioError(f.path, errno);
            f.direct = true;
            return;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(probe, &info)
            && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            throw ioError(f.path, EISDIR);
        f.target = finalPath(probe, wide);
        f.exists = true;
    }
    f.openNamed();
}

AtomicFile::~AtomicFile()
{
    if (impl_->fd >= 0)
        ::_close(impl_->fd);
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
    const int fd = std::exchange(f.fd, -1);
    if (f.direct) {
        if (::_close(fd) != 0)
            throw ioError(f.path, errno);
        return;
    }
    const bool flushed = FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    const DWORD flushError = GetLastError();
    if (::_close(fd) != 0)
        throw ioError(f.path, errno);
    if (!flushed)
        throw windowsError(f.path, flushError);
    bool moved = false;
    if (f.exists) {
        moved = ReplaceFileW(f.target.c_str(), f.tempPath.c_str(), nullptr,
            REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
        // Gone since it was looked at: there is nothing left to replace.
        if (!moved && GetLastError() != ERROR_FILE_NOT_FOUND)
            throw windowsError(f.path, GetLastError());
    }
    if (!moved
        && !MoveFileExW(f.tempPath.c_str(), f.target.c_str(),
            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw windowsError(f.path, GetLastError());
    pendingTemporary.store(nullptr);
    f.tempPath.clear();
}

} // namespace codavel
