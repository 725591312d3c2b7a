// Inputs of pathological size, each in its own process under a CTest time limit: the tool must
// stream them in small memory and refuse an oversized fragment before writing anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Converter.h"
#include "RunTool.h"
#include "VbaProject.h"

namespace codavel::test
{
namespace
{

// The sanitizers' shadow memory and quarantine dwarf the tool's own; the bound holds only in a
// plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMaxRssKiB = 1024 * 1024;
#else
constexpr long kMaxRssKiB = 32 * 1024;
#endif

std::string twentyMegabytes()
{
    const std::string line = "\tIf a < b Then s = \"x & y\" ' 比較する\r\n";
    std::string text;
    text.reserve((std::size_t { 20 } << 20) + line.size());
    while (text.size() < (std::size_t { 20 } << 20))
        text += line;
    return text;
}

TEST(Pathological, TwentyMegabytesStreamInSmallMemory)
{
    const std::string dir = makeTempDir();
    const std::string in = dir + "/in.bas";
    const std::string text = twentyMegabytes();
    writeFile(in, text);
    const ToolResult r = runTool({ "--bold", "--blue", in, "-o", dir + "/out.html" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string expected = ConvertToHtml(text, [] {
        ConversionOptions o;
        o.ColBold = o.ColColor = true;
        return o;
    }());
    EXPECT_TRUE(readFile(dir + "/out.html") == expected);
    EXPECT_LT(r.maxRssKiB, kMaxRssKiB) << "memory grows with the input";
}

TEST(Pathological, HugeTabWidthIsRefusedBeforeAnyOutput)
{
    const std::string dir = makeTempDir();
    const std::string in = dir + "/in.bas";
    std::string text = twentyMegabytes();
    writeFile(in, text);
    for (const bool pipe : { false, true }) {
        const ToolResult r = pipe ? runTool({ "--tab-space", "2147483647" }, text)
                                  : runTool({ "--tab-space", "2147483647", in });
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "codavel-convert: " + outputTooLargeMessage() + "\n");
        EXPECT_LT(r.maxRssKiB, kMaxRssKiB) << (pipe ? "pipe" : "file");
    }
}

// The VBA reading on inputs that stretch one of its states across the tool's read chunks: each
// streams in small memory and gives what the engine gives for the whole text at once. The texts
// are made one at a time and dropped before the tool starts, since a child's peak memory counts
// what it shared with this process before exec.
TEST(Pathological, VbaReadingStretchedStatesStreamInSmallMemory)
{
    const auto repeated = [](std::string_view unit, std::size_t times) {
        std::string text;
        text.reserve(unit.size() * times);
        for (std::size_t i = 0; i < times; ++i)
            text += unit;
        return text;
    };
    const struct {
        const char* rule;
        std::function<std::string()> text;
    } rows[] = {
        { "a 1 MB word", [] { return std::string(std::size_t { 1 } << 20, 'a'); } },
        { "a million one-letter words", [&] { return repeated("a ", 1000000); } },
        { "a million quotes", [] { return std::string(1000000, '"'); } },
        { "a comment continued over a million lines",
            [&] { return "' x _\r\n" + repeated("y _\r\n", 1000000); } },
    };
    ConversionOptions vba;
    vba.VbaSyntax = true;
    const std::string dir = makeTempDir();
    const std::string in = dir + "/in.bas", out = dir + "/out.html";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        writeFile(in, row.text());
        const ToolResult r = runTool({ "--vba-syntax", in, "-o", out });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(readFile(out) == ConvertToHtml(row.text(), vba));
        EXPECT_LT(r.maxRssKiB, kMaxRssKiB) << "memory grows with the input";
    }
}

// A pipe that carries `unit` again and again without end, while the object lives.
class EndlessPipe
{
public:
    explicit EndlessPipe(const std::string& unit)
    {
        if (pipe(fds_) != 0)
            throw std::runtime_error("pipe");
        std::string block;
        while (block.size() < 65536)
            block += unit;
        writer_ = std::thread([this, block] {
            while (write(fds_[1], block.data(), block.size()) > 0) { }
        });
    }
    ~EndlessPipe()
    {
        close(fds_[0]); // the writer's next write fails, as SIGPIPE is ignored
        writer_.join();
        close(fds_[1]);
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fds_[0]); }

private:
    int fds_[2] = { -1, -1 };
    std::thread writer_;
};

// Bytes free where the tool keeps a copy of input that cannot be read twice.
unsigned long long freeSpoolBytes()
{
    const char* env = std::getenv("TMPDIR");
    struct statvfs fs;
    if (statvfs(env && *env ? env : "/tmp", &fs) != 0)
        return 0;
    return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
}

TEST(Pathological, EndlessInputIsRefusedAtTheBudget)
{
    // Each row keeps up to the budget on disk before it is refused.
    if (freeSpoolBytes() < 2 * kOutputBudget)
        GTEST_SKIP() << "needs 2 GiB free in $TMPDIR for the kept copy";
    // The copy kept for the second reading may reach the budget, never much more.
    const unsigned long long maxFile = kOutputBudget + (1u << 20);
    const std::string tooLarge = "codavel-convert: " + outputTooLargeMessage() + "\n";
    const std::string keptTooMuch = "codavel-convert: standard input: 入力が大きすぎます "
                                    "(通常のファイル以外からは上限 1073741824 バイト)\n";
    struct Row {
        const char* rule;
        std::vector<std::string> args;
        const char* stdinFile; // nullptr: an endless pipe of `unit`
        std::string unit;
        std::string err;
    };
    const std::vector<Row> rows = {
        { "a device as the file", { "/dev/zero" }, "/dev/null", "", tooLarge },
        { "a device on standard input, raw mode counting NUL bytes too", { "--raw", "-" },
            "/dev/zero", "", tooLarge },
        { "normalised, the LF of a CR LF counts too", {}, nullptr, "\r\n", tooLarge },
        { "raw LFs write nothing, so the keeping limit ends them", { "--raw" }, nullptr, "\n",
            keptTooMuch },
    };
    for (const Row& row : rows) {
        std::optional<EndlessPipe> pipe;
        if (!row.stdinFile)
            pipe.emplace(row.unit);
        const ToolResult r
            = runTool(row.args, {}, row.stdinFile ? row.stdinFile : pipe->path(), maxFile);
        EXPECT_EQ(r.exitCode, 1) << row.rule << " (-1: the kept copy passed the budget)";
        EXPECT_EQ(r.out, "") << row.rule;
        EXPECT_EQ(r.err, row.err) << row.rule;
        EXPECT_LT(r.maxRssKiB, kMaxRssKiB) << row.rule;
    }
}

// Office input that cannot be read twice is read once into memory, never into a file, and
// refused as soon as it passes the reader's budget.
TEST(Pathological, EndlessOfficeInputIsRefusedAtTheReadersBudget)
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kMaxOfficeRssKiB = 3 * long { kVbaContainerBudget >> 10 };
#else
    // One copy of the budget and the program; two copies are well above it.
    constexpr long kMaxOfficeRssKiB = long { kVbaContainerBudget >> 10 } + 32 * 1024;
#endif
    const std::string tooLarge = ": Office ファイルが大きすぎます\n";
    for (const bool device : { true, false }) {
        SCOPED_TRACE(device ? "/dev/zero" : "an endless pipe");
        std::optional<EndlessPipe> pipe;
        if (!device)
            pipe.emplace("PK\x03\x04");
        // Any file written beyond one byte ends the run (SIGXFSZ).
        const ToolResult r = device ? runTool({ "--list", "/dev/zero" }, {}, {}, 1)
                                    : runTool({ "--list" }, {}, pipe->path(), 1);
        EXPECT_EQ(r.exitCode, 1) << "(-1: a file was written)";
        EXPECT_EQ(r.err,
            "codavel-convert: " + std::string(device ? "/dev/zero" : "standard input") + tooLarge);
        EXPECT_EQ(r.out, "");
        EXPECT_LT(r.maxRssKiB, kMaxOfficeRssKiB);
    }
}

} // namespace
} // namespace codavel::test
