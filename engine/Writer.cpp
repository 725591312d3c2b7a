// The writer's pieces, made once from the markup.
#include "Writer.h"

#include <algorithm>

#include "IntegerText.h"

namespace codavel
{

// Builds up front each piece a line can start or end with, so that writing one is a table lookup
// and a copy. It also records the sizes that bounds are worked out from. The tab's width is the
// exception: it is parsed on first demand, and its result is kept.
Writer::Writer(const ConversionOptions& options, Form form)
    : markup_(markupFor(options, form))
    , tabSpace_(options.TabSpace)
{
    const Markup& m = markup_;
    // The tags a line starts and ends with fit a fixed copy, whatever the class text.
    marksOpen_ = Piece(m.marksOpen);
    for (std::size_t marked = 0; marked < 2; ++marked)
        for (std::size_t c = 0; c < kTextClasses; ++c) {
            const std::string close = (marked ? m.marksClose : std::string()) + m.close[c];
            breakAfter_[marked][c] = Piece(close + std::string(m.lineBreak));
            closeAtEnd_[marked][c] = Piece(close);
            sizes_.longestBreak
                = std::max<std::uint64_t>(sizes_.longestBreak, breakAfter_[marked][c].text.size());
            sizes_.longestClose = std::max<std::uint64_t>(sizes_.longestClose, close.size());
        }
    for (std::size_t c = 0; c < kTextClasses; ++c) {
        opens_[c] = Piece(m.open[c]);
        closes_[c] = Piece(m.close[c]);
        sizes_.open[c] = m.open[c].size();
        sizes_.close[c] = m.close[c].size();
    }
    // A packed piece holds its first byte in the lowest eight bits, so shifting by 8 * i yields
    // its bytes in order.
    const std::uint64_t space = bytes()[static_cast<unsigned char>(' ')];
    for (std::size_t i = 0; i < packedSize(space); ++i)
        space_ += static_cast<char>(space >> (8 * i));
    // One differing byte turns the 16-byte word copy off. 0x3A to 0x3F are skipped, as words hold
    // none of them.
    wordsAsTheyAre_ = true;
    for (std::size_t b = '0'; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool inWords = b <= '9' || b >= 0x40;
        wordsAsTheyAre_
            = wordsAsTheyAre_ && (!inWords || bytes()[b] == packPiece(std::string_view(&c, 1)));
    }
    sizes_.longestByte = m.longestByte;
    sizes_.lineBreak = m.lineBreak.size();
    // A line's number is paid with its tags: at most 20 digits, padded, and a space.
    numbered_ = options.LineNumbers;
    // Needs space_ built above. Digits are counted at a space's size, which keeps this an upper
    // bound.
    const std::size_t number = numbered_
        ? m.numberOpen.size() + m.numberClose.size() + (kNumberWidth + 20 + 1) * space_.size()
        : 0;
    sizes_.marksOpen = m.marksOpen.size() + number;
    sizes_.space = m.space.size();
    // An unparsable width does not throw here; it only counts as possibly nothing, keeping least()
    // a lower bound.
    const auto width = parseIntegerText(tabSpace_);
    sizes_.tabsMayWriteNothing = !width || *width <= 0;
}

PieceTable Writer::stoppingAt(std::string_view stops) const
{
    PieceTable table = *markup_.bytes;
    // Size 0 is what ends a run in text(); the change stays in this copy.
    for (const char c : stops)
        table[static_cast<unsigned char>(c)] = 0;
    return table;
}

std::uint64_t Writer::longestTab(std::string_view chunk)
{
    // Returning before tabWidth() keeps a bad TabSpace from failing a chunk without tabs.
    if (chunk.empty() || std::memchr(chunk.data(), '\t', chunk.size()) == nullptr)
        return 0;
    return saturatingMul(tabWidth(), sizes_.space);
}

std::uint64_t Writer::least(std::string_view chunk) const
{
    const auto count = [&](char c) {
        return static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), c));
    };
    const std::uint64_t silent = count('\n') + (sizes_.tabsMayWriteNothing ? count('\t') : 0);
    // With a 4-byte break and silent tabs, "a\r\n\tb" gives 5 - 2 + 3 = 6.
    return chunk.size() - silent + count('\r') * (sizes_.lineBreak - 1);
}

std::uint64_t Writer::parseTabWidth()
{
    const auto width = parseIntegerText(tabSpace_);
    if (!width)
        throw ConversionError(notAnIntegerMessage(tabSpace_));
    tabWidth_ = static_cast<std::uint64_t>(std::max<std::int32_t>(*width, 0));
    // With a 6-byte space, width 4 takes 24 bytes and fits, while width 6 takes 36 and does not.
    if (*tabWidth_ * markup_.space.size() <= Piece::kFixed) {
        std::string spaces;
        for (std::uint64_t i = 0; i < *tabWidth_; ++i)
            spaces += markup_.space;
        tab_ = Piece(spaces);
        if (!spaces.empty()) {
            // At 24 bytes a tab, 128 / 24 allows five. Width 0 skips this division and leaves
            // indentTabs_ at 0, so indentation() takes its loop.
            indentTabs_ = std::min<std::size_t>(8, IndentPiece::kFixed / spaces.size());
            for (std::size_t i = 0; i < indentTabs_; ++i)
                std::memcpy(indent_.padded + i * spaces.size(), spaces.data(), spaces.size());
        }
    } else {
        // No string is built for a wide tab; tabs() repeats the space instead.
        tab_.fits = false;
    }
    return *tabWidth_;
}

} // namespace codavel
