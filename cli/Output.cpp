// The sink that writes the fragment to a descriptor in pieces of its buffer's size.
#include "Output.h"

#include <stdexcept>
#include <utility>

namespace codavel
{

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

} // namespace codavel
