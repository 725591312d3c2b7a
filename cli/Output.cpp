// Descriptor I/O with every result checked, and the temporary-file-and-rename replacement.
#include "Output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

FdSink::FdSink(int fd, std::span<char> buffer, std::string name)
    : fd_(fd)
    , buffer_(buffer)
    , name_(std::move(name))
{
    next_ = buffer_.data();
    end_ = buffer_.data() + buffer_.size();
}

void FdSink::flush()
{
    writeAll(fd_, buffer_.data(), static_cast<std::size_t>(next_ - buffer_.data()), name_);
    next_ = buffer_.data();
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

} // namespace

AtomicFile::AtomicFile(std::string path)
    : path_(std::move(path))
{
    // An existing file keeps its permission bits; a new one gets what open() would give it.
    mode_t mode;
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const auto slash = path_.rfind('/');
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    tempPath_ = directoryOf(path_) + "/." + base + ".tmp-XXXXXX";
    fd_ = ::mkstemp(tempPath_.data());
    if (fd_ < 0)
        throw ioError(path_, errno);
    if (::fchmod(fd_, mode) != 0) {
        const int error = errno;
        ::close(fd_);
        ::unlink(tempPath_.c_str());
        fd_ = -1;
        throw ioError(path_, error);
    }
}

AtomicFile::~AtomicFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
}

void AtomicFile::commit()
{
    if (::fsync(fd_) != 0)
        throw ioError(path_, errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        throw ioError(path_, errno);
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0)
        throw ioError(path_, errno);
    tempPath_.clear();
    // The rename is durable once the directory is synced; a file system that cannot sync a
    // directory still has the new file in place, so that failure is not reported.
    const int dir = ::open(directoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace codavel
