// The markups: the escapes, the first-column tags, and each class's tags in the fragment's
// form (font tags or span classes), in the pasteable form (inline colours), and in RTF.
#include "Markup.h"

#include <algorithm>

#include "Rtf.h"

namespace codavel
{

namespace
{

// Every byte the rule treats specially lies below 0x40, so none is ever the trail byte of a
// Shift-JIS character and none occurs inside a UTF-8 sequence; all others are copied.
constexpr std::pair<char, std::string_view> kHtmlEscapes[] = {
    { ' ', "&nbsp;" },
    { '<', "&lt;" },
    { '>', "&gt;" },
    { '&', "&amp;" },
    { '"', "&quot;" },
};

// The writer's own bytes: a line break, a line feed, a tab's spaces.
constexpr char kWriterBytes[] = { '\r', '\n', '\t' };

// Every byte itself but the writer's own.
constexpr PieceTable kBytesThemselves = [] {
    PieceTable table {};
    for (std::size_t b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        table[b] = packPiece(std::string_view(&c, 1));
    }
    for (const char byte : kWriterBytes)
        table[static_cast<unsigned char>(byte)] = 0;
    return table;
}();

constexpr PieceTable kHtmlBytes = [] {
    PieceTable table = kBytesThemselves;
    for (const auto& [byte, escape] : kHtmlEscapes)
        table[static_cast<unsigned char>(byte)] = packPiece(escape);
    return table;
}();

constexpr std::size_t kLongestHtmlByte = [] {
    std::size_t longest = 1;
    for (const auto& escape : kHtmlEscapes)
        longest = std::max(longest, escape.second.size());
    return longest;
}();
static_assert(kLongestHtmlByte <= kPackedMax);

constexpr std::string_view kNbsp = "&nbsp;";
constexpr std::string_view kBreak = "<br>\r\n";
constexpr std::string_view kBoldOpen = "<b>";
constexpr std::string_view kBoldClose = "</b>";
constexpr std::string_view kLineColour = "#000099";
constexpr std::string_view kNumberColour = "#999999";
constexpr std::string_view kFontClose = "</font>";
constexpr std::string_view kSpanClose = "</span>";

// Each class's colour, and what its span class adds to the comment class. With the VBA
// reading, comments take the code window's own green.
struct ClassStyle {
    std::string_view colour;
    std::string_view classSuffix;
};
constexpr ClassStyle kComment { "#006600", "" };
constexpr ClassStyle kVbaComment { "#008000", "" };
constexpr ClassStyle kKeyword { "#000080", "-keyword" };

ClassStyle styleOf(TextClass c, const ConversionOptions& options)
{
    return c == TextClass::Keyword ? kKeyword : options.VbaSyntax ? kVbaComment : kComment;
}

std::string fontOpen(ClassStyle style)
{
    return "<font color=\"" + std::string(style.colour) + "\">";
}

std::string classOpen(ClassStyle style, const ConversionOptions& options)
{
    return "<span class=\"" + options.CommentClass + std::string(style.classSuffix) + "\">";
}

std::string inlineOpen(ClassStyle style)
{
    return "<span style=\"color:" + std::string(style.colour) + "\">";
}

// RTF's escapes, and the bytes the RTF reading writes a character outside ASCII in; no other
// byte from 0x80 up reaches the writer.
constexpr PieceTable kRtfBytes = [] {
    PieceTable table = kBytesThemselves;
    for (const std::string_view escape : { "\\\\", "\\{", "\\}" })
        table[static_cast<unsigned char>(escape[1])] = packPiece(escape);
    for (std::size_t b = 0x80; b < 256; ++b)
        table[b] = packPiece("?");
    constexpr std::string_view kDigits = "0123456789";
    for (std::size_t d = 0; d < kDigits.size(); ++d)
        table[rtf::kDigit0 + d] = packPiece(kDigits.substr(d, 1));
    table[rtf::kMinus] = packPiece("-");
    table[rtf::kEscape] = packPiece("\\u");
    table[rtf::kFallback] = packPiece("?");
    return table;
}();
constexpr std::size_t kLongestRtfByte = 2;
constexpr std::string_view kRtfGroupClose = "}";

// The colour table's entries from 1 on, as \cfN refers to them.
constexpr std::string_view kRtfColours[]
    = { kLineColour, kComment.colour, kVbaComment.colour, kKeyword.colour, kNumberColour };

std::string rtfColourOpen(std::string_view colour)
{
    const auto at = std::find(std::begin(kRtfColours), std::end(kRtfColours), colour);
    return "{\\cf" + std::to_string(at - std::begin(kRtfColours) + 1) + " ";
}

Markup rtfMarkup(const ConversionOptions& options)
{
    const bool marks = options.ColBold || options.ColColor;
    const std::string group(kRtfGroupClose);
    return { &kRtfBytes, kLongestRtfByte, " ", "\\par\r\n",
        marks ? std::string("{") + (options.ColBold ? "\\b" : "")
                + (options.ColColor ? "\\cf1" : "") + " "
              : std::string(),
        marks ? group : std::string(),
        { std::string(), rtfColourOpen(styleOf(TextClass::Comment, options).colour),
            rtfColourOpen(styleOf(TextClass::Keyword, options).colour) },
        { std::string(), group, group },
        options.LineNumbers ? rtfColourOpen(kNumberColour) : std::string(),
        options.LineNumbers ? group : std::string() };
}

} // namespace

std::string rtfColourTable()
{
    std::string table = "{\\colortbl;";
    for (const std::string_view colour : kRtfColours) {
        const auto channel = [&](std::size_t at) {
            return std::to_string(std::stoi(std::string(colour.substr(at, 2)), nullptr, 16));
        };
        table += "\\red" + channel(1) + "\\green" + channel(3) + "\\blue" + channel(5) + ";";
    }
    return table + "}";
}

Markup markupFor(const ConversionOptions& options, Form form)
{
    if (form == Form::Rtf)
        return rtfMarkup(options);
    Markup m { &kHtmlBytes, kLongestHtmlByte, kNbsp, kBreak, {}, {}, {}, {}, {}, {} };
    if (options.LineNumbers) {
        // Not selectable, so that code copied from a page comes without its numbers.
        m.numberOpen = "<span style=\"color:" + std::string(kNumberColour) + ";user-select:none\">";
        m.numberClose = kSpanClose;
    }
    if (options.ColBold) {
        m.marksOpen += kBoldOpen;
        m.marksClose += kBoldClose;
    }
    if (options.ColColor) {
        m.marksOpen += fontOpen({ kLineColour, "" });
        m.marksClose += kFontClose;
    }
    for (const TextClass c : { TextClass::Comment, TextClass::Keyword }) {
        const ClassStyle style = styleOf(c, options);
        const auto i = static_cast<std::size_t>(c);
        if (options.CommentColor) {
            m.open[i] = fontOpen(style);
            m.close[i] = kFontClose;
        } else {
            m.open[i] = form == Form::Fragment ? classOpen(style, options) : inlineOpen(style);
            m.close[i] = kSpanClose;
        }
    }
    return m;
}

std::vector<SpanColour> spanColours(const ConversionOptions& options)
{
    std::vector<SpanColour> spans;
    if (options.CommentColor)
        return spans;
    for (const TextClass c : { TextClass::Comment, TextClass::Keyword }) {
        if (c == TextClass::Keyword && !options.VbaSyntax)
            break;
        const ClassStyle style = styleOf(c, options);
        spans.push_back(
            { classOpen(style, options), options.CommentClass + std::string(style.classSuffix),
                style.colour, inlineOpen(style) });
    }
    return spans;
}

} // namespace codavel
