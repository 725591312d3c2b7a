// UTF-8 checked as the standard defines it (no overlong forms, surrogates or values above
// U+10FFFF); code page 932 by Windows' table of assigned double-byte characters.
#include "TextEncoding.h"

#include <array>
#include <cstdint>

namespace codavel
{

namespace
{

// Windows' code page 932: each lead byte's assigned trail bytes (NEC and IBM extensions and
// the user-defined rows F0-F9 included). Lead bytes not listed, and 80, A0 and FD-FF, are
// never part of a code page 932 text.
struct Row {
    unsigned char leadFirst, leadLast, trailFirst, trailLast;
};
constexpr Row kCp932Rows[] = {
    { 0x81, 0x81, 0x40, 0x7E },
    { 0x81, 0x81, 0x80, 0xAC },
    { 0x81, 0x81, 0xB8, 0xBF },
    { 0x81, 0x81, 0xC8, 0xCE },
    { 0x81, 0x81, 0xDA, 0xE8 },
    { 0x81, 0x81, 0xF0, 0xF7 },
    { 0x81, 0x81, 0xFC, 0xFC },
    { 0x82, 0x82, 0x4F, 0x58 },
    { 0x82, 0x82, 0x60, 0x79 },
    { 0x82, 0x82, 0x81, 0x9A },
    { 0x82, 0x82, 0x9F, 0xF1 },
    { 0x83, 0x83, 0x40, 0x7E },
    { 0x83, 0x83, 0x80, 0x96 },
    { 0x83, 0x83, 0x9F, 0xB6 },
    { 0x83, 0x83, 0xBF, 0xD6 },
    { 0x84, 0x84, 0x40, 0x60 },
    { 0x84, 0x84, 0x70, 0x7E },
    { 0x84, 0x84, 0x80, 0x91 },
    { 0x84, 0x84, 0x9F, 0xBE },
    // 85 and 86 are unassigned.
    { 0x87, 0x87, 0x40, 0x5D },
    { 0x87, 0x87, 0x5F, 0x75 },
    { 0x87, 0x87, 0x7E, 0x7E },
    { 0x87, 0x87, 0x80, 0x9C },
    { 0x88, 0x88, 0x9F, 0xFC },
    { 0x89, 0x97, 0x40, 0x7E },
    { 0x89, 0x97, 0x80, 0xFC },
    { 0x98, 0x98, 0x40, 0x72 },
    { 0x98, 0x98, 0x9F, 0xFC },
    { 0x99, 0x9F, 0x40, 0x7E },
    { 0x99, 0x9F, 0x80, 0xFC },
    { 0xE0, 0xE9, 0x40, 0x7E },
    { 0xE0, 0xE9, 0x80, 0xFC },
    { 0xEA, 0xEA, 0x40, 0x7E },
    { 0xEA, 0xEA, 0x80, 0xA4 },
    // EB and EC are unassigned.
    { 0xED, 0xED, 0x40, 0x7E },
    { 0xED, 0xED, 0x80, 0xFC },
    { 0xEE, 0xEE, 0x40, 0x7E },
    { 0xEE, 0xEE, 0x80, 0xEC },
    { 0xEE, 0xEE, 0xEF, 0xFC },
    // EF is unassigned.
    { 0xF0, 0xFB, 0x40, 0x7E },
    { 0xF0, 0xFB, 0x80, 0xFC },
    { 0xFC, 0xFC, 0x40, 0x4B },
};

// For each byte as a lead, the set of trail bytes that complete an assigned character; a byte
// with an empty set is a character by itself or no character at all.
using TrailSet = std::array<std::uint64_t, 4>;
constexpr std::array<TrailSet, 256> kCp932Trails = [] {
    std::array<TrailSet, 256> table {};
    for (const Row& row : kCp932Rows)
        for (unsigned lead = row.leadFirst; lead <= row.leadLast; ++lead)
            for (unsigned trail = row.trailFirst; trail <= row.trailLast; ++trail)
                table[lead][trail / 64] |= std::uint64_t(1) << (trail % 64);
    return table;
}();

constexpr bool isCp932Lead(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

constexpr bool isCp932Single(unsigned char b)
{
    return b < 0x80 || (b >= 0xA1 && b <= 0xDF);
}

// UTF-8 by its first byte: how many continuation bytes follow and the range of the first of
// them (the later ones are always 80-BF). -1: never a first byte.
struct Utf8Start {
    signed char left;
    unsigned char low, high;
};
constexpr std::array<Utf8Start, 256> kUtf8Starts = [] {
    std::array<Utf8Start, 256> table {};
    for (unsigned b = 0; b < 256; ++b) {
        Utf8Start s { -1, 0x80, 0xBF };
        if (b < 0x80)
            s.left = 0;
        else if (b >= 0xC2 && b <= 0xDF)
            s.left = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            s.left = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            s.left = 3;
        if (b == 0xE0)
            s.low = 0xA0; // overlong below
        else if (b == 0xED)
            s.high = 0x9F; // surrogates above
        else if (b == 0xF0)
            s.low = 0x90; // overlong below
        else if (b == 0xF4)
            s.high = 0x8F; // above U+10FFFF
        table[b] = s;
    }
    return table;
}();

} // namespace

void EncodingClassifier::feed(std::string_view chunk)
{
    for (const char c : chunk) {
        const auto b = static_cast<unsigned char>(c);
        if (seen_ < 2)
            first_[seen_++] = b;
        else if (!utf8_ && !cp932_)
            return;
        if (utf8_)
            feedUtf8(b);
        if (cp932_)
            feedCp932(b);
    }
}

TextEncoding EncodingClassifier::result() const
{
    if (seen_ == 2 && first_[0] == 0xFF && first_[1] == 0xFE)
        return TextEncoding::Utf16Le;
    if (seen_ == 2 && first_[0] == 0xFE && first_[1] == 0xFF)
        return TextEncoding::Utf16Be;
    // A sequence cut by the end of the input is not valid either.
    if (utf8_ && utf8Left_ == 0)
        return TextEncoding::Utf8;
    if (cp932_ && cp932Lead_ == 0)
        return TextEncoding::Cp932;
    return TextEncoding::Windows1252;
}

void EncodingClassifier::feedUtf8(unsigned char b)
{
    if (utf8Left_ > 0) {
        if (b < utf8Low_ || b > utf8High_) {
            utf8_ = false;
            return;
        }
        --utf8Left_;
        utf8Low_ = 0x80, utf8High_ = 0xBF;
        return;
    }
    const Utf8Start& s = kUtf8Starts[b];
    if (s.left < 0) {
        utf8_ = false;
        return;
    }
    utf8Left_ = s.left;
    utf8Low_ = s.low, utf8High_ = s.high;
}

void EncodingClassifier::feedCp932(unsigned char b)
{
    if (cp932Lead_ != 0) {
        cp932_ = (kCp932Trails[cp932Lead_][b / 64] >> (b % 64)) & 1;
        cp932Lead_ = 0;
        return;
    }
    if (isCp932Lead(b))
        cp932Lead_ = b;
    else if (!isCp932Single(b))
        cp932_ = false;
}

TextEncoding classifyEncoding(std::string_view bytes)
{
    EncodingClassifier classifier;
    classifier.feed(bytes);
    return classifier.result();
}

} // namespace codavel
