// The VBA reading: which bytes are code, strings, bracketed names and comments, which words are
// keywords and where a statement starts; the writer writes what it is told.
#include "VbaReading.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "VbaKeywords.h"

namespace codavel
{

namespace vba
{

// A word of letters folded to lower case, up to 16 of them, as two integers.
struct WordKey {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    constexpr bool operator==(const WordKey& o) const
    {
        return ((low ^ o.low) | (high ^ o.high)) == 0;
    }
};

constexpr WordKey keyOf(const char* word, std::size_t n)
{
    WordKey key;
    for (std::size_t i = 0; i < n; ++i)
        (i < 8 ? key.low : key.high)
            |= std::uint64_t { static_cast<unsigned char>(word[i]) | 0x20u } << (8 * (i % 8));
    return key;
}

// What a word is to the reading.
enum class Role : std::uint8_t {
    Name, // no keyword
    Keyword,
    Context, // a keyword only where its context says
    Line, // the same, and Input after it is one
    Rem,
    StartsStatement, // Then and Else: a one-line If goes on with a statement
    As,
    EndOrExit,
    On,
    Option,
    Open,
    Declare,
    For,
    Modifier, // Public, Private, Friend, Static, Global: a declaration follows
};

struct Entry {
    WordKey key;
    Role role = Role::Name;
    VbaContext context = VbaContext::Option;
};

} // namespace vba

using vba::Entry;
using vba::keyOf;
using vba::Role;
using vba::WordKey;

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

// What a word's byte is, for telling keywords and line numbers from other words. A byte of no
// word has the kinds' bits too, so that it leaves a word's kinds as they are; a trail byte is
// in a word only after a byte from 0x80 up.
enum WordKind : std::uint8_t {
    kLetterByte = 1,
    kDigitByte = 2,
    kOtherWordByte = 4,
    kWordByteKinds = kLetterByte | kDigitByte | kOtherWordByte,
    kTrailByte = 0x40,
    kNoWordByte = 0x80 | kWordByteKinds,
};

constexpr std::array<std::uint8_t, 256> kWordKinds = [] {
    std::array<std::uint8_t, 256> table {};
    for (std::size_t b = 0; b < 256; ++b)
        table[b] = isLetter(static_cast<unsigned char>(b)) ? kLetterByte
            : b >= '0' && b <= '9'                         ? kDigitByte
            : kWordBytes[b]                                ? kOtherWordByte
            : isTrail(static_cast<unsigned char>(b))       ? kNoWordByte | kTrailByte
                                                           : kNoWordByte;
    return table;
}();

// The end of the word bytes from `p` on, the kinds they all have kept in `all`.
[[gnu::always_inline]] inline const char* wordBytesEnd(
    const char* p, const char* const e, std::uint8_t& all)
{
    std::uint8_t kinds = all;
    const auto in = [&](char b) {
        const std::uint8_t kind = kWordKinds[byteOf(b)];
        kinds &= kind;
        return !(kind & kNoWordByte & ~kWordByteKinds);
    };
    const auto end = [&](const char* at) {
        all = kinds;
        return at;
    };
    // Two bytes per check of the end, which is one compare of pointers. `p` is in the text
    // and `e` past it, so the byte before `e` is in the text too.
    for (const char* const last = e - 1; p < last; p += 2) {
        if (!in(p[0]))
            return end(p);
        if (!in(p[1]))
            return end(p + 1);
    }
    return end(p < e && in(*p) ? p + 1 : p);
}

// The bytes that end a run of code outside words: a word's, a line end, a tab, a quote, an
// apostrophe, a bracket, a '#' and a ':'. The bytes of a run are written as they come and only
// its end changes the state: blanks keep a statement's start, anything else ends it, and a dot
// or a '!' last makes the next word a member.
constexpr std::array<bool, 256> kMemberDots = [] {
    std::array<bool, 256> table {};
    table[byteOf('.')] = table[byteOf('!')] = true;
    return table;
}();

constexpr std::array<bool, 256> kCodeStops = [] {
    std::array<bool, 256> table = kWordBytes;
    for (const char c : { '\r', '\n', '\t', '"', '\'', '[', '#', ':' })
        table[byteOf(c)] = true;
    return table;
}();

// A perfect hash: the multiplier was searched for so that no two keywords share a slot, which
// the table's making checks; a lookup is one probe and no loop.
constexpr unsigned kSlotBits = 10;
constexpr std::uint64_t kSlotMultiplier = 0xf1fcba2e9f693533u;

// The halves are folded by one xor: no two keywords' halves fold alike, and a word's key waits
// on one multiplication, not two.
constexpr std::size_t slotOf(WordKey key)
{
    return static_cast<std::size_t>(((key.low ^ key.high) * kSlotMultiplier) >> (64 - kSlotBits));
}

constexpr std::pair<std::string_view, Role> kRoles[] = {
    { "Then", Role::StartsStatement },
    { "Else", Role::StartsStatement },
    { "As", Role::As },
    { "End", Role::EndOrExit },
    { "Exit", Role::EndOrExit },
    { "On", Role::On },
    { "Option", Role::Option },
    { "Open", Role::Open },
    { "Declare", Role::Declare },
    { "For", Role::For },
    { "Public", Role::Modifier },
    { "Private", Role::Modifier },
    { "Friend", Role::Modifier },
    { "Static", Role::Modifier },
    { "Global", Role::Modifier },
};

// The bits of State::after.
enum After : std::uint8_t {
    kAfterAs = 1,
    kAfterEnd = 2,
    kAfterLine = 4,
    kAfterOn = 8,
    kDeclaration = 16, // a statement's start, or after a modifier
};

constexpr std::size_t kLongestKeyword = [] {
    std::size_t n = 0;
    for (const std::string_view word : kVbaKeywords)
        n = std::max(n, word.size());
    for (const auto& [word, context] : kVbaContextKeywords)
        n = std::max(n, word.size());
    return n;
}();

constexpr std::size_t kShortestKeyword = [] {
    std::size_t n = kLongestKeyword;
    for (const std::string_view word : kVbaKeywords)
        n = std::min(n, word.size());
    for (const auto& [word, context] : kVbaContextKeywords)
        n = std::min(n, word.size());
    return n;
}();

static_assert(kLongestKeyword < 16 && kShortestKeyword >= 2);

// The words the reading knows, and each slot's index among them; index 0 is no word's.
struct KeywordTable {
    std::array<Entry, 160> entries {};
    std::array<std::uint8_t, std::size_t { 1 } << kSlotBits> slots {};
    std::size_t count = 1;
};

void twoKeywordsInOneSlot() { } // not constexpr: calling it stops the table's making

constexpr KeywordTable kKeywords = [] {
    KeywordTable table;
    const auto entryFor = [&](std::string_view word) -> Entry& {
        const WordKey key = keyOf(word.data(), word.size());
        std::uint8_t& slot = table.slots[slotOf(key)];
        if (slot == 0) {
            slot = static_cast<std::uint8_t>(table.count++);
            table.entries[slot].key = key;
        } else if (!(table.entries[slot].key == key)) {
            twoKeywordsInOneSlot();
        }
        return table.entries[slot];
    };
    for (const std::string_view word : kVbaKeywords)
        entryFor(word).role = Role::Keyword;
    for (const auto& [word, role] : kRoles)
        entryFor(word).role = role;
    for (const auto& [word, context] : kVbaContextKeywords) {
        Entry& entry = entryFor(word);
        entry.role = word == "Line" ? Role::Line : Role::Context;
        entry.context = context;
    }
    entryFor("Rem").role = Role::Rem;
    return table;
}();
static_assert(kKeywords.count <= kKeywords.entries.size());

static_assert([] {
    for (const std::string_view word : kVbaKeywords)
        for (const char c : word)
            if (!isLetter(byteOf(c)))
                return false;
    return true;
}());

// A word that is no keyword meets entry 0, a name's.
const Entry& lookUp(WordKey key)
{
    std::size_t index = kKeywords.slots[slotOf(key)];
    index &= -static_cast<std::size_t>(kKeywords.entries[index].key == key);
    return kKeywords.entries[index];
}

// What a keyword of each role does to the words after it: the statement it starts (at a
// statement's start, or for Declare where a declaration starts), what it makes of the next word,
// and whether a statement starts after it.
struct RoleEffect {
    std::uint8_t statement = 0; // a State::Statement
    bool atDeclaration = false;
    std::uint8_t after = 0;
    std::uint8_t keptAfter = 0; // the bits of State::after it keeps
    bool startsStatement = false;
};

constexpr std::array<RoleEffect, 15> kEffects = [] {
    std::array<RoleEffect, 15> table {};
    const auto at = [&](Role r) -> RoleEffect& { return table[static_cast<std::size_t>(r)]; };
    at(Role::Option).statement = 1;
    at(Role::Open).statement = 2;
    at(Role::Declare).statement = 3;
    at(Role::Declare).atDeclaration = true;
    at(Role::For).statement = 4;
    at(Role::As).after = kAfterAs;
    at(Role::EndOrExit).after = kAfterEnd;
    at(Role::Line).after = kAfterLine;
    at(Role::On).after = kAfterOn;
    at(Role::Modifier).keptAfter = kDeclaration;
    at(Role::StartsStatement).startsStatement = true;
    return table;
}();
static_assert(static_cast<std::size_t>(Role::Modifier) < kEffects.size());

// The directives of conditional compilation, written with their '#'.
constexpr WordKey kDirectives[]
    = { keyOf("if", 2), keyOf("else", 4), keyOf("elseif", 6), keyOf("end", 3), keyOf("const", 5) };

constexpr WordKey kEnd = keyOf("end", 3);
constexpr WordKey kIf = keyOf("if", 2);

bool isDirective(WordKey key)
{
    return std::find(std::begin(kDirectives), std::end(kDirectives), key) != std::end(kDirectives);
}

constexpr bool isBlank(int c)
{
    return c == ' ' || c == '\t';
}

// What a line end leaves to the next line: State::goesOn.
constexpr std::uint8_t kNewStatement = 0;
constexpr std::uint8_t kCommentGoesOn = 1; // a comment ending in " _"
constexpr std::uint8_t kJoinedLine = 2; // code ending in " _"

// A " _" that ends a chunk, with no blanks after it yet or with some: State::joinPending.
constexpr std::uint8_t kNoJoin = 0;
constexpr std::uint8_t kJoinRightAfter = 1;
constexpr std::uint8_t kJoinAfterBlanks = 2;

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

// What comes after a word, as far as its reading needs: the next byte (-1 at the text's end),
// the byte after a ':' there, and the first byte after the blanks that follow it.
struct VbaReading::Follow {
    int next = -1;
    int afterColon = -1;
    int afterBlanks = -1;
};

VbaReading::VbaReading(const Writer& w)
    : stringPieces_(w.stoppingAt("\""))
    , bracketPieces_(w.stoppingAt("]"))
    , codePieces_(w.stoppingAt([] {
        std::string stops;
        for (std::size_t b = 0; b < 256; ++b)
            if (kCodeStops[b])
                stops += static_cast<char>(b);
        return stops;
    }()))
{
}

namespace
{

// The first `n` bytes of sixteen, as masks of their two halves.
constexpr std::array<std::array<std::uint64_t, 2>, 17> kFirstBytes = [] {
    std::array<std::array<std::uint64_t, 2>, 17> masks {};
    for (std::size_t n = 0; n <= 16; ++n)
        for (std::size_t i = 0; i < n; ++i)
            masks[n][i / 8] |= std::uint64_t { 0xFF } << (8 * (i % 8));
    return masks;
}();

constexpr std::uint64_t kCase = 0x2020202020202020u;

} // namespace

// A short word is folded into its key from two loads where 16 bytes may be read.
[[gnu::always_inline]] inline WordKey VbaReading::keyFrom(
    const char* word, std::size_t n, std::size_t readable)
{
    if (readable < 16)
        return keyOf(word, n);
    std::uint64_t low, high;
    std::memcpy(&low, word, 8);
    std::memcpy(&high, word + 8, 8);
    return { (low | kCase) & kFirstBytes[n][0], (high | kCase) & kFirstBytes[n][1] };
}

template <class Out> void VbaReading::read(std::string_view chunk, Writer& w, Out& whole)
{
    using Mode = State::Mode;
    const char* p = chunk.data();
    const char* const e = p + chunk.size();
    if (p == e)
        return;
    whole.room(kBlockRoom);
    chunk_ = p;
    if (s_.joinPending)
        settleJoin(p, e);
    if (s_.afterCr) {
        s_.afterCr = false;
        if (*p == '\n') {
            ++p;
            w.lineFeed();
        }
    } else if (s_.held != State::Held::None) {
        p = resume(p, e, w, whole);
    }
    // A copy that no call outside this function sees: the output position stays in a register
    // where the bytes written could otherwise change it.
    Out out = whole;
    while (p < e) {
        out.room(kBlockRoom);
        if (s_.newLine)
            startLine(*p, w, out);
        if (s_.hash && !kWordBytes[byteOf(*p)])
            putHash(w, out);
        // One test takes every byte above CR past the line ends and tabs.
        if (byteOf(*p) <= '\r')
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
            case '\t':
                // A line's number read up to the last chunk's or block's end ends here, and a
                // statement starts after it.
                if (s_.inWord && s_.labelWord)
                    startStatement();
                p = w.indentation(out, p, e);
                if (s_.mode == Mode::Comment)
                    s_.tail = tailAfter(s_.tail, '\t');
                s_.afterDot = s_.inWord = s_.afterHigh = false;
                continue;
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
    s_.lastByte = e[-1];
    whole = out;
}

template <class Out> void VbaReading::openComment(Writer& w, Out& out)
{
    w.open(out, TextClass::Comment);
    s_.mode = State::Mode::Comment;
    s_.tail = 0;
}

void VbaReading::startStatement()
{
    s_.statementStart = true;
    s_.statement = State::Statement::Other;
    s_.after = kDeclaration;
}

template <class Out> void VbaReading::startLine(char first, Writer& w, Out& out)
{
    if (w.columnOne())
        w.startLine(out, first);
    s_.newLine = false;
    const std::uint8_t goesOn = std::exchange(s_.goesOn, kNewStatement);
    // A line joined to the one before goes on with its statement, as after blanks.
    if (goesOn == kJoinedLine) [[unlikely]]
        return;
    s_.lineHead = true;
    startStatement();
    // A continued comment opens again after the line's tags, unless the line is empty.
    if (goesOn == kCommentGoesOn && first != '\r' && first != '\n') [[unlikely]]
        openComment(w, out);
}

void VbaReading::endLine()
{
    // A line joined by " _" stays in code to its end.
    s_.goesOn |= (s_.mode == State::Mode::Comment && (s_.tail & kContinues)) * kCommentGoesOn;
    s_.mode = State::Mode::Code;
    s_.newLine = true;
    s_.afterDot = s_.inWord = s_.afterHigh = false;
}

// The steps of reading code (code, shortWord, word, wordEnds, readWord, putWord, putDirective,
// afterKeyword, keyFrom, comment, quoted) are inlined into read's loop: called, they cost about
// a tenth of its speed, and the output position they are given would have to be kept in memory.
template <class Out>
[[gnu::always_inline]] inline const char* VbaReading::code(
    const char* p, const char* e, Writer& w, Out& out)
{
    if (s_.inWord)
        return word(p, e, s_.labelWord ? kDigitByte : 0, w, out);
    // A block's room holds its bytes' pieces, its words' tags and a last word reaching past it.
    const char* const blockEnd = blockEndOf(p, e);
    while (p < blockEnd) {
        // One space between words, the most common run, keeps the state as it is and is
        // written without the piece loop.
        if (*p == ' ' && blockEnd - p >= 2 && kWordBytes[byteOf(p[1])]) {
            w.byte(out, ' ');
            s_.afterDot = false;
            ++p;
        } else {
            const char* const q = out.text(p, blockEnd, codePieces_);
            if (q != p) {
                s_.afterDot = kMemberDots[byteOf(q[-1])];
                // Only blanks keep what a statement's start and the last word say; most often
                // there is nothing to keep.
                if (s_.statementStart | s_.lineHead | (s_.after != 0)) {
                    while (p < q && *p == ' ')
                        ++p;
                    if (p != q)
                        s_.statementStart = s_.lineHead = false, s_.after = 0;
                }
                p = q;
                if (p == blockEnd)
                    return p;
            }
            if (!kWordBytes[byteOf(*p)])
                break;
        }
        const char* const q = shortWord(p, e, w, out);
        p = q ? q : word(p, e, kLetterByte | (s_.lineHead ? kDigitByte : 0), w, out);
        // A word held or going on past the block has reached blockEnd; after Rem, a comment
        // has begun.
        if (s_.mode != State::Mode::Code)
            return p;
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
    case '#':
        // It may start a directive: #If, #Else, #ElseIf, #End If, #Const.
        if (s_.statementStart) {
            s_.hash = true;
            s_.lineHead = s_.afterDot = false;
            return p + 1;
        }
        w.byte(out, '#');
        break;
    case ':':
        colon(w, out);
        return p + 1;
    default: // a line end or a tab: the caller's
        return p;
    }
    s_.statementStart = s_.afterDot = s_.lineHead = false;
    s_.after = 0;
    return p + 1;
}

template <class Out> void VbaReading::putHash(Writer& w, Out& out)
{
    s_.hash = false;
    w.byte(out, '#');
    s_.statementStart = false;
    s_.after = 0;
}

template <class Out>
[[gnu::always_inline]] inline const char* VbaReading::word(
    const char* p, const char* e, std::uint8_t all, Writer& w, Out& out)
{
    const char* const limit = blockEndOf(p, e);
    // `all`: the kinds that every byte of the word so far has, of those that count here.
    const char* q = wordBytesEnd(p, limit, all);
    while (q < limit && (kWordKinds[byteOf(*q)] & kTrailByte)
        && (q > p ? byteOf(q[-1]) >= 0x80 : s_.afterHigh))
        [[unlikely]]
        {
            all = 0;
            q = wordBytesEnd(q + 1, limit, all);
        }
    const bool letters = all & kLetterByte;
    const bool label = all & kDigitByte;
    const std::size_t n = static_cast<std::size_t>(q - p);
    const bool candidate = letters & !s_.afterDot & (n <= kLongestKeyword);
    if (q == e && candidate) {
        // Whether it is a keyword, or Rem, shows at its end, in a later chunk.
        std::memcpy(s_.heldBytes, p, n);
        s_.heldLength = static_cast<std::uint8_t>(n);
        s_.held = State::Held::Letters;
        return q;
    }
    s_.inWord = false;
    if (candidate)
        return wordEnds(p, n, static_cast<std::size_t>(e - p), q, e, w, out);
    if (s_.hash)
        putHash(w, out);
    w.word(out, p, n, static_cast<std::size_t>(e - p));
    s_.afterDot = false;
    if (n == 1 && *p == '_' && joins(p, q, e)) [[unlikely]] {
        s_.inWord = s_.afterHigh = false;
        return q;
    }
    if (q == limit) {
        s_.inWord = true;
        s_.labelWord = label;
        s_.afterHigh = q > p ? byteOf(q[-1]) >= 0x80 : s_.afterHigh;
        s_.statementStart = s_.lineHead = false;
        s_.after = 0;
        return q;
    }
    s_.afterHigh = false;
    // A line's number keeps the statement's start after it, so "10 Rem" is a comment.
    if (label)
        startStatement();
    else
        s_.statementStart = false, s_.after = 0;
    s_.lineHead = false;
    return q;
}

// Most words are short and well inside the chunk, with the sixteen bytes from their start and
// the one after them in it: found and looked up here in fewer steps than word() takes, or left
// to it (null) where a line's number, a '#', a Shift-JIS character or a " _" may count. A word
// with digits or bytes from 0x80 up is looked up too, and meets no keyword.
template <class Out>
[[gnu::always_inline]] inline const char* VbaReading::shortWord(
    const char* p, const char* e, Writer& w, Out& out)
{
    constexpr std::size_t kShort = 16;
    if (e - p <= std::ptrdiff_t { kShort } || s_.hash
        || (s_.lineHead && (kWordKinds[byteOf(*p)] & kDigitByte)))
        return nullptr;
    const char* q = p + 1;
    for (const char* const limit = p + kShort; kWordBytes[byteOf(*q)];)
        if (++q == limit)
            return nullptr;
    if ((kWordKinds[byteOf(*q)] & kTrailByte) && byteOf(q[-1]) >= 0x80)
        return nullptr;
    const std::size_t n = static_cast<std::size_t>(q - p);
    if (n == 1 && *p == '_')
        return nullptr;
    const Entry& entry = s_.afterDot ? kKeywords.entries[0] : lookUp(keyFrom(p, n, kShort));
    return readWord(p, n, kShort, entry, q, e, w, out);
}

// Held letters at a chunk's start: the word goes on, or ends and is read; a held ':' or blanks
// meet the byte that decides.
template <class Out>
const char* VbaReading::resume(const char* p, const char* e, Writer& w, Out& out)
{
    using Held = State::Held;
    const Held held = std::exchange(s_.held, Held::None);
    if (held == Held::EndIf)
        return endIf(p, e, w, out);
    if (held == Held::Letters) {
        const char* q = p;
        while (q < e && isLetter(byteOf(*q)) && s_.heldLength <= kLongestKeyword)
            s_.heldBytes[s_.heldLength++] = *q++;
        if (s_.heldLength > kLongestKeyword || (q < e && kWordBytes[byteOf(*q)])) {
            // A longer word, or one with digits: no keyword.
            if (s_.hash)
                putHash(w, out);
            w.word(out, s_.heldBytes, std::exchange(s_.heldLength, 0), sizeof s_.heldBytes);
            s_.inWord = true;
            s_.labelWord = s_.afterHigh = s_.statementStart = s_.lineHead = s_.afterDot = false;
            s_.after = 0;
            return q;
        }
        if (q == e) {
            s_.held = Held::Letters;
            return q;
        }
        return wordEnds(
            s_.heldBytes, std::exchange(s_.heldLength, 0), sizeof s_.heldBytes, q, e, w, out);
    }
    if (held == Held::Colon) {
        putHeld({ ':', byteOf(*p), ':' }, w, out);
        colon(w, out);
        return p;
    }
    const char* r = p;
    for (; r < e && isBlank(*r); ++r)
        ++(*r == ' ' ? s_.heldSpaces : s_.heldTabs);
    if (r == e) {
        s_.held = Held::Blanks;
        return r;
    }
    putHeld({ ' ', -1, byteOf(*r) }, w, out);
    putBlanks(w, out);
    return r;
}

// A '_' after a blank with only blanks after it to the line's end joins the next line to this
// one; it and the line end count as blanks, so it changes nothing yet. Blanks to the chunk's end
// leave it to the next chunk.
bool VbaReading::joins(const char* underscore, const char* q, const char* e)
{
    if (!isBlank(underscore > chunk_ ? underscore[-1] : s_.lastByte))
        return false;
    const char* const end = q;
    while (q < e && isBlank(*q))
        ++q;
    if (q == e)
        s_.joinPending = end == e ? kJoinRightAfter : kJoinAfterBlanks;
    else if (*q == '\r' || *q == '\n')
        s_.goesOn = kJoinedLine;
    else
        return false;
    return true;
}

// The bytes after a held " _": a line end joins the lines; a word byte right after makes the '_'
// part of a word; anything else makes it a name.
void VbaReading::settleJoin(const char* p, const char* e)
{
    const char* q = p;
    while (q < e && isBlank(*q))
        ++q;
    if (q == e) {
        s_.joinPending = kJoinAfterBlanks;
        return;
    }
    const bool rightAfter = q == p && s_.joinPending == kJoinRightAfter;
    s_.joinPending = kNoJoin;
    if (*q == '\r' || *q == '\n') {
        s_.goesOn = kJoinedLine;
        return;
    }
    if (rightAfter && kWordBytes[byteOf(*q)])
        s_.inWord = true, s_.labelWord = false;
    s_.statementStart = s_.lineHead = false;
    s_.after = 0;
}

template <class Out> void VbaReading::colon(Writer& w, Out& out)
{
    w.byte(out, ':');
    startStatement();
    s_.lineHead = s_.afterDot = false;
}

template <class Out> void VbaReading::putBlanks(Writer& w, Out& out)
{
    w.spaces(out, std::exchange(s_.heldSpaces, 0));
    // The width is read only when a tab is there.
    if (s_.heldTabs != 0)
        w.tabs(out, std::exchange(s_.heldTabs, 0));
}

// A candidate word ended before `q`: with a held '#' a directive, or looked up and read.
template <class Out>
[[gnu::always_inline]] inline const char* VbaReading::wordEnds(const char* word, std::size_t n,
    std::size_t readable, const char* q, const char* e, Writer& w, Out& out)
{
    const WordKey key = keyFrom(word, n, readable);
    if (s_.hash && putDirective(word, n, readable, key, w, out))
        return s_.held == State::Held::EndIf ? resume(q, e, w, out) : q;
    return readWord(word, n, readable, lookUp(key), q, e, w, out);
}

// A word looked up: written now when what decides it is in the chunk, or held.
template <class Out>
[[gnu::always_inline]] inline const char* VbaReading::readWord(const char* word, std::size_t n,
    std::size_t readable, const Entry& entry, const char* q, const char* e, Writer& w, Out& out)
{
    if (entry.role == Role::Name) {
        w.word(out, word, n, readable);
        s_.statementStart = s_.lineHead = s_.afterDot = false;
        s_.after = 0;
        return q;
    }
    // Most keywords change nothing for the words after them: only a ':' after one may make it
    // a named argument.
    if (entry.role == Role::Keyword && *q != ':') {
        w.keyword(out, word, n, readable);
        s_.statementStart = s_.lineHead = s_.afterDot = false;
        s_.after = 0;
        return q;
    }
    Follow follow { byteOf(*q), -1, -1 };
    const auto hold = [&](State::Held held) {
        if (word != s_.heldBytes)
            std::memcpy(s_.heldBytes, word, n);
        s_.heldLength = static_cast<std::uint8_t>(n);
        s_.held = held;
    };
    if (follow.next == ':') {
        if (q + 1 == e) {
            hold(State::Held::Colon);
            return e;
        }
        follow.afterColon = byteOf(q[1]);
    }
    if (isCommand(entry)) {
        const char* r = q;
        while (r < e && isBlank(*r))
            ++r;
        if (r == e) {
            hold(State::Held::Blanks);
            for (; q < e; ++q)
                ++(*q == ' ' ? s_.heldSpaces : s_.heldTabs);
            return e;
        }
        follow.afterBlanks = byteOf(*r);
    }
    putWord(word, n, readable, entry, follow, w, out);
    return q;
}

bool VbaReading::isCommand(const Entry& entry) const
{
    return entry.role == Role::Line
            || (entry.role == Role::Context && entry.context == VbaContext::Command)
        ? s_.statementStart
        : false;
}

// The held '#' and a directive after it make one keyword; before any other word it is itself.
// #End leaves its tags open and is held for what follows it.
template <class Out>
[[gnu::always_inline]] inline bool VbaReading::putDirective(
    const char* word, std::size_t n, std::size_t readable, WordKey key, Writer& w, Out& out)
{
    if (!isDirective(key)) {
        putHash(w, out);
        return false;
    }
    s_.hash = false;
    w.open(out, TextClass::Keyword);
    w.byte(out, '#');
    w.word(out, word, n, readable);
    if (key == kEnd) [[unlikely]] {
        s_.held = State::Held::EndIf;
        return true;
    }
    w.close(out);
    afterKeyword(lookUp(key));
    return true;
}

// After "#End", still in its keyword's tags: blanks and then If, a whole word, are the rest of
// the directive. The blanks are counted and the letters of If kept until that is decided, at the
// chunk's end held for the next one.
template <class Out>
const char* VbaReading::endIf(const char* p, const char* e, Writer& w, Out& out)
{
    const char* letters = p; // where the letters taken for If begin, when in this chunk
    for (; p < e; ++p) {
        const char c = *p;
        const bool blanks = s_.heldSpaces + s_.heldTabs != 0;
        if (s_.heldLength == 0 && isBlank(c)) {
            ++(c == ' ' ? s_.heldSpaces : s_.heldTabs);
            letters = p + 1;
        } else if (blanks && s_.heldLength < 2 && (c | 0x20) == "if"[s_.heldLength]) {
            s_.heldBytes[s_.heldLength++] = c;
        } else if (s_.heldLength == 2 && !kWordBytes[byteOf(c)]) {
            putEndIf(w, out);
            return p;
        } else {
            notEndIf(w, out);
            // The letters taken for If begin a word of their own: read again where they are
            // in this chunk, or held from the one before.
            if (p - letters == s_.heldLength) {
                s_.heldLength = 0;
                return letters;
            }
            s_.held = State::Held::Letters;
            return resume(p, e, w, out);
        }
    }
    s_.held = State::Held::EndIf;
    return p;
}

template <class Out> void VbaReading::putEndIf(Writer& w, Out& out)
{
    putBlanks(w, out);
    w.word(out, s_.heldBytes, std::exchange(s_.heldLength, 0), sizeof s_.heldBytes);
    w.close(out);
    afterKeyword(lookUp(kIf));
}

// "#End" alone: its tags close before the blanks after it.
template <class Out> void VbaReading::notEndIf(Writer& w, Out& out)
{
    w.close(out);
    afterKeyword(lookUp(kEnd));
    putBlanks(w, out);
}

template <class Out> void VbaReading::putHeld(const Follow& follow, Writer& w, Out& out)
{
    const std::size_t n = std::exchange(s_.heldLength, 0);
    const WordKey key = keyFrom(s_.heldBytes, n, sizeof s_.heldBytes);
    if (s_.hash && putDirective(s_.heldBytes, n, sizeof s_.heldBytes, key, w, out))
        return;
    putWord(s_.heldBytes, n, sizeof s_.heldBytes, lookUp(key), follow, w, out);
}

bool VbaReading::inContext(VbaContext context, const Follow& follow) const
{
    using S = State::Statement;
    switch (context) {
    case VbaContext::Option:
        return s_.statement == S::Option;
    case VbaContext::OptionOrOpen:
        return s_.statement == S::Option || s_.statement == S::Open;
    case VbaContext::Open:
        return s_.statement == S::Open;
    case VbaContext::OpenOrAfterLine:
        return s_.statement == S::Open || (s_.after & kAfterLine);
    case VbaContext::Declare:
        return s_.statement == S::Declare;
    case VbaContext::For:
        return s_.statement == S::For;
    case VbaContext::AfterOnOrStatement:
        return (s_.after & kAfterOn) || s_.statementStart;
    case VbaContext::AfterAs:
        return s_.after & kAfterAs;
    case VbaContext::Declaration:
        return s_.after & (kDeclaration | kAfterEnd);
    case VbaContext::Command:
        return s_.statementStart && follow.afterBlanks >= 0
            && std::string_view("=.(!:\r\n").find(static_cast<char>(follow.afterBlanks))
            == std::string_view::npos;
    }
    return false;
}

// A word of letters, read: Rem starting a comment, a keyword, or a name.
template <class Out>
[[gnu::always_inline]] inline void VbaReading::putWord(const char* word, std::size_t n,
    std::size_t readable, const Entry& entry, const Follow& follow, Writer& w, Out& out)
{
    // A name before := is a named argument.
    const bool named = follow.next == ':' && follow.afterColon == '=';
    const int next = follow.next;
    bool keyword = false;
    switch (entry.role) {
    case Role::Name:
        break;
    case Role::Rem:
        if (s_.statementStart && (next < 0 || isBlank(next) || next == '\r' || next == '\n')) {
            openComment(w, out);
            w.word(out, word, n, readable);
            s_.statementStart = s_.lineHead = s_.afterDot = false;
            return;
        }
        break;
    case Role::Context:
    case Role::Line:
        keyword = !named && inContext(entry.context, follow);
        break;
    default:
        keyword = !named;
        break;
    }
    if (!keyword) {
        w.word(out, word, n, readable);
        s_.statementStart = s_.lineHead = s_.afterDot = false;
        s_.after = 0;
        return;
    }
    w.keyword(out, word, n, readable);
    afterKeyword(entry);
}

[[gnu::always_inline]] inline void VbaReading::afterKeyword(const Entry& entry)
{
    const RoleEffect& effect = kEffects[static_cast<std::size_t>(entry.role)];
    const bool starts = effect.atDeclaration ? (s_.after & kDeclaration) : s_.statementStart;
    if (effect.statement != 0 && starts)
        s_.statement = static_cast<State::Statement>(effect.statement);
    s_.after = effect.after | (s_.after & effect.keptAfter);
    s_.statementStart = s_.lineHead = s_.afterDot = false;
    if (effect.startsStatement)
        startStatement();
}

template <class Out>
[[gnu::always_inline]] inline const char* VbaReading::comment(
    const char* p, const char* e, Writer& w, Out& out)
{
    const char* q = out.text(p, blockEndOf(p, e), w.bytes());
    s_.tail = tailAfter(s_.tail, p, q);
    return q;
}

// A string runs to its closing quote (a doubled quote closes and opens it again), a bracketed
// name to its bracket; both end at the line's end.
template <class Out>
[[gnu::always_inline]] inline const char* VbaReading::quoted(
    const char* p, const char* e, Writer& w, Out& out)
{
    const bool string = s_.mode == State::Mode::String;
    const char close = string ? '"' : ']';
    const char* const blockEnd = blockEndOf(p, e);
    for (;;) {
        const char* q = out.text(p, blockEnd, string ? stringPieces_ : bracketPieces_);
        const bool afterHigh = q > p ? byteOf(q[-1]) >= 0x80 : s_.afterHigh;
        if (q == blockEnd || *q != close) { // the block's end, a line end or a tab
            s_.afterHigh = afterHigh;
            return q;
        }
        w.byte(out, close);
        // After a lead byte of Shift-JIS, a ']' is the second byte of its character.
        if (!(afterHigh && isTrail(byteOf(close)))) {
            s_.mode = State::Mode::Code;
            s_.afterHigh = s_.statementStart = s_.afterDot = false;
            return q + 1;
        }
        s_.afterHigh = false;
        p = q + 1;
    }
}

template <class Out> void VbaReading::finish(Writer& w, Out& out)
{
    using Held = State::Held;
    out.room(kBlockRoom);
    switch (std::exchange(s_.held, Held::None)) {
    case Held::Letters:
        putHeld({}, w, out);
        break;
    case Held::Colon:
        putHeld({ ':', -1, ':' }, w, out);
        colon(w, out);
        break;
    case Held::Blanks:
        putHeld({ ' ', -1, -1 }, w, out);
        putBlanks(w, out);
        break;
    case Held::EndIf:
        if (s_.heldLength == 2) {
            putEndIf(w, out);
        } else {
            notEndIf(w, out);
            if (s_.heldLength != 0)
                putHeld({}, w, out);
        }
        break;
    case Held::None:
        break;
    }
    // A #End held at the text's end, just now.
    if (std::exchange(s_.held, Held::None) == Held::EndIf)
        notEndIf(w, out);
    if (s_.hash)
        putHash(w, out);
}

namespace
{

// The CR and LF bytes of `text`, eight at a time.
std::uint64_t lineEnds(std::string_view text)
{
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    // 0x80 in each byte of `v` that is zero, and nothing else.
    const auto zeros = [](std::uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); };
    std::uint64_t n = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        const std::uint64_t ends = zeros(word ^ (kOnes * '\r')) | zeros(word ^ (kOnes * '\n'));
        n += ((ends >> 7) * kOnes) >> 56;
    }
    for (; i < text.size(); ++i)
        n += text[i] == '\r' || text[i] == '\n';
    return n;
}

} // namespace

std::uint64_t VbaReading::bound(std::string_view chunk, Writer& w, std::uint64_t left) const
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
    const std::uint64_t lineEnd
        = std::max(z.longestBreak, z.close[comment] + z.marksOpen) + z.open[comment];
    const std::uint64_t carry = kLongestKeyword + tags + z.open[comment];
    const std::uint64_t once = z.marksOpen + z.longestClose + carry;
    // The line ends are counted only where taking every byte for one leaves no room.
    const std::uint64_t coarse
        = saturatingAdd(saturatingMul(chunk.size(), saturatingAdd(perByte, lineEnd)), once);
    if (coarse <= left)
        return coarse;
    return saturatingAdd(saturatingAdd(saturatingMul(chunk.size(), perByte),
                             saturatingMul(lineEnd, lineEnds(chunk))),
        once);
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
