// Inputs of pathological size, each in its own process under a CTest time limit: the tool must
// stream them in small memory and refuse an oversized fragment before writing anything.
#include <gtest/gtest.h>

#include <string>

#include "Converter.h"
#include "RunTool.h"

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

} // namespace
} // namespace codavel::test
