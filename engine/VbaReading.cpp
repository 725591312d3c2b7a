// The VBA reading: which bytes are code, strings, bracketed names and comments, which words are
// keywords and where a statement starts; the writer writes what it is told.
#include "VbaReading.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "VbaKeywords.h"

namespace codavel
{

namespace
{

constexpr unsigned char byteOf(char c)
{
    return static_cast<unsigned char>(c);
}

// A word is a run of ASCII letters, digits, underscores and bytes from 0x80 up; a byte from
// 0x40 to 0x7E right after one from 0x80 up is taken as the second byte of a Shift-JIS
// character, so that in "ソAnd" (0x83 0x5C ...) no keyword starts after the 0x5C. In UTF-8
// such a byte after a character is rare, and then only a keyword goes uncoloured.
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
enum CodeFlags : std::uint8_t {
    kBlank = 1, // keeps the start of a statement
    kColon = 2, // starts a statement
    kDot = 4, // makes the next word a member
    kStop = 8, // a word, a line end, a tab, a quote, an apostrophe or a bracket
};

constexpr std::array<std::uint8_t, 256> kCode = [] {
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

const char* blockEndOf(const char* p, const char* e)
{
    return p + std::min<std::size_t>(static_cast<std::size_t>(e - p), kBlock);
}

} // namespace

template <class Out> void VbaReading::read(std::string_view chunk, Writer& w, Out& out)
{
    using Mode = State::Mode;
    const char* p = chunk.data();
    const char* const e = p + chunk.size();
    if (p == e)
        return;
    out.room(kBlockRoom);
    if (s_.afterCr) {
        s_.afterCr = false;
        if (*p == '\n') {
            ++p;
            w.lineFeed();
        }
    } else if (s_.held != 0) {
        p = heldWord(p, e, w, out);
    }
    while (p < e) {
        out.room(kBlockRoom);
        if (s_.newLine)
            startLine(*p, w, out);
        switch (*p) {
        case '\r':
            w.lineBreak(out);
            endLine();
            if (++p == e)
                s_.afterCr = true;
            else if (*p == '\n') {
                ++p;
                w.lineFeed();
            }
            continue;
        case '\n':
            // A line end for VBA, though not in the fragment: the comment closes, the line's
            // tags stay open to the next CR.
            if (s_.mode == Mode::Comment)
                w.close(out);
            endLine();
            w.lineFeed();
            ++p;
            continue;
        case '\t': {
            const char* q = p;
            while (q < e && *q == '\t')
                ++q;
            w.tabs(out, static_cast<std::size_t>(q - p));
            if (s_.mode == Mode::Comment)
                s_.tail = tailAfter(s_.tail, '\t');
            s_.afterDot = s_.inWord = s_.afterHigh = false;
            p = q;
            continue;
        }
        default:
            break;
        }
        switch (s_.mode) {
        case Mode::Code:
            p = code(p, e, w, out);
            break;
        case Mode::Comment:
            p = comment(p, e, w, out);
            break;
        default:
            p = quoted(p, e, w, out);
            break;
        }
    }
}

template <class Out> void VbaReading::openComment(Writer& w, Out& out)
{
    w.open(out, TextClass::Comment);
    s_.mode = State::Mode::Comment;
    s_.tail = 0;
}

template <class Out> void VbaReading::startLine(char first, Writer& w, Out& out)
{
    if (w.columnOne())
        w.startLine(out, first);
    s_.newLine = false;
    s_.statementStart = true;
    // A continued comment opens again after the line's tags, unless the line is empty.
    if (std::exchange(s_.continued, false) && first != '\r' && first != '\n')
        openComment(w, out);
}

void VbaReading::endLine()
{
    s_.continued = s_.mode == State::Mode::Comment && (s_.tail & kContinues);
    s_.mode = State::Mode::Code;
    s_.newLine = true;
    s_.afterDot = s_.inWord = s_.afterHigh = false;
}

template <class Out> const char* VbaReading::code(const char* p, const char* e, Writer& w, Out& out)
{
    if (s_.inWord)
        return word(p, e, w, out);
    // A block's room holds its bytes' pieces, its words' tags and a last word reaching past it.
    const char* const blockEnd = blockEndOf(p, e);
    while (p < blockEnd) {
        const unsigned char b = byteOf(*p);
        const std::uint8_t flags = kCode[b];
        if (flags & kStop) {
            if (!kWordBytes[b])
                break;
            p = word(p, e, w, out);
            if (s_.held != 0 || s_.inWord || s_.mode != State::Mode::Code)
                return p;
            continue;
        }
        w.byte(out, *p);
        s_.statementStart = (s_.statementStart && (flags & kBlank)) || (flags & kColon);
        s_.afterDot = flags & kDot;
        ++p;
    }
    if (p >= blockEnd)
        return p;
    switch (*p) {
    case '"':
        w.byte(out, '"');
        s_.mode = State::Mode::String;
        break;
    case '[':
        w.byte(out, '[');
        s_.mode = State::Mode::Bracket;
        break;
    case '\'':
        openComment(w, out);
        w.byte(out, '\'');
        break;
    default: // a line end or a tab: the caller's
        return p;
    }
    s_.statementStart = s_.afterDot = false;
    return p + 1;
}

template <class Out> const char* VbaReading::word(const char* p, const char* e, Writer& w, Out& out)
{
    const char* const limit = blockEndOf(p, e);
    bool letters = !s_.inWord;
    bool high = s_.afterHigh;
    const char* q = p;
    for (; q < limit; ++q) {
        const unsigned char b = byteOf(*q);
        if (!kWordBytes[b] && !(high && isTrail(b)))
            break;
        letters = letters && isLetter(b);
        high = b >= 0x80;
    }
    const std::size_t n = static_cast<std::size_t>(q - p);
    const bool candidate = letters && !s_.afterDot && n <= kLongestKeyword;
    if (q == e && candidate) {
        // Whether it is a keyword, or Rem, shows at its end, in a later chunk.
        std::memcpy(s_.heldBytes, p, n);
        s_.held = static_cast<std::uint8_t>(n);
        return q;
    }
    if (q == limit) {
        w.word(out, p, n);
        s_.inWord = true;
        s_.afterHigh = high;
        s_.statementStart = s_.afterDot = false;
        return q;
    }
    putWord(p, n, static_cast<std::size_t>(e - p), byteOf(*q), w, out, candidate);
    return q;
}

template <class Out>
const char* VbaReading::heldWord(const char* p, const char* e, Writer& w, Out& out)
{
    const char* q = p;
    while (q < e && isLetter(byteOf(*q)) && s_.held <= kLongestKeyword)
        s_.heldBytes[s_.held++] = *q++;
    if (s_.held > kLongestKeyword || (q < e && kWordBytes[byteOf(*q)])) {
        w.word(out, s_.heldBytes, std::exchange(s_.held, 0));
        s_.inWord = true;
        s_.afterHigh = s_.statementStart = false;
        return q;
    }
    if (q < e)
        putWord(
            s_.heldBytes, std::exchange(s_.held, 0), sizeof s_.heldBytes, byteOf(*q), w, out, true);
    return q;
}

// `readable` bytes may be read from `word`; `next` is the byte after it, -1 at the text's end.
template <class Out>
void VbaReading::putWord(const char* word, std::size_t n, std::size_t readable, int next, Writer& w,
    Out& out, bool candidate)
{
    s_.inWord = s_.afterHigh = false;
    WordKey key;
    if (candidate) {
        // A short word is folded into its key from two loads.
        if (readable >= 16) {
            std::uint64_t low, high;
            std::memcpy(&low, word, 8);
            std::memcpy(&high, word + 8, 8);
            const auto bytes = [](std::size_t k) { return k >= 8 ? ~0ull : (1ull << 8 * k) - 1; };
            constexpr std::uint64_t kOnes = 0x0101010101010101u;
            key = { (low | kOnes * 0x20) & bytes(n),
                (high | kOnes * 0x20) & bytes(n > 8 ? n - 8 : 0) };
        } else {
            key = keyOf(word, n);
        }
    }
    const bool endsRem = next < 0 || next == ' ' || next == '\t' || next == '\r' || next == '\n';
    if (candidate && s_.statementStart && endsRem && key == kRem) {
        openComment(w, out);
        w.word(out, word, n);
    } else if (candidate && isKeyword(key)) {
        w.open(out, TextClass::Keyword);
        w.word(out, word, n);
        w.close(out);
        s_.statementStart = key == kThen || key == kElse;
        s_.afterDot = false;
        return;
    } else {
        w.word(out, word, n);
    }
    s_.statementStart = s_.afterDot = false;
}

template <class Out>
const char* VbaReading::comment(const char* p, const char* e, Writer& w, Out& out)
{
    const char* q = out.text(p, blockEndOf(p, e), w.bytes());
    s_.tail = tailAfter(s_.tail, p, q);
    return q;
}

// A string runs to its closing quote (a doubled quote closes and opens it again), a bracketed
// name to its bracket; both end at the line's end.
template <class Out>
const char* VbaReading::quoted(const char* p, const char* e, Writer& w, Out& out)
{
    const char close = s_.mode == State::Mode::String ? '"' : ']';
    const char* const blockEnd = blockEndOf(p, e);
    bool high = s_.afterHigh;
    for (; p < blockEnd; ++p) {
        const unsigned char b = byteOf(*p);
        if (b == '\r' || b == '\n' || b == '\t')
            break;
        w.byte(out, *p);
        if (*p == close && !(high && isTrail(b))) {
            s_.mode = State::Mode::Code;
            s_.afterHigh = s_.statementStart = s_.afterDot = false;
            return p + 1;
        }
        high = b >= 0x80;
    }
    s_.afterHigh = high;
    return p;
}

template <class Out> void VbaReading::finish(Writer& w, Out& out)
{
    out.room(kBlockRoom);
    if (s_.held != 0) {
        const std::size_t n = std::exchange(s_.held, 0);
        putWord(s_.heldBytes, n, sizeof s_.heldBytes, -1, w, out, true);
    }
}

std::uint64_t VbaReading::bound(std::string_view chunk, Writer& w) const
{
    const Writer::Sizes& z = w.sizes();
    const auto comment = static_cast<std::size_t>(TextClass::Comment);
    const auto keyword = static_cast<std::size_t>(TextClass::Keyword);
    // A keyword's tags are paid by its letters. A line opens one comment at most; its line end
    // pays for it, for closing it, and for the next line's tags. The carry pays for the chunk's
    // last line and for a word held from the chunk before.
    const std::uint64_t tags = z.open[keyword] + z.close[keyword];
    std::uint64_t perByte = std::max<std::uint64_t>(
        z.longestByte, 1 + (tags + kShortestKeyword - 1) / kShortestKeyword);
    perByte = std::max(perByte, w.longestTab(chunk));
    std::uint64_t ends = 0;
    for (const char c : chunk)
        ends += (c == '\r') | (c == '\n');
    const std::uint64_t lineEnd
        = std::max(z.longestBreak, z.close[comment] + z.marksOpen) + z.open[comment];
    const std::uint64_t carry = kLongestKeyword + tags + z.open[comment];
    return saturatingAdd(
        saturatingAdd(saturatingMul(chunk.size(), perByte), saturatingMul(lineEnd, ends)),
        z.marksOpen + z.longestClose + carry);
}

std::uint64_t VbaReading::least(std::string_view chunk, const Writer& w) const
{
    // The letters the chunk ends in may be held for the next one.
    std::size_t held = 0;
    while (held < std::min(chunk.size(), kLongestKeyword)
        && isLetter(byteOf(chunk[chunk.size() - 1 - held])))
        ++held;
    return w.least(chunk) - held;
}

template void VbaReading::read(std::string_view, Writer&, SinkOut&);
template void VbaReading::read(std::string_view, Writer&, CountOut&);
template void VbaReading::finish(Writer&, SinkOut&);
template void VbaReading::finish(Writer&, CountOut&);

} // namespace codavel
