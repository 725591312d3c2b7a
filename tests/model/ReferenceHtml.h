// The conversion rules written as plainly as possible, one byte at a time: the oracle that the
// engine's tests, the command-line tests and the fuzz target check the fast engine against.
#pragma once

#include <string>
#include <string_view>

#include "Converter.h"
#include "IntegerText.h"

namespace codavel
{

// The algorithm written as plainly as possible, one byte at a time, with the tags left open at
// the end closed as a CR would close them.
inline std::string referenceHtml(std::string_view in, const ConversionOptions& o)
{
    std::string out;
    int column = 0;
    bool lineMarked = false, fontOpen = false, spanOpen = false;
    for (unsigned char b : in) {
        ++column;
        if (column == 1 && b > 0x20) {
            if (o.ColBold)
                out += "<b>";
            if (o.ColColor)
                out += "<font color=\"#000099\">";
            lineMarked = true;
        }
        if (b == 0x0D) {
            if (lineMarked) {
                if (o.ColBold)
                    out += "</b>";
                if (o.ColColor)
                    out += "</font>";
                lineMarked = false;
            }
            if (fontOpen)
                out += "</font><br>\r\n";
            else if (spanOpen)
                out += "</span><br>\r\n";
            else
                out += "<br>\r\n";
            fontOpen = spanOpen = false;
        } else if (b == 0x0A) {
            column = 0;
        } else if (b == ' ') {
            out += "&nbsp;";
        } else if (b == '<') {
            out += "&lt;";
        } else if (b == '>') {
            out += "&gt;";
        } else if (b == '&') {
            out += "&amp;";
        } else if (b == '"') {
            out += "&quot;";
        } else if (b == '\t') {
            const auto n = parseIntegerText(o.TabSpace);
            if (!n)
                throw ConversionError(notAnIntegerMessage(o.TabSpace));
            for (int i = 0; i < *n; ++i)
                out += "&nbsp;";
        } else if (b == '\'') {
            if (!fontOpen && !spanOpen) {
                if (o.CommentColor) {
                    out += "<font color=\"#006600\">";
                    fontOpen = true;
                } else {
                    out += "<span class=\"" + o.CommentClass + "\">";
                    spanOpen = true;
                }
            }
            out += '\'';
        } else {
            out += static_cast<char>(b);
        }
    }
    if (lineMarked) {
        if (o.ColBold)
            out += "</b>";
        if (o.ColColor)
            out += "</font>";
    }
    if (fontOpen)
        out += "</font>";
    else if (spanOpen)
        out += "</span>";
    return out;
}

} // namespace codavel
