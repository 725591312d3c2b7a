// The converter against its rules, its worked examples and a plain per-byte model.
#include <gtest/gtest.h>

#include <random>

#include "Converter.h"
#include "ReferenceHtml.h"
#include "TinySink.h"

namespace codavel
{
namespace
{

ConversionOptions options(
    bool commentColor, bool bold, bool blue, std::string tab = "2", std::string cls = "cmt")
{
    ConversionOptions o;
    o.CommentColor = commentColor;
    o.ColBold = bold;
    o.ColColor = blue;
    o.TabSpace = std::move(tab);
    o.CommentClass = std::move(cls);
    return o;
}

std::string nbsps(int n)
{
    std::string s;
    while (n-- > 0)
        s += "&nbsp;";
    return s;
}

const std::string kExampleInput = "Sub Test()\r\n\tMsgBox \"a<b\" ' it's\r\n' note\r\nEnd Sub";

TEST(ConvertToHtml, FirstWorkedExampleClosesTheLastLine)
{
    EXPECT_EQ(ConvertToHtml(kExampleInput, options(true, true, true, "2")),
        "<b><font color=\"#000099\">Sub&nbsp;Test()</b></font><br>\r\n"
        "&nbsp;&nbsp;MsgBox&nbsp;&quot;a&lt;b&quot;&nbsp;<font "
        "color=\"#006600\">'&nbsp;it's</font><br>\r\n"
        "<b><font color=\"#000099\"><font color=\"#006600\">'&nbsp;note</b></font></font><br>\r\n"
        "<b><font color=\"#000099\">End&nbsp;Sub</b></font>");
}

TEST(ConvertToHtml, SecondWorkedExample)
{
    EXPECT_EQ(ConvertToHtml(kExampleInput, options(false, false, false, "4", "cmt")),
        "Sub&nbsp;Test()<br>\r\n"
        "&nbsp;&nbsp;&nbsp;&nbsp;MsgBox&nbsp;&quot;a&lt;b&quot;&nbsp;<span "
        "class=\"cmt\">'&nbsp;it's</span><br>\r\n"
        "<span class=\"cmt\">'&nbsp;note</span><br>\r\n"
        "End&nbsp;Sub");
}

struct Case {
    const char* rule;
    std::string input;
    ConversionOptions opts;
    std::string expected;
};

TEST(ConvertToHtml, Rules)
{
    const auto off = options(true, false, false);
    const auto marked = options(true, true, true);
    const auto span = options(false, false, false, "2", "a\"b\r\nc");
    const Case cases[] = {
        { "empty text gives an empty fragment", "", marked, "" },
        { "the four escapes", "a<b&c>\"d\"", off, "a&lt;b&amp;c&gt;&quot;d&quot;" },
        { "space is a non-breaking space", " a ", off, "&nbsp;a&nbsp;" },
        { "CR LF is one break", "a\r\nb", off, "a<br>\r\nb" },
        { "LF alone disappears", "a\nb\nc", off, "abc" },
        { "LF-only lines are one line but each is marked", "a\nb", marked,
            "<b><font color=\"#000099\">a<b><font color=\"#000099\">b</b></font>" },
        { "CR-only text is marked on its first line only", "a\rb\r", marked,
            "<b><font color=\"#000099\">a</b></font><br>\r\nb<br>\r\n" },
        { "CR CR LF gives two breaks", "a\r\r\nb", off, "a<br>\r\n<br>\r\nb" },
        { "a line starting with a space is not marked", " a\r\n", marked, "&nbsp;a<br>\r\n" },
        { "a line starting with a tab is not marked", "\ta\r\n", options(true, true, false, "1"),
            "&nbsp;a<br>\r\n" },
        { "0x21 is marked", "!\r\n", options(true, true, false), "<b>!</b><br>\r\n" },
        { "0x7F is marked", "\x7F\r\n", options(true, true, false), "<b>\x7F</b><br>\r\n" },
        { "control bytes below 0x20 are not marked", "\x01x\r\n", options(true, true, false),
            "\x01x<br>\r\n" },
        { "bold closes before colour", "a\r\n", marked,
            "<b><font color=\"#000099\">a</b></font><br>\r\n" },
        { "colour only", "a\r\n", options(true, false, true),
            "<font color=\"#000099\">a</font><br>\r\n" },
        { "marks off: plain break", "a\r\n", off, "a<br>\r\n" },
        { "first-column comment: line tags, comment tag, apostrophe", "'x\r\n", marked,
            "<b><font color=\"#000099\"><font color=\"#006600\">'x</b></font></font><br>\r\n" },
        { "second apostrophe opens nothing", "a 'b 'c\r\n", off,
            "a&nbsp;<font color=\"#006600\">'b&nbsp;'c</font><br>\r\n" },
        { "apostrophe between quotes starts a comment", "\"'\"\r\n", off,
            "&quot;<font color=\"#006600\">'&quot;</font><br>\r\n" },
        { "REM is not a comment", "REM x\r\n", off, "REM&nbsp;x<br>\r\n" },
        { "escapes inside a comment", "'<&>\"\r\n", off,
            "<font color=\"#006600\">'&lt;&amp;&gt;&quot;</font><br>\r\n" },
        { "comment ends at the CR", "'a\r\nb\r\n", off,
            "<font color=\"#006600\">'a</font><br>\r\nb<br>\r\n" },
        { "class text is put in unchanged", "'a\r\n", span,
            "<span class=\"a\"b\r\nc\">'a</span><br>\r\n" },
        { "empty class", "'a", options(false, false, false, "2", ""),
            "<span class=\"\">'a</span>" },
        { "open comment closed at the end", "x 'c", off,
            "x&nbsp;<font color=\"#006600\">'c</font>" },
        { "open span closed at the end after line tags", "'c", options(false, true, true, "2", "k"),
            "<b><font color=\"#000099\"><span class=\"k\">'c</b></font></span>" },
        { "nothing to close after a final CR", "a\r", marked,
            "<b><font color=\"#000099\">a</b></font><br>\r\n" },
        { "tab width 0 removes tabs", "\ta", options(true, false, false, "0"), "a" },
        { "negative tab width removes tabs", "\ta", options(true, false, false, "-3"), "a" },
        { "tab width with leading spaces", "\t", options(true, false, false, " 3"),
            "&nbsp;&nbsp;&nbsp;" },
        { "hex tab width", "\t", options(true, false, false, "$A"), nbsps(10) },
        { "bad tab width without a tab is never read", "a b", options(true, false, false, "abc"),
            "a&nbsp;b" },
        { "tabs inside a comment", "'\t", options(true, false, false, "1"),
            "<font color=\"#006600\">'&nbsp;</font>" },
        { "Shift-JIS line is copied and marked", "\x82\xA0\x82\xA2\r\n", options(true, true, false),
            "<b>\x82\xA0\x82\xA2</b><br>\r\n" },
        { "UTF-8 comment is copied", "' \xE3\x81\x82\r\n", off,
            "<font color=\"#006600\">'&nbsp;\xE3\x81\x82</font><br>\r\n" },
        { "NUL bytes pass", std::string("a\0b", 3), off, std::string("a\0b", 3) },
    };
    for (const Case& c : cases) {
        const std::string& expected = c.expected;
        EXPECT_EQ(ConvertToHtml(c.input, c.opts), expected) << c.rule;
        EXPECT_EQ(referenceHtml(c.input, c.opts), expected) << "model: " << c.rule;
    }
}

TEST(ConvertToHtml, BadTabWidthAtATabFailsWithItsMessageAndNoOutput)
{
    for (const std::string bad : { "3 ", "abc", "", "2147483648" }) {
        std::string out = "old";
        try {
            ConvertToHtml("a\tb", options(true, false, false, bad), out);
            ADD_FAILURE() << "no error for '" << bad << "'";
        } catch (const ConversionError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + bad + "' は整数ではありません");
        }
        EXPECT_TRUE(out.empty());
    }
}

TEST(ConvertToHtml, PathologicalTabWidthIsRefusedBeforeAllocating)
{
    std::string out;
    try {
        ConvertToHtml("\t", options(true, false, false, "2147483647"), out);
        ADD_FAILURE() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_EQ(std::string(e.what()), outputTooLargeMessage());
        EXPECT_NE(std::string(e.what()).find("1073741824"), std::string::npos);
    }
    EXPECT_TRUE(out.empty());
    // Many wide tabs: the measured size saturates instead of wrapping around.
    EXPECT_EQ(measureHtml(std::string(100, '\t'), options(true, false, false, "2147483647")),
        std::uint64_t { 100 } * 2147483647 * 6);
}

TEST(ConvertToHtml, ReusedBufferHoldsOnlyTheNewFragment)
{
    std::string out(1000, 'x');
    ConvertToHtml("a b", options(true, false, false), out);
    EXPECT_EQ(out, "a&nbsp;b");
}

// Dense texts have a state-changing byte (CR, LF, tab, apostrophe) in every five or so;
// sparse ones in every fifty, so that long runs of escapes lie between them.
std::string randomText(std::mt19937& rng, std::size_t maxLength, bool sparse)
{
    static const std::string dense = "ab \t\r\n'\"<>&\x82\xA0\xE3\x81\x82!\x7F\x01";
    static const std::string quiet = "ab  <>&\"\x82\xA0\xE3\x81\x82!\x7F\x01";
    std::uniform_int_distribution<std::size_t> length(0, maxLength);
    std::string text(length(rng), ' ');
    for (char& c : text) {
        const std::string& from = sparse && rng() % 50 != 0 ? quiet : dense;
        c = from[rng() % from.size()];
    }
    return text;
}

TEST(ConvertToHtml, MatchesThePlainModelOnRandomTexts)
{
    std::mt19937 rng(20261216);
    // Wide tabs and a long class do not fit the writer's fixed-size copies; long texts cross
    // its blocks.
    const char* tabs[] = { "2", "0", "-1", " 3", "$A", "abc", "1", "11", "700" };
    const std::string classes[] = { "c", "", std::string(100, 'k') };
    for (int i = 0; i < 3000; ++i) {
        const std::string text = randomText(rng, i % 10 == 0 ? 3000 : 60, i % 20 == 10);
        const auto o
            = options(rng() & 1, rng() & 1, rng() & 1, tabs[rng() % 9], classes[rng() % 3]);
        std::string expected, actual;
        bool modelFailed = false, engineFailed = false;
        try {
            expected = referenceHtml(text, o);
        } catch (const ConversionError&) {
            modelFailed = true;
        }
        try {
            actual = ConvertToHtml(text, o);
        } catch (const ConversionError&) {
            engineFailed = true;
        }
        ASSERT_EQ(engineFailed, modelFailed) << i;
        ASSERT_EQ(actual, expected) << i;
        if (modelFailed)
            continue;
        ASSERT_LE(HtmlConverter(o).least(text), expected.size()) << i;
        // The same text in random chunks through a small sink, and its measured size.
        HtmlConverter stream(o), counter(o);
        TinySink sink;
        std::uint64_t measured = 0;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n
                = std::min<std::size_t>(1 + rng() % (i % 10 == 0 ? 700 : 7), text.size() - at);
            stream.convert(std::string_view(text).substr(at, n), sink);
            measured += counter.measure(std::string_view(text).substr(at, n));
            at += n;
        }
        stream.finish(sink);
        measured += counter.measureFinish();
        sink.flush();
        ASSERT_EQ(sink.text, expected) << i;
        ASSERT_EQ(measured, expected.size()) << i;
    }
}

// Long runs with no state-changing byte cross the writer's blocks.
TEST(ConvertToHtml, LongRunsOfEscapesMatchTheModel)
{
    for (const std::size_t n : { 63u, 64u, 65u, 66u, 100u, 130u, 200u, 300u }) {
        for (const std::string& run : { std::string(n, '"'), std::string(n, ' '),
                 std::string(n / 2, '&') + std::string(n - n / 2, 'x') }) {
            for (const std::string& text : { run, run + "\r\n" + run + "'" + run + "\r\n\r\n" }) {
                const auto o = options(true, true, true);
                EXPECT_EQ(ConvertToHtml(text, o), referenceHtml(text, o))
                    << n << ' ' << text.size();
            }
        }
    }
}

TEST(ConvertToHtml, LongTabThroughASmallSinkIsWrittenInBlocks)
{
    HtmlConverter stream(options(true, false, false, "5000"));
    TinySink sink;
    stream.convert("\t", sink);
    sink.flush();
    EXPECT_EQ(sink.text.size(), 5000u * 6);
    EXPECT_EQ(sink.text.substr(0, 12), "&nbsp;&nbsp;");
}

} // namespace
} // namespace codavel
