// The converter against regression.txt: each case converted whole, measured, and streamed in
// small chunks, and the plain model held to the same bytes so that the file stays right.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Converter.h"
#include "ReferenceHtml.h"
#include "TinySink.h"

namespace codavel
{
namespace
{

// Reads cases from a text file and holds the converter to them. readCases splits the file into
// fields, with parseOptions and unquote decoding their values, and throws on a line it doesn't
// know. The test then compares ConvertToHtml, referenceHtml and the streamed form with the stored
// output, or expects a ConversionError where no output is given. A why line has to come first in
// each case, because the other fields go into the case added last.
struct RegressionCase {
    std::string why;
    ConversionOptions options;
    std::string input;
    std::optional<std::string> output; // absent: the conversion fails with `error`
    std::string error;
};

// One quoted text with C escapes, from `at` (the opening quote) on; `at` moves past its end.
std::string unquote(const std::string& line, std::size_t& at)
{
    if (at >= line.size() || line[at] != '"')
        throw std::runtime_error("expected a quoted text: " + line);
    std::string text;
    // Stops at the first quote that isn't escaped; an escaped one is consumed in the body and so
    // never reaches this test.
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        char c = line[at];
        if (c == '\\') {
            // The checked access throws when a backslash is the last character of the line.
            const char e = line.at(++at);
            switch (e) {
            case 'r':
                c = '\r';
                break;
            case 'n':
                c = '\n';
                break;
            case 't':
                c = '\t';
                break;
            case 'x':
                // Takes exactly two hex digits, unlike C, which would read on. In \x41b the digits
                // 41 give A, the index moves to the 1, and the loop's own step goes on to the b.
                c = static_cast<char>(std::stoi(line.substr(at + 1, 2), nullptr, 16)), at += 2;
                break;
            default:
                // Covers the escaped quote and backslash, which stand for themselves.
                c = e;
                break;
            }
        }
        text += c;
    }
    if (at >= line.size())
        throw std::runtime_error("unterminated text: " + line);
    // Leaves the index after the closing quote, where parseOptions goes on reading.
    ++at;
    return text;
}

// Splits the line at spaces, except that span and tab take a quoted text, which may hold spaces
// itself. For span "cmt" bold, the word ends at 4, the text starts at 5 and leaves the index at
// 10, and one more step over the space reaches bold at 11.
ConversionOptions parseOptions(const std::string& line)
{
    ConversionOptions o;
    std::size_t at = 0;
    while (at < line.size()) {
        // Without a further space, find returns npos and the minimum makes it the line's size; the
        // index then passes the end and the loop stops.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string word = line.substr(at, end - at);
        at = end + 1;
        if (word == "font") {
            o.CommentColor = true;
        } else if (word == "span" || word == "tab") {
            std::string& to = word == "span" ? o.CommentClass : o.TabSpace;
            // Only span switches the font colour off; tab keeps it as it was. A later font word
            // switches it on again, so the order of the words counts.
            o.CommentColor = o.CommentColor && word != "span";
            to = unquote(line, at);
            ++at;
        } else if (word == "bold") {
            o.ColBold = true;
        } else if (word == "blue") {
            o.ColColor = true;
        } else if (word == "vba") {
            o.VbaSyntax = true;
        } else if (!word.empty()) {
            throw std::runtime_error("unknown option: " + word);
        }
    }
    return o;
}

std::vector<RegressionCase> readCases(const char* path)
{
    // Binary mode leaves the bytes alone and getline removes only the LF, so the file needs plain
    // LF line ends: a CR would become part of an option word or make a blank line count as
    // unexpected.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error(std::string("cannot open ") + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    std::vector<RegressionCase> cases;
    // A field's text and the quoted lines that continue it.
    const auto text = [&](std::size_t& i, std::size_t prefix) {
        std::size_t at = prefix;
        std::string t = unquote(lines[i], at);
        // Moves the caller's index to the last line used, so the main loop goes on after the
        // continuation.
        while (i + 1 < lines.size() && lines[i + 1].starts_with('"')) {
            at = 0;
            t += unquote(lines[++i], at);
        }
        return t;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.starts_with("why: ")) {
            cases.push_back({ line.substr(5), {}, {}, {}, {} });
        } else if (line.starts_with("options: ")) {
            cases.back().options = parseOptions(line.substr(9));
        } else if (line.starts_with("input: ")) {
            cases.back().input = text(i, 7);
        } else if (line.starts_with("output: ")) {
            // An empty quoted text still sets the optional, so a case expecting empty output
            // differs from one expecting a failure.
            cases.back().output = text(i, 8);
        } else if (line.starts_with("error: ")) {
            cases.back().error = text(i, 7);
        } else if (!line.empty() && !line.starts_with('#')) {
            throw std::runtime_error("unexpected line " + std::to_string(i + 1) + ": " + line);
        }
    }
    return cases;
}

TEST(Regression, EveryCaseGivesItsExactOutput)
{
    const std::vector<RegressionCase> cases = readCases(CODAVEL_REGRESSION_FILE);
    // Without this, a file holding no cases would pass with nothing compared.
    ASSERT_FALSE(cases.empty());
    for (const RegressionCase& c : cases) {
        SCOPED_TRACE(c.why);
        if (!c.output) {
            EXPECT_THROW(
                {
                    try {
                        ConvertToHtml(c.input, c.options);
                    } catch (const ConversionError& e) {
                        EXPECT_EQ(e.what(), c.error);
                        // Thrown again so that the outer check still sees the exception after its
                        // message has been compared.
                        throw;
                    }
                },
                ConversionError);
            EXPECT_THROW(referenceHtml(c.input, c.options), ConversionError);
            continue;
        }
        EXPECT_EQ(ConvertToHtml(c.input, c.options), *c.output);
        EXPECT_EQ(referenceHtml(c.input, c.options), *c.output);
        // A chunk size above the text's length delivers the text in one piece.
        ChunkedText whole(c.input, c.input.size() + 1);
        expectSizedExactly(whole, c.options, *c.output);
        for (const std::size_t chunk : { 1u, 7u, 64u }) {
            ChunkedText source(c.input, chunk);
            EXPECT_EQ(streamed(source, c.options).text, *c.output) << "in chunks of " << chunk;
        }
    }
}

} // namespace
} // namespace codavel
