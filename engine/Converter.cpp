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

// The vector writer is built with function-level target attributes and chosen at run time.
// Not on Windows, where MinGW's GCC does not align the stack for 64-byte vectors it spills.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define CODAVEL_AVX512 1
#include <atomic>
#include <immintrin.h>
#define CODAVEL_VECTOR_TARGET                                                                      \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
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

// The writer works through blocks of input and asks for room once per block: eight bytes per
// input byte (every ordinary piece is stored as a fixed eight-byte copy) and one event piece
// (stored as a fixed copy of kEventCopy bytes). A string sized for a text gets this much
// beyond its expected size, so the writer never has to grow it.
constexpr std::size_t kBlock = 256;
constexpr std::size_t kEventCopy = 64;
// An event may store two fixed copies (a CR LF's break and the next line's marks), or the
// indentation's copy of kIndentCopy bytes.
constexpr std::size_t kEventRoom = 2 * kEventCopy;
constexpr std::size_t kBlockRoom = 8 * kBlock + kEventRoom;
static_assert(kBlockRoom <= kMaxPiece);

// Every byte's piece padded to eight bytes: itself or its escape. The bytes that change the
// state (CR, LF, tab, apostrophe) have size 0 and are handled one by one.
struct BytePiece {
    char bytes[8];
    std::size_t size;
};

constexpr std::array<BytePiece, 256> kBytePiece = [] {
    std::array<BytePiece, 256> table {};
    for (std::size_t b = 0; b < table.size(); ++b) {
        const ByteClass cls = kClassOf[b];
        if (cls == Ordinary) {
            table[b].bytes[0] = static_cast<char>(b);
            table[b].size = 1;
        } else if (cls >= Space && cls <= Quote) {
            for (std::size_t i = 0; i < kEscapeOf[cls].size(); ++i)
                table[b].bytes[i] = kEscapeOf[cls][i];
            table[b].size = kEscapeOf[cls].size();
        }
    }
    return table;
}();

constexpr std::uint64_t kNoRoomLeft = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return b > kNoRoomLeft - a ? kNoRoomLeft : a + b;
}

std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > kNoRoomLeft / a ? kNoRoomLeft : a * b;
}

// Counts the bytes a run would write.
struct CountOut {
    std::uint64_t count = 0;

    void put(std::string_view piece) { add(piece.size()); }
    void copy(const char*, std::size_t n) { add(n); }
    void add(std::uint64_t n) { count = saturatingAdd(count, n); }
    void nbsp(std::uint64_t n) { add(saturatingMul(n, kNbsp.size())); }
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

// The output size of every byte that is not an event: 1, or 4 to 6 for an escape; 0 for an
// event.
inline __m128i pieceSizes(__m128i v, __m128i events)
{
    __m128i size = _mm_set1_epi8(1);
    size = _mm_add_epi8(size,
        _mm_and_si128(_mm_or_si128(bytesEqual(v, ' '), bytesEqual(v, '"')), _mm_set1_epi8(5)));
    size = _mm_add_epi8(size,
        _mm_and_si128(_mm_or_si128(bytesEqual(v, '<'), bytesEqual(v, '>')), _mm_set1_epi8(3)));
    size = _mm_add_epi8(size, _mm_and_si128(bytesEqual(v, '&'), _mm_set1_epi8(4)));
    return _mm_andnot_si128(events, size);
}

// The sum of the sixteen bytes.
inline std::uint64_t byteSum(__m128i bytes)
{
    const __m128i sum = _mm_sad_epu8(bytes, _mm_setzero_si128());
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum))
        + static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
}

template <class Event>
const char* measureBlocks(const char* p, const char* const e, CountOut& out, Event& event)
{
    std::uint64_t sum = 0;
    while (e - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i events = eventBytes(v);
        sum += byteSum(pieceSizes(v, events));
        for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(events)); m != 0; m &= m - 1)
            event(p + std::countr_zero(m));
        p += 16;
    }
    out.add(sum);
    return p;
}

#endif

// How many bytes of each kind a text holds: enough for an upper bound of its fragment.
struct ByteCounts {
    std::uint64_t plain = 0; // the pieces of every byte that is not an event
    std::uint64_t carriageReturns = 0;
    std::uint64_t lineFeeds = 0;
    std::uint64_t tabs = 0;
    std::uint64_t apostrophes = 0;
};

void countScalar(const char* p, const char* e, ByteCounts& counts)
{
    for (; p < e; ++p) {
        const unsigned char b = static_cast<unsigned char>(*p);
        switch (kClassOf[b]) {
        case CarriageReturn:
            ++counts.carriageReturns;
            break;
        case LineFeed:
            ++counts.lineFeeds;
            break;
        case Tab:
            ++counts.tabs;
            break;
        case Apostrophe:
            ++counts.apostrophes;
            break;
        default:
            counts.plain += kBytePiece[b].size;
            break;
        }
    }
}

#if defined(CODAVEL_AVX512)
bool wideVectorsOn();

CODAVEL_VECTOR_TARGET inline std::uint64_t count(__mmask64 m)
{
    return static_cast<std::uint64_t>(_mm_popcnt_u64(m));
}

CODAVEL_VECTOR_TARGET inline __mmask64 equal(__m512i v, char c)
{
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c));
}

// Sixty-four bytes at a time, each kind counted from a compare mask.
CODAVEL_VECTOR_TARGET const char* countWide(const char* p, const char* e, ByteCounts& counts)
{
    for (; e - p >= 64; p += 64) {
        const __m512i v = _mm512_loadu_si512(p);
        const __mmask64 cr = equal(v, '\r'), lf = equal(v, '\n');
        const __mmask64 tab = equal(v, '\t'), apos = equal(v, '\'');
        counts.carriageReturns += count(cr);
        counts.lineFeeds += count(lf);
        counts.tabs += count(tab);
        counts.apostrophes += count(apos);
        counts.plain += 64 - count(cr | lf | tab | apos) + 5 * count(equal(v, ' ') | equal(v, '"'))
            + 3 * count(equal(v, '<') | equal(v, '>')) + 4 * count(equal(v, '&'));
    }
    return p;
}
#endif

#if defined(CODAVEL_SSE2)
ByteCounts countBytes(std::string_view text)
{
    ByteCounts counts;
    const char* p = text.data();
    const char* const e = p + text.size();
#if defined(CODAVEL_AVX512)
    if (wideVectorsOn())
        p = countWide(p, e, counts);
#endif
    const __m128i zero = _mm_setzero_si128();
    while (e - p >= 16) {
        // Byte counters hold at most 255 blocks' worth (sizes up to 6 per byte: 42 blocks).
        const char* const stop
            = p + 16 * std::min<std::size_t>(static_cast<std::size_t>(e - p) / 16, 42);
        __m128i plain = zero, cr = zero, lf = zero, tab = zero, apos = zero;
        for (; p < stop; p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i isCr = bytesEqual(v, '\r'), isLf = bytesEqual(v, '\n');
            const __m128i isTab = bytesEqual(v, '\t'), isApos = bytesEqual(v, '\'');
            const __m128i events
                = _mm_or_si128(_mm_or_si128(isCr, isLf), _mm_or_si128(isTab, isApos));
            plain = _mm_add_epi8(plain, pieceSizes(v, events));
            cr = _mm_sub_epi8(cr, isCr);
            lf = _mm_sub_epi8(lf, isLf);
            tab = _mm_sub_epi8(tab, isTab);
            apos = _mm_sub_epi8(apos, isApos);
        }
        counts.plain += byteSum(plain);
        counts.carriageReturns += byteSum(cr);
        counts.lineFeeds += byteSum(lf);
        counts.tabs += byteSum(tab);
        counts.apostrophes += byteSum(apos);
    }
    countScalar(p, e, counts);
    return counts;
}
#else
ByteCounts countBytes(std::string_view text)
{
    ByteCounts counts;
    countScalar(text.data(), text.data() + text.size(), counts);
    return counts;
}
#endif

// How many of the eight bytes at p are tabs before the first other byte.
std::size_t leadingTabs(const char* p)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t others = word ^ 0x0909090909090909u;
        return others == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(others)) / 8;
    } else {
        std::size_t n = 0;
        while (n < 8 && p[n] == '\t')
            ++n;
        return n;
    }
}

constexpr std::size_t kIndentCopy = 128;
static_assert(kIndentCopy <= kEventRoom);

} // namespace

// Writes into a sink's window, asking for room when it runs out. The window is private to
// the sink and this writer.
struct SinkOut {
    explicit SinkOut(HtmlSink& s)
        : next(s.next_)
        , end(s.end_)
        , sink(s)
    {
    }
    void makeRoom(std::size_t atLeast) { sink.makeRoom(atLeast); }

    char*& next;
    char*& end;
    HtmlSink& sink;

    void put(std::string_view piece)
    {
        if (static_cast<std::size_t>(end - next) < piece.size())
            makeRoom(piece.size());
        std::memcpy(next, piece.data(), piece.size());
        next += piece.size();
    }
    void copy(const char* data, std::size_t n)
    {
        while (n > 0) {
            if (next == end)
                makeRoom(std::min(n, kMaxPiece));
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

namespace
{

bool fill(char (&bytes)[64], std::size_t& size, std::string_view text)
{
    if (text.size() > sizeof bytes)
        return false;
    std::memcpy(bytes, text.data(), text.size());
    size = text.size();
    return true;
}

} // namespace

HtmlConverter::HtmlConverter(ConversionOptions options)
    : options_(std::move(options))
{
    spanOpen_ = "<span class=\"" + options_.CommentClass + "\">";
    std::string marksClose, marksOpen;
    if (options_.ColBold) {
        marksOpen += kBoldOpen;
        marksClose += kBoldClose;
    }
    if (options_.ColColor) {
        marksOpen += kLineColorOpen;
        marksClose += kLineColorClose;
    }
    const std::string_view breaks[]
        = { kBreak, options_.CommentColor ? kBreakAfterFont : kBreakAfterSpan };
    for (int marked = 0; marked < 2; ++marked)
        for (int comment = 0; comment < 2; ++comment) {
            Padded& piece = breakAfter_[marked * 2 + comment];
            fill(piece.bytes, piece.size,
                (marked ? marksClose : std::string()) + std::string(breaks[comment]));
        }
    fill(lineMarks_.bytes, lineMarks_.size, marksOpen);
    commentOpenFits_ = fill(commentOpen_.bytes, commentOpen_.size,
        (options_.CommentColor ? std::string(kCommentFontOpen) : spanOpen_) + "'");
    prepareEventPieces();
}

void HtmlConverter::reset()
{
    atLineStart_ = true;
    lineMarked_ = false;
    inComment_ = false;
}

std::int64_t HtmlConverter::tabWidth()
{
    if (tabWidth_ < 0) {
        const auto width = parseIntegerText(options_.TabSpace);
        if (!width)
            throw ConversionError(notAnIntegerMessage(options_.TabSpace));
        tabWidth_ = std::max<std::int64_t>(*width, 0);
        std::string spaces;
        for (std::int64_t i = 0; i < tabWidth_ && spaces.size() <= sizeof tab_.bytes; ++i)
            spaces += kNbsp;
        tabFits_ = fill(tab_.bytes, tab_.size, spaces);
        if (tabFits_ && tab_.size != 0)
            for (std::size_t at = 0; at + tab_.size <= sizeof indent_; at += tab_.size)
                std::memcpy(indent_ + at, tab_.bytes, tab_.size);
        prepareEventPieces();
    }
    return tabWidth_;
}

// The portable writing pass, which also takes what the vector writer leaves: one table copy
// per ordinary byte, and the state-changing bytes handled where they stand, with fixed-size
// copies of pieces prepared beforehand. Mispredicted branches cost more here than the copies,
// so the common cases take few of them. It writes [p, stop); a LF at stop - 1 still looks at
// the next byte when the chunk goes on.
void HtmlConverter::writePortable(
    const char* p, const char* const stop, const char* const chunkEnd, SinkOut& out)
{
    // dst stays a local whose address is never taken, so it can live in a register.
    char* dst = out.next;
    const auto need = [&](std::size_t n) {
        if (static_cast<std::size_t>(out.end - dst) < n) {
            out.next = dst;
            out.makeRoom(n);
            dst = out.next;
        }
    };
    const auto put = [&](const Padded& piece) {
        std::memcpy(dst, piece.bytes, sizeof piece.bytes);
        dst += piece.size;
    };
    // Through the general writer, for a piece too long for a fixed copy.
    const auto putLong = [&](auto&& write, const char* blockEnd, const char* at) {
        out.next = dst;
        write();
        dst = out.next;
        need(kEventRoom + 8 * static_cast<std::size_t>(blockEnd - at));
    };
    while (p < stop) {
        const char* const blockEnd
            = p + std::min<std::size_t>(static_cast<std::size_t>(stop - p), kBlock);
        need(kBlockRoom);
        while (p < blockEnd) {
            // Four ordinary bytes at a time while no event is among them.
            if (blockEnd - p >= 4) {
                const BytePiece& p0 = kBytePiece[static_cast<unsigned char>(p[0])];
                const BytePiece& p1 = kBytePiece[static_cast<unsigned char>(p[1])];
                const BytePiece& p2 = kBytePiece[static_cast<unsigned char>(p[2])];
                const BytePiece& p3 = kBytePiece[static_cast<unsigned char>(p[3])];
                if ((p0.size != 0) & (p1.size != 0) & (p2.size != 0) & (p3.size != 0)) {
                    std::memcpy(dst, p0.bytes, sizeof p0.bytes);
                    dst += p0.size;
                    std::memcpy(dst, p1.bytes, sizeof p1.bytes);
                    dst += p1.size;
                    std::memcpy(dst, p2.bytes, sizeof p2.bytes);
                    dst += p2.size;
                    std::memcpy(dst, p3.bytes, sizeof p3.bytes);
                    dst += p3.size;
                    p += 4;
                    continue;
                }
                // The ordinary bytes before the event, stored unconditionally and kept by how
                // far dst moves, so that the event is found without a branch per byte.
                const unsigned kept
                    = static_cast<unsigned>(std::countr_zero(unsigned { p0.size == 0 }
                        | unsigned { p1.size == 0 } << 1 | unsigned { p2.size == 0 } << 2 | 8u));
                std::memcpy(dst, p0.bytes, sizeof p0.bytes);
                dst += kept > 0 ? p0.size : 0;
                std::memcpy(dst, p1.bytes, sizeof p1.bytes);
                dst += kept > 1 ? p1.size : 0;
                std::memcpy(dst, p2.bytes, sizeof p2.bytes);
                dst += kept > 2 ? p2.size : 0;
                p += kept;
            }
            // Otherwise those four one by one, the event among them included, so that the
            // group test fails once per event.
            for (const char* const groupEnd = std::min(p + 4, blockEnd); p < groupEnd; ++p) {
                const unsigned char b = static_cast<unsigned char>(*p);
                const BytePiece& piece = kBytePiece[b];
                if (piece.size != 0) {
                    std::memcpy(dst, piece.bytes, sizeof piece.bytes);
                    dst += piece.size;
                    continue;
                }
                // Room for two fixed copies and for the rest of the block.
                need(kEventRoom + 8 * static_cast<std::size_t>(blockEnd - p));
                switch (kClassOf[b]) {
                case CarriageReturn:
                    put(breakAfter_[(lineMarked_ ? 2 : 0) + (inComment_ ? 1 : 0)]);
                    lineMarked_ = inComment_ = false;
                    // A CR LF, the next line's mark and its leading tabs in one go, without
                    // branches that depend on the text: line ends are most of the events.
                    if (p + 2 < blockEnd && p[1] == '\n') {
                        ++p;
                        const bool marked = static_cast<unsigned char>(p[1]) > 0x20;
                        std::memcpy(dst, lineMarks_.bytes, sizeof lineMarks_.bytes);
                        dst += marked ? lineMarks_.size : 0;
                        lineMarked_ = marked;
                        const std::size_t tabs = p + 9 < blockEnd ? leadingTabs(p + 1) : 0;
                        if (tabs != 0 && tabWidth() != 0 && tabFits_
                            && tabs * tab_.size <= sizeof indent_) {
                            need(kEventRoom + 8 * static_cast<std::size_t>(blockEnd - p));
                            std::memcpy(dst, indent_, sizeof indent_);
                            dst += tabs * tab_.size;
                            p += tabs;
                        }
                    }
                    break;
                case LineFeed:
                    // The next line's first byte decides its mark; in the next chunk if not here.
                    if (p + 1 == chunkEnd) {
                        atLineStart_ = true;
                    } else if (static_cast<unsigned char>(p[1]) > 0x20) {
                        put(lineMarks_);
                        lineMarked_ = true;
                    }
                    break;
                case Tab:
                    if (tabWidth() == 0)
                        break;
                    if (tabFits_)
                        put(tab_);
                    else
                        putLong(
                            [&] { out.nbsp(static_cast<std::uint64_t>(tabWidth_)); }, blockEnd, p);
                    break;
                default: // the apostrophe
                    if (inComment_) {
                        *dst++ = '\'';
                        break;
                    }
                    inComment_ = true;
                    if (commentOpenFits_)
                        put(commentOpen_);
                    else
                        putLong(
                            [&] {
                                out.copy(spanOpen_.data(), spanOpen_.size());
                                out.put("'");
                            },
                            blockEnd, p);
                    break;
                }
            }
        }
    }
    out.next = dst;
}

namespace
{

// The state the event pieces are indexed by: bit 0 a marked line, bit 1 an open comment.
constexpr unsigned kMarkedLine = 1;
constexpr unsigned kOpenComment = 2;

// CR, LF, tab and apostrophe as 0 to 3; all four lie below 0x40.
constexpr std::array<std::uint8_t, 64> kEventClass = [] {
    std::array<std::uint8_t, 64> table {};
    table['\r'] = 0;
    table['\n'] = 1;
    table['\t'] = 2;
    table['\''] = 3;
    return table;
}();

constexpr std::size_t eventIndex(unsigned cls, unsigned state, unsigned nextMarks)
{
    return (cls * 4 + state) * 2 + nextMarks;
}

#if defined(CODAVEL_AVX512)
constexpr std::size_t kVector = 64;
// A vector with more events than this goes to the portable writer, which keeps the room a
// vector needs within a block's.
constexpr unsigned kMaxVectorEvents = 24;
// Every event's fixed copy, the ordinary pieces (at most six bytes per byte) and the longest
// fixed copy past the end.
constexpr std::size_t kVectorRoom = kMaxVectorEvents * 64 + 6 * kVector + 2 * 64 + 64;
static_assert(kVectorRoom <= kBlockRoom);

// Tables indexed by a byte below 0x40, or by a slot of eight output bytes per input byte.
using Table64 = std::array<char, 64>;

// An escape's number times eight, 0 for every other byte.
constexpr Table64 kEscapeCode = [] {
    Table64 table {};
    for (unsigned b = 0; b < 64; ++b) {
        const ByteClass cls = kClassOf[b];
        if (cls >= Space && cls <= Quote)
            table[b] = static_cast<char>((cls - Space + 1) * 8);
    }
    return table;
}();

// The escapes' bytes, at their number times eight.
constexpr Table64 kEscapeBytes = [] {
    Table64 table {};
    for (unsigned cls = Space; cls <= Quote; ++cls)
        for (std::size_t k = 0; k < kEscapeOf[cls].size(); ++k)
            table[(cls - Space + 1) * 8 + k] = kEscapeOf[cls][k];
    return table;
}();

// Which of its eight output slots a byte keeps: one for an ordinary byte, the escape's length,
// none for an event.
constexpr Table64 kKeptSlots = [] {
    Table64 table {};
    for (unsigned b = 0; b < 64; ++b)
        table[b] = static_cast<char>((1u << kBytePiece[b].size) - 1);
    return table;
}();

constexpr Table64 kSlotOwner = [] {
    Table64 table {};
    for (unsigned j = 0; j < 64; ++j)
        table[j] = static_cast<char>(j / 8);
    return table;
}();

constexpr Table64 kSlotInPiece = [] {
    Table64 table {};
    for (unsigned j = 0; j < 64; ++j)
        table[j] = static_cast<char>(j % 8);
    return table;
}();

CODAVEL_VECTOR_TARGET inline __m512i load64(const void* p)
{
    return _mm512_loadu_si512(p);
}

// n bytes from `from`. Runs of up to 128 bytes take no branch: a fixed copy of 64 bytes and a
// masked one for the rest, which stores nothing for a short run.
CODAVEL_VECTOR_TARGET inline void copyRun(char*& dst, const char* from, std::size_t n)
{
    // BZHI reads only the low byte of its count, so the count is held to 64.
    unsigned beyond = static_cast<unsigned>(std::clamp<std::size_t>(n, 64, 128) - 64);
    // Hidden from the optimiser, which would otherwise skip the empty store with a branch.
    __asm__("" : "+r"(beyond));
    _mm512_storeu_si512(dst, load64(from));
    _mm512_mask_storeu_epi8(dst + 64, _bzhi_u64(~std::uint64_t { 0 }, beyond), load64(from + 64));
    for (std::size_t at = 128; at < n; at += 64)
        _mm512_storeu_si512(dst + at, load64(from + at));
    dst += n;
}

bool processorHasWideVectors()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2")
        && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")
        && __builtin_cpu_supports("popcnt");
}

std::atomic<bool>& wideVectorsEnabled()
{
    static std::atomic<bool> enabled { wideVectorsAvailable() };
    return enabled;
}

bool wideVectorsOn()
{
    return wideVectorsEnabled().load(std::memory_order_relaxed);
}
#endif

} // namespace

bool wideVectorsAvailable()
{
#if defined(CODAVEL_AVX512)
    static const bool available = processorHasWideVectors();
    return available;
#else
    return false;
#endif
}

void setWideVectorsEnabled(bool enabled)
{
#if defined(CODAVEL_AVX512)
    wideVectorsEnabled().store(enabled && wideVectorsAvailable(), std::memory_order_relaxed);
#else
    (void)enabled;
#endif
}

void HtmlConverter::prepareEventPieces()
{
    Padded none, apostrophe;
    apostrophe.bytes[0] = '\'';
    apostrophe.size = 1;
    for (unsigned state = 0; state < 4; ++state)
        for (unsigned nextMarks = 0; nextMarks < 2; ++nextMarks) {
            const bool marked = (state & kMarkedLine) != 0;
            const bool comment = (state & kOpenComment) != 0;
            const auto set = [&](unsigned cls, const Padded& piece, unsigned next) {
                EventPiece& event = eventPieces_[eventIndex(cls, state, nextMarks)];
                std::memcpy(event.bytes, piece.bytes, sizeof event.bytes);
                event.size = static_cast<std::uint8_t>(piece.size);
                event.next = static_cast<std::uint8_t>(next);
            };
            // A CR whose LF marks the next line writes the marks too.
            Padded lineEnd = breakAfter_[(marked ? 2 : 0) + (comment ? 1 : 0)];
            if (nextMarks) {
                std::memcpy(lineEnd.bytes + lineEnd.size, lineMarks_.bytes, lineMarks_.size);
                lineEnd.size += lineMarks_.size;
            }
            set(0, lineEnd, nextMarks ? kMarkedLine : 0);
            set(1, nextMarks ? lineMarks_ : none, nextMarks ? state | kMarkedLine : state);
            // Used only once the width is known and its spaces fit.
            set(2, tabFits_ ? tab_ : none, state);
            set(3, comment ? apostrophe : commentOpen_, state | kOpenComment);
        }
}

#if defined(CODAVEL_AVX512)
// GCC 12's byte-permute intrinsics start from a self-initialised "undefined" register.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Sixty-four input bytes at a time, for as long as the byte after them is in the chunk (a LF
// looks at it). Every byte is first spread to eight output slots holding its piece, and the
// unused slots are squeezed out, eight input bytes to a register, into a staging area; the
// runs between events are then copied out with the events' pieces between them, taken from a
// table indexed by the state, so that the event's kind costs no branch. Stops early at a
// vector it leaves to the portable writer.
CODAVEL_VECTOR_TARGET
const char* HtmlConverter::writeVectors(const char* p, const char* const e, SinkOut& out)
{
    unsigned state = (lineMarked_ ? kMarkedLine : 0) | (inComment_ ? kOpenComment : 0);
    char* dst = out.next;
    alignas(64) char staged[512] = {};
    alignas(64) std::uint64_t kept[8];
    const __m512i escapeCode = load64(kEscapeCode.data());
    const __m512i escapeBytes = load64(kEscapeBytes.data());
    const __m512i keptSlots = load64(kKeptSlots.data());
    const __m512i slotOwner = load64(kSlotOwner.data());
    const __m512i slotInPiece = load64(kSlotInPiece.data());
    while (e - p > static_cast<std::ptrdiff_t>(kVector + 1)) {
        const __m512i v = load64(p);
        const __mmask64 tabs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t'));
        const __mmask64 cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
        const __mmask64 lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
        // A CR and the LF after it are one event, which marks the line after both.
        const __m512i after = load64(p + 1);
        const __mmask64 crLf = cr & _mm512_cmpeq_epi8_mask(after, _mm512_set1_epi8('\n'));
        const __mmask64 events
            = (tabs | cr | lf | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\''))) & ~(crLf << 1);
        const __mmask64 marks = (lf & _mm512_cmpgt_epu8_mask(after, _mm512_set1_epi8(0x20)))
            | (crLf & _mm512_cmpgt_epu8_mask(load64(p + 2), _mm512_set1_epi8(0x20)));
        if (_mm_popcnt_u64(events) > kMaxVectorEvents || (tabs != 0 && !tabFits_))
            break;
        if (static_cast<std::size_t>(out.end - dst) < kVectorRoom) {
            out.next = dst;
            out.makeRoom(kVectorRoom);
            dst = out.next;
        }

        // Only bytes below 0x40 are special; the tables are looked up by the low six bits.
        const __mmask64 low = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x40));
        const __m512i code = _mm512_maskz_permutexvar_epi8(low, v, escapeCode);
        _mm512_store_si512(
            kept, _mm512_mask_permutexvar_epi8(_mm512_set1_epi8(1), low, v, keptSlots));
        unsigned runStart[8];
        unsigned staging = 0;
        for (unsigned g = 0; g < 8; ++g) {
            const __m512i owner
                = _mm512_add_epi8(slotOwner, _mm512_set1_epi8(static_cast<char>(8 * g)));
            const __m512i ownerCode = _mm512_permutexvar_epi8(owner, code);
            __m512i slots = _mm512_permutexvar_epi8(owner, v);
            slots = _mm512_mask_permutexvar_epi8(slots, _mm512_test_epi8_mask(ownerCode, ownerCode),
                _mm512_or_si512(ownerCode, slotInPiece), escapeBytes);
            _mm512_storeu_si512(staged + staging, _mm512_maskz_compress_epi8(kept[g], slots));
            runStart[g] = staging;
            staging += static_cast<unsigned>(_mm_popcnt_u64(kept[g]));
        }

        unsigned from = 0;
        for (std::uint64_t m = events; m != 0; m &= m - 1) {
            const unsigned i = static_cast<unsigned>(std::countr_zero(m));
            const unsigned at = runStart[i / 8]
                + static_cast<unsigned>(_mm_popcnt_u64(_bzhi_u64(kept[i / 8], (i % 8) * 8)));
            copyRun(dst, staged + from, at - from);
            const unsigned cls = kEventClass[static_cast<unsigned char>(p[i]) & 63];
            const unsigned nextMarks = static_cast<unsigned>(marks >> i) & 1;
            const EventPiece& piece = eventPieces_[eventIndex(cls, state, nextMarks)];
            // With the usual options every piece fits 32 bytes.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(piece.bytes)));
            if (piece.size > 32)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(piece.bytes + 32)));
            dst += piece.size;
            state = piece.next;
            from = at;
        }
        copyRun(dst, staged + from, staging - from);
        // A LF just past the vector went with its CR.
        p += kVector + (crLf >> 63);
    }
    out.next = dst;
    lineMarked_ = (state & kMarkedLine) != 0;
    inComment_ = (state & kOpenComment) != 0;
    return p;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

void HtmlConverter::write(const char* p, const char* const e, SinkOut& out)
{
#if defined(CODAVEL_AVX512)
    if (e - p > static_cast<std::ptrdiff_t>(kVector) && commentOpenFits_ && wideVectorsOn()) {
        while (e - p > static_cast<std::ptrdiff_t>(kVector)) {
            p = writeVectors(p, e, out);
            if (e - p > static_cast<std::ptrdiff_t>(kVector)) {
                writePortable(p, p + kVector, e, out);
                p += kVector;
            }
        }
    }
#endif
    writePortable(p, e, e, out);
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
            if (!inComment_)
                out.put(kBreak);
            else
                out.put(options_.CommentColor ? kBreakAfterFont : kBreakAfterSpan);
            inComment_ = false;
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
            if (!inComment_) {
                if (options_.CommentColor)
                    out.put(kCommentFontOpen);
                else
                    out.copy(spanOpen_.data(), spanOpen_.size());
                inComment_ = true;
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
    if constexpr (std::is_same_v<Out, SinkOut>) {
        write(p, e, out);
    } else {
#if defined(CODAVEL_SSE2)
        p = measureBlocks(p, e, out, event);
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
}

template <class Out> void HtmlConverter::close(Out& out)
{
    if (lineMarked_) {
        if (options_.ColBold)
            out.put(kBoldClose);
        if (options_.ColColor)
            out.put(kLineColorClose);
    }
    if (inComment_)
        out.put(options_.CommentColor ? kCommentFontClose : kCommentSpanClose);
    lineMarked_ = inComment_ = false;
}

void HtmlConverter::convert(std::string_view chunk, HtmlSink& sink)
{
    SinkOut out(sink);
    run(chunk, out);
}

void HtmlConverter::finish(HtmlSink& sink)
{
    SinkOut out(sink);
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

std::uint64_t HtmlConverter::bound(std::string_view text)
{
    const ByteCounts counts = countBytes(text);
    std::size_t longestBreak = 0;
    for (const Padded& piece : breakAfter_)
        longestBreak = std::max(longestBreak, piece.size);
    const std::uint64_t commentOpen
        = (options_.CommentColor ? kCommentFontOpen.size() : spanOpen_.size()) + 1;
    std::uint64_t total = counts.plain;
    total = saturatingAdd(total, saturatingMul(counts.carriageReturns, longestBreak));
    total = saturatingAdd(total, saturatingMul(counts.lineFeeds + 1, lineMarks_.size));
    total = saturatingAdd(total, saturatingMul(counts.apostrophes, commentOpen));
    if (counts.tabs != 0)
        total = saturatingAdd(total,
            saturatingMul(
                counts.tabs, saturatingMul(static_cast<std::uint64_t>(tabWidth()), kNbsp.size())));
    // What finish() may close: the line tags and a comment tag.
    return saturatingAdd(total, breakAfter_[2].size + kCommentSpanClose.size());
}

std::uint64_t measureHtml(std::string_view input, const ConversionOptions& options)
{
    HtmlConverter converter(options);
    const std::uint64_t body = converter.measure(input);
    return saturatingAdd(body, converter.measureFinish());
}

std::uint64_t HtmlConverter::sizeUpTo(std::string_view text, std::uint64_t limit)
{
    // The upper bound is quick and close; only when it is over the limit does the exact size
    // decide.
    const std::uint64_t quick = bound(text);
    if (quick <= limit)
        return quick;
    const std::uint64_t body = measure(text);
    const std::uint64_t exact = saturatingAdd(body, measureFinish());
    reset();
    return exact;
}

std::uint64_t sizeUpTo(
    std::string_view input, const ConversionOptions& options, std::uint64_t limit)
{
    return HtmlConverter(options).sizeUpTo(input, limit);
}

void ConvertToHtml(std::string_view input, const ConversionOptions& options, std::string& out)
{
    try {
        HtmlConverter converter(options);
        const std::uint64_t size = converter.sizeUpTo(input, kOutputBudget);
        if (size > kOutputBudget)
            throw ConversionError(outputTooLargeMessage());
        // The old content is overwritten, not cleared first: clearing would make the resize
        // fill the whole reused buffer with zeros again.
        StringSink sink(out, static_cast<std::size_t>(size) + kBlockRoom);
        converter.convert(input, sink);
        converter.finish(sink);
        sink.finishString();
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

} // namespace codavel
