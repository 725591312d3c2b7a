// The RTF document around the code, and the reading of UTF-8 into the escapes' bytes.
#include "Rtf.h"

#include "Document.h"
#include "Markup.h"

namespace codavel
{

namespace rtf
{

namespace
{

constexpr std::uint32_t kReplacement = 0xFFFD;

// UTF-8 decoded strictly (no overlong forms, no surrogates, nothing past U+10FFFF), each
// character outside ASCII appended as its escape's bytes.
class Decoder
{
public:
    void feed(std::string_view in, std::string& out)
    {
        for (const char c : in) {
            const auto b = static_cast<unsigned char>(c);
            if (left_ > 0) {
                if (b >= low_ && b <= high_) {
                    code_ = code_ << 6 | (b & 0x3F);
                    low_ = 0x80;
                    high_ = 0xBF;
                    if (--left_ == 0)
                        append(code_, out);
                    continue;
                }
                // The sequence so far stands for one replacement; this byte starts afresh.
                left_ = 0;
                append(kReplacement, out);
            }
            if (b < 0x80) {
                out += c;
            } else if (b >= 0xC2 && b <= 0xDF) {
                start(b & 0x1F, 1, 0x80, 0xBF);
            } else if (b >= 0xE0 && b <= 0xEF) {
                start(b & 0x0F, 2, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF);
            } else if (b >= 0xF0 && b <= 0xF4) {
                start(b & 0x07, 3, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF);
            } else {
                append(kReplacement, out);
            }
        }
    }
    void finish(std::string& out)
    {
        if (left_ > 0)
            append(kReplacement, out);
        left_ = 0;
    }

private:
    void start(std::uint32_t code, int left, unsigned char low, unsigned char high)
    {
        code_ = code;
        left_ = left;
        low_ = low;
        high_ = high;
    }
    // RTF's \u takes a signed 16-bit number; a character past U+FFFF is its surrogate pair.
    static void append(std::uint32_t code, std::string& out)
    {
        if (code > 0xFFFF) {
            code -= 0x10000;
            append(0xD800 + (code >> 10), out);
            append(0xDC00 + (code & 0x3FF), out);
            return;
        }
        const std::int32_t n = code < 0x8000 ? static_cast<std::int32_t>(code)
                                             : static_cast<std::int32_t>(code) - 0x10000;
        out += static_cast<char>(kEscape);
        if (n < 0)
            out += static_cast<char>(kMinus);
        const std::string digits = std::to_string(n < 0 ? -n : n);
        for (const char d : digits)
            out += static_cast<char>(kDigit0 + (d - '0'));
        out += static_cast<char>(kFallback);
    }

    std::uint32_t code_ = 0;
    int left_ = 0; // continuation bytes still due
    unsigned char low_ = 0x80, high_ = 0xBF; // the next one's range
};

} // namespace

void CodePointText::read(const Chunk& chunk)
{
    Decoder decoder;
    std::string out;
    utf8_.read([&](std::string_view piece) {
        out.clear();
        decoder.feed(piece, out);
        chunk(out);
    });
    out.clear();
    decoder.finish(out);
    if (!out.empty())
        chunk(out);
}

} // namespace rtf

std::string rtfOpen()
{
    // MS Gothic gives a full-width character two columns on Windows; where it is missing,
    // the alternative is Noto's fixed-pitch Japanese face.
    return "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\r\n"
           "{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset128 MS Gothic{\\*\\falt Noto Sans Mono CJK "
           "JP};}}\r\n"
        + rtfColourTable() + "\r\n\\pard\\plain\\f0\\fs20\r\n";
}

void convertToRtf(std::string_view source, const ConversionOptions& options,
    const std::function<HtmlSink&()>& start)
{
    convertDocument(source, options, Form::Rtf, rtfOpen(), kRtfClose, start);
}

std::string convertToRtf(std::string_view source, const ConversionOptions& options)
{
    return convertDocument(source, options, Form::Rtf, rtfOpen(), kRtfClose);
}

} // namespace codavel
