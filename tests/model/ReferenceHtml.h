// The conversion rules written as plainly as possible, one byte at a time: the oracle that the
// engine's tests, the command-line tests and the fuzz target check the fast engine against.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    const auto same = [](std::string_view word, std::string_view k) {
        bool equal = k.size() == word.size();
        for (std::size_t i = 0; equal && i < k.size(); ++i)
            equal = (k[i] | 0x20) == (word[i] | 0x20);
        return equal;
    };
    const auto keyword = [&](std::string_view word) {
        for (const std::string_view k : kVbaKeywords)
            if (same(word, k))
                return true;
        return false;
    };
    const auto context = [&](std::string_view word) -> const VbaContext* {
        for (const auto& [k, where] : kVbaContextKeywords)
            if (same(word, k))
                return &where;
        return nullptr;
    };
    const auto oneOf = [&](std::string_view word, std::initializer_list<std::string_view> words) {
        for (const std::string_view k : words)
            if (same(word, k))
                return true;
        return false;
    };

    std::string out;
    bool lineMarked = false, comment = false, string = false, bracket = false, continued = false;
    std::size_t commentStart = 0;
    // The last word in code: where it ends, what it was, whether a statement starts after it
    // (Then, Else, a line's number) and whether it stood where a declaration starts.
    std::size_t lastWordEnd = 0;
    std::string lastKeyword; // empty when it was no keyword
    bool lastStarts = false, lastDeclaration = false;
    // The statement the words are in: its first keyword, when it is Option, Open or For, or
    // Declare after the modifiers.
    std::string statementKind;
    // Whether the comment from commentStart to `end` ends in a blank, '_' and any blanks.
    const auto continues = [&](std::size_t end) {
        while (end > commentStart && blank(at(end - 1)))
            --end;
        return end >= commentStart + 2 && at(end - 1) == '_' && blank(at(end - 2));
    };
    const auto putTab = [&] {
        const auto n = parseIntegerText(o.TabSpace);
        if (!n)
            throw ConversionError(notAnIntegerMessage(o.TabSpace));
        for (int k = 0; k < *n; ++k)
            out += "&nbsp;";
    };
    // A code line ending in a blank, '_' and blanks joins the next line to it: the '_', the
    // line end and the blanks around them are blanks between the statement's words. Each
    // joined line's start, with where its '_' stands.
    std::vector<std::pair<std::size_t, std::size_t>> joins;
    std::size_t pendingJoin = std::string_view::npos;
    const auto joinedAt = [&](std::size_t i) {
        for (const auto& [start, underscore] : joins)
            if (start == i)
                return underscore;
        return std::string_view::npos;
    };
    // Where the blanks before `i` begin, and whether a statement starts at `i`.
    const auto blanksBefore = [&](std::size_t i) {
        for (;;) {
            while (i > 0 && blank(at(i - 1)))
                --i;
            const std::size_t underscore = joinedAt(i);
            if (underscore == std::string_view::npos)
                return i;
            i = underscore;
        }
    };
    const auto atLineStart
        = [&](std::size_t k) { return k == 0 || at(k - 1) == '\r' || at(k - 1) == '\n'; };
    const auto startsStatement = [&](std::size_t i) {
        const std::size_t k = blanksBefore(i);
        return atLineStart(k) || at(k - 1) == ':' || (k == lastWordEnd && lastStarts);
    };
    const auto wordEnd = [&](std::size_t i) {
        std::size_t j = i;
        while (j < in.size()
            && (wordByte(at(j)) || (j > i && at(j - 1) >= 0x80 && at(j) >= 0x40 && at(j) <= 0x7E)))
            ++j;
        return j;
    };
    const auto allOf = [](std::string_view word, auto&& is) {
        return !word.empty() && std::all_of(word.begin(), word.end(), [&](char c) {
            return is(static_cast<unsigned char>(c));
        });
    };
    // What a keyword does to the words after it.
    const auto keywordRead
        = [&](std::string_view word, bool statement, bool declaration, std::size_t end) {
              if (statement && oneOf(word, { "Option", "Open", "For" }))
                  statementKind = std::string(word);
              if (declaration && same(word, "Declare"))
                  statementKind = "Declare";
              lastKeyword = std::string(word);
              lastStarts = oneOf(word, { "Then", "Else" });
              if (lastStarts)
                  statementKind.clear();
              lastDeclaration = declaration;
              lastWordEnd = end;
          };
    std::size_t i = 0;
    while (i < in.size()) {
        const unsigned char b = at(i);
        if ((i == 0 || at(i - 1) == '\n') && b > 0x20) {
            out += marksOpen;
            lineMarked = true;
        }
        if (i == 0 || at(i - 1) == '\n' || (at(i - 1) == '\r' && b != '\n')) {
            if (pendingJoin != std::string_view::npos)
                joins.emplace_back(i, pendingJoin);
            else
                statementKind.clear();
            pendingJoin = std::string_view::npos;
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
            putTab();
        } else if (!comment && !string && !bracket && b == '#' && startsStatement(i)
            && oneOf(in.substr(i + 1, wordEnd(i + 1) - i - 1),
                { "If", "Else", "ElseIf", "End", "Const" })) {
            // A directive of conditional compilation is one keyword with its '#', and #End
            // with the blanks and the If after it.
            const std::size_t j = wordEnd(i + 1);
            out += keywordOpen;
            out += in.substr(i, j - i);
            keywordRead(in.substr(i + 1, j - i - 1), true, true, j);
            std::size_t c = j;
            while (c < in.size() && blank(at(c)))
                ++c;
            if (same(in.substr(i + 1, j - i - 1), "End") && c > j && wordEnd(c) == c + 2
                && same(in.substr(c, 2), "If")) {
                for (std::size_t k = j; k < c; ++k) {
                    if (at(k) == '\t')
                        putTab();
                    else
                        out += "&nbsp;";
                }
                out += in.substr(c, 2);
                keywordRead("If", false, false, c + 2);
                i = c + 2;
            } else {
                i = j;
            }
            out += close;
            continue;
        } else if (comment || string || bracket || !wordByte(b)) {
            if (!comment && !string && !bracket && b == ':')
                statementKind.clear();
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
            const std::size_t j = wordEnd(i);
            const std::string_view word = in.substr(i, j - i);
            std::size_t c = j;
            while (c < in.size() && blank(at(c)))
                ++c;
            if (word == "_" && i > 0 && blank(at(i - 1))
                && (c == in.size() || at(c) == '\r' || at(c) == '\n')) {
                out += word;
                pendingJoin = i;
                i = j;
                continue;
            }
            const bool member = i > 0 && (at(i - 1) == '.' || at(i - 1) == '!');
            const std::size_t k = blanksBefore(i);
            const bool adjacent = k == lastWordEnd; // only blanks since the last word
            const bool statement = startsStatement(i);
            const bool declaration = statement
                || (adjacent && lastDeclaration
                    && oneOf(lastKeyword, { "Public", "Private", "Friend", "Static", "Global" }));
            const auto after = [&](std::initializer_list<std::string_view> words) {
                return adjacent && !lastKeyword.empty() && oneOf(lastKeyword, words);
            };
            const int next = j < in.size() ? at(j) : -1;
            const bool named = next == ':' && j + 1 < in.size() && at(j + 1) == '=';
            const bool commandFollows = c < in.size()
                && std::string_view("=.(!:\r\n").find(in[c]) == std::string_view::npos;
            const bool letters = allOf(word, letter);
            const bool rem = letters && same(word, "Rem") && statement
                && (next < 0 || blank(next) || next == '\r' || next == '\n');
            bool isKeyword = false;
            if (letters && !member && !named) {
                if (keyword(word)) {
                    isKeyword = true;
                } else if (const VbaContext* where = context(word)) {
                    switch (*where) {
                    case VbaContext::Option:
                        isKeyword = same(statementKind, "Option");
                        break;
                    case VbaContext::OptionOrOpen:
                        isKeyword = same(statementKind, "Option") || same(statementKind, "Open");
                        break;
                    case VbaContext::Open:
                        isKeyword = same(statementKind, "Open");
                        break;
                    case VbaContext::OpenOrAfterLine:
                        isKeyword = same(statementKind, "Open") || after({ "Line" });
                        break;
                    case VbaContext::Declare:
                        isKeyword = same(statementKind, "Declare");
                        break;
                    case VbaContext::For:
                        isKeyword = same(statementKind, "For");
                        break;
                    case VbaContext::AfterOnOrStatement:
                        isKeyword = after({ "On" }) || statement;
                        break;
                    case VbaContext::AfterAs:
                        isKeyword = after({ "As" });
                        break;
                    case VbaContext::Declaration:
                        isKeyword = declaration || after({ "End", "Exit" });
                        break;
                    case VbaContext::Command:
                        isKeyword = statement && commandFollows;
                        break;
                    }
                }
            }
            if (rem) {
                out += commentOpen;
                comment = true;
                commentStart = i;
                out += word;
            } else if (isKeyword) {
                out += keywordOpen;
                out += word;
                out += close;
                keywordRead(word, statement, declaration, j);
            } else {
                out += word;
                lastKeyword.clear();
                // A line's number: a statement starts after it, so "10 Rem" is a comment.
                lastStarts = atLineStart(blanksBefore(i))
                    && allOf(word, [](unsigned char x) { return x >= '0' && x <= '9'; });
                lastDeclaration = false;
                lastWordEnd = j;
            }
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
