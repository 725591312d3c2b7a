// Line numbers in every form: before the first-column tags, right-aligned, on empty lines too,
// counted anew for each conversion, and paid for by the budget.
#include <gtest/gtest.h>

#include "Converter.h"
#include "Pasteable.h"
#include "Rtf.h"
#include "TinySink.h"

namespace codavel
{
namespace
{

// Checks line numbering by comparing whole outputs with expected text. The HTML expectations are
// put together from this opening tag and html, the RTF ones are spelled out, and numbered supplies
// the options. The same options then go through convertWithin, ConvertToHtml and streamed, so that
// numbering is held to one result on each route.
const std::string kNumber = "<span style=\"color:#999999;user-select:none\">";

std::string html(int n)
{
    std::string pad;
    // Pads to four columns, so 7 gets three spaces and 12 gets two. From 1000 on there is no
    // padding, only the space that follows the number.
    for (std::size_t i = std::to_string(n).size(); i < 4; ++i)
        pad += "&nbsp;";
    return kNumber + pad + std::to_string(n) + "&nbsp;</span>";
}

ConversionOptions numbered(bool vba = false, bool bold = false)
{
    ConversionOptions o;
    o.LineNumbers = true;
    o.VbaSyntax = vba;
    o.ColBold = bold;
    return o;
}

TEST(LineNumbers, StartEveryLineInEachFormAndReading)
{
    // The empty second line must still get a number. The third starts with a tab, so it must stay
    // outside the bold tags although a number now stands before its text.
    const std::string source = "Sub A()\r\n\r\n\tx ' c\r\nEnd Sub";
    std::string body;
    const struct {
        const char* rule;
        ConversionOptions options;
        Form form;
        std::string expected;
    } rows[] = {
        { "fragment, plain", numbered(), Form::Fragment,
            html(1) + "Sub&nbsp;A()<br>\r\n" + html(2) + "<br>\r\n" + html(3)
                + "&nbsp;&nbsp;x&nbsp;<font color=\"#006600\">'&nbsp;c</font><br>\r\n" + html(4)
                + "End&nbsp;Sub" },
        { "before the first-column tags, VBA", numbered(true, true), Form::Pasteable,
            html(1) + "<b><font color=\"#000080\">Sub</font>&nbsp;A()</b><br>\r\n" + html(2)
                + "<br>\r\n" + html(3)
                + "&nbsp;&nbsp;x&nbsp;<font color=\"#008000\">'&nbsp;c</font><br>\r\n" + html(4)
                + "<b><font color=\"#000080\">End</font>&nbsp;<font "
                  "color=\"#000080\">Sub</font></b>" },
        { "RTF", numbered(false, true), Form::Rtf,
            "{\\cf5    1 }{\\b Sub A()}\\par\r\n{\\cf5    2 }\\par\r\n{\\cf5    3 }  x {\\cf2 ' "
            "c}\\par\r\n{\\cf5    4 }{\\b End Sub}" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        // A result above the budget means nothing was written, so the test stops here instead of
        // comparing the body. The body is shared by the rows, and each conversion has to replace
        // what the last one left.
        ASSERT_LE(convertWithin(source, row.options, row.form, kOutputBudget, body), kOutputBudget);
        EXPECT_EQ(body, row.expected);
    }
}

TEST(LineNumbers, WidenPastFourDigitsAndStartAgainForEachConversion)
{
    std::string source;
    for (int i = 0; i < 10000; ++i)
        source += "x\r\n";
    source += "y";
    const std::string out = ConvertToHtml(source, numbered());
    EXPECT_NE(out.find(html(9999) + "x<br>"), std::string::npos);
    EXPECT_TRUE(out.ends_with(kNumber + "10001&nbsp;</span>y")) << out.substr(out.size() - 80);
    EXPECT_EQ(ConvertToHtml("a\r\nb", numbered()), html(1) + "a<br>\r\n" + html(2) + "b");
    EXPECT_EQ(ConvertToHtml("", numbered()), "") << "no text, no line";
}

TEST(LineNumbers, AreCountedByTheBudgetWhereverTheChunksAreCut)
{
    const std::string source = "' a\r\n\tb\r\n\r\nRem c _\r\nd\r\n";
    for (const bool vba : { false, true }) {
        SCOPED_TRACE(vba);
        const ConversionOptions options = numbered(vba, true);
        const std::string whole = ConvertToHtml(source, options);
        std::string out;
        // One byte too little must be refused, yet the full size is still returned. If the markup
        // of the numbers were left out of the count, this size would come out smaller.
        EXPECT_EQ(
            convertWithin(source, options, Form::Fragment, whole.size() - 1, out), whole.size())
            << "the exact size above the budget";
        // Chunks of one character part each CR from its LF, and the break must still start just
        // one new number.
        for (std::size_t chunk = 1; chunk <= 8; ++chunk) {
            ChunkedText text(source, chunk);
            EXPECT_EQ(streamed(text, options).text.value(), whole) << chunk;
        }
    }
}

} // namespace
} // namespace codavel
