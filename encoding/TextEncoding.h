// The one rule for which encoding a text file's bytes are in.
#pragma once

#include <cstddef>
#include <string_view>

namespace codavel
{

enum class TextEncoding { Utf16Le, Utf16Be, Utf8, Cp932, Windows1252 };

// Fed the bytes in chunks of any size: UTF-16 when they start with its byte-order mark, else
// UTF-8 while they are valid UTF-8, else code page 932 while every pair is one Windows assigns,
// else Windows-1252 (which every byte is).
class EncodingClassifier
{
public:
    void feed(std::string_view chunk);
    TextEncoding result() const;

private:
    void feedUtf8(unsigned char b);
    void feedCp932(unsigned char b);

    unsigned char first_[2] = {};
    std::size_t seen_ = 0; // bytes of first_ filled
    bool utf8_ = true;
    int utf8Left_ = 0; // continuation bytes still due
    unsigned char utf8Low_ = 0x80, utf8High_ = 0xBF; // the next continuation byte's range
    bool cp932_ = true;
    unsigned char cp932Lead_ = 0; // a lead byte waiting for its trail
};

TextEncoding classifyEncoding(std::string_view bytes);

} // namespace codavel
