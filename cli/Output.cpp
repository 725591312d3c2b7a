// The sink that writes the fragment to a descriptor in pieces of its buffer's size.
#include "Output.h"

#include <stdexcept>
#include <utility>

namespace codavel
{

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

} // namespace codavel
