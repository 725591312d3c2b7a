// The conversion rule, written once: a byte table, the pieces that the options make, and the
// state machine for CR, LF, tab and apostrophe. Measuring and writing run the same code.
#include "Converter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "IntegerText.h"

namespace codavel
{

namespace
{

constexpr std::string_view kBoldOpen = "<b>";
constexpr std::string_view kBoldClose = "</b>";
constexpr std::string_view kLineColorOpen = "<font color=\"#000099\">";
constexpr std::string_view kLineColorClose = "</font>";
constexpr std::string_view kCommentFontOpen = "<font color=\"#006600\">";
constexpr std::string_view kCommentFontClose = "</font>";
constexpr std::string_view kCommentSpanClose = "</span>";
constexpr std::string_view kCommentColour = "#006600"; // the colour of kCommentFontOpen
constexpr std::string_view kBreak = "<br>\r\n";
constexpr std::string_view kNbsp = "&nbsp;";

// Every byte the rule treats specially lies below 0x40, so none is ever the trail byte of a
// Shift-JIS character and none occurs inside a UTF-8 sequence; all others are copied.
constexpr std::pair<char, std::string_view> kEscapes[] = {
    { ' ', kNbsp },
    { '<', "&lt;" },
    { '>', "&gt;" },
    { '&', "&amp;" },
    { '"', "&quot;" },
};

// The bytes whose piece depends on the state.
constexpr char kEvents[] = { '\r', '\n', '\t', '\'' };

constexpr unsigned char byteOf(char c)
{
    return static_cast<unsigned char>(c);
}

// Where the byte at index `i` of eight bytes in memory sits in a word loaded from them.
constexpr unsigned shiftOf(std::size_t i)
{
    return static_cast<unsigned>(std::endian::native == std::endian::little ? 8 * i : 56 - 8 * i);
}

// Each byte's piece where it does not depend on the state: itself or its escape. One word
// holds the piece's bytes in memory order and, in its last byte, the piece's size, so that
// a writer loads both at once and stores the word whole; the byte past the piece is written
// over by the next one. The events have size 0.
constexpr std::size_t kSizeByte = 7;

constexpr std::uint64_t wordOf(std::string_view piece)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < piece.size(); ++i)
        word |= std::uint64_t { byteOf(piece[i]) } << shiftOf(i);
    return word | std::uint64_t { piece.size() } << shiftOf(kSizeByte);
}

constexpr std::array<std::uint64_t, 256> kBytePieces = [] {
    std::array<std::uint64_t, 256> table {};
    for (std::size_t b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        table[b] = wordOf(std::string_view(&c, 1));
    }
    for (const auto& [byte, escape] : kEscapes)
        table[byteOf(byte)] = wordOf(escape);
    for (const char byte : kEvents)
        table[byteOf(byte)] = 0;
    return table;
}();

constexpr std::size_t sizeOf(std::uint64_t piece)
{
    return static_cast<std::size_t>(piece >> shiftOf(kSizeByte) & 0xFF);
}

constexpr std::size_t kLongestEscape = [] {
    std::size_t longest = 1;
    for (const auto& escape : kEscapes)
        longest = std::max(longest, escape.second.size());
    return longest;
}();

std::string commentSpanOpen(const ConversionOptions& options)
{
    return "<span class=\"" + options.CommentClass + "\">";
}

// A piece made from the options. A writer stores one that fits with a fixed-size copy.
struct Piece {
    static constexpr std::size_t kFixed = 32;

    Piece() = default;
    explicit Piece(std::string s)
        : text(std::move(s))
        , fits(text.size() <= kFixed)
    {
        if (fits)
            std::memcpy(padded, text.data(), text.size());
    }

    std::string text;
    char padded[kFixed] = {};
    bool fits = true;
};

// A line's leading tabs, as many as fit in one fixed copy.
struct IndentPiece {
    static constexpr std::size_t kFixed = 128;
    char padded[kFixed] = {};
};

// The writer asks for room once per block of input, enough for one fixed-size copy per byte,
// and so for a line's start and the block's event too. A piece too long for its copy asks
// for its own room and then for a block's again.
constexpr std::size_t kBlock = 64;
constexpr std::size_t kBlockRoom = kBlock * Piece::kFixed;
static_assert(kBlockRoom <= kMaxPiece);

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return b > kSaturated - a ? kSaturated : a + b;
}

std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > kSaturated / a ? kSaturated : a * b;
}

// Counts the bytes a run would write.
struct Counter {
    std::uint64_t plain = 0; // a few dozen bytes per input byte at most: cannot overflow
    std::uint64_t pieces = 0; // saturates: a wide tab may stand for billions of bytes

    void room(std::size_t) { }
    void putAt(std::size_t, std::uint64_t) { }
    void advance(std::size_t n) { plain += n; }
    void put(const Piece& piece) { pieces = saturatingAdd(pieces, piece.text.size()); }
    void putFitting(const Piece& piece) { plain += piece.text.size(); }
    void putIf(const Piece& piece, bool keep) { plain += piece.text.size() * keep; }
    void putIndent(const IndentPiece&, std::size_t n) { plain += n; }
    void nbsp(std::uint64_t n) { pieces = saturatingAdd(pieces, saturatingMul(n, kNbsp.size())); }
    std::uint64_t total() const { return saturatingAdd(plain, pieces); }
};

// Non-breaking spaces written a block at a time when a tab stands for many of them.
constexpr std::size_t kNbspPerBlock = kMaxPiece / kNbsp.size();
constexpr std::array<char, kNbspPerBlock * kNbsp.size()> kNbspBlock = [] {
    std::array<char, kNbspPerBlock * kNbsp.size()> block {};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = kNbsp[i % kNbsp.size()];
    return block;
}();

} // namespace

// Writes into a sink's window. A run works on its own copy, so that the position stays in a
// register: stores through char* could otherwise alias it.
struct SinkWriter {
    explicit SinkWriter(HtmlSink& s)
        : sink(&s)
        , dst(s.next_)
        , end(s.end_)
    {
    }
    void done() { sink->next_ = dst; }

    void room(std::size_t n)
    {
        if (static_cast<std::size_t>(end - dst) < n) [[unlikely]]
            grow(n);
    }
    void grow(std::size_t n)
    {
        sink->next_ = dst;
        sink->makeRoom(n);
        dst = sink->next_;
        end = sink->end_;
    }
    void putAt(std::size_t offset, std::uint64_t piece)
    {
        std::memcpy(dst + offset, &piece, sizeof piece);
    }
    void advance(std::size_t n) { dst += n; }
    // A piece that fits, stored either way and kept or not: the advance is multiplied, not
    // chosen, so that no branch depends on the byte that decides.
    void putIf(const Piece& piece, bool keep)
    {
        std::memcpy(dst, piece.padded, sizeof piece.padded);
        dst += piece.text.size() * keep;
    }
    // The first `n` bytes of the indentation.
    void putIndent(const IndentPiece& piece, std::size_t n)
    {
        std::memcpy(dst, piece.padded, sizeof piece.padded);
        dst += n;
    }
    // A piece that always fits.
    void putFitting(const Piece& piece)
    {
        std::memcpy(dst, piece.padded, sizeof piece.padded);
        dst += piece.text.size();
    }
    void put(const Piece& piece)
    {
        if (piece.fits) {
            std::memcpy(dst, piece.padded, sizeof piece.padded);
            dst += piece.text.size();
        } else {
            putLong(piece.text);
        }
    }
    void nbsp(std::uint64_t n)
    {
        for (; n > 0; n -= std::min<std::uint64_t>(n, kNbspPerBlock))
            putLong(std::string_view(kNbspBlock.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>(n, kNbspPerBlock))
                    * kNbsp.size()));
    }

    void putLong(std::string_view text)
    {
        while (!text.empty()) {
            const std::size_t n = std::min(text.size(), kMaxPiece);
            room(n);
            std::memcpy(dst, text.data(), n);
            dst += n;
            text.remove_prefix(n);
        }
        room(kBlockRoom);
    }

    HtmlSink* sink;
    char* dst;
    char* end;
};

namespace
{

// A sink that grows a string; finish() trims it to what was written.
class StringSink final : public HtmlSink
{
public:
    StringSink(std::string& out, std::size_t expected)
        : out_(out)
    {
        // The old content is overwritten, not cleared: clearing would make the resize fill
        // the whole reused buffer with zeros again. The room beyond a reused fragment lets
        // the last block be written without growing.
        const std::size_t wanted = std::max(expected, out_.size() + kMaxPiece);
        if (out_.size() < wanted)
            out_.resize(wanted);
        next_ = out_.data();
        end_ = out_.data() + out_.size();
    }
    void finish() { out_.resize(static_cast<std::size_t>(next_ - out_.data())); }

private:
    void makeRoom(std::size_t atLeast) override
    {
        const std::size_t used = static_cast<std::size_t>(next_ - out_.data());
        out_.resize(std::max(out_.size() + out_.size() / 2, used + atLeast));
        next_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }

    std::string& out_;
};

} // namespace

struct HtmlConverter::Machine {
    explicit Machine(const ConversionOptions& options);

    template <class Out> Out run(std::string_view chunk, Out out);
    template <class Out> const char* startLine(const char* p, const char* e, Out& out);
    template <class Out> void putTabs(std::size_t n, Out& out);
    template <class Out> void close(Out& out);
    // TabSpace is parsed at the first tab, so that a text without one never fails on it.
    std::uint64_t tabWidth() { return tabWidth_ ? *tabWidth_ : parseTabWidth(); }
    std::uint64_t parseTabWidth();
    void reset() { atLineStart = true, lineMarked = false, inComment = false; }

    std::string tabSpace;
    Piece lineMarks; // the first-column tags
    Piece breakAfter[4]; // a CR's piece, by lineMarked * 2 + inComment
    Piece closeAtEnd[4]; // what finish() writes, the same way
    Piece commentOpen; // the comment tag and the apostrophe
    Piece apostrophe { "'" };
    Piece tab; // a tab's spaces, once TabSpace is parsed; when it fits
    IndentPiece indent; // indentTabs of them
    std::size_t indentTabs = 0;
    std::uint64_t longestPiece = 0; // of any byte but a tab
    std::uint64_t longestClose = 0;
    std::optional<std::uint64_t> tabWidth_;
    bool tabsMayWriteNothing = true; // TabSpace does not give a width above 0

    bool atLineStart = true;
    bool lineMarked = false;
    bool inComment = false;
};

HtmlConverter::Machine::Machine(const ConversionOptions& options)
    : tabSpace(options.TabSpace)
{
    const auto width = parseIntegerText(tabSpace);
    tabsMayWriteNothing = !width || *width <= 0;
    std::string marksOpen, marksClose;
    if (options.ColBold) {
        marksOpen += kBoldOpen;
        marksClose += kBoldClose;
    }
    if (options.ColColor) {
        marksOpen += kLineColorOpen;
        marksClose += kLineColorClose;
    }
    const std::string commentClose(options.CommentColor ? kCommentFontClose : kCommentSpanClose);
    // The tags a line starts and ends with always fit a fixed copy.
    static_assert(kBoldOpen.size() + kLineColorOpen.size() <= Piece::kFixed);
    static_assert(kBoldClose.size() + kLineColorClose.size()
            + std::max(kCommentFontClose.size(), kCommentSpanClose.size()) + kBreak.size()
        <= Piece::kFixed);
    lineMarks = Piece(marksOpen);
    for (int marked = 0; marked < 2; ++marked)
        for (int comment = 0; comment < 2; ++comment) {
            const std::string close
                = (marked ? marksClose : std::string()) + (comment ? commentClose : std::string());
            breakAfter[marked * 2 + comment] = Piece(close + std::string(kBreak));
            closeAtEnd[marked * 2 + comment] = Piece(close);
            longestClose = std::max<std::uint64_t>(longestClose, close.size());
        }
    commentOpen = Piece(
        (options.CommentColor ? std::string(kCommentFontOpen) : commentSpanOpen(options)) + "'");
    longestPiece = std::max({ std::uint64_t { kLongestEscape }, breakAfter[3].text.size(),
        lineMarks.text.size(), commentOpen.text.size() });
}

std::uint64_t HtmlConverter::Machine::parseTabWidth()
{
    const auto width = parseIntegerText(tabSpace);
    if (!width)
        throw ConversionError(notAnIntegerMessage(tabSpace));
    tabWidth_ = static_cast<std::uint64_t>(std::max<std::int32_t>(*width, 0));
    if (*tabWidth_ * kNbsp.size() <= Piece::kFixed) {
        std::string spaces;
        for (std::uint64_t i = 0; i < *tabWidth_; ++i)
            spaces += kNbsp;
        tab = Piece(spaces);
        if (!spaces.empty()) {
            indentTabs = std::min<std::size_t>(8, IndentPiece::kFixed / spaces.size());
            for (std::size_t i = 0; i < indentTabs; ++i)
                std::memcpy(indent.padded + i * spaces.size(), spaces.data(), spaces.size());
        }
    } else {
        tab.fits = false;
    }
    return *tabWidth_;
}

namespace
{

// Whether any of the eight bytes in `word` may be an event: each such byte's top bit is set,
// and the first one set is at or before the first event. 0x0B and 0x0C share the range of the
// control events; the byte-by-byte loop sorts them out.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

std::uint64_t mayBeEvents(std::uint64_t word)
{
    const std::uint64_t low = word & ~kHighs;
    // Tab, LF, VT, FF, CR: the bytes above 0x08 and below 0x0E.
    const std::uint64_t controls
        = (kOnes * (127 + 0x0E) - low) & ~word & (low + kOnes * (127 - 0x08)) & kHighs;
    const std::uint64_t x = word ^ (kOnes * '\'');
    const std::uint64_t apostrophes = (x - kOnes) & ~x & kHighs;
    return controls | apostrophes;
}

// The index of the first non-zero byte in a non-zero word.
std::size_t firstNonZero(std::uint64_t word)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(word)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(word)) / 8;
}

// Writes the pieces of the bytes in [p, e) up to the first event and returns where it
// stopped. Eight pieces are stored at a time without a branch per byte; a group with an
// event in it is kept up to the event.
template <class Out> const char* putOrdinary(const char* p, const char* const e, Out& out)
{
    while (e - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t events = mayBeEvents(word);
        std::size_t at[9];
        at[0] = 0;
        // The bytes come from the word: a store through char* could alias the input, so
        // reading p[i] again after one would be a load the compiler cannot drop.
        const auto put = [&](std::size_t i) {
            const std::uint64_t piece = kBytePieces[static_cast<unsigned char>(word >> shiftOf(i))];
            out.putAt(at[i], piece);
            at[i + 1] = at[i] + sizeOf(piece);
        };
        for (std::size_t i = 0; i < 8; ++i)
            put(i);
        if (events != 0) {
            const std::size_t first = firstNonZero(events);
            out.advance(at[first]);
            p += first;
            break;
        }
        out.advance(at[8]);
        p += 8;
    }
    for (; p < e; ++p) {
        const std::uint64_t piece = kBytePieces[byteOf(*p)];
        if (sizeOf(piece) == 0)
            break;
        out.putAt(0, piece);
        out.advance(sizeOf(piece));
    }
    return p;
}

} // namespace

template <class Out> Out HtmlConverter::Machine::run(std::string_view chunk, Out out)
{
    const char* p = chunk.data();
    const char* const e = p + chunk.size();
    bool lineStart = atLineStart && p < e;
    atLineStart = false;
    while (p < e) {
        out.room(kBlockRoom);
        if (lineStart) {
            lineStart = false;
            p = startLine(p, e, out);
            if (p == e)
                break;
        }
        const char* const blockEnd
            = p + std::min<std::size_t>(static_cast<std::size_t>(e - p), kBlock);
        p = putOrdinary(p, blockEnd, out);
        if (p == blockEnd)
            continue;
        switch (*p++) {
        case '\r':
            out.putFitting(breakAfter[lineMarked * 2 + inComment]);
            lineMarked = inComment = false;
            if (p < e && *p == '\n')
                ++p;
            else
                break;
            [[fallthrough]];
        case '\n':
            // A line starts after a LF; its first byte is looked at when this chunk holds
            // it, otherwise by the next chunk.
            (p < e ? lineStart : atLineStart) = true;
            break;
        case '\t':
            putTabs(1, out);
            break;
        default: // the apostrophe: a comment runs to the end of its line
            out.put(inComment ? apostrophe : commentOpen);
            inComment = true;
            break;
        }
    }
    return out;
}

template <class Out>
const char* HtmlConverter::Machine::startLine(const char* p, const char* e, Out& out)
{
    // The first column: every byte above the space, lead bytes of Shift-JIS included. Stored
    // either way and kept when it counts, as the first byte is hard to predict.
    const bool marks = byteOf(*p) > 0x20;
    out.putIf(lineMarks, marks);
    lineMarked = lineMarked || marks;
    // The indentation's tabs, up to eight in one fixed copy once the width is known.
    if (e - p >= 8 && indentTabs != 0) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t others = word ^ (kOnes * '\t');
        const std::size_t tabs = others == 0 ? 8 : firstNonZero(others);
        if (tabs <= indentTabs) {
            out.putIndent(indent, tabs * tab.text.size());
            return p + tabs;
        }
    }
    const char* q = p;
    while (q < e && *q == '\t')
        ++q;
    if (q != p)
        putTabs(static_cast<std::size_t>(q - p), out);
    return q;
}

template <class Out> void HtmlConverter::Machine::putTabs(std::size_t n, Out& out)
{
    const std::uint64_t width = tabWidth();
    if (!tab.fits) {
        out.nbsp(saturatingMul(width, n));
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (i % (kBlock / 2) == 0)
            out.room(kBlockRoom);
        out.put(tab);
    }
}

template <class Out> void HtmlConverter::Machine::close(Out& out)
{
    out.room(kBlockRoom);
    out.put(closeAtEnd[lineMarked * 2 + inComment]);
    lineMarked = inComment = false;
}

HtmlConverter::HtmlConverter(const ConversionOptions& options)
    : machine_(std::make_unique<Machine>(options))
{
}

HtmlConverter::~HtmlConverter() = default;
HtmlConverter::HtmlConverter(HtmlConverter&&) noexcept = default;
HtmlConverter& HtmlConverter::operator=(HtmlConverter&&) noexcept = default;

void HtmlConverter::convert(std::string_view chunk, HtmlSink& sink)
{
    machine_->run(chunk, SinkWriter(sink)).done();
}

void HtmlConverter::finish(HtmlSink& sink)
{
    SinkWriter out(sink);
    machine_->close(out);
    out.done();
}

std::uint64_t HtmlConverter::measure(std::string_view chunk)
{
    return machine_->run(chunk, Counter()).total();
}

std::uint64_t HtmlConverter::measureFinish()
{
    Counter out;
    machine_->close(out);
    return out.total();
}

std::uint64_t HtmlConverter::bound(std::string_view chunk)
{
    Machine& m = *machine_;
    std::uint64_t perByte = m.longestPiece;
    if (!chunk.empty() && std::memchr(chunk.data(), '\t', chunk.size()) != nullptr)
        perByte = std::max(perByte, saturatingMul(m.tabWidth(), kNbsp.size()));
    // The chunk's first byte may open the line tags, and finish() may close them.
    return saturatingAdd(
        saturatingMul(chunk.size(), perByte), m.lineMarks.text.size() + m.longestClose);
}

std::uint64_t HtmlConverter::least(std::string_view chunk) const
{
    const auto count = [&](char c) {
        return static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), c));
    };
    const std::uint64_t silent = count('\n') + (machine_->tabsMayWriteNothing ? count('\t') : 0);
    return chunk.size() - silent + count('\r') * (kBreak.size() - 1);
}

void HtmlConverter::reset()
{
    machine_->reset();
}

std::string outputTooLargeMessage()
{
    return "変換結果が大きすぎます (上限 " + std::to_string(kOutputBudget) + " バイト)";
}

std::uint64_t measureHtml(std::string_view input, const ConversionOptions& options)
{
    HtmlConverter converter(options);
    const std::uint64_t body = converter.measure(input);
    return saturatingAdd(body, converter.measureFinish());
}

std::uint64_t sizeUpTo(
    std::string_view input, const ConversionOptions& options, std::uint64_t limit)
{
    // The bound is quick; only when it is over the limit does the exact size decide.
    const std::uint64_t quick = HtmlConverter(options).bound(input);
    return quick <= limit ? quick : measureHtml(input, options);
}

void ConvertToHtml(std::string_view input, const ConversionOptions& options, std::string& out)
{
    try {
        HtmlConverter converter(options);
        // Code is about three times its size as HTML; the string grows if it needs to.
        std::uint64_t expected = input.size() * std::uint64_t { 3 };
        if (converter.bound(input) > kOutputBudget) {
            expected = saturatingAdd(converter.measure(input), converter.measureFinish());
            if (expected > kOutputBudget)
                throw ConversionError(outputTooLargeMessage());
            converter.reset();
        }
        StringSink sink(out, static_cast<std::size_t>(expected) + kMaxPiece);
        converter.convert(input, sink);
        converter.finish(sink);
        sink.finish();
    } catch (...) {
        out.clear();
        throw;
    }
}

std::string ConvertToHtml(std::string_view input, const ConversionOptions& options)
{
    std::string out;
    ConvertToHtml(input, options, out);
    return out;
}

std::vector<SpanColour> spanColours(const ConversionOptions& options)
{
    if (options.CommentColor)
        return {};
    return { { commentSpanOpen(options), options.CommentClass, kCommentColour } };
}

} // namespace codavel
