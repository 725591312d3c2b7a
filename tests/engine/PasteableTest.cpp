// The self-contained fragment: the block element, the inline colours in place of span classes
// (also when a tag arrives cut between chunks), and the page around it.
#include <gtest/gtest.h>

#include "Converter.h"
#include "Pasteable.h"
#include "TinySink.h"

namespace codavel
{
namespace
{

// Checks that two routes to a self-contained fragment agree: pasteableHtml rewrites the finished
// output of ConvertToHtml, while convertToPasteable works straight from the source. The options
// built here mark comments with a span class instead of a font tag, which is what gives the
// rewriting something to replace. The chunk test adds a third route, joining pasteableOpen, a
// streamed body and kPasteableClose.
ConversionOptions spanMarkup(std::string cls)
{
    ConversionOptions o;
    o.CommentColor = false;
    o.CommentClass = std::move(cls);
    return o;
}

const std::string kDiv = "<div style=\"font-family:'MS Gothic','Noto Sans Mono CJK JP',Consolas,"
                         "'Courier New','DejaVu Sans Mono','Liberation Mono',monospace\">";
// The comment colour without VbaSyntax, equal to the one in the font tag; the VBA reading expects
// #008000 instead.
const std::string kGreen = "<span style=\"color:#006600\">";

TEST(PasteableHtml, WrapsTheFragmentAndTurnsTheCommentClassIntoItsColour)
{
    const std::string source = "Sub A()\r\n\tx = 1 ' it's\r\nEnd Sub";
    const struct {
        const char* rule;
        ConversionOptions options;
        std::string expectedBody;
    } rows[] = {
        { "font markup is inline already", {},
            "Sub&nbsp;A()<br>\r\n&nbsp;&nbsp;x&nbsp;=&nbsp;1&nbsp;<font color=\"#006600\">'"
            "&nbsp;it's</font><br>\r\nEnd&nbsp;Sub" },
        { "a class", spanMarkup("cmt"),
            "Sub&nbsp;A()<br>\r\n&nbsp;&nbsp;x&nbsp;=&nbsp;1&nbsp;" + kGreen
                + "'&nbsp;it's</span><br>\r\nEnd&nbsp;Sub" },
        { "an empty class", spanMarkup(""),
            "Sub&nbsp;A()<br>\r\n&nbsp;&nbsp;x&nbsp;=&nbsp;1&nbsp;" + kGreen
                + "'&nbsp;it's</span><br>\r\nEnd&nbsp;Sub" },
        // The class is written verbatim; with the tag replaced whole, no quote of it survives.
        { "a class with a quote, a tag and a line break", spanMarkup("a\" onclick=\"x\r\n<b>"),
            "Sub&nbsp;A()<br>\r\n&nbsp;&nbsp;x&nbsp;=&nbsp;1&nbsp;" + kGreen
                + "'&nbsp;it's</span><br>\r\nEnd&nbsp;Sub" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        // Expecting one literal from both routes keeps them from agreeing on a shared mistake.
        EXPECT_EQ(pasteableHtml(ConvertToHtml(source, row.options), row.options),
            kDiv + row.expectedBody + "</div>");
        EXPECT_EQ(convertToPasteable(source, row.options), kDiv + row.expectedBody + "</div>")
            << "written directly";
    }
}

TEST(PasteableHtml, VbaReadingTurnsBothClassesIntoTheCodeWindowsColours)
{
    ConversionOptions o = spanMarkup("vb");
    o.VbaSyntax = true;
    EXPECT_EQ(pasteableHtml(ConvertToHtml("If s = \"'\" Then 'c", o), o),
        convertToPasteable("If s = \"'\" Then 'c", o));
    // The apostrophe inside the string literal must not open a comment, so only the last 'c is
    // green. This literal also pins the comparison above, which by itself shows only that the two
    // routes match.
    EXPECT_EQ(convertToPasteable("If s = \"'\" Then 'c", o),
        kDiv + "<span style=\"color:#000080\">If</span>&nbsp;s&nbsp;=&nbsp;&quot;'&quot;&nbsp;"
            + "<span style=\"color:#000080\">Then</span>&nbsp;<span style=\"color:#008000\">'c"
            + "</span></div>");
}

TEST(PasteableHtml, LeavesOtherTagsAndTextAlone)
{
    // What the user may have typed into the view: other spans, a bare "<", a tag cut at the end.
    const std::string text = "<span class=\"other\">a</span> < <b>b</b> <span class=\"cm";
    // Only the exact tag of the configured class may change. The unfinished tag at the end begins
    // like that one, so whatever is held back while matching it has to be written out when the
    // text stops.
    EXPECT_EQ(pasteableHtml(text, spanMarkup("cmt")), kDiv + text + "</div>");
}

TEST(PasteableHtml, GivesTheSameBytesWhereverTheChunksAreCut)
{
    const ConversionOptions options = spanMarkup("comment-class");
    // The last line is source text that looks just like the tag the converter writes, to show that
    // typed text isn't taken for markup.
    const std::string source = "' one\r\nx ' two\r\n'three\r\n<span class=\"comment-class\">";
    const std::string whole = pasteableHtml(ConvertToHtml(source, options), options);
    EXPECT_EQ(convertToPasteable(source, options), whole);
    // The source is 52 characters long, so even chunks of 40 leave a second piece, and that cut
    // falls inside the typed tag on the last line.
    for (std::size_t chunk = 1; chunk <= 40; ++chunk) {
        SCOPED_TRACE(chunk);
        ChunkedText text(source, chunk);
        const std::string body
            = streamed(text, options, kOutputBudget, Form::Pasteable).text.value();
        EXPECT_EQ(pasteableOpen() + body + std::string(kPasteableClose), whole);
    }
    // Replaced tags carry a style attribute, so a span with a class here would be either a missed
    // tag or source text left unescaped.
    EXPECT_EQ(whole.find("<span class="), std::string::npos);
    EXPECT_NE(whole.find("&lt;span&nbsp;class=&quot;comment-class&quot;&gt;"), std::string::npos)
        << "escaped text is not a tag";
}

TEST(Page, IsACompleteDocumentInTheGivenCharset)
{
    // The opening already contains the block element and the closing ends it, so the text put
    // between them is the bare body; a wrapped fragment would nest a second block.
    EXPECT_EQ(pageOpen("Shift_JIS") + "x" + pageClose(),
        "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"Shift_JIS\">\r\n</head>\r\n"
        "<body>\r\n"
            + kDiv + "x</div>\r\n</body>\r\n</html>\r\n");
}

} // namespace
} // namespace codavel
