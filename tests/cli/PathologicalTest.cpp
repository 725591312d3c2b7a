// Inputs of pathological size, each in its own process under a CTest time limit: the tool must
// stream them in small memory and refuse an oversized fragment before writing anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CompoundFile.h"
#include "Converter.h"
#include "RunTool.h"
#include "VbaBuilder.h"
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

// The reader at the edges of its budgets, through the tool: a directory of the most entries a
// file may have, its siblings one left-leaning chain so the tree is as deep as it can be, and a
// module whose stream is the longest chain the source budget lets through. The file is built and
// dropped before the tool starts, for the same reason as above.
TEST(Pathological, ReaderDeepestTreeAndLongestChainInBoundedMemory)
{
    // Letters that barely compress, so the stream is nearly as long as the source; 16 bytes of
    // the budget are left for the other module.
    const auto source = [] {
        std::string text;
        text.reserve(kVbaSourceBudget);
        std::uint32_t x = 1;
        while (text.size() + 4096 <= kVbaSourceBudget - 16) {
            for (int i = 0; i < 62; ++i) {
                x = x * 1664525u + 1013904223u;
                text.push_back(static_cast<char>('a' + (x >> 24) % 26));
            }
            text += "\r\n";
        }
        text.resize(text.size() / 4096 * 4096);
        return text;
    };
    const std::string dir = makeTempDir();
    const std::string in = dir + "/deep.bin", out = dir + "/out.html";
    std::size_t streamSectors = 0;
    {
        build::Project p;
        p.modules = { { "Small", ModuleKind::Standard, "x", {} },
            { "Long", ModuleKind::Standard, source(), {} } };
        build::CfbNode root { u"Root Entry", true, {}, build::projectNodes(p) };
        std::size_t entries = 0;
        const std::function<void(const build::CfbNode&)> count = [&](const build::CfbNode& n) {
            ++entries;
            for (const build::CfbNode& c : n.children)
                count(c);
        };
        count(root);
        for (std::size_t i = entries; i < CompoundFile::kMaxEntries; ++i) {
            const std::string name = "E" + std::to_string(i);
            root.children.push_back({ std::u16string(name.begin(), name.end()), false, {}, {} });
        }
        std::string file = build::compoundFile(root);
        // Every right sibling becomes a left one: the walk must stack the whole chain.
        const std::size_t first = 512 + 512 * std::size_t { le32(file, 0x30) };
        for (std::size_t e = 0; e < CompoundFile::kMaxEntries; ++e) {
            const std::size_t at = first + 128 * e;
            file.replace(at + 0x44, 4, file, at + 0x48, 4);
            file.replace(at + 0x48, 4, "\xFF\xFF\xFF\xFF", 4);
        }
        {
            Budget budget { kVbaContainerBudget };
            const CompoundFile cfb(file, budget);
            const std::vector<std::uint32_t> top = cfb.children(CompoundFile::root());
            ASSERT_EQ(top.size(), root.children.size());
            ASSERT_EQ(cfb.entry(top.front()).name, root.children.back().name) << "not left-leaning";
        }
        for (const build::CfbNode& n : root.children)
            for (const build::CfbNode& c : n.children)
                streamSectors = std::max(streamSectors, (c.data.size() + 511) / 512);
        writeFile(in, file);
    }
    ASSERT_GT(streamSectors, kVbaSourceBudget / 512 - 1024) << "the stream compressed";

    [[maybe_unused]] long fileKiB = 0; // unused where the sanitizers set the bounds
    {
        struct stat st;
        ASSERT_EQ(stat(in.c_str(), &st), 0);
        fileKiB = static_cast<long>(st.st_size >> 10);
    }
#if defined(__SANITIZE_ADDRESS__)
    const long maxRssKiB = 3 * long { kVbaContainerBudget >> 10 };
    const long maxListedKiB = maxRssKiB;
#else
    // The file, the module's stream and its source once each, and the program; a second copy
    // of any of them is above it.
    const long maxRssKiB = fileKiB + 2 * long { kVbaSourceBudget >> 10 } + 32 * 1024;
    const long maxListedKiB = fileKiB + 32 * 1024;
#endif
    const ToolResult listed = runTool({ "--list", in });
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "Small\tstandard\nLong\tstandard\n");
    // Listing reads no module: the file and its tables, never a copy of the long stream.
    EXPECT_LT(listed.maxRssKiB, maxListedKiB);

    const ToolResult r = runTool({ "--module", "Long", in, "-o", out });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(out) == ConvertToHtml(source(), {}));
    EXPECT_LT(r.maxRssKiB, maxRssKiB);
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
