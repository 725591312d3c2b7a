// codavel-convert as a user runs it: options, input and output paths, exit codes, messages,
// line-break normalisation across read chunks, and random texts against a per-byte model.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Converter.h"
#include "IntegerText.h"
#include "Pasteable.h"
#include "ReferenceHtml.h"
#include "Rtf.h"
#include "RunTool.h"

namespace codavel::test
{
namespace
{

// The chunk-boundary tests build their texts from this number. If the tool read in pieces of
// another size they would still pass, but their line breaks and words would no longer straddle a
// boundary.
constexpr std::size_t kToolChunk = 64 * 1024; // the tool's read size

// One choice of options seen from both sides: argsFor() turns it into a command line and model()
// into ConversionOptions, so a test that feeds both from one value cannot compare different
// settings. The defaults here are the values for which argsFor() adds no argument.
struct ModelOptions {
    bool font = true;
    // Reaches the command line only when `font` is false, as the value of --span; model() passes
    // it on either way, so it must make no difference while `font` is true.
    std::string cls;
    bool bold = false;
    bool blue = false;
    // Kept as text, not a number, so that forms such as "$A" and unparsable ones such as "abc"
    // reach the tool and the model unchanged.
    std::string tab = "2";
    bool raw = false;
    bool vba = false;
};

// Turns each CR LF, lone CR and lone LF into one CR LF. For "a\r\r\nb" the first CR has no LF
// behind it and gives a break of its own, the second takes the LF with it: two breaks, not three.
std::string normaliseModel(const std::string& in)
{
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r') {
            out += "\r\n";
            // Skips the LF of a pair, which the next round would otherwise count as a second
            // break.
            if (i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
        } else if (in[i] == '\n') {
            out += "\r\n";
        } else {
            out += in[i];
        }
    }
    return out;
}

// What the tool must print; nullopt for an unparsable tab width met by a tab.
std::optional<std::string> model(const std::string& raw, const ModelOptions& o)
{
    ConversionOptions options;
    options.CommentColor = o.font;
    options.CommentClass = o.cls;
    options.ColBold = o.bold;
    options.ColColor = o.blue;
    options.TabSpace = o.tab;
    options.VbaSyntax = o.vba;
    try {
        // With raw the breaks go in as they are; otherwise the text is normalised first, so
        // referenceHtml sees only CR LF breaks.
        return referenceHtml(o.raw ? raw : normaliseModel(raw), options);
    } catch (const ConversionError&) {
        // Only a ConversionError becomes nullopt; another exception escapes and fails the test.
        // Callers that dereference the result unchecked must therefore use a tab width that
        // parses, or a text without a tab.
        return std::nullopt;
    }
}

std::vector<std::string> argsFor(const ModelOptions& o)
{
    std::vector<std::string> args;
    // The class is an argument of its own, so an empty one, or one holding quotes or line breaks,
    // arrives as it is.
    if (!o.font)
        args.insert(args.end(), { "--span", o.cls });
    if (o.bold)
        args.push_back("--bold");
    if (o.blue)
        args.push_back("--blue");
    // Attached with = so that a width such as "-2" does not stand as an argument that begins with
    // a dash itself.
    if (o.tab != "2")
        args.push_back("--tab-space=" + o.tab);
    if (o.raw)
        args.push_back("--raw");
    if (o.vba)
        args.push_back("--vba-syntax");
    return args;
}

// Packs several cases into four lines: code in the first column, a tab indent, characters to
// escape inside a string, a comment with a second apostrophe in it, a comment that fills its line,
// and a last line without a break.
const std::string kExample = "Sub Test()\r\n\tMsgBox \"a<b\" ' it's\r\n' note\r\nEnd Sub";

// The expected fragments are literals and do not come from model(), so a mistake shared by the
// engine and the reference would still show here.
TEST(Cli, OptionsSelectTheMarkup)
{
    struct Row {
        const char* rule;
        std::vector<std::string> args;
        std::string input;
        std::string expected;
    };
    // The NUL row states its length, 4, because a plain literal would end at the first NUL. The
    // raw row pins that a lone LF vanishes and a second <b> opens after it, while the lone CR
    // still ends the line with <br>.
    const std::vector<Row> rows = {
        { "defaults: font comments, two spaces per tab", {}, "\tx 'c",
            "&nbsp;&nbsp;x&nbsp;<font color=\"#006600\">'c</font>" },
        { "worked example, font and both first-column options", { "--bold", "--blue" }, kExample,
            "<b><font color=\"#000099\">Sub&nbsp;Test()</b></font><br>\r\n"
            "&nbsp;&nbsp;MsgBox&nbsp;&quot;a&lt;b&quot;&nbsp;<font "
            "color=\"#006600\">'&nbsp;it's</font><br>\r\n"
            "<b><font color=\"#000099\"><font "
            "color=\"#006600\">'&nbsp;note</b></font></font><br>\r\n"
            "<b><font color=\"#000099\">End&nbsp;Sub</b></font>" },
        { "worked example, span and four spaces per tab", { "--span", "cmt", "--tab-space", "4" },
            kExample,
            "Sub&nbsp;Test()<br>\r\n"
            "&nbsp;&nbsp;&nbsp;&nbsp;MsgBox&nbsp;&quot;a&lt;b&quot;&nbsp;<span "
            "class=\"cmt\">'&nbsp;it's</span><br>\r\n"
            "<span class=\"cmt\">'&nbsp;note</span><br>\r\n"
            "End&nbsp;Sub" },
        { "empty span class", { "--span", "" }, "'x", "<span class=\"\">'x</span>" },
        { "span class attached with =", { "--span=a\"b" }, "'x", "<span class=\"a\"b\">'x</span>" },
        { "bold alone", { "--bold" }, "A\r\n B", "<b>A</b><br>\r\n&nbsp;B" },
        { "blue alone", { "--blue" }, "A", "<font color=\"#000099\">A</font>" },
        { "hexadecimal tab width", { "--tab-space", "$3" }, "\t", "&nbsp;&nbsp;&nbsp;" },
        { "negative tab width removes tabs", { "--tab-space=-1" }, "a\tb", "ab" },
        { "lone LF and lone CR become CR LF", {}, "a\nb\rc", "a<br>\r\nb<br>\r\nc" },
        { "CR CR LF is two breaks", { "--bold" }, "a\r\r\nb", "<b>a</b><br>\r\n<br>\r\n<b>b</b>" },
        { "raw keeps LF-only text on one line", { "--raw", "--bold" }, "a\nb\rc",
            "<b>a<b>b</b><br>\r\nc" },
        { "NUL bytes pass", {}, std::string("a\0b\0", 4), std::string("a\0b\0", 4) },
        { "-- ends the options", { "--", "-" }, "x", "x" },
        { "VBA reading", { "--vba-syntax" }, "If s = \"'\" Then: Rem c",
            "<font color=\"#000080\">If</font>&nbsp;s&nbsp;=&nbsp;&quot;'&quot;&nbsp;<font "
            "color=\"#000080\">Then</font>:&nbsp;<font color=\"#008000\">Rem&nbsp;c</font>" },
        { "VBA reading with the span markup", { "--span", "k", "--vba-syntax" }, "Dim x 'c",
            "<span class=\"k-keyword\">Dim</span>&nbsp;x&nbsp;<span class=\"k\">'c</span>" },
    };
    for (const Row& row : rows) {
        const ToolResult r = runTool(row.args, row.input);
        EXPECT_EQ(r.exitCode, 0) << row.rule << "\n" << r.err;
        EXPECT_EQ(r.out, row.expected) << row.rule;
        // A successful run must also be silent on standard error.
        EXPECT_EQ(r.err, "") << row.rule;
    }
}

// The document --page writes around the self-contained fragment, whose bytes the engine's tests
// check.
std::string page(const std::string& charset, const std::string& fragment, const ModelOptions& o)
{
    // Only the comment markup is set; the other options have already shaped the fragment that is
    // passed in.
    ConversionOptions options;
    options.CommentColor = o.font;
    options.CommentClass = o.cls;
    return "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"" + charset
        + "\">\r\n</head>\r\n<body>\r\n" + pasteableHtml(fragment, options)
        + "\r\n</body>\r\n</html>\r\n";
}

TEST(Cli, PageIsADocumentInTheInputsCharset)
{
    ModelOptions span;
    span.font = false;
    span.cls = "cmt";
    // Past the tool's 128 KiB output buffer, so tags are cut between its writes.
    std::string longText;
    while (longText.size() < 300 * 1024)
        longText += "x = 1 ' \xE6\x97\xA5\xE6\x9C\xAC\r\n";
    // The rows fix an order of preference. ASCII fits each of the three charsets and is called
    // utf-8; bytes that are not valid UTF-8 but are valid Shift-JIS are called Shift_JIS; what is
    // neither falls back to windows-1252. A cut UTF-8 sequence is thus not repaired but judged as
    // Shift-JIS.
    const struct {
        const char* rule;
        ModelOptions options;
        std::string input;
        const char* charset;
    } rows[] = {
        { "ASCII is UTF-8", {}, "Sub A() ' x\r\n", "utf-8" },
        { "UTF-8 Japanese, span markup", span, "' \xE6\x97\xA5\xE6\x9C\xAC\r\nx", "utf-8" },
        { "a long UTF-8 text, span markup", span, longText, "utf-8" },
        { "Shift-JIS Japanese", {}, "' \x93\xFA\x96\x7B\r\n", "Shift_JIS" },
        { "a UTF-8 sequence cut at the end", {}, "a \xE6\x97", "Shift_JIS" },
        { "neither: a lone lead byte at the end", {}, "caf\xE9", "windows-1252" },
        { "neither: a byte no code page 932 text has", {}, "\xFF", "windows-1252" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        std::vector<std::string> args = argsFor(row.options);
        args.push_back("--page");
        const ToolResult r = runTool(args, row.input);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The dereference holds because no row sets a tab width, so the default "2" applies and
        // model() has a value.
        EXPECT_EQ(r.out, page(row.charset, *model(row.input, row.options), row.options));
    }
}

// The yardstick is the engine called in this process, not a literal, so what is tested is the tool
// around it: reading, buffering, writing and the mapping of its options.
TEST(Cli, RtfAndLineNumbersAreTheEnginesFormsFromAPipeAFileAndIntoAFile)
{
    // Past the tool's 128 KiB output buffer, so escapes are cut between its writes.
    std::string longText;
    // Braces and the Japanese characters both need escapes in RTF, so each line offers several
    // places where a write could cut one in two.
    while (longText.size() < 300 * 1024)
        longText += "\tIf x Then ' \xE6\x97\xA5\xE6\x9C\xAC {}\r\n";
    const std::string dir = makeTempDir();
    // Each row states the same choice twice, as arguments and as engine options. The two must be
    // changed together, or the comparison is between different conversions.
    const struct {
        std::vector<std::string> args;
        ConversionOptions options;
    } sets[] = {
        { {}, {} },
        { { "--bold", "--blue", "--tab-space", "4" },
            [] {
                ConversionOptions o;
                o.ColBold = o.ColColor = true;
                o.TabSpace = "4";
                return o;
            }() },
        { { "--vba-syntax", "--span", "c" },
            [] {
                ConversionOptions o;
                o.VbaSyntax = true;
                o.CommentColor = false;
                o.CommentClass = "c";
                return o;
            }() },
        { { "--line-numbers", "--vba-syntax", "--bold" },
            [] {
                ConversionOptions o;
                o.LineNumbers = o.VbaSyntax = o.ColBold = true;
                return o;
            }() },
    };
    for (const auto& set : sets)
        for (const std::string& text : { kExample + "\r\n' \xE3\x81\x82\r\n", longText }) {
            SCOPED_TRACE(set.args.size());
            const std::string expected = convertToRtf(text, set.options);
            std::vector<std::string> args = set.args;
            args.push_back("--rtf");
            ToolResult r = runTool(args, text);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, expected) << "from a pipe";
            // Each round reuses in.bas and out.rtf, so from the second round on the tool replaces
            // an existing output file.
            writeFile(dir + "/in.bas", text);
            args.insert(args.end(), { "-o", dir + "/out.rtf", dir + "/in.bas" });
            r = runTool(args);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(readFile(dir + "/out.rtf"), expected) << "from a file into a file";
            if (!set.options.LineNumbers)
                continue;
            // Starts again from the row's own arguments, since `args` by now holds --rtf and the
            // file names.
            args = set.args;
            r = runTool(args, text);
            EXPECT_EQ(r.out, ConvertToHtml(text, set.options)) << "the fragment numbered too";
            args.push_back("--page");
            // convertToPasteable's result starts with pasteableOpen(); that part is cut off and
            // replaced by the page's own opening, which names the charset. Both texts are UTF-8,
            // so the charset can be fixed.
            EXPECT_EQ(runTool(args, text).out,
                pageOpen("utf-8")
                    + convertToPasteable(text, set.options).substr(pasteableOpen().size())
                    + "\r\n</body>\r\n</html>\r\n");
        }
}

TEST(Cli, RtfRefusesTextThatIsNotUtf8BeforeWritingAnything)
{
    const std::string dir = makeTempDir();
    // The same bytes that the --page test expects to be recognised as Shift_JIS.
    const ToolResult r = runTool({ "--rtf", "-o", dir + "/out.rtf" }, "' \x93\xFA\x96\x7B\r\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        r.err, "codavel-convert: --rtf は UTF-8 のテキストだけを変換します (入力は Shift_JIS)\n");
    // Neither out.rtf nor a temporary file may exist, so the charset has to be settled before an
    // output file is left behind.
    EXPECT_TRUE(listDir(dir).empty());
    // Asking for both forms is a usage error and gives 2, unlike a text that cannot be converted,
    // which gives 1.
    EXPECT_EQ(runTool({ "--rtf", "--page" }, "x").exitCode, 2);
}

TEST(Cli, StandardInputDashAndFileGiveTheSameBytes)
{
    const std::string dir = makeTempDir();
    const std::string path = dir + "/in.bas";
    // The added LF CR is two breaks, not a pair. The CR is also the last byte of the input, so the
    // tool learns only at the end that no LF follows it.
    const std::string text = kExample + "\n\r";
    writeFile(path, text);
    const std::string expected = *model(text, {});
    EXPECT_EQ(runTool({}, text).out, expected);
    EXPECT_EQ(runTool({ "-" }, text).out, expected);
    EXPECT_EQ(runTool({ path }).out, expected);
    EXPECT_EQ(runTool({}, {}, path).out, expected) << "stdin redirected from a regular file";
    EXPECT_EQ(runTool({}, "").out, "") << "empty input";
}

TEST(Cli, UsageErrorsExitWithTwoAndAHint)
{
    // The rows cover unknown options, options without their value, two input files, and a value
    // given to a plain flag.
    const std::vector<std::vector<std::string>> rows
        = { { "--frobnicate" }, { "-x" }, { "--tab-space" }, { "--span" }, { "-o" }, { "a", "b" },
              { "--bold=1" }, { "--vba-syntax=1" } };
    for (const auto& args : rows) {
        // A text is supplied each time, so a tool that reported the error but converted anyway
        // would be caught by the check for empty output.
        const ToolResult r = runTool(args, "x");
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_TRUE(r.err.starts_with("codavel-convert: ")) << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    }
}

TEST(Cli, ConversionAndInputErrorsExitWithOneAndWriteNothing)
{
    // The width is parsed only when a tab turns up, so the text needs one for the error to appear.
    ToolResult r = runTool({ "--tab-space", "3 " }, "a\tb");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "codavel-convert: '3 ' は整数ではありません\n");

    // A tab far into the text still fails before the first byte is written.
    r = runTool({ "--tab-space", "abc" }, std::string(300000, 'x') + "\t");
    // The tab stands behind 300000 other bytes. A tool that wrote while it read would have printed
    // some of them by then, so empty output shows that the whole text is examined first.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "codavel-convert: 'abc' は整数ではありません\n");

    // Without a tab the bad width goes unnoticed.
    r = runTool({ "--tab-space", "abc" }, "a b");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "a&nbsp;b");

    r = runTool({ "/nonexistent/in.bas" });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // Only the prefix with the path is compared; the reason after it is left open.
    EXPECT_TRUE(r.err.starts_with("codavel-convert: /nonexistent/in.bas: ")) << r.err;

    const std::string dir = makeTempDir();
    r = runTool({ dir });
    EXPECT_EQ(r.exitCode, 1) << "a directory is not an input";
    EXPECT_EQ(r.out, "");
}

TEST(Cli, HelpAndVersion)
{
    for (const char* flag : { "-h", "--help" }) {
        // The help flag stands between a valid option and an unknown one. It has to take effect
        // before --unknown is reached, which would end in exit code 2.
        const ToolResult r = runTool({ "--bold", flag, "--unknown" });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out.starts_with("codavel-convert - ")) << r.out;
        EXPECT_NE(r.out.find("\nUsage: codavel-convert [OPTION]... [FILE]\n"), std::string::npos);
        for (const char* option :
            { "--span", "--bold", "--blue", "--tab-space", "--vba-syntax", "--raw", "--page",
                "--rtf", "--line-numbers", "-o, --output", "--version", "Examples:" })
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        // The number is taken from the constant, so the help text has to follow when the limit
        // changes.
        EXPECT_NE(
            r.out.find("at most " + std::to_string(kOutputBudget) + " bytes"), std::string::npos)
            << "the limits are stated";
        EXPECT_NE(r.out.find("standard\noutput then holds the part written before the error"),
            std::string::npos)
            << "a late error is said to leave partial output";
    }
    const ToolResult r = runTool({ "--version" });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string("codavel-convert ") + CODAVEL_VERSION + "\n");
}

// Gives each test a directory of its own. Its whole content can then be compared with an exact
// list, where a temporary file left behind would show up as an extra name.
class OutputFile : public ::testing::Test
{
protected:
    void SetUp() override { dir = makeTempDir(); }
    std::string dir;
};

TEST_F(OutputFile, NewFileGetsUmaskModeAndNoTemporaryStays)
{
    // The tool inherits the umask of this process, so it is set here and put back straight after
    // the run, before the checks can end the test early.
    const mode_t old = umask(027);
    const std::string path = dir + "/out.html";
    const ToolResult r = runTool({ "-o", path, "--bold" }, "A b");
    umask(old);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(path), "<b>A&nbsp;b</b>");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A new file starts from 0666, and the umask 027 takes away group write and all rights of
    // others, leaving 0640. A temporary file created as 0600 and merely renamed would fail here.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(listDir(dir), std::vector<std::string> { "out.html" });
}

TEST_F(OutputFile, ExistingFileIsReplacedAndKeepsItsMode)
{
    const std::string path = dir + "/out.html";
    writeFile(path, "old");
    // 0604 is a mode a fresh file would hardly get: the usual umask 022 gives 0644. Finding it
    // afterwards shows that it was carried over from the old file.
    chmod(path.c_str(), 0604);
    const ToolResult r = runTool({ "--output=" + path }, "x");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(path), "x");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(listDir(dir), std::vector<std::string> { "out.html" });
}

TEST_F(OutputFile, FailuresKeepTheOldFileWholeAndLeaveNoTemporary)
{
    const std::string path = dir + "/out.html";
    // The length 33 takes in the NUL and the "!" after it; without it the string would end after
    // 31 bytes and the NUL would not be tested.
    const std::string old("old content\r\nkept byte for byte\0!", 33);
    writeFile(path, old);

    ToolResult r = runTool({ "-o", path, "--tab-space", "x" }, "a\tb");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "codavel-convert: 'x' は整数ではありません\n");
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(listDir(dir), std::vector<std::string> { "out.html" });

    // The temporary file is written in full, then the rename onto a directory fails.
    const std::string sub = dir + "/taken";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    // 200000 bytes are more than the tool's 128 KiB output buffer, so data has reached the
    // temporary file well before the rename is tried.
    r = runTool({ "-o", sub }, std::string(200000, 'y'));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("codavel-convert: " + sub + ": ")) << r.err;
    EXPECT_EQ(listDir(dir).size(), 2u) << "no temporary file next to out.html and taken";
    EXPECT_TRUE(listDir(sub).empty());

    // Here the failure comes earlier than the rename: the directory that should hold the file does
    // not exist.
    r = runTool({ "-o", dir + "/missing/out.html" }, "x");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("codavel-convert: " + dir + "/missing/out.html: ")) << r.err;
    EXPECT_EQ(readFile(path), old);
}

// A source big enough that the tool is still in its second pass when a test stops it.
std::string writeLargeInput(const std::string& dir)
{
    const std::string line = "\tIf a < b Then s = \"x & y\" ' compare\r\n";
    std::string text;
    // 64 << 20 is 64 MiB, overshot by less than one line because whole lines are added.
    while (text.size() < (std::size_t { 64 } << 20))
        text += line;
    const std::string path = dir + "/in.bas";
    writeFile(path, text);
    return path;
}

// Starts the tool and stops it (SIGSTOP) as soon as `ready` holds for it; -1 when it ended
// before it could be stopped.
pid_t startAndStopWhen(const std::vector<std::string>& args, const std::string& outFile,
    const std::string& errFile, const std::function<bool(pid_t)>& ready)
{
    // Standard input is /dev/null, so the arguments must name the input file.
    const pid_t pid = startTool(args, "/dev/null", outFile, errFile);
    // Polls without a pause, so that the tool is caught soon after `ready` first holds rather than
    // after it has finished.
    for (;;) {
        siginfo_t info {};
        // WNOHANG keeps the poll from blocking, and WNOWAIT leaves an ended child uncollected so
        // that waitTool() can still collect it. While the child runs, waitid also returns 0, and
        // only si_pid, zeroed beforehand, tells the two cases apart.
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            waitTool(pid);
            return -1;
        }
        if (ready(pid))
            break;
    }
    kill(pid, SIGSTOP);
    int status = 0;
    // kill() only sends the signal; waiting with WUNTRACED returns once the tool has really
    // stopped, so the caller works on a process that no longer moves.
    waitpid(pid, &status, WUNTRACED);
    // If the tool ended between the last poll and the signal, this wait has already collected it
    // and the caller gets -1, not a dead process id.
    return WIFSTOPPED(status) ? pid : -1;
}

TEST_F(OutputFile, SignalsWhileWritingLeaveTheOldFileAndNoTemporary)
{
    // The input lies in another directory than the output. In `dir` it would satisfy
    // hasOpenUnder() before any output was opened, and it would also appear in the listing.
    const std::string in = writeLargeInput(makeTempDir());
    const std::string path = dir + "/out.html";
    writeFile(path, "old");
    for (const int sig : { SIGINT, SIGTERM, SIGHUP }) {
        const pid_t pid = startAndStopWhen({ "-o", path, in }, "/dev/null", "/dev/null",
            [&](pid_t p) { return hasOpenUnder(p, dir); });
        ASSERT_GT(pid, 0) << "ended before it was caught writing";
        // A signal sent to a stopped process stays pending, so it is queued first and takes effect
        // when SIGCONT lets the tool run again, before it can finish the conversion.
        kill(pid, sig);
        kill(pid, SIGCONT);
        // An exit code is not negative, so -sig means death by that very signal: the tool may
        // clean up but must not turn the signal into an ordinary exit.
        EXPECT_EQ(waitTool(pid), -sig) << strsignal(sig);
        EXPECT_EQ(listDir(dir), std::vector<std::string> { "out.html" }) << strsignal(sig);
        EXPECT_EQ(readFile(path), "old") << strsignal(sig);
    }
    unlink(in.c_str());
}

TEST_F(OutputFile, InputThatShrinksWhileConvertedIsAnError)
{
    const std::string inDir = makeTempDir();
    const std::string shrunk
        = "codavel-convert: " + inDir + "/in.bas: 変換中に入力が短くなりました\n";
    const std::string err = dir + "/err";

    // On standard output the part already written stays, as --help says.
    std::string in = writeLargeInput(inDir);
    const std::string out = dir + "/out";
    // Bytes in the output file mean that writing has begun, so the tool is past the checks that
    // come before its first output.
    pid_t pid = startAndStopWhen({ in }, out, err, [&](pid_t) {
        struct stat st;
        return stat(out.c_str(), &st) == 0 && st.st_size > 0;
    });
    ASSERT_GT(pid, 0) << "ended before it was caught writing";
    // The tool is stopped while the file is cut, so the rest of the input is gone for certain when
    // it reads on.
    ASSERT_EQ(truncate(in.c_str(), 0), 0);
    kill(pid, SIGCONT);
    EXPECT_EQ(waitTool(pid), 1);
    EXPECT_EQ(readFile(err), shrunk);
    EXPECT_FALSE(readFile(out).empty());
    unlink(out.c_str());

    // With -o nothing of it is left.
    in = writeLargeInput(inDir);
    // The output gets a directory of its own because the tool's standard error is a file in `dir`;
    // hasOpenUnder() on `dir` would hold from the start, before the output was opened.
    const std::string outDir = dir + "/o";
    ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
    const std::string path = outDir + "/out.html";
    writeFile(path, "old");
    pid = startAndStopWhen(
        { "-o", path, in }, "/dev/null", err, [&](pid_t p) { return hasOpenUnder(p, outDir); });
    ASSERT_GT(pid, 0) << "ended before it was caught writing";
    ASSERT_EQ(truncate(in.c_str(), 0), 0);
    kill(pid, SIGCONT);
    EXPECT_EQ(waitTool(pid), 1);
    EXPECT_EQ(readFile(err), shrunk);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(listDir(outDir), std::vector<std::string> { "out.html" });
}

TEST_F(OutputFile, SymbolicLinksStayLinksAndWhatTheyPointToIsReplaced)
{
    struct Row {
        const char* rule;
        std::vector<std::pair<std::string, std::string>> links; // name, what it points to
        std::string real; // the file that gets the fragment, relative to dir
        bool realExists;
    };
    // An empty target stands for the absolute path of the real file, which is known only once
    // `root` exists. In the chain, "../b/real.html" counts from a/, where the link hop lies, and
    // so means b/real.html; resolved from the root it would lead outside.
    const std::vector<Row> rows = {
        { "link to a file beside it", { { "link", "real.html" } }, "real.html", true },
        { "chain of relative links across directories",
            { { "link", "a/hop" }, { "a/hop", "../b/real.html" } }, "b/real.html", true },
        { "absolute link", { { "link", "" } }, "b/real.html", true },
        { "dangling link: its target is created", { { "link", "real.html" } }, "real.html", false },
    };
    for (const Row& row : rows) {
        const std::string root = makeTempDir();
        mkdir((root + "/a").c_str(), 0755);
        mkdir((root + "/b").c_str(), 0755);
        const std::string real = root + "/" + row.real;
        if (row.realExists) {
            writeFile(real, "old");
            chmod(real.c_str(), 0604);
        }
        for (const auto& [name, to] : row.links)
            ASSERT_EQ(symlink((to.empty() ? real : to).c_str(), (root + "/" + name).c_str()), 0);
        const ToolResult r = runTool({ "-o", root + "/link" }, "x");
        EXPECT_EQ(r.exitCode, 0) << row.rule << "\n" << r.err;
        EXPECT_EQ(readFile(real), "x") << row.rule;
        for (const auto& [name, to] : row.links) {
            struct stat st;
            // lstat looks at the link itself; stat would follow it and report the regular file
            // behind it.
            ASSERT_EQ(lstat((root + "/" + name).c_str(), &st), 0) << row.rule;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << row.rule << ": " << name << " is still a link";
        }
        struct stat st;
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        // A target that did not exist before takes its mode from the umask, so only a replaced
        // file is checked.
        if (row.realExists) {
            EXPECT_EQ(st.st_mode & 07777, 0604u) << row.rule;
        }
        // All three directories are searched, since a temporary file could be left beside the
        // link, beside a hop or beside the real file.
        for (const std::string& sub : { root, root + "/a", root + "/b" })
            for (const std::string& name : listDir(sub))
                EXPECT_FALSE(name.starts_with(".")) << row.rule << ": temporary file " << name;
    }
}

TEST_F(OutputFile, FifoIsWrittenThroughAndStaysAFifo)
{
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Open for reading first, so the tool's open does not wait; the fragment fits in the pipe.
    const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(in, 0);
    const ToolResult r = runTool({ "-o", fifo, "--bold" }, "A b");
    std::string received(100, '\0');
    // The tool has ended by now, so one read gets the whole fragment from the pipe. If nothing
    // arrived, the string is cut to empty below instead of being compared as 100 NULs.
    const ssize_t n = read(in, received.data(), received.size());
    close(in);
    received.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(received, "<b>A&nbsp;b</b>");
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(listDir(dir), std::vector<std::string> { "fifo" });
}

TEST_F(OutputFile, SocketIsRefusedAsAShellWouldAndStaysASocket)
{
    const std::string path = dir + "/sock";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array, so a long temporary path has to stop the test here before
    // the copy runs past its end.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // bind creates the socket's name in the directory. It stays after close(), which is why lstat
    // still finds it below.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const ToolResult r = runTool({ "-o", path }, "x");
    close(fd);
    EXPECT_EQ(r.exitCode, 1);
    // Opening a socket's path fails with ENXIO, the same error a shell redirection meets.
    EXPECT_EQ(r.err, "codavel-convert: " + path + ": " + std::strerror(ENXIO) + "\n");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(listDir(dir), std::vector<std::string> { "sock" });
}

// Copies of /dev/null and /dev/full made here, so a fault replaces nothing of the system's.
TEST_F(OutputFile, DevicesAreWrittenThroughAndStayDevices)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    struct Row {
        const char* rule;
        unsigned minor; // of the memory devices, major 1
        int exitCode;
        int error; // in the message, 0 for none
    };
    const std::vector<Row> rows
        = { { "null takes everything", 3, 0, 0 }, { "full refuses the write", 7, 1, ENOSPC } };
    for (const Row& row : rows) {
        const std::string path = dir + "/dev" + std::to_string(row.minor);
        // Being root may not be enough, for instance in a container, so a refusal skips the test
        // and does not fail it.
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, row.minor)) != 0)
            GTEST_SKIP() << "no device nodes here: " << std::strerror(errno);
        if (access(path.c_str(), W_OK) != 0)
            GTEST_SKIP() << "device nodes do not open here (nodev)";
        const ToolResult r = runTool({ "-o", path }, "x");
        EXPECT_EQ(r.exitCode, row.exitCode) << row.rule << "\n" << r.err;
        EXPECT_EQ(r.err,
            row.error ? "codavel-convert: " + path + ": " + std::strerror(row.error) + "\n" : "")
            << row.rule;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << row.rule;
        // Comparing the device number as well rules out that the node was replaced by another
        // character device.
        EXPECT_EQ(st.st_rdev, makedev(1, row.minor)) << row.rule;
    }
    EXPECT_EQ(listDir(dir).size(), rows.size()) << "no temporary file";
}

TEST(Cli, LineBreaksSplitAcrossReadChunksAreNormalisedOnce)
{
    const std::string dir = makeTempDir();
    struct Row {
        const char* rule;
        std::string atBoundary; // the bytes that straddle the first chunk boundary
    };
    // The text starts with 65535 times 'a' at offsets 0 to 65534, so the first byte of each row
    // lands at 65535, the end of the first chunk, and the rest at 65536, in the second. For CR CR
    // LF the first CR is cut off from the pair behind it.
    const std::vector<Row> rows
        = { { "CR LF split", "\r\n" }, { "lone CR at the end of a chunk", "\rx" },
              { "LF at the start of a chunk", "x\n" }, { "CR CR LF", "\r\r\n" } };
    for (const Row& row : rows) {
        // The first byte of `atBoundary` is the last byte of the first chunk.
        const std::string text = std::string(kToolChunk - 1, 'a') + row.atBoundary + "'b\r"
            + std::string(kToolChunk, 'c');
        const std::string path = dir + "/in";
        writeFile(path, text);
        // The raw run shows that the split itself loses no byte when no breaks are normalised.
        for (bool raw : { false, true }) {
            ModelOptions o;
            o.raw = raw;
            o.bold = true;
            const ToolResult r = runTool(argsFor(o), {}, path);
            EXPECT_EQ(r.exitCode, 0) << row.rule;
            // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts, each
            // over 128 KiB, on a failure.
            EXPECT_TRUE(r.out == *model(text, o)) << row.rule << (raw ? " raw" : "");
            // Through a pipe the reads fall wherever the pipe splits them.
            EXPECT_TRUE(runTool(argsFor(o), text).out == *model(text, o)) << row.rule;
        }
    }
}

// The tool converts in read-sized pieces: a keyword, Rem and a continued comment across them.
TEST(Cli, VbaWordsSplitAcrossReadChunksAreReadWhole)
{
    const std::string dir = makeTempDir();
    // Each first character ends a chunk, so "I" and "f" of If arrive in separate reads.
    // ParamArrays must be seen to its last letter before it is judged, since it begins with a
    // keyword. In the third, the underscore carries the comment on to the next line, so its If is
    // comment text.
    for (const std::string atBoundary : { "If x", "Rem x", "' _\r\nIf", "ParamArrays" }) {
        const std::string text = std::string(kToolChunk - 1, ' ') + atBoundary + "\r\nEnd";
        const std::string path = dir + "/in";
        writeFile(path, text);
        ModelOptions o;
        o.vba = true;
        const ToolResult r = runTool(argsFor(o), {}, path);
        EXPECT_EQ(r.exitCode, 0) << atBoundary;
        EXPECT_TRUE(r.out == *model(text, o)) << atBoundary;
        EXPECT_TRUE(runTool(argsFor(o), text).out == *model(text, o)) << atBoundary;
    }
}

TEST(Cli, PipeLargerThanTheMemorySpoolIsConvertedWhole)
{
    std::string text;
    // The fixed seed makes the text the same in each run. The numbers vary the line lengths and
    // contents, so a lost, repeated or swapped block would change the output.
    std::mt19937 rng(7);
    // 5 << 20 is 5 MiB. CR LF and lone LF alternate, so normalising also makes the text longer
    // than what came through the pipe.
    while (text.size() < (std::size_t { 5 } << 20))
        text += "\tx = \"a<b\" ' c\r\n" + std::to_string(rng()) + "\n";
    const ToolResult r = runTool({ "--span", "k" }, text);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ModelOptions o;
    o.font = false;
    o.cls = "k";
    EXPECT_TRUE(r.out == *model(text, o));
}

TEST(Cli, RandomTextsMatchThePerByteModel)
{
    // A fixed seed, so the case number in a failure message leads back to the same text and
    // options.
    std::mt19937 rng(20240601);
    // Few characters, chosen among those that matter to the conversion, so that breaks, quotes and
    // markup often meet within 119 bytes. The NUL is added separately because it would end the
    // literal.
    const std::string alphabet = std::string("\r\n\t '\"<>&aZ(\x82\xa0\xff") + std::string(1, '\0');
    // Mixes widths that parse with ones that do not; the model, not this list, decides which is
    // which.
    const std::vector<std::string> tabs = { "2", "0", " 3", "$A", "x1", "-2", "abc", "3 ", "" };
    for (int i = 0; i < 300; ++i) {
        ModelOptions o;
        o.font = rng() % 2;
        o.cls = rng() % 3 ? "c" : "a\"\r\n<b";
        o.bold = rng() % 2;
        o.blue = rng() % 2;
        o.tab = tabs[rng() % tabs.size()];
        // Together with the next line this steps through the four combinations of raw and vba, 75
        // cases each: i = 0 neither, 1 raw, 2 vba, 3 both.
        o.raw = i % 2;
        o.vba = i % 4 >= 2;
        // The length runs from 0 to 119, so the empty text occurs too.
        std::string text(rng() % 120, '\0');
        for (char& c : text)
            c = alphabet[rng() % alphabet.size()];
        std::vector<std::string> args = argsFor(o);
        // argsFor() has already added "--tab-space=" for the empty width; this repeats it as a
        // separate, empty argument, so that form is parsed as well.
        if (o.tab == "")
            args.insert(args.end(), { "--tab-space", "" });
        const ToolResult r = runTool(args, text);
        // A bad width alone does not mean failure: with "abc" and a text without a tab the model
        // has a value, and the tool must then exit with 0.
        const auto expected = model(text, o);
        if (expected) {
            ASSERT_EQ(r.exitCode, 0) << i << r.err;
            ASSERT_TRUE(r.out == *expected) << "case " << i;
        } else {
            ASSERT_EQ(r.exitCode, 1) << i;
            ASSERT_EQ(r.out, "") << i;
            // The wording comes from the shared function, so this checks which width is named; the
            // literal text is pinned by the tests on conversion errors.
            ASSERT_EQ(r.err, "codavel-convert: " + notAnIntegerMessage(o.tab) + "\n") << i;
        }
    }
}

} // namespace
} // namespace codavel::test
