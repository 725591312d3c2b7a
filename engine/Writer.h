// The one writer: turns bytes and classes into output through a markup, into a sink's window
// (SinkOut) or into a count (CountOut) by the same code, so that sizes come from the writing.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "Converter.h"
#include "Markup.h"
#include "Saturating.h"

namespace codavel
{

static_assert(std::endian::native == std::endian::little, "pieces are packed little-endian");

// A piece made from the options. One that fits is stored with a fixed-size copy.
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

// Up to eight tabs, the indentation of most lines, for one fixed-size copy.
struct IndentPiece {
    static constexpr std::size_t kFixed = 128;
    char padded[kFixed] = {};
};

// A reading asks for room once per block of input, enough for one fixed-size copy per byte,
// and so for its events too. A piece too long for its copy asks for its own room and then for
// a block's again.
inline constexpr std::size_t kBlock = 64;
inline constexpr std::size_t kBlockRoom = kBlock * Piece::kFixed;
static_assert(kBlockRoom <= kMaxPiece);

// Writes into a sink's window. A run works on its own copy of the position, so that it stays
// in a register: stores through char* could otherwise alias it.
class SinkOut
{
public:
    explicit SinkOut(HtmlSink& s)
        : sink_(&s)
        , dst_(s.next_)
        , end_(s.end_)
    {
    }
    void done() { sink_->next_ = dst_; }

    void room(std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - dst_) < n) [[unlikely]]
            grow(n);
    }
    // The pieces of [p, e) up to the first of size 0; returns where it stopped. The end is
    // checked once per four bytes where four are left.
    const char* text(const char* p, const char* const e, const PieceTable& table)
    {
        char* d = dst_;
        const auto put = [&](char b) {
            const std::uint64_t piece = table[static_cast<unsigned char>(b)];
            std::memcpy(d, &piece, sizeof piece);
            d += packedSize(piece);
            return packedSize(piece) != 0;
        };
        const auto stop = [&](const char* at) {
            dst_ = d;
            return at;
        };
        for (; e - p >= 4; p += 4) {
            if (!put(p[0]))
                return stop(p);
            if (!put(p[1]))
                return stop(p + 1);
            if (!put(p[2]))
                return stop(p + 2);
            if (!put(p[3]))
                return stop(p + 3);
        }
        for (; p < e && put(*p); ++p) { }
        return stop(p);
    }
    void store(std::uint64_t piece)
    {
        std::memcpy(dst_, &piece, sizeof piece);
        dst_ += packedSize(piece);
    }
    // Stored either way and kept or not: the advance is multiplied, not chosen, so that no
    // branch depends on the byte that decides.
    void putIf(const Piece& piece, bool keep)
    {
        std::memcpy(dst_, piece.padded, sizeof piece.padded);
        dst_ += piece.text.size() * keep;
    }
    // The first `n` of the 16 bytes at `from`.
    void copy16(const char* from, std::size_t n)
    {
        std::memcpy(dst_, from, 16);
        dst_ += n;
    }
    // The first `n` bytes of a line's indentation, with one fixed copy.
    void putIndent(const IndentPiece& piece, std::size_t n)
    {
        std::memcpy(dst_, piece.padded, sizeof piece.padded);
        dst_ += n;
    }
    void put(const Piece& piece)
    {
        if (piece.fits) {
            std::memcpy(dst_, piece.padded, sizeof piece.padded);
            dst_ += piece.text.size();
        } else {
            putLong(piece.text);
        }
    }
    // `n` copies of `unit`, a block at a time.
    void repeat(std::string_view unit, std::uint64_t n)
    {
        const std::size_t perBlock = kMaxPiece / unit.size();
        for (; n > 0; n -= std::min<std::uint64_t>(n, perBlock)) {
            const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, perBlock));
            room(k * unit.size());
            for (std::size_t i = 0; i < k; ++i, dst_ += unit.size())
                std::memcpy(dst_, unit.data(), unit.size());
        }
        room(kBlockRoom);
    }

private:
    void grow(std::size_t n)
    {
        sink_->next_ = dst_;
        sink_->makeRoom(n);
        dst_ = sink_->next_;
        end_ = sink_->end_;
    }
    void putLong(std::string_view text)
    {
        while (!text.empty()) {
            const std::size_t n = std::min(text.size(), kMaxPiece);
            room(n);
            std::memcpy(dst_, text.data(), n);
            dst_ += n;
            text.remove_prefix(n);
        }
        room(kBlockRoom);
    }

    HtmlSink* sink_;
    char* dst_;
    char* end_;
};

// Counts the bytes the same calls would write.
class CountOut
{
public:
    void room(std::size_t) { }
    const char* text(const char* p, const char* const e, const PieceTable& table)
    {
        for (; p < e; ++p) {
            const std::size_t n = packedSize(table[static_cast<unsigned char>(*p)]);
            if (n == 0)
                break;
            plain_ += n;
        }
        return p;
    }
    void store(std::uint64_t piece) { plain_ += packedSize(piece); }
    void putIf(const Piece& piece, bool keep) { plain_ += piece.text.size() * keep; }
    void putIndent(const IndentPiece&, std::size_t n) { plain_ += n; }
    void copy16(const char*, std::size_t n) { plain_ += n; }
    void put(const Piece& piece) { pieces_ = saturatingAdd(pieces_, piece.text.size()); }
    void repeat(std::string_view unit, std::uint64_t n)
    {
        pieces_ = saturatingAdd(pieces_, saturatingMul(n, unit.size()));
    }
    std::uint64_t total() const { return saturatingAdd(plain_, pieces_); }

private:
    std::uint64_t plain_ = 0; // a few dozen bytes per input byte at most: cannot overflow
    std::uint64_t pieces_ = 0; // saturates: a wide tab may stand for billions of bytes
};

// Bytes, tabs, line breaks, the first-column marks and each class's open and close pieces, in
// the markup the options choose. It keeps what a line has open, and closes it at a line break
// in a fixed order: the first-column tags, bold before colour, then the class.
class Writer
{
public:
    Writer(const ConversionOptions& options, Form form);

    // The markup's byte pieces with `stops` given size 0 as well, for a reading's runs.
    PieceTable stoppingAt(std::string_view stops) const;
    const PieceTable& bytes() const { return *markup_.bytes; }

    template <class Out> void byte(Out& out, char b) const
    {
        out.store(bytes()[static_cast<unsigned char>(b)]);
    }
    // Every byte's piece, none of them CR, LF or tab; `readable` bytes may be read from `p`.
    // Where the bytes of words (digits, and from 0x40 up) are themselves, a short word is one
    // fixed copy.
    template <class Out>
    void word(Out& out, const char* p, std::size_t n, std::size_t readable) const
    {
        if (wordsAsTheyAre_ && n <= 16 && readable >= 16) {
            out.copy16(p, n);
            return;
        }
        for (std::size_t i = 0; i < n; ++i)
            byte(out, p[i]);
    }
    // A word in a keyword's tags, with nothing else open.
    template <class Out>
    void keyword(Out& out, const char* p, std::size_t n, std::size_t readable) const
    {
        out.put(opens_[index(TextClass::Keyword)]);
        word(out, p, n, readable);
        out.put(closes_[index(TextClass::Keyword)]);
    }
    // `n` spaces, each the space byte's piece.
    template <class Out> void spaces(Out& out, std::uint64_t n) const { out.repeat(space_, n); }
    template <class Out> void tabs(Out& out, std::uint64_t n)
    {
        const std::uint64_t width = tabWidth();
        if (!tab_.fits) {
            out.repeat(markup_.space, saturatingMul(width, n));
            return;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i % (kBlock / 2) == 0)
                out.room(kBlockRoom);
            out.put(tab_);
        }
    }

    // The tabs from `p` on; up to eight, once their width is known, without a loop, as the
    // depth of indentation is hard to predict. Returns where they end.
    template <class Out> const char* indentation(Out& out, const char* p, const char* e)
    {
        if (e - p >= 8 && indentTabs_ != 0) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const std::uint64_t others = word ^ (0x0101010101010101u * '\t');
            const std::size_t n
                = others == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(others)) / 8;
            if (n <= indentTabs_) {
                out.putIndent(indent_, n * tab_.text.size());
                return p + n;
            }
        }
        const char* q = p;
        while (q < e && *q == '\t')
            ++q;
        if (q != p)
            tabs(out, static_cast<std::size_t>(q - p));
        return q;
    }

    // After an LF the next byte is in the first column: every byte above the space counts, lead
    // bytes of Shift-JIS included.
    bool columnOne() const { return columnOne_; }
    void lineFeed() { columnOne_ = true; }
    template <class Out> void startLine(Out& out, char first)
    {
        if (numbered_) [[unlikely]]
            number(out);
        // Stored either way and kept when it counts, as the first byte is hard to predict.
        const bool marks = static_cast<unsigned char>(first) > 0x20;
        out.putIf(marksOpen_, marks);
        lineMarked_ = lineMarked_ || marks;
        columnOne_ = false;
    }
    template <class Out> void lineBreak(Out& out)
    {
        out.put(breakAfter_[lineMarked_][index(open_)]);
        lineMarked_ = false;
        open_ = TextClass::None;
    }
    template <class Out> void open(Out& out, TextClass c)
    {
        out.put(opens_[index(c)]);
        open_ = c;
    }
    template <class Out> void close(Out& out)
    {
        out.put(closes_[index(open_)]);
        open_ = TextClass::None;
    }
    // The end of the text: what the last line left open is closed, without a break.
    template <class Out> void finish(Out& out)
    {
        out.room(kBlockRoom);
        out.put(closeAtEnd_[lineMarked_][index(open_)]);
        lineMarked_ = false;
        open_ = TextClass::None;
    }
    void reset()
    {
        line_ = 0;
        columnOne_ = true;
        lineMarked_ = false;
        open_ = TextClass::None;
    }

    // TabSpace is parsed at the first tab, so that a text without one never fails on it.
    std::uint64_t tabWidth() { return tabWidth_ ? *tabWidth_ : parseTabWidth(); }
    // The sizes the readings bound their output with.
    struct Sizes {
        std::uint64_t longestByte; // of a byte's piece
        std::uint64_t lineBreak; // the plain break alone
        std::uint64_t longestBreak; // with what it closes
        std::uint64_t longestClose; // of what finish() writes
        std::uint64_t marksOpen;
        std::uint64_t space;
        std::array<std::uint64_t, kTextClasses> open, close;
        bool tabsMayWriteNothing; // TabSpace does not give a width above 0
    };
    const Sizes& sizes() const { return sizes_; }
    // What a tab of `chunk` writes at most, 0 without one; throws as a tab would.
    std::uint64_t longestTab(std::string_view chunk);
    // The least `chunk` writes, from its bytes alone and never failing: a CR at least its
    // break, an LF nothing, a tab nothing where its width may be 0, any other byte at least one.
    std::uint64_t least(std::string_view chunk) const;

private:
    static std::size_t index(TextClass c) { return static_cast<std::size_t>(c); }
    template <class Out> void number(Out& out)
    {
        const std::string digits = std::to_string(++line_);
        std::string piece = markup_.numberOpen;
        for (std::size_t i = digits.size(); i < kNumberWidth; ++i)
            piece += space_;
        piece += digits;
        piece += space_;
        piece += markup_.numberClose;
        out.put(Piece(std::move(piece)));
    }
    std::uint64_t parseTabWidth();

    Markup markup_;
    Sizes sizes_ {};
    Piece marksOpen_;
    Piece breakAfter_[2][kTextClasses]; // by line marked and class open
    Piece closeAtEnd_[2][kTextClasses];
    Piece opens_[kTextClasses], closes_[kTextClasses];
    Piece tab_; // a tab's spaces, once TabSpace is parsed, when they fit
    std::string space_; // the space byte's piece
    bool wordsAsTheyAre_ = false; // every digit and every byte from 0x40 up is its own piece
    IndentPiece indent_; // indentTabs_ of them
    std::size_t indentTabs_ = 0;
    std::string tabSpace_;
    std::optional<std::uint64_t> tabWidth_;

    bool numbered_ = false;
    std::uint64_t line_ = 0; // the number of the line last started

    bool columnOne_ = true;
    bool lineMarked_ = false;
    TextClass open_ = TextClass::None;
};

} // namespace codavel
