// The encoding a page declares for the input's bytes, which the tool never decodes.
#pragma once

#include <string_view>

namespace codavel
{

// Fed the input in chunks of any size: "utf-8" while the bytes are valid UTF-8, else
// "Shift_JIS" while they are well-formed code page 932, else "windows-1252" (which every byte
// is): the order in which the window reads files.
class PageCharset
{
public:
    void feed(std::string_view chunk);
    std::string_view name() const;

private:
    void feedUtf8(unsigned char b);
    void feedCp932(unsigned char b);

    bool utf8_ = true;
    int utf8Left_ = 0; // continuation bytes still due
    unsigned char utf8Low_ = 0x80, utf8High_ = 0xBF; // the next continuation byte's range
    bool cp932_ = true;
    bool cp932Trail_ = false; // a lead byte was seen
};

} // namespace codavel
