// The conversion rules written as plainly as possible, one byte at a time: the oracle that the
// engine's tests, the command-line tests and the fuzz target check the fast engine against.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "Converter.h"
#include "IntegerText.h"
#include "VbaKeywords.h"

namespace codavel
{

// The VBA reading, from its rules, with the whole text at hand: a word is decided by looking
// ahead to its end, a statement's start and a comment's continuation by looking back.
inline std::string referenceVbaHtml(std::string_view in, const ConversionOptions& o)
{
    const std::string span = "<span class=\"" + o.CommentClass;
    const std::string commentOpen = o.CommentColor ? "<font color=\"#008000\">" : span + "\">";
    const std::string keywordOpen
        = o.CommentColor ? "<font color=\"#000080\">" : span + "-keyword\">";
    const std::string close = o.CommentColor ? "</font>" : "</span>";
    const std::string marksOpen
        = std::string(o.ColBold ? "<b>" : "") + (o.ColColor ? "<font color=\"#000099\">" : "");
    const std::string marksClose
        = std::string(o.ColBold ? "</b>" : "") + (o.ColColor ? "</font>" : "");
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    const auto blank = [](unsigned char b) { return b == ' ' || b == '\t'; };
    const auto letter
        = [](unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); };
    const auto wordByte = [&](unsigned char b) {
        return letter(b) || (b >= '0' && b <= '9') || b == '_' || b >= 0x80;
    };
    const auto keyword = [](std::string_view word) {
        for (const std::string_view k : kVbaKeywords) {
            bool same = k.size() == word.size();
            for (std::size_t i = 0; same && i < k.size(); ++i)
                same = (k[i] | 0x20) == (word[i] | 0x20);
            if (same)
                return true;
        }
        return false;
    };

    std::string out;
    bool lineMarked = false, comment = false, string = false, bracket = false, continued = false;
    std::size_t lineStart = 0, commentStart = 0;
    std::size_t lastWordEnd = 0; // of the last word in code, and whether it was Then or Else
    bool afterThenOrElse = false;
    // Whether the comment from commentStart to `end` ends in a blank, '_' and any blanks.
    const auto continues = [&](std::size_t end) {
        while (end > commentStart && blank(at(end - 1)))
            --end;
        return end >= commentStart + 2 && at(end - 1) == '_' && blank(at(end - 2));
    };
    std::size_t i = 0;
    while (i < in.size()) {
        const unsigned char b = at(i);
        if ((i == 0 || at(i - 1) == '\n') && b > 0x20) {
            out += marksOpen;
            lineMarked = true;
        }
        if (i == 0 || at(i - 1) == '\n' || (at(i - 1) == '\r' && b != '\n')) {
            lineStart = i;
            string = bracket = false;
            if (continued && b != '\r' && b != '\n') {
                out += commentOpen;
                comment = true;
                commentStart = i;
            }
            continued = false;
        }
        if (b == '\r') {
            if (lineMarked)
                out += marksClose;
            lineMarked = false;
            if (comment) {
                out += close;
                continued = continues(i);
            }
            out += "<br>\r\n";
            comment = string = bracket = false;
        } else if (b == '\n') {
            if (comment && !(i > 0 && at(i - 1) == '\r')) {
                out += close;
                continued = continues(i);
            }
            comment = string = bracket = false;
        } else if (b == '\t') {
            const auto n = parseIntegerText(o.TabSpace);
            if (!n)
                throw ConversionError(notAnIntegerMessage(o.TabSpace));
            for (int k = 0; k < *n; ++k)
                out += "&nbsp;";
        } else if (comment || string || bracket || !wordByte(b)) {
            if (!comment && !string && !bracket && b == '\'') {
                out += commentOpen;
                comment = true;
                commentStart = i;
            }
            switch (b) {
            case ' ':
                out += "&nbsp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += static_cast<char>(b);
            }
            if (string && b == '"')
                string = false;
            else if (bracket && b == ']' && !(at(i - 1) >= 0x80))
                bracket = false;
            else if (!comment && !string && !bracket && b == '"')
                string = true;
            else if (!comment && !string && !bracket && b == '[')
                bracket = true;
        } else {
            std::size_t j = i;
            while (j < in.size()
                && (wordByte(at(j))
                    || (j > i && at(j - 1) >= 0x80 && at(j) >= 0x40 && at(j) <= 0x7E)))
                ++j;
            const std::string_view word = in.substr(i, j - i);
            const bool member = i > 0 && (at(i - 1) == '.' || at(i - 1) == '!');
            std::size_t k = i;
            while (k > lineStart && blank(at(k - 1)))
                --k;
            const bool statement
                = k == lineStart || at(k - 1) == ':' || (k == lastWordEnd && afterThenOrElse);
            const bool remEnds = j == in.size() || blank(at(j)) || at(j) == '\r' || at(j) == '\n';
            const bool rem = word.size() == 3 && (word[0] | 0x20) == 'r' && (word[1] | 0x20) == 'e'
                && (word[2] | 0x20) == 'm';
            if (rem && statement && remEnds) {
                out += commentOpen;
                comment = true;
                commentStart = i;
                out += word;
            } else if (!member && keyword(word)) {
                out += keywordOpen;
                out += word;
                out += close;
            } else {
                out += word;
            }
            const auto is = [&](std::string_view lower) {
                return word.size() == lower.size()
                    && std::equal(word.begin(), word.end(), lower.begin(),
                        [](char x, char y) { return (x | 0x20) == y; });
            };
            lastWordEnd = j;
            afterThenOrElse = !member && (is("then") || is("else"));
            i = j;
            continue;
        }
        ++i;
    }
    if (lineMarked)
        out += marksClose;
    if (comment)
        out += close;
    return out;
}

// The algorithm written as plainly as possible, one byte at a time, with the tags left open at
// the end closed as a CR would close them.
inline std::string referenceHtml(std::string_view in, const ConversionOptions& o)
{
    if (o.VbaSyntax)
        return referenceVbaHtml(in, o);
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
