// A sink with the smallest window the converter may be given, collecting into a string.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Converter.h"

namespace codavel
{

class TinySink final : public HtmlSink
{
public:
    std::string text;
    TinySink() { next_ = end_ = buffer_; }
    void flush()
    {
        text.append(buffer_, static_cast<std::size_t>(next_ - buffer_));
        next_ = buffer_;
    }

private:
    void makeRoom(std::size_t atLeast) override
    {
        flush();
        ASSERT_LE(atLeast, sizeof buffer_);
        end_ = buffer_ + sizeof buffer_;
    }
    char buffer_[kMaxPiece] {};
};

} // namespace codavel
