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

// Checks the conversion of source text to an HTML fragment in three ways: tables of inputs with
// their exact output, random and long texts compared with the model in referenceHtml, and the same
// texts fed in small chunks with their measured size compared to the real one. The tables are run
// against the model as well, so the random tests compare with a model that is itself held to the
// written rules. The random generators start from fixed seeds, so within one build a reported
// iteration number leads back to the same text and options.
ConversionOptions options(
    bool commentColor, bool bold, bool blue, std::string tab = "2", std::string cls = "cmt")
{
    // VbaSyntax keeps its default here and is switched on only by vba(). The plain tests depend on
    // that default: in them "REM x" is ordinary text and an apostrophe between quotes does start a
    // comment.
    ConversionOptions o;
    o.CommentColor = commentColor;
    o.ColBold = bold;
    o.ColColor = blue;
    o.TabSpace = std::move(tab);
    o.CommentClass = std::move(cls);
    return o;
}

// Writes one entity per column, so the hex width $A, which is 10, is expected as nbsps(10). Zero
// or a negative count gives an empty string.
std::string nbsps(int n)
{
    std::string s;
    while (n-- > 0)
        s += "&nbsp;";
    return s;
}

// Brings together a first-column line, a tab, a string with an escape, a trailing comment, a
// first-column comment, and a last line without a line end, whose tags must still be closed.
const std::string kExampleInput = "Sub Test()\r\n\tMsgBox \"a<b\" ' it's\r\n' note\r\nEnd Sub";

TEST(ConvertToHtml, FirstWorkedExampleClosesTheLastLine)
{
    // The expected bytes are exact, down to the order of the closing tags: bold and colour open as
    // b then font and also close as b then font. In the third line the comment's font opens last
    // and closes last, after the tags of the line. The second line starts with a tab, so it gets
    // no line tags at all.
    EXPECT_EQ(ConvertToHtml(kExampleInput, options(true, true, true, "2")),
        "<b><font color=\"#000099\">Sub&nbsp;Test()</b></font><br>\r\n"
        "&nbsp;&nbsp;MsgBox&nbsp;&quot;a&lt;b&quot;&nbsp;<font "
        "color=\"#006600\">'&nbsp;it's</font><br>\r\n"
        "<b><font color=\"#000099\"><font color=\"#006600\">'&nbsp;note</b></font></font><br>\r\n"
        "<b><font color=\"#000099\">End&nbsp;Sub</b></font>");
}

TEST(ConvertToHtml, SecondWorkedExample)
{
    // With CommentColor off, a comment is wrapped in a span that carries CommentClass instead of a
    // font colour. With bold and colour off too, no line needs closing tags, so the last line ends
    // in plain text.
    EXPECT_EQ(ConvertToHtml(kExampleInput, options(false, false, false, "4", "cmt")),
        "Sub&nbsp;Test()<br>\r\n"
        "&nbsp;&nbsp;&nbsp;&nbsp;MsgBox&nbsp;&quot;a&lt;b&quot;&nbsp;<span "
        "class=\"cmt\">'&nbsp;it's</span><br>\r\n"
        "<span class=\"cmt\">'&nbsp;note</span><br>\r\n"
        "End&nbsp;Sub");
}

// One row of a table. The rule is printed with a failure and is the only thing that identifies the
// row, so each text should tell its row from the others.
struct Case {
    const char* rule;
    // A std::string and not a C string, so that a row can hold a NUL byte; such a row has to pass
    // the length explicitly, as in std::string("a\0b", 3).
    std::string input;
    ConversionOptions opts;
    std::string expected;
};

// CR and LF have separate jobs in these rows. CR closes the open tags and writes the break; LF
// writes nothing but lets the next byte open the line marks again. So "a\nb" opens the marks twice
// and closes them once, at the end of the text, while "a\rb\r" marks a and leaves b plain because
// no LF came before it. The marks open only when the first byte of the line is 0x21 or above,
// which leaves out space, tab and other control bytes.
TEST(ConvertToHtml, Rules)
{
    // Colours comments but marks no lines, so a row that uses it shows one rule without line tags
    // around it.
    const auto off = options(true, false, false);
    const auto marked = options(true, true, true);
    // The class holds a quote and a line break on purpose: the row that uses it expects both in
    // the output as they stand, with no escaping and no extra break tag.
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
    // Each row is checked twice, against the converter and against the model. When a rule changes,
    // both have to follow, or the second check fails with the "model: " prefix.
    for (const Case& c : cases) {
        const std::string& expected = c.expected;
        EXPECT_EQ(ConvertToHtml(c.input, c.opts), expected) << c.rule;
        EXPECT_EQ(referenceHtml(c.input, c.opts), expected) << "model: " << c.rule;
    }
}

// Works on its own copy, so it can wrap a call of options() directly and leaves the caller's
// object as it was.
ConversionOptions vba(ConversionOptions o)
{
    o.VbaSyntax = true;
    return o;
}

// The text through a converter in pieces of `n` bytes, each measured too.
std::string inPieces(std::string_view text, const ConversionOptions& o, std::size_t n)
{
    ChunkedText source(text, n);
    const std::string written = streamed(source, o).text.value_or("(refused)");
    // Measured against the text just written and not the expected one, so a wrong size shows up
    // separately from a wrong text.
    expectSizedExactly(source, o, written);
    return written;
}

// The same word is a keyword or a name depending on its place. "Name a As b" colours Name and
// "Name = 1" does not, so the choice has to wait for the first byte after the blanks. A blank and
// an underscore at the line's end carry the state over: after "x = 1 _" the next line starts no
// statement and its Rem is a name, but after "Then _" a statement does start and Rem opens a
// comment. In "' a _\r\nIf\r\nIf" the comment closes before the break and opens again, so only the
// second If is coloured.
TEST(ConvertToHtml, VbaReadingRules)
{
    const auto font = vba(options(true, false, false, "2"));
    const auto marked = vba(options(true, true, true, "2"));
    // In span markup the keyword class is the comment class with a suffix: "vb" for comments gives
    // "vb-keyword" for keywords.
    const auto span = vba(options(false, false, false, "2", "vb"));
    // The VBA reading has its own comment colour, 008000, where the plain reading above uses
    // 006600. The keyword colour 000080 is also distinct from the 000099 of the line marks, so the
    // expected texts must not mix them.
    const std::string c = "<font color=\"#008000\">";
    const std::string k = "<font color=\"#000080\">";
    const std::string marks = "<b><font color=\"#000099\">";
    // The word is inserted as given, so it must already be in output form. A directive that spans
    // blanks is written kw("#End&nbsp;If"), one pair of tags around the whole, while "End If"
    // needs two calls with an entity between them.
    const auto kw = [&](const std::string& word) { return k + word + "</font>"; };
    // A hex escape in a literal takes in every hex digit that follows it. Where the next character
    // is a letter from A to F, as in "\x8D" before "As", the literal has to be split, or the A
    // would become part of the escape. The Shift-JIS rows use the second bytes 0x5C and 0x5D,
    // which are the ASCII codes of the backslash and the closing bracket; read on their own they
    // would end a word or a bracketed name too early.
    const Case cases[] = {
        // Strings
        { "an apostrophe in a string starts no comment", "x = \"Tom's\" ' c", font,
            "x&nbsp;=&nbsp;&quot;Tom's&quot;&nbsp;" + c + "'&nbsp;c</font>" },
        { "a doubled quote stays in the string", "\"a\"\"'b\" 'c", font,
            "&quot;a&quot;&quot;'b&quot;&nbsp;" + c + "'c</font>" },
        { "a string ends at the line's end", "\"a'\r\n'b", font,
            "&quot;a'<br>\r\n" + c + "'b</font>" },
        { "keywords in a string are not coloured", "\"If Then\" And", font,
            "&quot;If&nbsp;Then&quot;&nbsp;" + kw("And") },
        // Rem
        { "Rem starts a comment", "Rem x", font, c + "Rem&nbsp;x</font>" },
        { "rem after blanks, any case", " \trem x\r\n", font,
            "&nbsp;&nbsp;&nbsp;" + c + "rem&nbsp;x</font><br>\r\n" },
        { "REM before a tab", "REM\tx", font, c + "REM&nbsp;&nbsp;x</font>" },
        { "Rem after a colon", "a = 1: Rem x", font,
            "a&nbsp;=&nbsp;1:&nbsp;" + c + "Rem&nbsp;x</font>" },
        { "Rem alone on its line and at the end", "Rem\r\nRem", font,
            c + "Rem</font><br>\r\n" + c + "Rem</font>" },
        { "Rem after Then and Else of a one-line If", "If a Then Rem x\r\nIf a Then b Else\trem",
            font,
            kw("If") + "&nbsp;a&nbsp;" + kw("Then") + "&nbsp;" + c + "Rem&nbsp;x</font><br>\r\n"
                + kw("If") + "&nbsp;a&nbsp;" + kw("Then") + "&nbsp;b&nbsp;" + kw("Else")
                + "&nbsp;&nbsp;" + c + "rem</font>" },
        { "Rem after a member or a string called Then is a name", "x.Then Rem \"Else\" Rem", font,
            "x.Then&nbsp;Rem&nbsp;&quot;Else&quot;&nbsp;Rem" },
        { "Remark is a name", "Remark = 1", font, "Remark&nbsp;=&nbsp;1" },
        { "Rem inside a statement is a name", "x Rem y", font, "x&nbsp;Rem&nbsp;y" },
        { "a Rem comment holds quotes, brackets and apostrophes", "Rem it's \"x\" [y]: #z", font,
            c + "Rem&nbsp;it's&nbsp;&quot;x&quot;&nbsp;[y]:&nbsp;#z</font>" },
        { "Rem before a colon is no comment", "Rem: x", font, "Rem:&nbsp;x" },
        { "a member called Rem", ".Rem x", font, ".Rem&nbsp;x" },
        // Continued comments
        { "a blank and an underscore continue a comment", "' a _\r\nIf\r\nIf", font,
            c + "'&nbsp;a&nbsp;_</font><br>\r\n" + c + "If</font><br>\r\n" + kw("If") },
        { "blanks after the underscore", "'a _ \t\r\nb", font,
            c + "'a&nbsp;_&nbsp;&nbsp;&nbsp;</font><br>\r\n" + c + "b</font>" },
        { "the last underscore counts", "' a _ _\r\nb", font,
            c + "'&nbsp;a&nbsp;_&nbsp;_</font><br>\r\n" + c + "b</font>" },
        { "an underscore without a blank does not", "' a_\r\nIf", font,
            c + "'&nbsp;a_</font><br>\r\n" + kw("If") },
        { "an apostrophe is no blank", "'_\r\nIf", font, c + "'_</font><br>\r\n" + kw("If") },
        { "a continued line goes on again", "Rem _\r\n  _\r\nIf", font,
            c + "Rem&nbsp;_</font><br>\r\n" + c + "&nbsp;&nbsp;_</font><br>\r\n" + c
                + "If</font>" },
        { "an empty line ends the continuation", "' _\r\n\r\nIf", font,
            c + "'&nbsp;_</font><br>\r\n<br>\r\n" + kw("If") },
        { "a continued line is marked first", "' a _\r\nb\r\n", marked,
            marks + c + "'&nbsp;a&nbsp;_</b></font></font><br>\r\n" + marks + c
                + "b</b></font></font><br>\r\n" },
        { "a lone LF closes the comment", "' a\nIf", font, c + "'&nbsp;a</font>" + kw("If") },
        { "a lone LF continues it", "' a _\nb", font,
            c + "'&nbsp;a&nbsp;_</font>" + c + "b</font>" },
        { "a lone CR ends the line", "'a\rIf\r", font,
            c + "'a</font><br>\r\n" + kw("If") + "<br>\r\n" },
        // Keywords
        { "keywords in any case", "end if", font, kw("end") + "&nbsp;" + kw("if") },
        { "keywords next to punctuation", "If(x>0)Then:Exit Sub", font,
            kw("If") + "(x&gt;0)" + kw("Then") + ":" + kw("Exit") + "&nbsp;" + kw("Sub") },
        { "whole words only", "Endless = x_If + If2 + Dim_", font,
            "Endless&nbsp;=&nbsp;x_If&nbsp;+&nbsp;If2&nbsp;+&nbsp;Dim_" },
        { "names after a dot or a bang are members", "ws.Name = .End(xlUp).Row + rs!Date", font,
            "ws.Name&nbsp;=&nbsp;.End(xlUp).Row&nbsp;+&nbsp;rs!Date" },
        { "a keyword before a dot", "Me.Name", font, kw("Me") + ".Name" },
        { "keywords in a comment are not coloured", "x ' If Then", font,
            "x&nbsp;" + c + "'&nbsp;If&nbsp;Then</font>" },
        { "a bracketed name holds no keywords", "rs![Order Date] Is Null", font,
            "rs![Order&nbsp;Date]&nbsp;" + kw("Is") + "&nbsp;" + kw("Null") },
        { "the literals and operators", "True Or Not Nothing Like Empty Mod 2", font,
            kw("True") + "&nbsp;" + kw("Or") + "&nbsp;" + kw("Not") + "&nbsp;" + kw("Nothing")
                + "&nbsp;" + kw("Like") + "&nbsp;" + kw("Empty") + "&nbsp;" + kw("Mod")
                + "&nbsp;2" },
        { "a tab after a keyword", "If\tx", font, kw("If") + "&nbsp;&nbsp;x" },
        { "span markup: the keyword class has a suffix", "If x 'c", span,
            "<span class=\"vb-keyword\">If</span>&nbsp;x&nbsp;<span class=\"vb\">'c</span>" },
        { "first-column tags come before the keyword's", "Sub A()\r\nEnd Sub", marked,
            marks + kw("Sub") + "&nbsp;A()</b></font><br>\r\n" + marks + kw("End") + "&nbsp;"
                + kw("Sub") + "</b></font>" },
        // Words that are keywords only inside a statement
        { "Rem after a line number is a comment", "10 Rem If x\r\n20 If", font,
            "10&nbsp;" + c + "Rem&nbsp;If&nbsp;x</font><br>\r\n20&nbsp;" + kw("If") },
        { "a tab after a line number", "10\tRem x", font,
            "10&nbsp;&nbsp;" + c + "Rem&nbsp;x</font>" },
        { "Text, Binary, Database and Compare only in Option Compare",
            "Option Compare Text\r\nDim text As String, binary", font,
            kw("Option") + "&nbsp;" + kw("Compare") + "&nbsp;" + kw("Text") + "<br>\r\n" + kw("Dim")
                + "&nbsp;text&nbsp;" + kw("As") + "&nbsp;" + kw("String") + ",&nbsp;binary" },
        { "Base, Explicit and Module only in their Option lines",
            "Option Base 1: Option Explicit: Option Private Module\r\nBase = Module", font,
            kw("Option") + "&nbsp;" + kw("Base") + "&nbsp;1:&nbsp;" + kw("Option") + "&nbsp;"
                + kw("Explicit") + ":&nbsp;" + kw("Option") + "&nbsp;" + kw("Private") + "&nbsp;"
                + kw("Module") + "<br>\r\nBase&nbsp;=&nbsp;Module" },
        { "Name only in the Name statement",
            "Name a As b\r\nName = 1\r\nPublic Property Get Name()", font,
            kw("Name") + "&nbsp;a&nbsp;" + kw("As") + "&nbsp;b<br>\r\nName&nbsp;=&nbsp;1<br>\r\n"
                + kw("Public") + "&nbsp;" + kw("Property") + "&nbsp;" + kw("Get")
                + "&nbsp;Name()" },
        { "blanks after Name before the byte that decides", "Name \t= 1\r\nName \t\"a\" As b", font,
            "Name&nbsp;&nbsp;&nbsp;=&nbsp;1<br>\r\n" + kw("Name")
                + "&nbsp;&nbsp;&nbsp;&quot;a&quot;&nbsp;" + kw("As") + "&nbsp;b" },
        { "Line only in Line Input", "Line Input #1, s\r\nDim line As Long: line = 2", font,
            kw("Line") + "&nbsp;" + kw("Input") + "&nbsp;#1,&nbsp;s<br>\r\n" + kw("Dim")
                + "&nbsp;line&nbsp;" + kw("As") + "&nbsp;" + kw("Long")
                + ":&nbsp;line&nbsp;=&nbsp;2" },
        { "the Open statement's words, Access among them",
            "Open f For Binary Access Read Write Lock Read As #1", font,
            kw("Open") + "&nbsp;f&nbsp;" + kw("For") + "&nbsp;" + kw("Binary") + "&nbsp;"
                + kw("Access") + "&nbsp;" + kw("Read") + "&nbsp;" + kw("Write") + "&nbsp;"
                + kw("Lock") + "&nbsp;" + kw("Read") + "&nbsp;" + kw("As") + "&nbsp;#1" },
        { "the Open statement's words elsewhere are names",
            "Sub Append(Input, Output)\r\nOpen f For Input Shared As 1: Read = Random", font,
            kw("Sub") + "&nbsp;Append(Input,&nbsp;Output)<br>\r\n" + kw("Open") + "&nbsp;f&nbsp;"
                + kw("For") + "&nbsp;" + kw("Input") + "&nbsp;" + kw("Shared") + "&nbsp;" + kw("As")
                + "&nbsp;1:&nbsp;Read&nbsp;=&nbsp;Random" },
        { "Lib and Alias only in Declare",
            "Private Declare PtrSafe Function F Lib \"k\" Alias \"G\" ()\r\nLib = Alias", font,
            kw("Private") + "&nbsp;" + kw("Declare") + "&nbsp;" + kw("PtrSafe") + "&nbsp;"
                + kw("Function") + "&nbsp;F&nbsp;" + kw("Lib") + "&nbsp;&quot;k&quot;&nbsp;"
                + kw("Alias") + "&nbsp;&quot;G&quot;&nbsp;()<br>\r\nLib&nbsp;=&nbsp;Alias" },
        { "Step only in For", "For i = 1 To 9 Step 2\r\nStep = 1", font,
            kw("For") + "&nbsp;i&nbsp;=&nbsp;1&nbsp;" + kw("To") + "&nbsp;9&nbsp;" + kw("Step")
                + "&nbsp;2<br>\r\nStep&nbsp;=&nbsp;1" },
        { "Error in On Error and the Error statement", "On Error Resume Next\r\nError 5: x = Error",
            font,
            kw("On") + "&nbsp;" + kw("Error") + "&nbsp;" + kw("Resume") + "&nbsp;" + kw("Next")
                + "<br>\r\n" + kw("Error") + "&nbsp;5:&nbsp;x&nbsp;=&nbsp;Error" },
        { "Object after As, Property in declarations and after End or Exit",
            "Dim o As Object\r\nSet Object = o.Property\r\nExit Property", font,
            kw("Dim") + "&nbsp;o&nbsp;" + kw("As") + "&nbsp;" + kw("Object") + "<br>\r\n"
                + kw("Set") + "&nbsp;Object&nbsp;=&nbsp;o.Property<br>\r\n" + kw("Exit") + "&nbsp;"
                + kw("Property") },
        { "a directive is one keyword with its #",
            "#If Win64 Then\r\n  #Const X = 1\r\n#Else\r\n#End If\r\n#x = 1: y = #1#", font,
            kw("#If") + "&nbsp;Win64&nbsp;" + kw("Then") + "<br>\r\n&nbsp;&nbsp;" + kw("#Const")
                + "&nbsp;X&nbsp;=&nbsp;1<br>\r\n" + kw("#Else") + "<br>\r\n" + kw("#End&nbsp;If")
                + "<br>\r\n#x&nbsp;=&nbsp;1:&nbsp;y&nbsp;=&nbsp;#1#" },
        { "#End If with its blanks is one directive, #End before anything else is itself",
            "#End \tif 'c\r\n#End Iff\r\n#End IfX\r\n#End Is\r\n#End:If\r\n#End  If", font,
            kw("#End&nbsp;&nbsp;&nbsp;if") + "&nbsp;" + c + "'c</font><br>\r\n" + kw("#End")
                + "&nbsp;Iff<br>\r\n" + kw("#End") + "&nbsp;IfX<br>\r\n" + kw("#End") + "&nbsp;"
                + kw("Is") + "<br>\r\n" + kw("#End") + ":" + kw("If") + "<br>\r\n"
                + kw("#End&nbsp;&nbsp;If") },
        { "a name before := is a name", "Find What:=x, Type:=1, String :=s, Then:", font,
            "Find&nbsp;What:=x,&nbsp;Type:=1,&nbsp;" + kw("String") + "&nbsp;:=s,&nbsp;"
                + kw("Then") + ":" },
        // Lines joined by " _"
        { "a joined line goes on with its statement",
            "Declare Function F Lib \"k\" _\r\n    Alias \"G\" ()", font,
            kw("Declare") + "&nbsp;" + kw("Function") + "&nbsp;F&nbsp;" + kw("Lib")
                + "&nbsp;&quot;k&quot;&nbsp;_<br>\r\n&nbsp;&nbsp;&nbsp;&nbsp;" + kw("Alias")
                + "&nbsp;&quot;G&quot;&nbsp;()" },
        { "a joined line starts no statement", "Sub A( _\r\n  Name As String)\r\nx = 1 _\nRem y",
            font,
            kw("Sub") + "&nbsp;A(&nbsp;_<br>\r\n&nbsp;&nbsp;Name&nbsp;" + kw("As") + "&nbsp;"
                + kw("String") + ")<br>\r\nx&nbsp;=&nbsp;1&nbsp;_Rem&nbsp;y" },
        { "the word before the join still counts", "Dim o As _ \r\n\tObject", font,
            kw("Dim") + "&nbsp;o&nbsp;" + kw("As") + "&nbsp;_&nbsp;<br>\r\n&nbsp;&nbsp;"
                + kw("Object") },
        { "after Then the joined line starts a statement", "If x Then _\r\n  Rem c", font,
            kw("If") + "&nbsp;x&nbsp;" + kw("Then") + "&nbsp;_<br>\r\n&nbsp;&nbsp;" + c
                + "Rem&nbsp;c</font>" },
        { "a '_' in a word, without a blank before it or before more code joins nothing",
            "a_\r\nName x As y\r\n(_\r\nName x As y\r\nb _ c\r\nName x As y", font,
            "a_<br>\r\n" + kw("Name") + "&nbsp;x&nbsp;" + kw("As") + "&nbsp;y<br>\r\n(_<br>\r\n"
                + kw("Name") + "&nbsp;x&nbsp;" + kw("As") + "&nbsp;y<br>\r\nb&nbsp;_&nbsp;c<br>\r\n"
                + kw("Name") + "&nbsp;x&nbsp;" + kw("As") + "&nbsp;y" },
        // Japanese
        { "UTF-8 letters belong to the word",
            "Dim \xE5\x90\x8D\xE5\x89\x8D"
            "As As String",
            font,
            kw("Dim")
                + "&nbsp;\xE5\x90\x8D\xE5\x89\x8D"
                  "As&nbsp;"
                + kw("As") + "&nbsp;" + kw("String") },
        { "a Shift-JIS second byte 0x5C is no word's end",
            "\x83\x5C"
            "And \x83\x5C And",
            font,
            "\x83\x5C"
            "And&nbsp;\x83\x5C&nbsp;"
                + kw("And") },
        { "a Shift-JIS name before a keyword", "\x96\xBC\x91\x4F = True", font,
            "\x96\xBC\x91\x4F&nbsp;=&nbsp;" + kw("True") },
        { "a Shift-JIS second byte 0x5D does not close a bracket", "[\x81\x5D If] If", font,
            "[\x81\x5D&nbsp;If]&nbsp;" + kw("If") },
        { "a Japanese comment after a string with an apostrophe",
            "s = \"\xE5\x90\x8D'\" ' \x83\x5C", font,
            "s&nbsp;=&nbsp;&quot;\xE5\x90\x8D'&quot;&nbsp;" + c + "'&nbsp;\x83\x5C</font>" },
    };
    for (const Case& t : cases) {
        EXPECT_EQ(ConvertToHtml(t.input, t.opts), t.expected) << t.rule;
        EXPECT_EQ(referenceHtml(t.input, t.opts), t.expected) << "model: " << t.rule;
        // Byte by byte: words, Rem and line ends decided across chunks.
        EXPECT_EQ(inPieces(t.input, t.opts, 1), t.expected) << "chunked: " << t.rule;
        // Far from the chunk's end, where the reading takes fewer steps per word.
        const std::string inside = t.input + std::string(40, ' ');
        // The blanks turn into forty entities that land inside or outside a comment tag, depending
        // on how the row ends, so the expected text cannot simply be extended. The model, checked
        // against the same row above, supplies it instead.
        EXPECT_EQ(ConvertToHtml(inside, t.opts), referenceHtml(inside, t.opts))
            << "inside: " << t.rule;
    }
}

TEST(ConvertToHtml, BadTabWidthAtATabFailsWithItsMessageAndNoOutput)
{
    // A blank after the number is refused, although the table above accepts one before it.
    // 2147483648 is one more than the largest signed 32-bit value.
    for (const std::string bad : { "3 ", "abc", "", "2147483648" }) {
        // Starts with content, so the check at the end proves that a failure empties the buffer
        // and does not merely leave it alone.
        std::string out = "old";
        try {
            // The "a" before the tab could be converted, yet it must not show up in the buffer
            // once the tab fails.
            ConvertToHtml("a\tb", options(true, false, false, bad), out);
            // Reached only when nothing was thrown. ADD_FAILURE records the failure and goes on,
            // so the other widths are still tried.
            ADD_FAILURE() << "no error for '" << bad << "'";
        } catch (const ConversionError& e) {
            // The message quotes the width exactly as it was given, trailing blank included.
            EXPECT_EQ(std::string(e.what()), "'" + bad + "' は整数ではありません");
        }
        EXPECT_TRUE(out.empty());
    }
}

TEST(ConvertToHtml, PathologicalTabWidthIsRefusedBeforeAllocating)
{
    std::string out;
    try {
        // This width still counts as a number, being the largest signed 32-bit value. One tab
        // would need 2147483647 * 6 = 12884901882 bytes, far above the 1073741824 that the message
        // has to name.
        ConvertToHtml("\t", options(true, false, false, "2147483647"), out);
        ADD_FAILURE() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_EQ(std::string(e.what()), outputTooLargeMessage());
        EXPECT_NE(std::string(e.what()).find("1073741824"), std::string::npos);
    }
    EXPECT_TRUE(out.empty());
    // Many wide tabs: the measured size saturates instead of wrapping around.
    EXPECT_EQ(convertWithin(std::string(100, '\t'), options(true, false, false, "2147483647"),
                  Form::Fragment, kOutputBudget, out),
        std::uint64_t { 100 } * 2147483647 * 6);
    EXPECT_TRUE(out.empty());
}

TEST(ConvertToHtml, ReusedBufferHoldsOnlyTheNewFragment)
{
    // Longer than the result, which has 8 bytes, so leftovers of the old content would show behind
    // it.
    std::string out(1000, 'x');
    ConvertToHtml("a b", options(true, false, false), out);
    EXPECT_EQ(out, "a&nbsp;b");
}

// Dense texts have a state-changing byte (CR, LF, tab, apostrophe) in every five or so;
// sparse ones in every fifty, so that long runs of escapes lie between them.
std::string randomText(std::mt19937& rng, std::size_t maxLength, bool sparse)
{
    // Bytes are drawn one at a time, so the multi-byte characters appear whole, cut short or mixed
    // with each other. The second alphabet leaves out tab, CR, LF and the apostrophe.
    static const std::string dense = "ab \t\r\n'\"<>&\x82\xA0\xE3\x81\x82!\x7F\x01";
    static const std::string quiet = "ab  <>&\"\x82\xA0\xE3\x81\x82!\x7F\x01";
    std::uniform_int_distribution<std::size_t> length(0, maxLength);
    // Length 0 can be drawn, so the empty text is among the inputs.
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
        // Every tenth text may reach 3000 bytes, the others 60. The sparse ones are i = 10, 30, 50
        // and so on, which makes them half of the long texts.
        const std::string text = randomText(rng, i % 10 == 0 ? 3000 : 60, i % 20 == 10);
        // The divisors 9 and 3 are the lengths of the two arrays above. An entry added there is
        // never drawn until its divisor is raised, and an entry removed without lowering it would
        // be read past the end.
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
        // Comes before the text comparison because both strings stay empty when both sides refuse,
        // and that comparison then passes without saying anything. Only this line catches one side
        // refusing alone.
        ASSERT_EQ(engineFailed, modelFailed) << i;
        ASSERT_EQ(actual, expected) << i;
        if (modelFailed)
            continue;
        // The same text in random chunks through a small sink, and its measured size.
        const std::size_t most = i % 10 == 0 ? 700 : 7;
        // The 1 + keeps every piece at least one byte long. Short texts get pieces of up to 7
        // bytes and long ones up to 700, so the cuts fall at changing places.
        ChunkedText source(text, [&] { return 1 + rng() % most; });
        ASSERT_EQ(streamed(source, o).text, expected) << i;
        expectSizedExactly(source, o, expected);
        // A failure recorded without ending the test would let the loop run on. This stops at the
        // first bad text and prints its number.
        if (::testing::Test::HasFailure())
            FAIL() << i;
    }
}

// VBA-like texts from tokens, so that keywords, the words that are keywords only inside a
// statement, Rem, members, strings, brackets, continued comments and lines, directives, named
// arguments, line numbers and Japanese words meet each other, tabs and every line end.
std::string randomVbaText(std::mt19937& rng, std::size_t maxTokens)
{
    // Near misses such as Remark, ParamArrays and Iff stand beside the real words. The single
    // blank and CR LF are listed twice to be drawn more often.
    static const std::string_view tokens[] = { "If", "rem", "REM", "Rem", "Remark", "End", "x",
        "Name", "Then", "else", "ParamArray", "ParamArrays", "i2", "_", " ", " ", "  ", "\t",
        "\r\n", "\r\n", "\r", "\n", "'", "\"", "\"\"", "[", "]", ".", "!", ":", "(", "<", "&",
        "\x83\x5C", "\x81\x5D", "\x96\xBC", "\xE5\x90\x8D", "And", "a", "\x01", "Option", "Compare",
        "Text", "Open", "For", "Input", "Access", "Read", "Line", "As", "Object", "Property",
        "Public", "Declare", "Lib", "Step", "On", "Error", "Exit", "#", ":=", "=", "10", " _\r\n",
        " _ \n", "\t_", "#End", "#End If", "IF", "Iff" };
    std::uniform_int_distribution<std::size_t> count(0, maxTokens);
    std::string text;
    // Tokens are joined with nothing between them, so words also fuse: "End" followed by "x"
    // becomes the name Endx, and a bare "_" may land inside a word or after a blank.
    for (std::size_t n = count(rng); n > 0; --n)
        text += tokens[rng() % std::size(tokens)];
    return text;
}

TEST(ConvertToHtml, VbaReadingMatchesThePlainModelOnRandomTexts)
{
    std::mt19937 rng(20261217);
    const char* tabs[] = { "2", "0", "1", "11", "abc" };
    const std::string classes[] = { "c", "", std::string(40, 'k') };
    for (int i = 0; i < 4000; ++i) {
        const std::string text = randomVbaText(rng, i % 10 == 0 ? 800 : 25);
        // As in the test above, the divisors 5 and 3 have to match the lengths of the two arrays.
        const auto o
            = vba(options(rng() & 1, rng() & 1, rng() & 1, tabs[rng() % 5], classes[rng() % 3]));
        std::string expected;
        try {
            expected = referenceHtml(text, o);
        } catch (const ConversionError&) {
            // When the model refuses a text, the converter has to refuse it too. The opposite case
            // needs no handler: an exception from the comparison below ends the test as failed.
            ASSERT_THROW(ConvertToHtml(text, o), ConversionError) << i;
            continue;
        }
        ASSERT_EQ(ConvertToHtml(text, o), expected) << i;
        // One byte more than the text, so it arrives in a single piece, and the piece size stays
        // above zero for an empty text.
        ChunkedText whole(text, text.size() + 1);
        expectSizedExactly(whole, o, expected);
        // Random chunks: the sizes still hold for the whole.
        const std::size_t most = i % 10 == 0 ? 300 : 5;
        ChunkedText source(text, [&] { return 1 + rng() % most; });
        ASSERT_EQ(streamed(source, o).text, expected) << i;
        expectSizedExactly(source, o, expected);
        if (::testing::Test::HasFailure())
            FAIL() << i;
    }
}

// Long runs with no state-changing byte cross the writer's blocks.
TEST(ConvertToHtml, LongRunsOfEscapesMatchTheModel)
{
    for (const std::size_t n : { 63u, 64u, 65u, 66u, 100u, 130u, 200u, 300u }) {
        // The runs grow by different factors: a quote and a space become six bytes each, an
        // ampersand five, and x stays one byte. At equal input lengths the output therefore meets
        // the block ends at different places.
        for (const std::string& run : { std::string(n, '"'), std::string(n, ' '),
                 std::string(n / 2, '&') + std::string(n - n / 2, 'x') }) {
            // The longer text puts the run before a line break, before an apostrophe and inside
            // the comment, then ends with an empty line, so the runs also meet opening and closing
            // tags.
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
    ChunkedText source("\t", 1);
    const std::string text = streamed(source, options(true, false, false, "5000")).text.value();
    // A single input byte becomes 5000 * 6 = 30000 bytes, so the blocks have to be cut inside the
    // expansion of one tab and not between input bytes.
    EXPECT_EQ(text.size(), 5000u * 6);
    EXPECT_EQ(text.substr(0, 12), "&nbsp;&nbsp;");
}

} // namespace
} // namespace codavel
