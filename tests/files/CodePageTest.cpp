// Module text from a VBA project's code page into the view's characters.
#include "TextFiles.h"

#include <gtest/gtest.h>

using namespace codavel;

namespace
{

// Each row gives raw bytes and a code page number to decodeCodePage and compares the whole string,
// so a lost or replaced byte fails like a wrong character. Bytes the page cannot take must still
// give text: 81 20 E9 under 932 comes out as three Windows-1252 characters, while 63 61 66 C3 A9
// under the unknown 4242 is read as UTF-8.
TEST(CodePages, ProjectTextDecodesFromItsCodePage)
{
    const struct {
        const char* rule;
        unsigned codePage;
        QByteArray bytes;
        QString text;
    } cases[] = {
        { "1252 maps 0x80 to the euro and keeps its undefined bytes", 1252, "\x80\x81 caf\xE9",
            QString::fromUtf8("\u20AC\u0081 caf\u00E9") },
        { "932 with an NEC extension", 932, "\x93\xFA\x96\x7B\x87\x40",
            QString::fromUtf8("日本\u2460") },
        { "1251 through the system's converter", 1251, "\xCF\xF0\xE8",
            QString::fromUtf8("\u041F\u0440\u0438") },
        { "936 by its other name", 936, "\xD6\xD0", QString::fromUtf8("中") },
        { "65001 is UTF-8", 65001, "\xE6\x97\xA5", QString::fromUtf8("日") },
        { "bytes 932 does not take are read as a file's", 932, "\x81\x20\xE9",
            QString::fromUtf8("\u0081 \u00E9") },
        { "an unknown code page falls back the same way", 4242, "caf\xC3\xA9",
            QString::fromUtf8("café") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(decodeCodePage(c.bytes, c.codePage), c.text);
    }
}

} // namespace
