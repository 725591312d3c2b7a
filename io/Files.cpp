// What the file layer does the same on every platform.
#include "Files.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "FilesDetail.h"

namespace codavel
{

// Takes the error number as an argument, so a caller can save errno before clean-up calls
// overwrite it.
IoError ioError(const std::string& name, int error)
{
    return IoError(name + ": " + std::strerror(error));
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& name)
{
    while (size > 0) {
        const std::size_t n = detail::writeSome(fd, data, size, name);
        // A write that takes nothing would repeat forever, so it ends as EIO.
        if (n == 0)
            throw ioError(name, EIO);
        data += n;
        size -= n;
    }
}

namespace detail
{

std::string randomSuffix()
{
    static constexpr char kLetters[]
        = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::string suffix(6, '0');
    // The - 1 leaves out the array's closing NUL: 62 characters, indexes 0 to 61.
    for (char& c : suffix)
        c = kLetters[device() % (sizeof kLetters - 1)];
    return suffix;
}

} // namespace detail

} // namespace codavel
