// codavel-convert on Office files: --list, --module, --all and --keep-attributes against the
// real workbook and its authors' exports, and the errors of files that are not Office files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "RunTool.h"
#include "VbaBuilder.h"
#include "VbaProject.h"

namespace codavel::test
{
namespace
{

namespace fs = std::filesystem;

// Runs codavel-convert through runTool and checks its exit code, standard output and error text.
// The input is either the real workbook under kOffice, whose tests skip when it is absent, or a
// small one made by build::vbaProjectBin and build::workbook and written to a temporary directory.
// For --all and for the real modules, the expected HTML comes from a second run of the tool on
// plain source text, so those tests check which text is taken from the workbook, not how it is
// converted. The name tests share the table in nameRows(), where a row's index is also its
// module's source, so the HTML tells which module was found.
const fs::path kOffice = CODAVEL_OFFICE_DATA;
// Must stay below kOffice: objects at namespace scope in one file are initialised in the order
// they are defined.
const std::string kWorkbook = (kOffice / "vba-web" / "VBA-Web - Blank.xlsm").string();

// Has to be a macro used in the test body itself: GTEST_SKIP returns from the function it stands
// in, so from a helper the test would run on.
#define REQUIRE_OFFICE_DATA()                                                                      \
    if (!fs::exists(kWorkbook))                                                                    \
    GTEST_SKIP() << "no real Office files at " << kOffice << " (../shared/data/office)"

// An export's source as the code window shows it: no VERSION ... END block, no
// "Attribute VB_" lines, each line ended by CR LF.
std::string exportedSource(const std::string& text)
{
    std::string out;
    // True from a "VERSION " line up to the line that is exactly "END", so BEGIN and the property
    // lines between them are dropped too. An "END" outside that block is kept as source.
    bool inHeader = false;
    std::size_t at = 0;
    // Text that ends in LF gives no extra empty line: after "a\n" at is 2, the size, and the loop
    // ends.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without LF runs to the end of the text; at then becomes size + 1, which also
        // ends the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // With the CR left on, "END\r" would not match "END" and the kept lines would end in CR CR
        // LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with("VERSION "))
            inHeader = true;
        else if (inHeader && line == "END")
            inHeader = false;
        else if (!inHeader && !line.starts_with("Attribute VB_"))
            out += line + "\r\n";
    }
    return out;
}

TEST(OfficeCli, ListsTheModulesWithTheirKinds)
{
    REQUIRE_OFFICE_DATA();
    const ToolResult r = runTool({ "--list", kWorkbook });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // One line a module, in the project's order: name, TAB, kind, LF. A TAB or LF in a name would
    // break this form, which is why names are escaped.
    EXPECT_EQ(r.out,
        "ThisWorkbook\tdocument\nSheet1\tdocument\nIWebAuthenticator\tclass\nWebRequest\tclass\n"
        "WebClient\tclass\nWebResponse\tclass\nWebHelpers\tstandard\nDictionary\tclass\n");
    EXPECT_EQ(r.err, "");

    const std::string dir = makeTempDir();
    const ToolResult toFile = runTool({ "--list", "-o", dir + "/list.txt", kWorkbook });
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    // With -o the list goes to the file alone.
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(readFile(dir + "/list.txt"), r.out);
    fs::remove_all(dir);

    // From a pipe, which is read as a file is.
    const ToolResult piped = runTool({ "--list", "-" }, readFile(kWorkbook));
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, r.out);
}

// Each module converts as its exported source does through standard input, options and all.
TEST(OfficeCli, AModuleConvertsAsItsExportedSource)
{
    REQUIRE_OFFICE_DATA();
    for (const char* file : { "WebHelpers.bas", "WebClient.cls", "IWebAuthenticator.cls" }) {
        SCOPED_TRACE(file);
        // The file's stem is the module's name: "WebHelpers.bas" gives "WebHelpers".
        const std::string name = fs::path(file).stem().string();
        const std::string source
            = exportedSource(readFile((kOffice / "vba-web" / "modules" / file).string()));
        const ToolResult expected = runTool({ "--bold", "--tab-space", "4" }, source);
        // Fatal, since the comparison below means nothing without a good reference run.
        ASSERT_EQ(expected.exitCode, 0);
        // The converter's options stand on both sides of --module here, so they must take effect
        // wherever they come.
        const ToolResult r = runTool({ "--bold", "--module", name, "--tab-space", "4", kWorkbook });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, expected.out);
    }
}

TEST(OfficeCli, AllModulesFollowTheirCommentLines)
{
    REQUIRE_OFFICE_DATA();
    std::string text;
    VbaProject project(readFile(kWorkbook));
    // Builds the text that --all should convert: for each module a comment line with its name,
    // then its source, all joined and converted in one run.
    for (std::size_t i = 0; i < project.modules().size(); ++i)
        text += "' ---- " + project.modules()[i].name + " ----\r\n" + project.source(i);
    const ToolResult expected = runTool({}, text);
    const ToolResult r = runTool({ "--all", kWorkbook });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    // The expected output above comes from the same tool, so this fixed string pins the heading's
    // HTML on its own.
    EXPECT_NE(
        r.out.find("<font color=\"#006600\">'&nbsp;----&nbsp;WebHelpers&nbsp;----</font><br>"),
        std::string::npos);

    const ToolResult kept = runTool({ "--keep-attributes", "--module", "Dictionary", kWorkbook });
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    // Only the start is compared, and a failure prints 100 characters instead of the whole module.
    EXPECT_TRUE(
        kept.out.starts_with("Attribute&nbsp;VB_Name&nbsp;=&nbsp;&quot;Dictionary&quot;<br>"))
        << kept.out.substr(0, 100);
}

// The module's bytes reach the converter in the project's code page, as stored.
TEST(OfficeCli, ModuleBytesAreHandedOnUnchanged)
{
    build::Project p;
    p.codePage = 932;
    // Recoding on the way would change the six high bytes of the comment, which the expected HTML
    // holds exactly as they stand here.
    p.modules = { { "Module1", ModuleKind::Standard,
        "Attribute VB_Name = \"Module1\"\r\n' \x93\xfa\x96\x7b\xe8\xaa\r\nSub A()\r\nEnd Sub\r\n",
        {} } };
    const std::string dir = makeTempDir();
    writeFile(dir + "/Book1.xlsm", build::workbook(build::vbaProjectBin(p)));
    // The module is stored as "Module1"; asking for "module1" shows that the lookup ignores case.
    const ToolResult r = runTool({ "--module", "module1", dir + "/Book1.xlsm" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The Attribute line is absent because --keep-attributes was not given.
    EXPECT_EQ(r.out,
        "<font "
        "color=\"#006600\">'&nbsp;\x93\xfa\x96\x7b\xe8\xaa</"
        "font><br>\r\nSub&nbsp;A()<br>\r\nEnd&nbsp;Sub<br>\r\n");
    fs::remove_all(dir);
}

// Names a hostile file may hold: each is listed on one line in a form that reads back to it
// alone, that form finds it again, and so does the raw name where an argument can carry it.
struct NameRow {
    const char* rule;
    // Chooses the workbook the row goes into, as a project has one code page.
    std::uint16_t codePage;
    std::string name; // in the code page
    // Empty when the module has only its code-page name.
    std::u16string unicodeName;
    // What --list prints and --module accepts. Controls in a Unicode name are escaped as their
    // UTF-8 bytes: U+0085 becomes \xc2\x85.
    std::string shown;
};

// A row's index is the number in its module's source, and some rows work only as pairs in one
// workbook: the raw name a\tb of row 4 is the shown form of row 5, and the code-page name Module1
// of row 8 is the shown form of row 9.
const std::vector<NameRow>& nameRows()
{
    using namespace std::string_literals;
    // The s suffix keeps the NUL and what follows it; a plain literal would end the name at "Nul".
    // In the Shift-JIS rows 0x5C right after the lead byte 0x83 belongs to that character and
    // stays single, while a further 0x5C is a real backslash and is doubled.
    static const std::vector<NameRow> rows = {
        { "a TAB and an LF, which would make a second module", 1252, "Fake\tstandard\nEvil", {},
            "Fake\\tstandard\\nEvil" },
        { "a CR", 1252, "Cr\rName", {}, "Cr\\rName" },
        { "a NUL and other C0 controls as hex", 1252, "Nul\0Bell\x07"s, {}, "Nul\\x00Bell\\x07" },
        { "DEL", 1252, "Del\x7F", {}, "Del\\x7f" },
        { "a backslash, so that the form is not ambiguous", 1252, "a\\tb", {}, "a\\\\tb" },
        { "the escaped form wins over a raw name that spells it", 1252, "a\tb", {}, "a\\tb" },
        { "a Unicode name: an LF and the C1 NEL", 1252, "Uni", u"Uni\n\u0085x",
            "Uni\\n\\xc2\\x85x" },
        { "a Unicode name: the line separator", 1252, "Sep", u"Sep\u2028x", "Sep\\xe2\\x80\\xa8x" },
        { "a shown name wins over another module's code-page name", 1252, "Module1", u"Other",
            "Other" },
        { "an ordinary name stays as it is", 1252, "Module1", {}, "Module1" },
        { "Shift-JIS: the second byte of ソ is not a backslash", 932, "\x83\x5C\x81\x5B\x83\x58",
            {}, "\x83\x5C\x81\x5B\x83\x58" },
        { "Shift-JIS: a lead byte does not hide a control after it", 932, "\x83\n", {}, "\x83\\n" },
        { "Shift-JIS: a backslash of its own still is one", 932, "\x83\x5C\\", {}, "\x83\x5C\\\\" },
    };
    return rows;
}

// Numbers the sources by index in the whole table, not by place in the workbook: the first module
// for code page 932 is row 10 and holds "x = 10".
std::string nameRowsWorkbook(const std::string& dir, std::uint16_t codePage)
{
    build::Project p;
    p.codePage = codePage;
    for (std::size_t i = 0; i < nameRows().size(); ++i)
        if (nameRows()[i].codePage == codePage)
            p.modules.push_back({ nameRows()[i].name, ModuleKind::Standard,
                "x = " + std::to_string(i) + "\r\n", nameRows()[i].unicodeName });
    // The test opens names1252.xlsm again by this name after its loop.
    const std::string path = dir + "/names" + std::to_string(codePage) + ".xlsm";
    writeFile(path, build::workbook(build::vbaProjectBin(p)));
    return path;
}

TEST(OfficeCli, ModuleNamesAreListedFoundAndHeadedOnOneLine)
{
    const std::string dir = makeTempDir();
    for (const std::uint16_t codePage : { 1252, 932 }) {
        SCOPED_TRACE(codePage);
        const std::string book = nameRowsWorkbook(dir, codePage);
        // Both grow in table order, which is also the order of the modules in the workbook, and
        // are compared once all rows are in.
        std::string list, all;
        for (std::size_t i = 0; i < nameRows().size(); ++i) {
            const NameRow& row = nameRows()[i];
            if (row.codePage != codePage)
                continue;
            SCOPED_TRACE(row.rule);
            list += row.shown + "\tstandard\n";
            // Must be the same text that nameRowsWorkbook stores.
            const std::string source = "x = " + std::to_string(i) + "\r\n";
            // The comment line of --all shows the code-page name, escaped (the code-page names
            // beside the Unicode ones are plain).
            const std::string headed = row.unicodeName.empty() ? row.shown : row.name;
            all += "' ---- " + headed + " ----\r\n" + source;
            const std::string html = "x&nbsp;=&nbsp;" + std::to_string(i) + "<br>\r\n";
            // The number in the output shows which module answered: a\tb must give 5, the escaped
            // form, and not 4, the raw name that spells it.
            const ToolResult byShown = runTool({ "--module", row.shown, book });
            EXPECT_EQ(byShown.exitCode, 0) << byShown.err;
            EXPECT_EQ(byShown.out, html);
            // No argument holds a NUL; the raw "a\tb" and "Module1" are the shown forms of
            // other modules.
            if (row.name.find('\0') == std::string::npos && row.name != "a\\tb"
                && row.shown != "Other") {
                // A module with a Unicode name is also found by its code-page name: "Uni" finds
                // the one listed as Uni\n\xc2\x85x.
                const ToolResult byRaw = runTool({ "--module", row.name, book });
                EXPECT_EQ(byRaw.exitCode, 0) << byRaw.err;
                EXPECT_EQ(byRaw.out, html);
            }
        }
        const ToolResult listed = runTool({ "--list", book });
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_EQ(listed.out, list);

        // A raw line break in a heading would end the comment and turn the rest of the name into
        // code, so the HTML would differ.
        const ToolResult expected = runTool({}, all);
        const ToolResult r = runTool({ "--all", book });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, expected.out);
    }
    // A name that is no module's, told on one line; the empty name is no module's either.
    const std::string book = dir + "/names1252.xlsm";
    for (const std::string& missing : { std::string("No\nSuch"), std::string() }) {
        const ToolResult r = runTool({ "--module", missing, book });
        EXPECT_EQ(r.exitCode, 1);
        // The missing name is escaped like a listed one; the empty name leaves two spaces in a row
        // in the message.
        EXPECT_EQ(r.err,
            "codavel-convert: " + book + ": モジュール " + (missing.empty() ? "" : "No\\nSuch")
                + " がありません\n");
        EXPECT_EQ(r.out, "");
    }
    fs::remove_all(dir);
}

// A file that holds less than its size says, as one cut short while it is read does: a kernel
// attribute file is such a file, always.
TEST(OfficeCli, AFileShorterThanItsSizeIsAnInputThatShrank)
{
    std::string shorter;
    for (const char* path : { "/sys/kernel/profiling", "/sys/power/state",
             "/sys/kernel/mm/transparent_hugepage/enabled" }) {
        struct stat st;
        // Takes the first path that exists, is a regular file and yields fewer bytes than stat
        // reports.
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode)
            && readFile(path).size() < static_cast<std::size_t>(st.st_size)) {
            shorter = path;
            break;
        }
    }
    if (shorter.empty())
        GTEST_SKIP() << "no file in /sys that holds less than its size";
    for (const bool onStdin : { false, true }) {
        // The third argument of runTool names the file to open as standard input; the message then
        // says "standard input" in place of the path.
        const ToolResult r
            = onStdin ? runTool({ "--list" }, {}, shorter) : runTool({ "--list", shorter });
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err,
            "codavel-convert: " + (onStdin ? std::string("standard input") : shorter)
                + ": 変換中に入力が短くなりました\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(OfficeCli, FilesThatAreNotOfficeFilesAndWrongUse)
{
    const std::string dir = makeTempDir();
    const std::string text = dir + "/Module1.bas";
    writeFile(text, "Sub A()\r\nEnd Sub\r\n");
    const std::string cut = dir + "/cut.xlsm";
    build::Project p;
    p.modules = { { "M", ModuleKind::Standard, "x = 1\r\n", {} } };
    const std::string whole = build::workbook(build::vbaProjectBin(p));
    // A ZIP's end record stands last, so the cut removes it while the start still looks like a
    // workbook: the file counts as damaged, not as something other than Office.
    writeFile(cut, whole.substr(0, whole.size() - 100));
    const std::string noProject = dir + "/Book.xlsx";
    // A whole ZIP with a workbook part but no VBA project, so the container is read and only the
    // project is found missing.
    writeFile(noProject, build::zipFile({ { "xl/workbook.xml", "<workbook/>", true } }));
    const struct {
        const char* rule;
        std::vector<std::string> args;
        // 1 for an input that cannot be used, 2 for wrong options. The two-option row names a text
        // file that would give 1, so its 2 shows that the options are checked first.
        int exitCode;
        std::string message;
    } cases[] = {
        { "a text file with --list", { "--list", text }, 1,
            text + ": Office ファイルではありません" },
        { "a text file with --all", { "--all", text }, 1,
            text + ": Office ファイルではありません" },
        { "a text file with --module", { "--module", "A", text }, 1,
            text + ": Office ファイルではありません" },
        { "a damaged workbook", { "--list", cut }, 1, cut + ": ファイルが壊れています" },
        { "a workbook without macros", { "--all", noProject }, 1,
            noProject + ": VBA プロジェクトがありません" },
        { "a missing file", { "--list", dir + "/none.xlsm" }, 1, dir + "/none.xlsm" },
        { "two module options", { "--list", "--all", text }, 2,
            "only one of --list, --module and --all" },
        { "attributes without a module", { "--keep-attributes", text }, 2,
            "--keep-attributes needs" },
        { "a module option without its name", { "--module" }, 2, "requires an argument" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const ToolResult r = runTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // A search, not an equality, as the messages are given only in part; for the missing file
        // just its path is looked for.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Without the module options a file is converted as it always was.
    const ToolResult plain = runTool({ text });
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out, "Sub&nbsp;A()<br>\r\nEnd&nbsp;Sub<br>\r\n");
    fs::remove_all(dir);
}

} // namespace
} // namespace codavel::test
