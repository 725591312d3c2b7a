// What the writer puts out for each byte and around each class of text: a small table chosen by
// the options and the form. Another output form is another table and its escapes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ConversionOptions.h"
#include "Converter.h"

namespace codavel
{

// The classes of text a reading marks; None is plain text.
enum class TextClass : std::uint8_t { None, Comment, Keyword };
inline constexpr std::size_t kTextClasses = 3;

// A byte's piece packed in one word: its bytes in memory order, its size in the last byte, so
// that a writer loads both at once and stores the word whole (the bytes past the piece are
// written over by the next one). Size 0 marks a byte that the writer or a reading handles.
using PieceTable = std::array<std::uint64_t, 256>;
inline constexpr std::size_t kPackedMax = 7;

constexpr std::uint64_t packPiece(std::string_view piece)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < piece.size() && i < kPackedMax; ++i)
        word |= std::uint64_t { static_cast<unsigned char>(piece[i]) } << (8 * i);
    return word | std::uint64_t { piece.size() } << (8 * kPackedMax);
}

constexpr std::size_t packedSize(std::uint64_t piece)
{
    return static_cast<std::size_t>(piece >> (8 * kPackedMax));
}

struct Markup {
    const PieceTable* bytes; // every byte's piece; CR, LF and tab have size 0: the writer's own
    std::size_t longestByte; // of the pieces in `bytes`
    std::string_view space; // a tab is a number of them
    std::string_view lineBreak;
    std::string marksOpen, marksClose; // around a line that starts in the first column
    std::array<std::string, kTextClasses> open, close;
    std::string numberOpen, numberClose; // around a line's number, when the options ask for it
};

// A line's number, right-aligned in this many columns, then a space.
inline constexpr std::size_t kNumberWidth = 4;

Markup markupFor(const ConversionOptions& options, Form form);

// RTF's "{\colortbl...}" with the colours its markup's \cfN refer to.
std::string rtfColourTable();

} // namespace codavel
