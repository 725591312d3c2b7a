// Where the command-line converter's bytes go: a flushing sink and an atomically replaced file.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

#include "Converter.h"

namespace codavel
{

// A read or write that failed; what() names the file as the user typed it.
class IoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "NAME: <reason of errno>".
IoError ioError(const std::string& name, int error);

#ifdef _WIN32
// The same for a Windows error code, mapped to the errno of the same meaning.
IoError windowsError(const std::string& name, unsigned long error);
// UTF-8 to UTF-16, for the wide-character calls.
std::wstring widen(const std::string& utf8);
#endif

// Writes all of [data, data + size) to fd, retrying short writes and EINTR.
void writeAll(int fd, const char* data, std::size_t size, const std::string& name);

// Reads up to `size` bytes, retrying EINTR; 0 at the end of the input.
std::size_t readSome(int fd, char* data, std::size_t size, const std::string& name);

// A sink that writes to a file descriptor whenever its one fixed buffer is full, so memory
// stays the same whatever the size of the fragment.
class FdSink final : public HtmlSink
{
public:
    FdSink(int fd, std::span<char> buffer, std::string name);
    void flush();
    // Flushes, then writes `text` as it is.
    void writeDirect(std::string_view text);

private:
    void makeRoom(std::size_t atLeast) override;
    void write(std::string_view text);

    int fd_;
    std::span<char> buffer_;
    std::string name_;
};

// From now on SIGHUP, SIGINT, SIGQUIT and SIGTERM (unless ignored) first remove the named
// temporary file of an AtomicFile, then end the process as they would have; on Windows the
// console's Ctrl+C, Ctrl+Break and close do the same.
void removeTemporaryOnSignals();

// A file replaced only when commit() succeeds: the bytes go to a temporary file in the same
// directory, which is synced and renamed over the target. Until then, and on any failure, the
// old file stays whole; the destructor removes an uncommitted temporary file. Where the system
// offers it the temporary file has no name until just before the rename, so not even SIGKILL
// leaves it behind. A symbolic link is followed, and what it points to is replaced; a device,
// FIFO or socket is written straight through, as a shell's > would. On Windows the temporary file
// is written through to the disk and put in place by ReplaceFileW (which keeps the old file's
// attributes and security) or, where there was no file, MoveFileExW.
class AtomicFile
{
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const { return fd_; }
    const std::string& name() const { return path_; }
    void commit();

private:
#ifndef _WIN32
    std::string temporaryStem() const;
    void nameAnonymous();
#endif
    void openNamed();
    void removeNamed();

    std::string path_; // as the user typed it
#ifdef _WIN32
    std::wstring target_; // the file to replace, links followed
    std::wstring tempPath_;
    bool exists_ = false;
#else
    std::string target_; // the file to replace, links followed
    std::string tempPath_; // the temporary file's name, once it has one
#endif
    int fd_ = -1;
#ifndef _WIN32
    bool anonymous_ = false; // an O_TMPFILE that gets its name in commit()
#endif
    bool direct_ = false; // not a regular file: written in place
};

} // namespace codavel
