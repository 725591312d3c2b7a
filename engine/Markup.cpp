// The HTML markups: the escapes, the first-column tags, and each class's tags in the fragment's
// form (font tags or span classes) and in the pasteable form (inline colours).
#include "Markup.h"

#include <algorithm>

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

constexpr PieceTable kHtmlBytes = [] {
    PieceTable table {};
    for (std::size_t b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        table[b] = packPiece(std::string_view(&c, 1));
    }
    for (const auto& [byte, escape] : kHtmlEscapes)
        table[static_cast<unsigned char>(byte)] = packPiece(escape);
    for (const char byte : kWriterBytes)
        table[static_cast<unsigned char>(byte)] = 0;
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
constexpr std::string_view kLineColorOpen = "<font color=\"#000099\">";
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

} // namespace

Markup markupFor(const ConversionOptions& options, Form form)
{
    Markup m { &kHtmlBytes, kLongestHtmlByte, kNbsp, kBreak, {}, {}, {}, {} };
    if (options.ColBold) {
        m.marksOpen += kBoldOpen;
        m.marksClose += kBoldClose;
    }
    if (options.ColColor) {
        m.marksOpen += kLineColorOpen;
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
