// The RTF form: its escapes, groups and colours, the \uN escapes made from UTF-8 (also when a
// character arrives cut between chunks), and the budget it is written within.
#include <gtest/gtest.h>

#include "Converter.h"
#include "Rtf.h"
#include "TinySink.h"

namespace codavel
{
namespace
{

// Compares RTF output byte for byte, mostly as a bare body without the document around it. This
// helper converts within the usual budget, and the options come from with. The chunk test sends
// the same text through streamed, and the budget test calls convertWithin with limits at and just
// below the size. The last test uses convertToRtf to check the header, whose colour table gives
// the \cf numbers in the bodies their meaning.
std::string rtfBody(std::string_view source, const ConversionOptions& options)
{
    std::string body;
    EXPECT_LE(convertWithin(source, options, Form::Rtf, kOutputBudget, body), kOutputBudget);
    return body;
}

// Selects the readings and weights of a row. With span set, comments are marked by the class cmt
// instead of a colour, which must make no difference in RTF.
ConversionOptions with(bool vba, bool bold, bool blue, bool span = false)
{
    ConversionOptions o;
    o.VbaSyntax = vba;
    o.ColBold = bold;
    o.ColColor = blue;
    o.CommentColor = !span;
    o.CommentClass = "cmt";
    return o;
}

TEST(Rtf, WritesTheFragmentsColoursAndWeightsAsGroups)
{
    // The apostrophe inside the string separates the two readings: the plain one starts its
    // comment there, while the VBA one passes over the string and starts at the second apostrophe.
    // The braces and the backslash are RTF syntax and must come out escaped.
    const std::string source = "Sub A()\r\n\tx = \"'{\\}\" ' it's\r\nEnd Sub";
    const struct {
        const char* rule;
        ConversionOptions options;
        std::string expected;
    } rows[] = {
        { "plain: a comment from the apostrophe, tabs as spaces", with(false, false, false),
            "Sub A()\\par\r\n  x = \"{\\cf2 '\\{\\\\\\}\" ' it's}\\par\r\nEnd Sub" },
        { "a span class is a colour too", with(false, false, false, true),
            "Sub A()\\par\r\n  x = \"{\\cf2 '\\{\\\\\\}\" ' it's}\\par\r\nEnd Sub" },
        { "VBA: keywords, a string, the code window's green", with(true, false, false),
            "{\\cf4 Sub} A()\\par\r\n  x = \"'\\{\\\\\\}\" {\\cf3 ' it's}\\par\r\n"
            "{\\cf4 End} {\\cf4 Sub}" },
        { "first-column lines bold and blue in one group", with(true, true, true),
            "{\\b\\cf1 {\\cf4 Sub} A()}\\par\r\n  x = \"'\\{\\\\\\}\" {\\cf3 ' it's}\\par\r\n"
            "{\\b\\cf1 {\\cf4 End} {\\cf4 Sub}}" },
        { "bold alone", with(false, true, false),
            "{\\b Sub A()}\\par\r\n  x = \"{\\cf2 '\\{\\\\\\}\" ' it's}\\par\r\n{\\b End Sub}" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(rtfBody(source, row.options), row.expected);
    }
}

TEST(Rtf, WritesEachCharacterOutsideAsciiAsASignedUnicodeEscape)
{
    // The escape takes a signed 16-bit number, so U+9FFF, 40959, becomes 40959 - 65536 = -24577.
    // U+1F600 is split into D83D and DE00, giving -10179 and -8704. Bytes that aren't UTF-8 become
    // U+FFFD, written -3: once for E3 81, a valid beginning cut short, but once per byte for C0
    // 80, where neither byte can start a character.
    const struct {
        const char* what;
        std::string source;
        std::string expected;
    } rows[] = {
        { "hiragana", "\xE3\x81\x82", "\\u12354?" },
        { "two bytes", "\xC3\xA9", "\\u233?" },
        { "above U+7FFF, negative", "\xE9\xBF\xBF", "\\u-24577?" },
        { "past U+FFFF, a surrogate pair", "\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?" },
        { "a byte that is not UTF-8",
            "a\xFF"
            "b",
            "a\\u-3?b" },
        { "a sequence cut at the end", "a\xE3\x81", "a\\u-3?" },
        { "a sequence cut by ASCII", "\xE3\x81z", "\\u-3?z" },
        { "an overlong form", "\xC0\x80", "\\u-3?\\u-3?" },
        { "a surrogate", "\xED\xA0\x80", "\\u-3?\\u-3?\\u-3?" },
        { "past U+10FFFF", "\xF4\x90\x80\x80", "\\u-3?\\u-3?\\u-3?\\u-3?" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(rtfBody(row.source, {}), row.expected);
    }
}

TEST(Rtf, JapaneseIsPartOfAWordAsInTheFragment)
{
    // "Dimあ" is a name, not the keyword; "Dim" before a space is.
    const ConversionOptions vba = with(true, false, false);
    // The comment still gets its VBA colour, which shows that the reading is on and that Dim stays
    // plain only because of the letter joined to it.
    EXPECT_EQ(rtfBody("Dim\xE3\x81\x82 = 1 'x", vba), "Dim\\u12354? = 1 {\\cf3 'x}");
    EXPECT_EQ(ConvertToHtml("Dim\xE3\x81\x82 = 1 'x", vba).find("#000080"), std::string::npos);
    EXPECT_EQ(rtfBody("Dim \xE3\x81\x82", vba), "{\\cf4 Dim} \\u12354?");
}

TEST(Rtf, GivesTheSameBytesWhereverTheChunksAreCut)
{
    const ConversionOptions options = with(true, true, true);
    // Mixes characters of three and four bytes and ends with a byte that is never valid, so small
    // chunks cut inside a character and the last byte has to be settled at the end of the text.
    const std::string source
        = "' \xE3\x81\x82\xF0\x9F\x98\x80\r\n\tIf x Then '\xE6\xBC\xA2\r\n\xE9\xBF\xBF\xFF";
    const std::string whole = rtfBody(source, options);
    for (std::size_t chunk = 1; chunk <= 12; ++chunk) {
        SCOPED_TRACE(chunk);
        ChunkedText text(source, chunk);
        EXPECT_EQ(streamed(text, options, kOutputBudget, Form::Rtf).text.value(), whole);
    }
}

TEST(Rtf, IsRefusedExactlyAboveTheBudgetCountingItsEscapes)
{
    const std::string source = "\xE3\x81\x82\t{x}\r\n";
    const std::string body = rtfBody(source, {});
    std::string out;
    // A budget equal to the size is still enough; the limit is inclusive.
    EXPECT_EQ(convertWithin(source, {}, Form::Rtf, body.size(), out), body.size());
    EXPECT_EQ(out, body);
    EXPECT_EQ(convertWithin(source, {}, Form::Rtf, body.size() - 1, out), body.size());
    // The string held the body from the call before, so this also shows that a refusal empties it.
    EXPECT_EQ(out, "");
}

TEST(Rtf, DocumentDeclaresTheFontAndEveryColourItsGroupsUse)
{
    const std::string doc = convertToRtf("x", with(true, true, true));
    EXPECT_TRUE(doc.starts_with("{\\rtf1\\ansi"));
    EXPECT_NE(doc.find("\\fcharset128 MS Gothic"), std::string::npos);
    // The empty entry before the first semicolon is colour 0, the default, so the entries after it
    // are \cf1 to \cf5 in order. Reordering them would recolour the text: \cf2 and \cf3 are the
    // two comment greens, \cf4 the keywords and \cf5 the line numbers.
    EXPECT_NE(
        doc.find("{\\colortbl;\\red0\\green0\\blue153;\\red0\\green102\\blue0;"
                 "\\red0\\green128\\blue0;\\red0\\green0\\blue128;\\red153\\green153\\blue153;}"),
        std::string::npos);
    // RTF counts font sizes in half points, so 20 means 10 points.
    EXPECT_NE(doc.find("\\fs20"), std::string::npos);
    // The first brace closes the group of the line, the second the document.
    EXPECT_TRUE(doc.ends_with("{\\b\\cf1 x}}\r\n"));
}

} // namespace
} // namespace codavel
