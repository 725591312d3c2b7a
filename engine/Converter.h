// Source text to HTML fragment: one forward pass over bytes with a small state machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ConversionOptions.h"

namespace codavel
{

// A conversion that cannot be done; what() is the Japanese message for the user.
class ConversionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The largest fragment the converter produces; a larger one is refused before it is built.
inline constexpr std::uint64_t kOutputBudget = std::uint64_t { 1 } << 30; // 1 GiB

// "変換結果が大きすぎます (...)": the message for a fragment above kOutputBudget.
std::string outputTooLargeMessage();

// The most room the converter asks a sink for at once.
inline constexpr std::size_t kMaxPiece = 4096;

// Where the fragment's bytes go: the converter fills [next_, end_) and calls makeRoom when it
// needs more space. A string sink grows; a stream sink flushes and reuses its buffer.
class HtmlSink
{
public:
    virtual ~HtmlSink() = default;

protected:
    // Make at least `atLeast` bytes (never more than kMaxPiece) available from next_.
    virtual void makeRoom(std::size_t atLeast) = 0;

    char* next_ = nullptr;
    char* end_ = nullptr;

    friend struct SinkWriter;
};

// The converter's state survives between calls, so a text may arrive in chunks of any size.
class HtmlConverter
{
public:
    explicit HtmlConverter(const ConversionOptions& options);
    ~HtmlConverter();
    HtmlConverter(HtmlConverter&&) noexcept;
    HtmlConverter& operator=(HtmlConverter&&) noexcept;

    // Append the HTML of `chunk` to `sink`. Throws ConversionError when a tab meets a TabSpace
    // that does not parse; the state is then unspecified.
    void convert(std::string_view chunk, HtmlSink& sink);

    // Close what the last line left open (first-column tags, then the comment tag), no <br>.
    void finish(HtmlSink& sink);

    // The exact number of bytes convert() and finish() would append, advancing the state the
    // same way. Overflow-safe; throws as convert() does.
    std::uint64_t measure(std::string_view chunk);
    std::uint64_t measureFinish();

    // A quick upper bound of measure() for `chunk` plus what finish() may add, from the
    // chunk's length; throws as convert() would. Leaves the state alone.
    std::uint64_t bound(std::string_view chunk);

    // A lower bound of measure() for `chunk`, from its bytes alone and never failing: a CR
    // writes at least its break, an LF nothing, a tab nothing where its width may be 0, any
    // other byte at least itself, but for the letters at a chunk's end that the VBA reading may
    // hold for the next chunk. Lets a caller refuse endless input early.
    std::uint64_t least(std::string_view chunk) const;

    // Back to the start of a text.
    void reset();

private:
    struct Machine;
    std::unique_ptr<Machine> machine_;
};

// The exact size of the fragment for `input`; throws ConversionError as the conversion would.
std::uint64_t measureHtml(std::string_view input, const ConversionOptions& options);

// A size for the fragment of `input` that is at most `limit` exactly when the fragment fits in
// `limit`: then at least the fragment's size (a quick bound), otherwise its exact size. Throws
// as the conversion would.
std::uint64_t sizeUpTo(
    std::string_view input, const ConversionOptions& options, std::uint64_t limit);

// Convert `input` into `out` (replacing its content, reusing its storage). A fragment above
// kOutputBudget is refused before it is built. On an error `out` is empty.
void ConvertToHtml(std::string_view input, const ConversionOptions& options, std::string& out);

// The whole fragment for `input`, or ConversionError and nothing.
std::string ConvertToHtml(std::string_view input, const ConversionOptions& options);

// A span open tag the converter writes for the options, and the colour a page without the
// class's style sheet should show its text in.
struct SpanColour {
    std::string openTag;
    std::string className;
    std::string_view color;
};
std::vector<SpanColour> spanColours(const ConversionOptions& options);

} // namespace codavel
