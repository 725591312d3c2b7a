// codavel-convert on Office files: --list, --module, --all and --keep-attributes against the
// real workbook and its authors' exports, and the errors of files that are not Office files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunTool.h"
#include "VbaBuilder.h"
#include "VbaProject.h"

namespace codavel::test
{
namespace
{

namespace fs = std::filesystem;

const fs::path kOffice = CODAVEL_OFFICE_DATA;
const std::string kWorkbook = (kOffice / "vba-web" / "VBA-Web - Blank.xlsm").string();

#define REQUIRE_OFFICE_DATA()                                                                      \
    if (!fs::exists(kWorkbook))                                                                    \
    GTEST_SKIP() << "no real Office files at " << kOffice << " (../shared/data/office)"

// An export's source as the code window shows it: no VERSION ... END block, no
// "Attribute VB_" lines, each line ended by CR LF.
std::string exportedSource(const std::string& text)
{
    std::string out;
    bool inHeader = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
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
    EXPECT_EQ(r.out,
        "ThisWorkbook\tdocument\nSheet1\tdocument\nIWebAuthenticator\tclass\nWebRequest\tclass\n"
        "WebClient\tclass\nWebResponse\tclass\nWebHelpers\tstandard\nDictionary\tclass\n");
    EXPECT_EQ(r.err, "");

    const std::string dir = makeTempDir();
    const ToolResult toFile = runTool({ "--list", "-o", dir + "/list.txt", kWorkbook });
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(readFile(dir + "/list.txt"), r.out);
    fs::remove_all(dir);

    // From a pipe, which cannot be mapped.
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
        const std::string name = fs::path(file).stem().string();
        const std::string source
            = exportedSource(readFile((kOffice / "vba-web" / "modules" / file).string()));
        const ToolResult expected = runTool({ "--bold", "--tab-space", "4" }, source);
        ASSERT_EQ(expected.exitCode, 0);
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
    for (std::size_t i = 0; i < project.modules().size(); ++i)
        text += "' ---- " + project.modules()[i].name + " ----\r\n" + project.source(i);
    const ToolResult expected = runTool({}, text);
    const ToolResult r = runTool({ "--all", kWorkbook });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    EXPECT_NE(
        r.out.find("<font color=\"#006600\">'&nbsp;----&nbsp;WebHelpers&nbsp;----</font><br>"),
        std::string::npos);

    const ToolResult kept = runTool({ "--keep-attributes", "--module", "Dictionary", kWorkbook });
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_TRUE(
        kept.out.starts_with("Attribute&nbsp;VB_Name&nbsp;=&nbsp;&quot;Dictionary&quot;<br>"))
        << kept.out.substr(0, 100);
}

// The module's bytes reach the converter in the project's code page, as stored.
TEST(OfficeCli, ModuleBytesAreHandedOnUnchanged)
{
    build::Project p;
    p.codePage = 932;
    p.modules = { { "Module1", ModuleKind::Standard,
        "Attribute VB_Name = \"Module1\"\r\n' \x93\xfa\x96\x7b\xe8\xaa\r\nSub A()\r\nEnd Sub\r\n",
        {} } };
    const std::string dir = makeTempDir();
    writeFile(dir + "/Book1.xlsm", build::workbook(build::vbaProjectBin(p)));
    const ToolResult r = runTool({ "--module", "module1", dir + "/Book1.xlsm" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
        "<font "
        "color=\"#006600\">'&nbsp;\x93\xfa\x96\x7b\xe8\xaa</"
        "font><br>\r\nSub&nbsp;A()<br>\r\nEnd&nbsp;Sub<br>\r\n");
    fs::remove_all(dir);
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
    writeFile(cut, whole.substr(0, whole.size() - 100));
    const std::string noProject = dir + "/Book.xlsx";
    writeFile(noProject, build::zipFile({ { "xl/workbook.xml", "<workbook/>", true } }));
    const struct {
        const char* rule;
        std::vector<std::string> args;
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
