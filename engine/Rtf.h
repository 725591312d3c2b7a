// The RTF form: a whole document for word processors, slides and mail, read from UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ConversionOptions.h"
#include "Converter.h"

namespace codavel
{

// How the RTF reading hands a character outside ASCII to the writer: as bytes from 0x80 up, as
// UTF-8 would, so that the readings see a word where they saw one, and each byte's piece is one
// character of its "\uN?" escape.
namespace rtf
{
inline constexpr unsigned char kDigit0 = 0x80; // to 0x89: the digits
inline constexpr unsigned char kMinus = 0x8A;
inline constexpr unsigned char kEscape = 0x8B; // "\u"
inline constexpr unsigned char kFallback = 0x8C; // "?", what a reader without Unicode shows

// A text source's UTF-8 with each character outside ASCII in those bytes; a byte that is not
// UTF-8 stands for U+FFFD.
class CodePointText final : public TextSource
{
public:
    explicit CodePointText(TextSource& utf8)
        : utf8_(utf8)
    {
    }
    void read(const Chunk& chunk) override;
    bool mayBeEndless() const override { return utf8_.mayBeEndless(); }

private:
    TextSource& utf8_;
};
} // namespace rtf

// What a document puts before and after the code: the font table (a fixed-pitch face with
// Japanese), the colours the markup refers to, and the code's size.
std::string rtfOpen();
inline constexpr std::string_view kRtfClose = "}\r\n";

// The whole document for UTF-8 `source`. Throws as ConvertToHtml does.
std::string convertToRtf(std::string_view source, const ConversionOptions& options);
// The same into the sink that `start` gives.
void convertToRtf(std::string_view source, const ConversionOptions& options,
    const std::function<HtmlSink&()>& start);

} // namespace codavel
