// Where the command-line converter's bytes go: a sink that flushes to a descriptor.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "Converter.h"
#include "Files.h"

namespace codavel
{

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

} // namespace codavel
