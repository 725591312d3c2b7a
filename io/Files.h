// Files and the system for both programs: one interface here, a file per platform behind it
// (Files_posix.cpp, Files_windows.cpp). Names are UTF-8; errors name the file as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// ---- The process ----------------------------------------------------------------------------

// Standard input and output carry bytes as they are, and a closed pipe is reported as an error
// rather than ending the process silently.
void prepareStandardStreams();
// The arguments after the program's name, in UTF-8 whatever the system's code page.
std::vector<std::string> programArguments(int argc, char** argv);
// A line to standard error: a console shows it in its own characters, anything else gets the
// bytes.
void writeErrorText(std::string_view text);

// From now on SIGHUP, SIGINT, SIGQUIT and SIGTERM (unless ignored) first remove the named
// temporary file of an AtomicFile, then end the process as they would have; on Windows the
// console's Ctrl+C, Ctrl+Break and close do the same.
void removeTemporaryOnSignals();

// ---- Descriptors ----------------------------------------------------------------------------

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;

// Opens a file to read; a folder is refused as EISDIR.
int openForReading(const std::string& path);
// A file for scratch bytes, read and written, that the system removes however the process
// ends; `name` is the input it keeps.
int openUnlinkedTemp(const std::string& name);
void closeFile(int fd);

struct FileStatus {
    bool regular = false;
    bool directory = false;
    std::uint64_t size = 0;
};
FileStatus statusOf(int fd, const std::string& name);
// The offset, or -1 with errno set; `whence` as lseek's.
std::int64_t seekTo(int fd, std::int64_t at, int whence);

// Writes all of [data, data + size) to fd, retrying short writes and EINTR.
void writeAll(int fd, const char* data, std::size_t size, const std::string& name);
// Reads up to `size` bytes, retrying EINTR; 0 at the end of the input.
std::size_t readSome(int fd, char* data, std::size_t size, const std::string& name);

// ---- The system's converter ----------------------------------------------------------------

// `bytes` in the Windows code page `codePage` as the system converts them, into `out`, which has
// room for bytes.size() UTF-16 units (no code page Office uses takes more): the units written,
// or none when the bytes are not all text of that code page or the system does not know it.
std::optional<std::size_t> decodeWithSystem(
    std::string_view bytes, unsigned codePage, char16_t* out);

// ---- Whole files ----------------------------------------------------------------------------

// Whether the name is a regular file, or a symbolic link to one, or names nothing; a name that
// cannot be looked up counts as absent, to be reported by whoever opens it.
bool isRegularFileOrAbsent(const std::string& path);

// A regular file opened to read, and nothing else: opening some devices has effects of their
// own, so anything else is refused before it is opened, and a FIFO put in the file's place
// cannot make the open wait. On Windows others may read the file but not write it meanwhile.
class RegularFile
{
public:
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    std::uint64_t size() const { return size_; } // when it was opened
    std::size_t readSome(char* data, std::size_t size);

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A file replaced only when commit() succeeds: the bytes go to a temporary file in the same
// directory, which is synced and renamed over the target. Until then, and on any failure, the
// old file stays whole; the destructor removes an uncommitted temporary file. Where the system
// offers it the temporary file has no name until just before the rename, so not even SIGKILL
// leaves it behind. A symbolic link is followed, and what it points to is replaced; a device,
// FIFO or socket is written straight through, as a shell's > would; a folder is refused. On
// Windows the temporary file is written through to the disk and put in place by ReplaceFileW
// (which keeps the old file's attributes and security) or, where there was no file,
// MoveFileExW.
class AtomicFile
{
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const;
    const std::string& name() const;
    void commit();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace codavel
