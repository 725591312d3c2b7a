// The conversion rule, written once: a byte table, the pieces that the options make, and the
// state machine for CR, LF, tab and apostrophe. Measuring and writing run the same code.
#include "Converter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "IntegerText.h"
#include "Saturating.h"
#include "VbaKeywords.h"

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
// With the VBA reading, the code window's own palette.
constexpr std::string_view kVbaCommentFontOpen = "<font color=\"#008000\">";
constexpr std::string_view kVbaCommentColour = "#008000";
constexpr std::string_view kKeywordFontOpen = "<font color=\"#000080\">";
constexpr std::string_view kKeywordColour = "#000080";
constexpr std::string_view kKeywordClassSuffix = "-keyword";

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

// With the VBA reading, keywords get a class of their own: the comment class plus a suffix.
std::string keywordSpanOpen(const ConversionOptions& options)
{
    return "<span class=\"" + options.CommentClass + std::string(kKeywordClassSuffix) + "\">";
}

// The VBA reading's bytes. A word is a run of ASCII letters, digits, underscores and bytes from
// 0x80 up; a byte from 0x40 to 0x7E right after one from 0x80 up is taken as the second byte of
// a Shift-JIS character, so that in "ソAnd" (0x83 0x5C ...) no keyword starts after the 0x5C.
// In UTF-8 such a byte after a character is rare, and then only a keyword goes uncoloured.
constexpr bool isLetter(unsigned char b)
{
    return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}

constexpr bool isTrail(unsigned char b)
{
    return b >= 0x40 && b <= 0x7E;
}

constexpr std::array<bool, 256> kWordBytes = [] {
    std::array<bool, 256> table {};
    for (std::size_t b = 0; b < 256; ++b)
        table[b] = isLetter(static_cast<unsigned char>(b)) || (b >= '0' && b <= '9') || b == '_'
            || b >= 0x80;
    return table;
}();

// How a byte in code outside words changes the state, and which bytes end a run of them.
enum VbaCodeFlags : std::uint8_t {
    kBlank = 1, // keeps the start of a statement
    kColon = 2, // starts a statement
    kDot = 4, // makes the next word a member
    kStop = 8, // a word, a line end, a tab, a quote, an apostrophe or a bracket
};

constexpr std::array<std::uint8_t, 256> kVbaCode = [] {
    std::array<std::uint8_t, 256> table {};
    for (std::size_t b = 0; b < 256; ++b)
        table[b] = kWordBytes[b] ? kStop : 0;
    for (const char c : { '\r', '\n', '\t', '"', '\'', '[' })
        table[byteOf(c)] = kStop;
    table[byteOf(' ')] = kBlank;
    table[byteOf(':')] = kColon;
    table[byteOf('.')] = kDot;
    table[byteOf('!')] = kDot;
    return table;
}();

// Inside strings and brackets an apostrophe is itself.
constexpr std::array<std::uint64_t, 256> kTextPieces = [] {
    std::array<std::uint64_t, 256> table = kBytePieces;
    table[byteOf('\'')] = wordOf("'");
    return table;
}();

// A word of letters folded to lower case, up to 16 of them, as two integers.
struct WordKey {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    constexpr bool operator==(const WordKey&) const = default;
};

constexpr WordKey keyOf(const char* word, std::size_t n)
{
    WordKey key;
    for (std::size_t i = 0; i < n; ++i)
        (i < 8 ? key.low : key.high) |= std::uint64_t { byteOf(word[i]) | 0x20u } << (8 * (i % 8));
    return key;
}

constexpr std::size_t kKeywordSlots = 512;

constexpr std::size_t slotOf(WordKey key)
{
    return static_cast<std::size_t>(
        ((key.low ^ key.high * 0x9E3779B97F4A7C15u) * 0xBF58476D1CE4E5B9u) >> 55);
}

constexpr std::size_t kLongestKeyword = [] {
    std::size_t n = 0;
    for (const std::string_view word : kVbaKeywords)
        n = std::max(n, word.size());
    return n;
}();

constexpr std::size_t kShortestKeyword = [] {
    std::size_t n = kLongestKeyword;
    for (const std::string_view word : kVbaKeywords)
        n = std::min(n, word.size());
    return n;
}();

static_assert(kLongestKeyword < 16 && kShortestKeyword >= 2);

// An open-addressed table; an empty slot has no first letter.
constexpr std::array<WordKey, kKeywordSlots> kKeywordTable = [] {
    std::array<WordKey, kKeywordSlots> table {};
    for (const std::string_view word : kVbaKeywords) {
        std::size_t slot = slotOf(keyOf(word.data(), word.size()));
        while (table[slot].low != 0)
            slot = (slot + 1) % kKeywordSlots;
        table[slot] = keyOf(word.data(), word.size());
    }
    return table;
}();

static_assert([] {
    for (const std::string_view word : kVbaKeywords)
        for (const char c : word)
            if (!isLetter(byteOf(c)))
                return false;
    return true;
}());

bool isKeyword(WordKey key)
{
    for (std::size_t slot = slotOf(key);; slot = (slot + 1) % kKeywordSlots) {
        if (kKeywordTable[slot] == key)
            return true;
        if (kKeywordTable[slot].low == 0)
            return false;
    }
}

constexpr WordKey kRem = keyOf("rem", 3);
// A one-line If goes on with a statement after these.
constexpr WordKey kThen = keyOf("then", 4);
constexpr WordKey kElse = keyOf("else", 4);

// The end of a comment line: bit 0 after a blank; bit 1 after a blank, an underscore and any
// blanks, which continue the comment on the next line.
constexpr std::uint8_t kAfterBlank = 1;
constexpr std::uint8_t kContinues = 2;

constexpr std::uint8_t tailAfter(std::uint8_t tail, char c)
{
    if (c == ' ' || c == '\t')
        return tail | kAfterBlank;
    return c == '_' && (tail & kAfterBlank) ? kContinues : 0;
}

// The tail after the bytes [p, q): only the blanks and underscores at their end count.
std::uint8_t tailAfter(std::uint8_t tail, const char* p, const char* q)
{
    const char* k = q;
    while (k > p && (k[-1] == ' ' || k[-1] == '_'))
        --k;
    if (k != p)
        tail = 0;
    for (; k < q; ++k)
        tail = tailAfter(tail, *k);
    return tail;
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
    void copy(const char*, std::size_t n) { plain += n; }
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
    // Bytes as they are; at most kBlock of them.
    void copy(const char* from, std::size_t n)
    {
        std::memcpy(dst, from, n);
        dst += n;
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
    void reset() { atLineStart = true, lineMarked = false, inComment = false, v = VbaState(); }

    // The VBA reading, a run of its own chosen once per call.
    template <class Out> Out runVba(std::string_view chunk, Out out);
    template <class Out> void startVbaLine(unsigned char first, Out& out);
    void endVbaLine();
    template <class Out> const char* vbaCode(const char* p, const char* e, Out& out);
    template <class Out> const char* vbaWord(const char* p, const char* e, Out& out);
    template <class Out> const char* vbaHeldWord(const char* p, const char* e, Out& out);
    template <class Out>
    void putWord(
        const char* word, std::size_t n, std::size_t readable, int next, bool candidate, Out& out);
    template <class Out> const char* vbaComment(const char* p, const char* e, Out& out);
    template <class Out> const char* vbaQuoted(const char* p, const char* e, Out& out);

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

    bool vba = false;
    Piece vbaCommentTag;
    Piece vbaCommentApostrophe;
    Piece keywordOpen;
    Piece keywordClose;
    std::uint64_t vbaLineEnd = 0; // the most a CR or LF may write, with what it pays for
    std::uint64_t vbaCarry = 0;

    struct VbaState {
        enum class Mode : std::uint8_t { Code, String, Bracket, Comment };
        Mode mode = Mode::Code;
        bool newLine = true; // the next byte starts a line as VBA reads lines
        bool statementStart = true; // only blanks since the line's start, a colon, Then or Else
        bool afterDot = false;
        bool inWord = false; // inside a word that is no keyword
        bool afterHigh = false; // the last byte read was 0x80 or above
        bool afterCr = false; // the last chunk ended in a CR
        bool continued = false; // the comment goes on in the next line
        std::uint8_t tail = 0; // see tailAfter
        std::uint8_t held = 0; // bytes of a word that may be a keyword, held to its end
        char heldBytes[16] = {};
    } v;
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
    longestPiece = std::max<std::uint64_t>({ std::uint64_t { kLongestEscape },
        breakAfter[3].text.size(), lineMarks.text.size(), commentOpen.text.size() });

    vba = options.VbaSyntax;
    if (vba) {
        const std::string tag
            = options.CommentColor ? std::string(kVbaCommentFontOpen) : commentSpanOpen(options);
        vbaCommentTag = Piece(tag);
        vbaCommentApostrophe = Piece(tag + "'");
        keywordOpen = Piece(
            options.CommentColor ? std::string(kKeywordFontOpen) : keywordSpanOpen(options));
        keywordClose = Piece(commentClose);
        // A keyword's tags are paid by its letters. A line opens one comment at most; its line
        // end pays for it, for closing it, and for the next line's tags. The carry pays for
        // the chunk's last line and for a word held from the chunk before.
        const std::uint64_t tags = keywordOpen.text.size() + keywordClose.text.size();
        longestPiece = std::max<std::uint64_t>(
            kLongestEscape, 1 + (tags + kShortestKeyword - 1) / kShortestKeyword);
        vbaLineEnd
            = std::max(breakAfter[3].text.size(), commentClose.size() + lineMarks.text.size())
            + tag.size();
        vbaCarry = kLongestKeyword + tags + tag.size();
    }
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

template <bool withApostrophes> std::uint64_t mayBeEvents(std::uint64_t word)
{
    const std::uint64_t low = word & ~kHighs;
    // Tab, LF, VT, FF, CR: the bytes above 0x08 and below 0x0E.
    const std::uint64_t controls
        = (kOnes * (127 + 0x0E) - low) & ~word & (low + kOnes * (127 - 0x08)) & kHighs;
    if constexpr (!withApostrophes)
        return controls;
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
// event in it is kept up to the event. Inside a VBA comment an apostrophe is no event.
template <bool inVbaComment, class Out>
const char* putOrdinary(const char* p, const char* const e, Out& out)
{
    constexpr const std::array<std::uint64_t, 256>& pieces
        = inVbaComment ? kTextPieces : kBytePieces;
    while (e - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t events = mayBeEvents<!inVbaComment>(word);
        std::size_t at[9];
        at[0] = 0;
        // The bytes come from the word: a store through char* could alias the input, so
        // reading p[i] again after one would be a load the compiler cannot drop.
        const auto put = [&](std::size_t i) {
            const std::uint64_t piece = pieces[static_cast<unsigned char>(word >> shiftOf(i))];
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
        const std::uint64_t piece = pieces[byteOf(*p)];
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
        p = putOrdinary<false>(p, blockEnd, out);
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

template <class Out> Out HtmlConverter::Machine::runVba(std::string_view chunk, Out out)
{
    using Mode = VbaState::Mode;
    const char* p = chunk.data();
    const char* const e = p + chunk.size();
    if (p == e)
        return out;
    out.room(kBlockRoom);
    if (v.afterCr) {
        v.afterCr = false;
        if (*p == '\n') {
            ++p;
            atLineStart = true;
        }
    } else if (v.held != 0) {
        p = vbaHeldWord(p, e, out);
    }
    while (p < e) {
        out.room(kBlockRoom);
        if (v.newLine)
            startVbaLine(byteOf(*p), out);
        switch (*p) {
        case '\r':
            out.putFitting(breakAfter[lineMarked * 2 + inComment]);
            lineMarked = false;
            endVbaLine();
            if (++p == e)
                v.afterCr = true;
            else if (*p == '\n') {
                ++p;
                atLineStart = true;
            }
            continue;
        case '\n':
            // A line end for VBA, though not in the fragment: the comment closes, the line's
            // tags stay open to the next CR.
            if (inComment)
                out.putFitting(closeAtEnd[1]); // the comment's tag alone
            endVbaLine();
            atLineStart = true;
            ++p;
            continue;
        case '\t': {
            const char* q = p;
            while (q < e && *q == '\t')
                ++q;
            putTabs(static_cast<std::size_t>(q - p), out);
            if (v.mode == Mode::Comment)
                v.tail = tailAfter(v.tail, '\t');
            v.afterDot = v.inWord = v.afterHigh = false;
            p = q;
            continue;
        }
        default:
            break;
        }
        switch (v.mode) {
        case Mode::Code:
            p = vbaCode(p, e, out);
            break;
        case Mode::Comment:
            p = vbaComment(p, e, out);
            break;
        default:
            p = vbaQuoted(p, e, out);
            break;
        }
    }
    return out;
}

template <class Out> void HtmlConverter::Machine::startVbaLine(unsigned char first, Out& out)
{
    if (atLineStart) {
        atLineStart = false;
        const bool marks = first > 0x20;
        out.putIf(lineMarks, marks);
        lineMarked = lineMarked || marks;
    }
    v.newLine = false;
    v.statementStart = true;
    // A continued comment opens again after the line's tags, unless the line is empty.
    if (std::exchange(v.continued, false) && first != '\r' && first != '\n') {
        out.put(vbaCommentTag);
        inComment = true;
        v.mode = VbaState::Mode::Comment;
        v.tail = 0;
    }
}

void HtmlConverter::Machine::endVbaLine()
{
    v.continued = inComment && (v.tail & kContinues);
    inComment = false;
    v.mode = VbaState::Mode::Code;
    v.newLine = true;
    v.afterDot = v.inWord = v.afterHigh = false;
}

template <class Out>
const char* HtmlConverter::Machine::vbaCode(const char* p, const char* e, Out& out)
{
    if (v.inWord)
        return vbaWord(p, e, out);
    // A block's room holds its bytes' pieces, its words' tags and a last word reaching past it.
    const char* const blockEnd = p + std::min<std::size_t>(static_cast<std::size_t>(e - p), kBlock);
    while (p < blockEnd) {
        const unsigned char b = byteOf(*p);
        const std::uint8_t flags = kVbaCode[b];
        if (flags & kStop) {
            if (!kWordBytes[b])
                break;
            p = vbaWord(p, e, out);
            if (v.held != 0 || v.inWord || v.mode != VbaState::Mode::Code)
                return p;
            continue;
        }
        const std::uint64_t piece = kBytePieces[b];
        out.putAt(0, piece);
        out.advance(sizeOf(piece));
        v.statementStart = (v.statementStart && (flags & kBlank)) || (flags & kColon);
        v.afterDot = flags & kDot;
        ++p;
    }
    if (p >= blockEnd)
        return p;
    switch (*p) {
    case '"':
        out.putAt(0, kBytePieces[byteOf('"')]);
        out.advance(sizeOf(kBytePieces[byteOf('"')]));
        v.mode = VbaState::Mode::String;
        break;
    case '[':
        out.putAt(0, kBytePieces[byteOf('[')]);
        out.advance(1);
        v.mode = VbaState::Mode::Bracket;
        break;
    case '\'':
        out.put(vbaCommentApostrophe);
        inComment = true;
        v.mode = VbaState::Mode::Comment;
        v.tail = 0;
        break;
    default: // a word, a line end or a tab: the caller's
        return p;
    }
    v.statementStart = v.afterDot = false;
    return p + 1;
}

template <class Out>
const char* HtmlConverter::Machine::vbaWord(const char* p, const char* e, Out& out)
{
    const char* const limit = p + std::min<std::size_t>(static_cast<std::size_t>(e - p), kBlock);
    bool letters = !v.inWord;
    bool high = v.afterHigh;
    const char* q = p;
    for (; q < limit; ++q) {
        const unsigned char b = byteOf(*q);
        if (!kWordBytes[b] && !(high && isTrail(b)))
            break;
        letters = letters && isLetter(b);
        high = b >= 0x80;
    }
    const std::size_t n = static_cast<std::size_t>(q - p);
    const bool candidate = letters && !v.afterDot && n <= kLongestKeyword;
    if (q == e && candidate) {
        // Whether it is a keyword, or Rem, shows at its end, in a later chunk.
        std::memcpy(v.heldBytes, p, n);
        v.held = static_cast<std::uint8_t>(n);
        return q;
    }
    if (q == limit) {
        out.copy(p, n);
        v.inWord = true;
        v.afterHigh = high;
        v.statementStart = v.afterDot = false;
        return q;
    }
    putWord(p, n, static_cast<std::size_t>(e - p), byteOf(*q), candidate, out);
    return q;
}

template <class Out>
const char* HtmlConverter::Machine::vbaHeldWord(const char* p, const char* e, Out& out)
{
    const char* q = p;
    while (q < e && isLetter(byteOf(*q)) && v.held <= kLongestKeyword)
        v.heldBytes[v.held++] = *q++;
    if (v.held > kLongestKeyword || (q < e && kWordBytes[byteOf(*q)])) {
        out.copy(v.heldBytes, std::exchange(v.held, 0));
        v.inWord = true;
        v.afterHigh = v.statementStart = false;
        return q;
    }
    if (q < e)
        putWord(v.heldBytes, std::exchange(v.held, 0), sizeof v.heldBytes, byteOf(*q), true, out);
    return q;
}

// `readable` bytes may be read from `word`; `next` is the byte after it, -1 at the text's end.
template <class Out>
void HtmlConverter::Machine::putWord(
    const char* word, std::size_t n, std::size_t readable, int next, bool candidate, Out& out)
{
    v.inWord = v.afterHigh = false;
    // A short word is loaded as two words, stored whole and folded into its key from them.
    const bool wide = n <= 16 && readable >= 16;
    std::uint64_t low = 0, high = 0;
    if (wide) {
        std::memcpy(&low, word, 8);
        std::memcpy(&high, word + 8, 8);
    }
    const auto copy = [&] {
        if (wide) {
            out.putAt(0, low);
            out.putAt(8, high);
            out.advance(n);
        } else {
            out.copy(word, n);
        }
    };
    WordKey key;
    if (candidate) {
        if (std::endian::native == std::endian::little && wide) {
            const auto bytes = [](std::size_t k) { return k >= 8 ? ~0ull : (1ull << 8 * k) - 1; };
            key = { (low | kOnes * 0x20) & bytes(n),
                (high | kOnes * 0x20) & bytes(n > 8 ? n - 8 : 0) };
        } else {
            key = keyOf(word, n);
        }
    }
    const bool endsRem = next < 0 || next == ' ' || next == '\t' || next == '\r' || next == '\n';
    if (candidate && v.statementStart && endsRem && key == kRem) {
        out.put(vbaCommentTag);
        copy();
        inComment = true;
        v.mode = VbaState::Mode::Comment;
        v.tail = 0;
    } else if (candidate && isKeyword(key)) {
        out.put(keywordOpen);
        copy();
        out.put(keywordClose);
        v.statementStart = key == kThen || key == kElse;
        v.afterDot = false;
        return;
    } else {
        copy();
    }
    v.statementStart = v.afterDot = false;
}

template <class Out>
const char* HtmlConverter::Machine::vbaComment(const char* p, const char* e, Out& out)
{
    const char* const blockEnd = p + std::min<std::size_t>(static_cast<std::size_t>(e - p), kBlock);
    const char* q = putOrdinary<true>(p, blockEnd, out);
    v.tail = tailAfter(v.tail, p, q);
    return q;
}

// A string runs to its closing quote (a doubled quote closes and opens it again), a bracketed
// name to its bracket; both end at the line's end.
template <class Out>
const char* HtmlConverter::Machine::vbaQuoted(const char* p, const char* e, Out& out)
{
    const char close = v.mode == VbaState::Mode::String ? '"' : ']';
    const char* const blockEnd = p + std::min<std::size_t>(static_cast<std::size_t>(e - p), kBlock);
    bool high = v.afterHigh;
    for (; p < blockEnd; ++p) {
        const unsigned char b = byteOf(*p);
        if (b == '\r' || b == '\n' || b == '\t')
            break;
        const std::uint64_t piece = kTextPieces[b];
        out.putAt(0, piece);
        out.advance(sizeOf(piece));
        if (*p == close && !(high && isTrail(b))) {
            v.mode = VbaState::Mode::Code;
            v.afterHigh = v.statementStart = v.afterDot = false;
            return p + 1;
        }
        high = b >= 0x80;
    }
    v.afterHigh = high;
    return p;
}

template <class Out> void HtmlConverter::Machine::close(Out& out)
{
    out.room(kBlockRoom);
    if (v.held != 0) {
        const std::size_t n = std::exchange(v.held, 0);
        putWord(v.heldBytes, n, sizeof v.heldBytes, -1, true, out);
    }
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
    if (machine_->vba)
        machine_->runVba(chunk, SinkWriter(sink)).done();
    else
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
    if (machine_->vba)
        return machine_->runVba(chunk, Counter()).total();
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
    std::uint64_t lineEnds = 0;
    if (m.vba) {
        std::uint64_t ends = 0;
        for (const char c : chunk)
            ends += (c == '\r') | (c == '\n');
        lineEnds = saturatingMul(m.vbaLineEnd, ends);
    }
    // The chunk's first byte may open the line tags, and finish() may close them.
    return saturatingAdd(saturatingAdd(saturatingMul(chunk.size(), perByte), lineEnds),
        m.lineMarks.text.size() + m.longestClose + m.vbaCarry);
}

std::uint64_t HtmlConverter::least(std::string_view chunk) const
{
    const auto count = [&](char c) {
        return static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), c));
    };
    const std::uint64_t silent = count('\n') + (machine_->tabsMayWriteNothing ? count('\t') : 0);
    const std::uint64_t least = chunk.size() - silent + count('\r') * (kBreak.size() - 1);
    // The VBA reading may hold the letters the chunk ends in for the next one.
    std::size_t held = 0;
    if (machine_->vba)
        while (held < std::min(chunk.size(), kLongestKeyword)
            && isLetter(byteOf(chunk[chunk.size() - 1 - held])))
            ++held;
    return least - held;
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
    if (!options.VbaSyntax)
        return { { commentSpanOpen(options), options.CommentClass, kCommentColour } };
    return { { commentSpanOpen(options), options.CommentClass, kVbaCommentColour },
        { keywordSpanOpen(options), options.CommentClass + std::string(kKeywordClassSuffix),
            kKeywordColour } };
}

} // namespace codavel
