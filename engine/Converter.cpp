// The converter's state machine, run once to measure and once to write.
#include "Converter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#define CODAVEL_SSE2 1
#include <emmintrin.h>
#endif

#include "IntegerText.h"

namespace codavel
{

namespace
{

enum ByteClass : unsigned char {
    Ordinary,
    CarriageReturn,
    LineFeed,
    Space,
    LessThan,
    GreaterThan,
    Ampersand,
    Quote,
    Tab,
    Apostrophe,
};

// Every special byte lies below 0x40, so none is ever the trail byte of a Shift-JIS character
// and none occurs inside a UTF-8 sequence.
constexpr std::array<ByteClass, 256> kClassOf = [] {
    std::array<ByteClass, 256> table {};
    const std::pair<unsigned char, ByteClass> special[] = {
        { 0x0D, CarriageReturn },
        { 0x0A, LineFeed },
        { 0x20, Space },
        { 0x3C, LessThan },
        { 0x3E, GreaterThan },
        { 0x26, Ampersand },
        { 0x22, Quote },
        { 0x09, Tab },
        { 0x27, Apostrophe },
    };
    for (auto [byte, cls] : special)
        table[byte] = cls;
    return table;
}();

constexpr std::string_view kBoldOpen = "<b>";
constexpr std::string_view kBoldClose = "</b>";
constexpr std::string_view kLineColorOpen = "<font color=\"#000099\">";
constexpr std::string_view kLineColorClose = "</font>";
constexpr std::string_view kCommentFontOpen = "<font color=\"#006600\">";
constexpr std::string_view kCommentFontClose = "</font>";
constexpr std::string_view kCommentSpanClose = "</span>";
constexpr std::string_view kBreak = "<br>\r\n";
constexpr std::string_view kBreakAfterFont = "</font><br>\r\n";
constexpr std::string_view kBreakAfterSpan = "</span><br>\r\n";
constexpr std::string_view kNbsp = "&nbsp;";

constexpr std::array<std::string_view, 10> kEscapeOf = [] {
    std::array<std::string_view, 10> escapes {};
    escapes[Space] = kNbsp;
    escapes[LessThan] = "&lt;";
    escapes[GreaterThan] = "&gt;";
    escapes[Ampersand] = "&amp;";
    escapes[Quote] = "&quot;";
    return escapes;
}();

// A block of non-breaking spaces, written whole when a tab stands for many of them.
constexpr std::size_t kNbspPerBlock = kMaxPiece / kNbsp.size();
const std::string& nbspBlock()
{
    static const std::string block = [] {
        std::string s;
        s.reserve(kNbspPerBlock * kNbsp.size());
        for (std::size_t i = 0; i < kNbspPerBlock; ++i)
            s += kNbsp;
        return s;
    }();
    return block;
}

// Room for one block of sixteen bytes: sixteen escapes, plus the sixteen bytes that a run copy
// may store past the end of what it keeps. A sized string gets this much beyond the
// fragment's exact size, so the block writer never has to ask it for room.
constexpr std::size_t kBlockRoom = 16 * kNbsp.size() + 16;
static_assert(kBlockRoom <= kMaxPiece);

constexpr std::uint64_t kNoRoomLeft = std::numeric_limits<std::uint64_t>::max();

// Counts the bytes a run would write.
struct CountOut {
    std::uint64_t count = 0;

    void put(std::string_view piece) { add(piece.size()); }
    void copy(const char*, std::size_t n) { add(n); }
    void add(std::uint64_t n) { count = n > kNoRoomLeft - count ? kNoRoomLeft : count + n; }
    void nbsp(std::uint64_t n)
    {
        const std::uint64_t bytes = n > kNoRoomLeft / kNbsp.size() ? kNoRoomLeft : n * kNbsp.size();
        count = bytes > kNoRoomLeft - count ? kNoRoomLeft : count + bytes;
    }
};

// Writes into a sink's window, asking for room when it runs out.
struct SinkOut {
    char*& next;
    char*& end;
    HtmlSink& sink;
    void (*makeRoom)(HtmlSink&, std::size_t);

    void put(std::string_view piece)
    {
        if (static_cast<std::size_t>(end - next) < piece.size())
            makeRoom(sink, piece.size());
        std::memcpy(next, piece.data(), piece.size());
        next += piece.size();
    }
    void copy(const char* data, std::size_t n)
    {
        while (n > 0) {
            if (next == end)
                makeRoom(sink, std::min(n, kMaxPiece));
            const std::size_t take = std::min(n, static_cast<std::size_t>(end - next));
            std::memcpy(next, data, take);
            next += take;
            data += take;
            n -= take;
        }
    }
    void nbsp(std::uint64_t n)
    {
        const std::string& block = nbspBlock();
        while (n > 0) {
            const std::size_t take
                = static_cast<std::size_t>(std::min<std::uint64_t>(n, kNbspPerBlock));
            put(std::string_view(block).substr(0, take * kNbsp.size()));
            n -= take;
        }
    }
};

#if defined(CODAVEL_SSE2)
// Sixteen bytes at a time. Both passes classify a block with a few compares; the bytes that
// change the state (CR, LF, tab, apostrophe) go to `event` in order, the rest are counted or
// written without a branch per byte.

inline __m128i bytesEqual(__m128i v, char c)
{
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}

inline __m128i eventBytes(__m128i v)
{
    return _mm_or_si128(_mm_or_si128(bytesEqual(v, '\r'), bytesEqual(v, '\n')),
        _mm_or_si128(bytesEqual(v, '\t'), bytesEqual(v, '\'')));
}

template <class Event>
const char* measureBlocks(const char* p, const char* const e, CountOut& out, Event& event)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    while (e - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i six = _mm_or_si128(bytesEqual(v, ' '), bytesEqual(v, '"'));
        const __m128i four = _mm_or_si128(bytesEqual(v, '<'), bytesEqual(v, '>'));
        const __m128i five = bytesEqual(v, '&');
        const __m128i events = eventBytes(v);
        // The output size of every byte that is not an event: 1, or 4 to 6 for an escape.
        __m128i size = _mm_set1_epi8(1);
        size = _mm_add_epi8(size, _mm_and_si128(six, _mm_set1_epi8(5)));
        size = _mm_add_epi8(size, _mm_and_si128(four, _mm_set1_epi8(3)));
        size = _mm_add_epi8(size, _mm_and_si128(five, _mm_set1_epi8(4)));
        size = _mm_andnot_si128(events, size);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(size, zero));
        for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(events)); m != 0; m &= m - 1)
            event(p + std::countr_zero(m));
        p += 16;
    }
    out.add(static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum))
        + static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum))));
    return p;
}

// The escapes padded to eight bytes, so that one fixed-size copy writes any of them.
struct PaddedEscape {
    char bytes[8];
    std::size_t size;
};

constexpr PaddedEscape padded(std::string_view text)
{
    PaddedEscape escape {};
    for (std::size_t i = 0; i < text.size(); ++i)
        escape.bytes[i] = text[i];
    escape.size = text.size();
    return escape;
}

// Every byte's piece, padded to eight bytes: itself, or its escape. Event bytes are unused.
constexpr std::array<PaddedEscape, 256> kPieceOf = [] {
    std::array<PaddedEscape, 256> table {};
    for (std::size_t b = 0; b < table.size(); ++b) {
        table[b].bytes[0] = static_cast<char>(b);
        table[b].size = 1;
    }
    table[' '] = padded(kNbsp);
    table['<'] = padded("&lt;");
    table['>'] = padded("&gt;");
    table['&'] = padded("&amp;");
    table['"'] = padded("&quot;");
    return table;
}();

constexpr std::array<PaddedEscape, 10> kPaddedEscapeOf = [] {
    std::array<PaddedEscape, 10> table {};
    table[Space] = padded(kNbsp);
    table[LessThan] = padded("&lt;");
    table[GreaterThan] = padded("&gt;");
    table[Ampersand] = padded("&amp;");
    table[Quote] = padded("&quot;");
    return table;
}();

inline char* ensureRoom(SinkOut& out, char* dst)
{
    if (static_cast<std::size_t>(out.end - dst) < kBlockRoom) {
        out.next = dst;
        out.makeRoom(out.sink, kBlockRoom);
        dst = out.next;
    }
    return dst;
}

template <class Event>
const char* writeBlocks(const char* p, const char* const e, SinkOut& out, Event& event)
{
    // dst stays a plain local whose address is never taken, so the compiler can keep it in a
    // register although every store is through char*.
    char* dst = out.next;
    // Thirty-two bytes ahead, so that a run copy may load sixteen bytes from any offset.
    while (e - p >= 32) {
        dst = ensureRoom(out, dst);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special
            = _mm_or_si128(_mm_or_si128(_mm_or_si128(bytesEqual(v, ' '), bytesEqual(v, '"')),
                               _mm_or_si128(bytesEqual(v, '<'), bytesEqual(v, '>'))),
                _mm_or_si128(bytesEqual(v, '&'), eventBytes(v)));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (m == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
            dst += 16;
            p += 16;
            continue;
        }
        if (_mm_movemask_epi8(eventBytes(v)) == 0) {
            // Escapes but no event: one table copy per byte, without a branch.
            for (int k = 0; k < 16; ++k) {
                const PaddedEscape& piece = kPieceOf[static_cast<unsigned char>(p[k])];
                std::memcpy(dst, piece.bytes, 8);
                dst += piece.size;
            }
            p += 16;
            continue;
        }
        unsigned pos = 0;
        do {
            const unsigned at = static_cast<unsigned>(std::countr_zero(m));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos)));
            dst += at - pos;
            const ByteClass cls = kClassOf[static_cast<unsigned char>(p[at])];
            if (cls >= Space && cls <= Quote) {
                std::memcpy(dst, kPaddedEscapeOf[cls].bytes, 8);
                dst += kPaddedEscapeOf[cls].size;
            } else {
                out.next = dst;
                event(p + at);
                dst = out.next;
                dst = ensureRoom(out, dst);
            }
            pos = at + 1;
            m &= m - 1;
        } while (m != 0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos)));
        dst += 16 - pos;
        p += 16;
    }
    out.next = dst;
    return p;
}
#endif

} // namespace

// HtmlSink's window is private to the converter's writer.
struct HtmlSinkAccess {
    static SinkOut out(HtmlSink& sink)
    {
        return SinkOut { sink.next_, sink.end_, sink,
            [](HtmlSink& s, std::size_t n) { s.makeRoom(n); } };
    }
};

std::string outputTooLargeMessage()
{
    return "変換結果が大きすぎます (上限 " + std::to_string(kOutputBudget) + " バイト)";
}

StringSink::StringSink(std::string& out, std::size_t expected)
    : out_(out)
{
    if (out_.size() < expected)
        out_.resize(expected);
    next_ = out_.data();
    end_ = out_.data() + out_.size();
}

void StringSink::makeRoom(std::size_t atLeast)
{
    const std::size_t used = static_cast<std::size_t>(next_ - out_.data());
    out_.resize(std::max({ out_.size() * 2, used + atLeast, std::size_t { 256 } }));
    next_ = out_.data() + used;
    end_ = out_.data() + out_.size();
}

void StringSink::finishString()
{
    out_.resize(static_cast<std::size_t>(next_ - out_.data()));
    next_ = end_ = out_.data() + out_.size();
}

HtmlConverter::HtmlConverter(ConversionOptions options)
    : options_(std::move(options))
{
    spanOpen_ = "<span class=\"" + options_.CommentClass + "\">";
}

void HtmlConverter::reset()
{
    atLineStart_ = true;
    lineMarked_ = false;
    commentFontOpen_ = false;
    commentSpanOpen_ = false;
}

std::int64_t HtmlConverter::tabWidth()
{
    if (tabWidth_ < 0) {
        const auto width = parseIntegerText(options_.TabSpace);
        if (!width)
            throw ConversionError(notAnIntegerMessage(options_.TabSpace));
        tabWidth_ = std::max<std::int64_t>(*width, 0);
    }
    return tabWidth_;
}

template <class Out> void HtmlConverter::run(std::string_view chunk, Out& out)
{
    const char* p = chunk.data();
    const char* const e = p + chunk.size();

    const auto markLine = [&](const char* at) {
        if (static_cast<unsigned char>(*at) > 0x20) {
            if (options_.ColBold)
                out.put(kBoldOpen);
            if (options_.ColColor)
                out.put(kLineColorOpen);
            lineMarked_ = true;
        }
    };
    // The bytes that change the state; each writes its own piece through `out`.
    const auto event = [&](const char* at) {
        switch (kClassOf[static_cast<unsigned char>(*at)]) {
        case CarriageReturn:
            if (lineMarked_) {
                if (options_.ColBold)
                    out.put(kBoldClose);
                if (options_.ColColor)
                    out.put(kLineColorClose);
                lineMarked_ = false;
            }
            if (commentFontOpen_)
                out.put(kBreakAfterFont);
            else if (commentSpanOpen_)
                out.put(kBreakAfterSpan);
            else
                out.put(kBreak);
            commentFontOpen_ = commentSpanOpen_ = false;
            break;
        case LineFeed:
            // The next line's first byte is looked at here when it is in this chunk, so the
            // scanning loops need no line-start test; otherwise the next chunk does it.
            if (at + 1 < e)
                markLine(at + 1);
            else
                atLineStart_ = true;
            break;
        case Tab:
            out.nbsp(static_cast<std::uint64_t>(tabWidth()));
            break;
        case Apostrophe:
            if (!commentFontOpen_ && !commentSpanOpen_) {
                if (options_.CommentColor) {
                    out.put(kCommentFontOpen);
                    commentFontOpen_ = true;
                } else {
                    out.copy(spanOpen_.data(), spanOpen_.size());
                    commentSpanOpen_ = true;
                }
            }
            out.put("'");
            break;
        default:
            out.put(kEscapeOf[kClassOf[static_cast<unsigned char>(*at)]]);
            break;
        }
    };

    if (p < e && atLineStart_) {
        atLineStart_ = false;
        markLine(p);
    }
#if defined(CODAVEL_SSE2)
    if constexpr (std::is_same_v<Out, CountOut>)
        p = measureBlocks(p, e, out, event);
    else
        p = writeBlocks(p, e, out, event);
#endif
    while (p < e) {
        const char* q = p;
        while (q < e && kClassOf[static_cast<unsigned char>(*q)] == Ordinary)
            ++q;
        if (q != p) {
            out.copy(p, static_cast<std::size_t>(q - p));
            p = q;
            if (p == e)
                break;
        }
        event(p);
        ++p;
    }
}

template <class Out> void HtmlConverter::close(Out& out)
{
    if (lineMarked_) {
        if (options_.ColBold)
            out.put(kBoldClose);
        if (options_.ColColor)
            out.put(kLineColorClose);
    }
    if (commentFontOpen_)
        out.put(kCommentFontClose);
    else if (commentSpanOpen_)
        out.put(kCommentSpanClose);
    lineMarked_ = commentFontOpen_ = commentSpanOpen_ = false;
}

void HtmlConverter::convert(std::string_view chunk, HtmlSink& sink)
{
    SinkOut out = HtmlSinkAccess::out(sink);
    run(chunk, out);
}

void HtmlConverter::finish(HtmlSink& sink)
{
    SinkOut out = HtmlSinkAccess::out(sink);
    close(out);
}

std::uint64_t HtmlConverter::measure(std::string_view chunk)
{
    CountOut out;
    run(chunk, out);
    return out.count;
}

std::uint64_t HtmlConverter::measureFinish()
{
    CountOut out;
    close(out);
    return out.count;
}

std::uint64_t measureHtml(std::string_view input, const ConversionOptions& options)
{
    HtmlConverter converter(options);
    const std::uint64_t body = converter.measure(input);
    const std::uint64_t tail = converter.measureFinish();
    return body > kNoRoomLeft - tail ? kNoRoomLeft : body + tail;
}

void ConvertToHtml(std::string_view input, const ConversionOptions& options, std::string& out)
{
    std::uint64_t size = 0;
    try {
        size = measureHtml(input, options);
    } catch (...) {
        out.clear();
        throw;
    }
    if (size > kOutputBudget) {
        out.clear();
        throw ConversionError(outputTooLargeMessage());
    }
    // The old content is overwritten, not cleared first: clearing would make the resize fill
    // the whole reused buffer with zeros again.
    HtmlConverter converter(options);
    StringSink sink(out, static_cast<std::size_t>(size) + kBlockRoom);
    try {
        converter.convert(input, sink);
        converter.finish(sink);
    } catch (...) {
        out.clear();
        throw;
    }
    sink.finishString();
}

std::string ConvertToHtml(std::string_view input, const ConversionOptions& options)
{
    std::string out;
    ConvertToHtml(input, options, out);
    return out;
}

} // namespace codavel
