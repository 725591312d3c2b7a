// The window's file loading and the tool's --page read the same bytes as the same encoding.
#include "TextEncoding.h"
#include "TextFiles.h"

#include "CrLfText.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using namespace codavel;

namespace
{

// The charset that `codavel-convert --page` declares for the file.
std::string pageCharset(const QString& path)
{
    // Failures come back as bracketed markers. None can equal a charset name, so the caller's
    // comparison fails and prints the reason.
    QProcess tool;
    tool.start(QStringLiteral(CODAVEL_CONVERT), { QStringLiteral("--page"), path });
    // This is also false when the tool could not be started, so that case gets the same marker.
    if (!tool.waitForFinished(60000))
        return "<tool did not finish>";
    // The exit status is tested first because the exit code means nothing after a crash.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return "<tool failed: exit " + std::to_string(tool.exitCode()) + ", "
            + tool.readAllStandardError().toStdString() + ">";
    const QByteArray out = tool.readAllStandardOutput();
    const qsizetype at = out.indexOf("<meta charset=\"");
    if (at < 0)
        return "<no charset>";
    // 15 is the length of the searched text up to and including its opening quote, so the name
    // starts here and runs to the next quote.
    const qsizetype start = at + 15;
    return out.mid(start, out.indexOf('"', start) - start).toStdString();
}

TEST(Encodings, WindowAndPageReadTheSameBytesAlike)
{
    const struct {
        const char* rule;
        // Bytes holding a NUL need an explicit length, as in the UTF-16 row: built from the bare
        // literal, FF FE 78 00 would stop after three bytes.
        QByteArray bytes;
        const char* charset;
        QString text;
    } rows[] = {
        { "ASCII is UTF-8", "x = 1", "utf-8", QStringLiteral("x = 1") },
        { "UTF-8 Japanese", "\xE6\x97\xA5\xE6\x9C\xAC", "utf-8", QString::fromUtf8("日本") },
        { "UTF-8 with its byte-order mark, which the view drops", "\xEF\xBB\xBFx", "utf-8",
            QStringLiteral("x") },
        { "Shift-JIS Japanese", "\x93\xFA\x96\x7B", "Shift_JIS", QString::fromUtf8("日本") },
        { "an NEC extension", "\x87\x40", "Shift_JIS", QString::fromUtf8("\u2460") },
        { "a user-defined character", "\xF0\x40", "Shift_JIS", QString(QChar(0xE000)) },
        { "an unassigned pair (row 85) is not code page 932", "\x85\x40", "windows-1252",
            QString::fromUtf8("\u2026@") },
        { "an unassigned pair in an assigned row", "\x82\x40", "windows-1252",
            QString::fromUtf8("\u201A@") },
        { "a trail byte out of range", "\x81\x20", "windows-1252", QString::fromUtf8("\u0081 ") },
        { "a lead byte cut by the end", "caf\xE9", "windows-1252", QString::fromUtf8("caf\u00E9") },
        { "80 is not a code page 932 character", "\x80", "windows-1252",
            QString::fromUtf8("\u20AC") },
        { "A0 is not one either", "\xB1\xA0", "windows-1252", QString::fromUtf8("\u00B1\u00A0") },
        { "nor FD", "\xFD", "windows-1252", QString::fromUtf8("\u00FD") },
        { "UTF-16 is written byte for byte, so the page says Windows-1252",
            QByteArray("\xFF\xFEx\0", 4), "windows-1252", QStringLiteral("x") },
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("in.bas"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        QFile file(path);
        // All rows share one path, so truncating keeps the tail of a longer earlier row out of a
        // shorter one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(row.bytes), row.bytes.size());
        // Closing flushes the buffered bytes, which both the loader and the separate tool process
        // must find on disk.
        file.close();
        EXPECT_EQ(loadTextFile(path), row.text);
        EXPECT_EQ(pageCharset(path), row.charset);
    }
}

TEST(Encodings, ChunksOfAnySizeGiveTheWholeTextsEncoding)
{
    // Fed one byte at a time, each multi-byte character is split across calls, so the classifier
    // has to carry its state from one feed to the next. The last sample ends inside a UTF-8
    // character, which leaves result() to settle an unfinished sequence.
    for (const std::string bytes : { "ab\xE6\x97\xA5", "\x93\xFA\x96\x7B", "\x93\xFA\x85\x40",
             "\xFF\xFEx", "\xF0\x9F\x98\x80", "\xE6\x97" }) {
        SCOPED_TRACE(bytes);
        EncodingClassifier bytewise;
        for (const char c : bytes)
            bytewise.feed(std::string_view(&c, 1));
        EXPECT_EQ(bytewise.result(), classifyEncoding(bytes));
    }
}

// Every double-byte pair the rule calls code page 932 is one the system converts, and no other.
TEST(Encodings, Cp932PairsAreTheSystemConvertersOnes)
{
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        // A0 to DF never lead a pair in code page 932. Skipping them also leaves out C2 to DF, the
        // lead bytes of two-byte UTF-8, so no pair tried here can be classified as UTF-8 instead.
        if (lead >= 0xA0 && lead < 0xE0)
            continue;
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            // The trail may be 00, so both calls below pass the length 2 rather than rely on a
            // terminator.
            const char pair[] = { char(lead), char(trail) };
            const bool ruled = classifyEncoding(std::string_view(pair, 2)) == TextEncoding::Cp932;
            // Whatever code page 932 does not take is decoded byte by byte as Windows-1252.
            const bool converted = decodeCodePage(QByteArray(pair, 2), 932).size() == 1;
            EXPECT_EQ(ruled, converted) << std::hex << lead << ' ' << trail;
        }
    }
}

} // namespace
