// Source text to HTML fragment: one forward pass over bytes with a small state machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // `bytes` as they stand: what a document puts around the fragment.
    void write(std::string_view bytes);

protected:
    // Make at least `atLeast` bytes (never more than kMaxPiece) available from next_.
    virtual void makeRoom(std::size_t atLeast) = 0;

    char* next_ = nullptr;
    char* end_ = nullptr;

    friend class SinkOut;
};

// A text the converter may read more than once: each read() hands all of it, from its start,
// to `chunk` in pieces of any size.
class TextSource
{
public:
    using Chunk = std::function<void(std::string_view)>;
    virtual void read(const Chunk& chunk) = 0;
    // A text that may have no end (a pipe, a device) is refused as soon as what it has given
    // must pass the budget.
    virtual bool mayBeEndless() const { return false; }

protected:
    ~TextSource() = default;
};

// The markup the fragment is written in: the page's (font tags or span classes), the pasteable
// form's, with an inline colour in place of each span class, or RTF's. RTF is read from UTF-8:
// each character outside ASCII becomes a \uN escape with a fallback.
enum class Form : std::uint8_t { Fragment, Pasteable, Rtf };

// Converts `source` into the sink that `start` gives, unless its fragment is larger than
// `budget`: then `start` is not called and nothing is written. Returns a size of the fragment
// that is above `budget` exactly when it was refused (then the exact size, or for endless text
// a lower bound past the budget). Throws ConversionError for a TabSpace that does not parse,
// before anything is written.
std::uint64_t convertWithin(TextSource& source, const ConversionOptions& options, Form form,
    std::uint64_t budget, const std::function<HtmlSink&()>& start);

// The same for a text in memory.
std::uint64_t convertWithin(std::string_view input, const ConversionOptions& options, Form form,
    std::uint64_t budget, const std::function<HtmlSink&()>& start);

// The same into `out` (its content replaced, its storage reused); `out`
// is empty when the fragment was refused or the conversion failed.
std::uint64_t convertWithin(std::string_view input, const ConversionOptions& options, Form form,
    std::uint64_t budget, std::string& out);

// Convert `input` into `out` (replacing its content, reusing its storage). A fragment above
// kOutputBudget is refused before it is built. On an error `out` is empty.
void ConvertToHtml(std::string_view input, const ConversionOptions& options, std::string& out);

// The whole fragment for `input`, or ConversionError and nothing.
std::string ConvertToHtml(std::string_view input, const ConversionOptions& options);

// A span open tag the converter writes for the options, the colour a page without the class's
// style sheet should show its text in, and the pasteable form's tag in its place.
struct SpanColour {
    std::string openTag;
    std::string className;
    std::string_view color;
    std::string inlineTag;
};
std::vector<SpanColour> spanColours(const ConversionOptions& options);

} // namespace codavel
