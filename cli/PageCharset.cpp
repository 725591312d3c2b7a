// UTF-8 checked as the standard defines it (no overlong forms, surrogates or values above
// U+10FFFF); code page 932 by the ranges of its lead and trail bytes.
#include "PageCharset.h"

namespace codavel
{

void PageCharset::feed(std::string_view chunk)
{
    for (const char c : chunk) {
        if (!utf8_ && !cp932_)
            return;
        const auto b = static_cast<unsigned char>(c);
        if (utf8_)
            feedUtf8(b);
        if (cp932_)
            feedCp932(b);
    }
}

std::string_view PageCharset::name() const
{
    // A sequence cut by the end of the input is not valid either.
    if (utf8_ && utf8Left_ == 0)
        return "utf-8";
    if (cp932_ && !cp932Trail_)
        return "Shift_JIS";
    return "windows-1252";
}

void PageCharset::feedUtf8(unsigned char b)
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
    if (b < 0x80)
        return;
    if (b >= 0xC2 && b <= 0xDF) {
        utf8Left_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        utf8Left_ = 2;
        if (b == 0xE0)
            utf8Low_ = 0xA0; // overlong below
        else if (b == 0xED)
            utf8High_ = 0x9F; // surrogates above
    } else if (b >= 0xF0 && b <= 0xF4) {
        utf8Left_ = 3;
        if (b == 0xF0)
            utf8Low_ = 0x90;
        else if (b == 0xF4)
            utf8High_ = 0x8F; // above U+10FFFF
    } else {
        utf8_ = false;
    }
}

void PageCharset::feedCp932(unsigned char b)
{
    if (cp932Trail_) {
        cp932Trail_ = false;
        cp932_ = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
        return;
    }
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))
        cp932Trail_ = true;
    else if (b == 0x80 || b == 0xA0 || b >= 0xFD)
        cp932_ = false;
}

} // namespace codavel
