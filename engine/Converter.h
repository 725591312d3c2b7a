// Source text to HTML fragment: one forward pass over bytes with a small state machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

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

    friend struct SinkOut;
};

// The longest piece the converter writes at once; sinks need no more room than this.
inline constexpr std::size_t kMaxPiece = 4096;

// A sink that appends to a string. The string is resized as it fills; finishString() trims it.
class StringSink final : public HtmlSink
{
public:
    explicit StringSink(std::string& out, std::size_t expected = 0);
    void finishString();

private:
    void makeRoom(std::size_t atLeast) override;

    std::string& out_;
};

struct SinkOut;

// The converter's state survives between calls, so a text may arrive in chunks of any size.
class HtmlConverter
{
public:
    explicit HtmlConverter(ConversionOptions options);

    // Append the HTML of `chunk` to `sink`. Throws ConversionError when a tab meets a TabSpace
    // that does not parse; the state is then unspecified.
    void convert(std::string_view chunk, HtmlSink& sink);

    // Close what the last line left open (first-column tags, then the comment tag), no <br>.
    void finish(HtmlSink& sink);

    // The exact number of bytes convert() would append for `chunk`, advancing the state the
    // same way; finish() likewise. Overflow-safe; throws as convert() does.
    std::uint64_t measure(std::string_view chunk);
    std::uint64_t measureFinish();

    // Back to the start of a text.
    void reset();

    // A quick upper bound of measure() over a whole text, close to it for ordinary code.
    std::uint64_t bound(std::string_view text);

    // For a whole text from the start: a size that is at most `limit` exactly when the
    // fragment fits in it (see sizeUpTo below). Leaves the state at the start.
    std::uint64_t sizeUpTo(std::string_view text, std::uint64_t limit);

private:
    // A piece the writer stores with one fixed-size copy.
    struct Padded {
        char bytes[64] = {};
        std::size_t size = 0;
    };

    // A state-changing byte's piece and the state after it, by byte, state and whether the
    // next byte marks a line.
    struct EventPiece {
        char bytes[64] = {};
        std::uint8_t size = 0;
        std::uint8_t next = 0;
    };

    template <class Out> void run(std::string_view chunk, Out& out);
    void write(const char* p, const char* e, SinkOut& out);
    void writePortable(const char* p, const char* stop, const char* chunkEnd, SinkOut& out);
    const char* writeVectors(const char* p, const char* e, SinkOut& out);
    void prepareEventPieces();
    template <class Out> void close(Out& out);
    std::int64_t tabWidth();

    Padded breakAfter_[4]; // a CR's piece, by lineMarked * 2 + inComment
    Padded lineMarks_; // the first-column tags
    Padded commentOpen_; // the comment tag and the apostrophe, when it fits
    Padded tab_; // a tab's spaces, when they fit
    char indent_[128] = {};
    EventPiece eventPieces_[32];
    bool commentOpenFits_ = false;
    bool tabFits_ = false;

    ConversionOptions options_;
    std::string spanOpen_;
    std::int64_t tabWidth_ = -1; // parsed at the first tab; -1 until then
    bool atLineStart_ = true;
    bool lineMarked_ = false;
    bool inComment_ = false; // a font tag or a span, as the options say
};

// Whether the writer and the size bound may use the processor's 512-bit byte instructions,
// where it has them. Both ways give the same bytes; tests turn them off to check the other.
bool wideVectorsAvailable();
void setWideVectorsEnabled(bool enabled);

// The exact size of the fragment for `input`; throws ConversionError as the conversion would.
std::uint64_t measureHtml(std::string_view input, const ConversionOptions& options);

// A size for the fragment of `input` that is at most `limit` exactly when the fragment fits in
// `limit`: then at least the fragment's size (a quick bound), otherwise its exact size. Throws
// as the conversion would.
std::uint64_t sizeUpTo(
    std::string_view input, const ConversionOptions& options, std::uint64_t limit);

// Convert `input` into `out` (replacing its content). The size is worked out first and the
// output sized once; a fragment above kOutputBudget is refused. On an error `out` is empty.
void ConvertToHtml(std::string_view input, const ConversionOptions& options, std::string& out);

// The whole fragment for `input`, or ConversionError and nothing.
std::string ConvertToHtml(std::string_view input, const ConversionOptions& options);

} // namespace codavel
