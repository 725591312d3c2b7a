// A sink with the smallest window the converter may be given, collecting into a string, and a
// text handed to the converter in chunks of chosen sizes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// Each reading cuts the text where `nextSize` says, so that every reading is cut anew; read as a
// pipe is, whose end may never come.
class ChunkedText final : public TextSource
{
public:
    ChunkedText(std::string_view text, std::function<std::size_t()> nextSize)
        : text_(text)
        , nextSize_(std::move(nextSize))
    {
    }
    ChunkedText(std::string_view text, std::size_t size)
        : ChunkedText(text, [size] { return size; })
    {
    }
    void read(const Chunk& chunk) override
    {
        for (std::size_t at = 0; at < text_.size();) {
            const std::string_view piece = text_.substr(at, nextSize_());
            chunk(piece);
            at += piece.size();
        }
    }
    bool mayBeEndless() const override { return true; }

private:
    std::string_view text_;
    std::function<std::size_t()> nextSize_;
};

// The fragment of `source` within `budget` through a TinySink, or nothing when it is refused;
// `size` is what the conversion returned.
struct Streamed {
    std::uint64_t size = 0;
    std::optional<std::string> text;
};

inline Streamed streamed(TextSource& source, const ConversionOptions& options,
    std::uint64_t budget = kOutputBudget, Form form = Form::Fragment)
{
    TinySink sink;
    bool started = false;
    Streamed r;
    r.size = convertWithin(source, options, form, budget, [&]() -> HtmlSink& {
        started = true;
        return sink;
    });
    sink.flush();
    if (started)
        r.text = sink.text;
    EXPECT_EQ(started, r.size <= budget) << "written exactly when within the budget";
    return r;
}

// The sizes the conversion works out for `source`, whose fragment is `expected`: within a
// budget of its size it is written whole; one byte less and it is refused, with its size.
inline void expectSizedExactly(
    TextSource& source, const ConversionOptions& options, const std::string& expected)
{
    const Streamed fits = streamed(source, options, expected.size());
    EXPECT_EQ(fits.text, expected) << "within a budget of its size";
    if (expected.empty())
        return;
    const Streamed over = streamed(source, options, expected.size() - 1);
    EXPECT_FALSE(over.text.has_value()) << "one byte over the budget";
    EXPECT_EQ(over.size, expected.size()) << "the refused size";
}

} // namespace codavel
