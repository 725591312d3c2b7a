// Tests for loading text files into the view and saving the view atomically.
#include "TextFiles.h"

#include "CrLfText.h"
#include "ViewText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace codavel;
using namespace std::string_literals;

namespace
{

QByteArray toBytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The message of the FileError (or the view's ViewLimitError) that `action` throws, or a marker
// when it throws none.
std::string fileErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FileError& error) {
        return error.what();
    } catch (const ViewLimitError& error) {
        return error.what();
    }
    return "<no FileError>";
}

std::string openMessage(const QString& path)
{
    return "ファイル " + path.toStdString() + " は開けません";
}

std::string createMessage(const QString& path)
{
    return "ファイル " + path.toStdString() + " を作成できません";
}

const std::string kSizeMessage = "文字列の大きさが メモ の制限を越えました";

// ---------------------------------------------------------------------------------------------
// Decoding: the exact text for each kind of file.

struct DecodeCase {
    const char* name;
    std::string bytes;
    const char16_t* expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoadDecoding : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(LoadDecoding, GivesExactText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("module.bas");
    writeFile(path, toBytes(GetParam().bytes));
    EXPECT_EQ(loadTextFile(path), QString::fromUtf16(GetParam().expected));
}

// A VBA module saved in code page 932 with LF line ends: NEC row 13 (①), an NEC-selected IBM
// extension (纊, ED40), an IBM extension (ⅰ, FA40), and 表 and ソ, whose trail byte is '\'.
const std::string kCp932Module = "Attribute VB_Name = \"Module1\"\n"
                                 "' \x87@ \x8FW\x8Cv\x8F\x88\x97\x9D \xED@ \xFA@\n"
                                 "Sub \x8FW\x8Cv()\n"
                                 "    Dim s As String ' \x95\\\x8E\xA6\x97p\n"
                                 "    s = \"\x83\\\"\n"
                                 "End Sub\n";
const char16_t* const kCp932ModuleText = u"Attribute VB_Name = \"Module1\"\r\n"
                                         u"' ① 集計処理 纊 ⅰ\r\n"
                                         u"Sub 集計()\r\n"
                                         u"    Dim s As String ' 表示用\r\n"
                                         u"    s = \"ソ\"\r\n"
                                         u"End Sub\r\n";

INSTANTIATE_TEST_SUITE_P(Files, LoadDecoding,
    ::testing::Values(DecodeCase { "Utf8JapaneseComment",
                          "' \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\nSub A()\r\n", //
                          u"' 日本語\r\nSub A()\r\n" },
        DecodeCase { "Utf8ByteOrderMarkDropped", "\xEF\xBB\xBF' \xE2\x91\xA0\r\n", //
            u"' ①\r\n" },
        DecodeCase { "Cp932ModuleWithExtensions", kCp932Module, kCp932ModuleText },
        // Code page 932 maps the control bytes to themselves (ICU's table swaps these three).
        DecodeCase { "Cp932ControlBytesKept", "\x82\xA0\x1A\x1C\x7F", u"あ\x001A\x001C\x007F" },
        DecodeCase { "Windows1252",
            "caf\xE9 \x80"
            "5\r\n",
            u"café €5\r\n" },
        DecodeCase { "Windows1252UndefinedBytesKept", "\x81 \x8D \x8F \x90 \x9D",
            u"\x0081 \x008D \x008F \x0090 \x009D" },
        // Mostly code page 932, but one byte that is invalid there: nothing is replaced.
        DecodeCase { "InvalidInBothFallsBackWhole", "\x82\xA0\xFF", u"\x201A\x00A0\x00FF" },
        DecodeCase { "Cp932CutLeadByteFallsBack", "\x82\xA0\x82", u"\x201A\x00A0\x201A" },
        // An overlong form of '/' is not UTF-8; as code page 932 it is two half-width kana.
        DecodeCase { "Utf8OverlongIsNotUtf8", "\xC0\xAF", u"ﾀｯ" },
        DecodeCase {
            "Utf16LeWithByteOrderMark", "\xFF\xFES\0u\0b\0 \0\xE5\x65\n\0"s, u"Sub 日\r\n" },
        DecodeCase {
            "Utf16BeWithByteOrderMark", "\xFE\xFF\0S\0u\0b\0 \x65\xE5\0\r"s, u"Sub 日\r\n" },
        DecodeCase { "Utf16LeSurrogatePair", "\xFF\xFE\x3D\xD8\x00\xDE"s, u"\U0001F600" },
        DecodeCase { "Utf16BeSurrogatePair", "\xFE\xFF\xD8\x3D\xDE\x00"s, u"\U0001F600" },
        DecodeCase { "Empty", "", u"" }),
    [](const auto& row) { return std::string(row.param.name); });

// A file that does not decode whole is refused with the reason; nothing of it reaches the view.
// A NUL would cut the text wherever it goes next, so a file holding one is refused whatever its
// encoding. A UTF-16 file (one with the mark) is refused when Qt's decoder would end it in
// U+FFFD or keep a surrogate half, which becomes "?" wherever it goes next.
TEST(LoadUndecodable, IsRefusedSayingWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string nul = " は NUL 文字を含むため読み込めません";
    const std::string odd = " は UTF-16 ですがバイト数が奇数のため読み込めません";
    const std::string half = " は UTF-16 ですが対のないサロゲートを含むため読み込めません";
    const struct {
        const char* name;
        std::string bytes;
        const std::string& reason;
    } rows[] = {
        { "nul_after_text", "caf\xC3\xA9\r\n\0tail"s, nul },
        { "nul_first", "\0abc"s, nul },
        { "nul_last_in_code_page_932", "\x82\xA0\0"s, nul },
        { "utf16_nul_character",
            "\xFF\xFE"
            "a\0\0\0b\0"s,
            nul },
        { "utf16le_odd_byte_count",
            "\xFF\xFE"
            "a\0b"s,
            odd },
        { "utf16be_odd_byte_count",
            "\xFE\xFF\0"
            "a\0"s,
            odd },
        { "utf16_mark_and_one_byte",
            "\xFF\xFE"
            "a"s,
            odd },
        { "utf16le_lone_high_half",
            "\xFF\xFE"
            "a\0\x3D\xD8"
            "b\0"s,
            half },
        { "utf16le_lone_low_half",
            "\xFF\xFE"
            "a\0\x00\xDE"
            "b\0"s,
            half },
        { "utf16le_high_half_at_end",
            "\xFF\xFE"
            "a\0\x3D\xD8"s,
            half },
        { "utf16be_lone_high_half",
            "\xFE\xFF\0"
            "a\xD8\x3D\0"
            "b"s,
            half },
        { "utf16be_lone_low_half",
            "\xFE\xFF\0"
            "a\xDE\x00\0"
            "b"s,
            half },
        { "utf16be_high_half_at_end",
            "\xFE\xFF\0"
            "a\xD8\x3D"s,
            half },
        { "utf16le_halves_swapped", "\xFF\xFE\x00\xDE\x3D\xD8"s, half },
    };
    for (const auto& row : rows) {
        const QString path = dir.filePath(QString::fromLatin1(row.name) + QStringLiteral(".txt"));
        writeFile(path, toBytes(row.bytes));
        EXPECT_EQ(
            fileErrorOf([&] { loadTextFile(path); }), "ファイル " + path.toStdString() + row.reason)
            << row.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Line breaks.

struct BreakCase {
    const char* name;
    const char16_t* input;
    const char16_t* expected;
};

void PrintTo(const BreakCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineBreaks : public ::testing::TestWithParam<BreakCase>
{
};

TEST_P(LineBreaks, BecomeCrLf)
{
    EXPECT_EQ(
        withCrLf(QString::fromUtf16(GetParam().input)), QString::fromUtf16(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Forms, LineBreaks,
    ::testing::Values(BreakCase { "LfOnly", u"a\nb\n", u"a\r\nb\r\n" },
        BreakCase { "CrOnly", u"a\rb\r", u"a\r\nb\r\n" },
        BreakCase { "CrLfKept", u"a\r\nb\r\n", u"a\r\nb\r\n" },
        BreakCase { "CrCrLf", u"a\r\r\nb", u"a\r\n\r\nb" },
        BreakCase { "LfCr", u"a\n\rb", u"a\r\n\r\nb" },
        BreakCase { "Mixed", u"a\nb\rc\r\nd\n\ne", u"a\r\nb\r\nc\r\nd\r\n\r\ne" },
        BreakCase { "NoneAtEnd", u"a\r\nb", u"a\r\nb" },
        BreakCase { "OnlyBreaks", u"\r\r\n\n", u"\r\n\r\n\r\n" }, BreakCase { "Empty", u"", u"" }),
    [](const auto& row) { return std::string(row.param.name); });

// Runs under a CTest timeout, so that a quadratic slip in the conversion fails.
TEST(LineBreaksLarge, FileOfShortLinesLoadsWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("lines.txt");
    const qsizetype lines = 8 * 1024 * 1024;
    writeFile(path, QByteArray("a\n").repeated(lines));
    const QString text = loadTextFile(path);
    ASSERT_EQ(text.size(), 3 * lines);
    EXPECT_EQ(text.first(6), u"a\r\na\r\n");
    EXPECT_EQ(text.last(3), u"a\r\n");
    EXPECT_EQ(text.count(u'\r'), lines);
}

// ---------------------------------------------------------------------------------------------
// Files that are refused before anything is read.

class LoadRefusal : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
};

TEST_F(LoadRefusal, DirectoryMissingFileAndDevice)
{
    const QString missing = dir.filePath("フォルダ/なし.txt");
    EXPECT_EQ(fileErrorOf([&] { loadTextFile(missing); }), openMessage(missing));
    EXPECT_EQ(fileErrorOf([&] { loadTextFile(dir.path()); }), openMessage(dir.path()));
#ifdef _WIN32
    EXPECT_EQ(fileErrorOf([] { loadTextFile("NUL"); }), openMessage("NUL"));
#else
    EXPECT_EQ(fileErrorOf([] { loadTextFile("/dev/zero"); }), openMessage("/dev/zero"));
#endif
    EXPECT_EQ(fileErrorOf([] { loadTextFile(""); }), openMessage(""));
}

#ifndef _WIN32
// Runs under a CTest timeout: a blocking open of a FIFO without a writer would never return.
TEST_F(LoadRefusal, FifoWithoutWriterDoesNotHang)
{
    const QString fifo = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(fileErrorOf([&] { loadTextFile(fifo); }), openMessage(fifo));
}

TEST_F(LoadRefusal, Socket)
{
    const QString path = dir.filePath("sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    ASSERT_LT(size_t(native.size()), sizeof(address.sun_path));
    memcpy(address.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(fileErrorOf([&] { loadTextFile(path); }), openMessage(path));
    ::close(fd);
}
#endif

TEST_F(LoadRefusal, SizeLimit)
{
    // Sparse files: cheap to make; the one at the limit passes the size check and, being all
    // NULs, is refused for them.
    const QString atLimit = dir.filePath("at-limit.txt");
    const QString overLimit = dir.filePath("over-limit.txt");
    writeFile(atLimit, "");
    writeFile(overLimit, "");
    ASSERT_TRUE(QFile::resize(atLimit, kViewLimitBytes));
    ASSERT_TRUE(QFile::resize(overLimit, kViewLimitBytes + 1));

    EXPECT_EQ(fileErrorOf([&] { loadTextFile(overLimit); }), kSizeMessage);
    EXPECT_EQ(fileErrorOf([&] { loadTextFile(atLimit); }),
        "ファイル " + atLimit.toStdString() + " は NUL 文字を含むため読み込めません");
}

// ---------------------------------------------------------------------------------------------
// Saving.

class Save : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
};

TEST_F(Save, WritesExactBytesAndReplacesOldContent)
{
    const QString path = dir.filePath("out.htm");
    // No byte-order mark is added and no line break or byte is changed.
    const QByteArray bytes = toBytes("<br>\r\nA\nB\rC\0\xFF\x82\xA0"s);
    saveTextFile(path, bytes);
    EXPECT_EQ(readFile(path), bytes);

    saveTextFile(path, "short");
    EXPECT_EQ(readFile(path), "short");
    saveTextFile(path, "");
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(entries(dir.path()), QStringList { "out.htm" });
}

#ifdef _WIN32
// Both the file's folder and its name in Japanese; ReplaceFileW keeps the old file's attributes.
TEST_F(Save, InAJapaneseFolderReplacesTheFileAndKeepsItsAttributes)
{
    const QString folder = dir.filePath(QString::fromUtf8("テスト"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + QString::fromUtf8("/出力.htm");
    writeFile(path, "old");
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    ASSERT_TRUE(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_HIDDEN));
    saveTextFile(path, "new");
    EXPECT_EQ(readFile(path), "new");
    // Wine's ReplaceFileW moves the new file in without the old one's attributes.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (!wine) {
        EXPECT_TRUE(GetFileAttributesW(native.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    }
    EXPECT_EQ(entries(folder), QStringList { QString::fromUtf8("出力.htm") });

    const QString added = folder + QString::fromUtf8("/新規.htm");
    saveTextFile(added, "added");
    EXPECT_EQ(readFile(added), "added");
}

TEST(LoadCp932, FromAJapaneseFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QString::fromUtf8("テスト"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + QString::fromUtf8("/モジュール.bas");
    writeFile(path, toBytes(kCp932Module));
    EXPECT_EQ(loadTextFile(path), QString::fromUtf16(kCp932ModuleText));
}
#else
TEST_F(Save, KeepsPermissionsOfExistingFile)
{
    const QString path = dir.filePath("out.htm");
    writeFile(path, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0604), 0);
    saveTextFile(path, "new");
    struct stat info {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(readFile(path), "new");
}
#endif

TEST_F(Save, OntoDirectoryOrIntoMissingFolderFails)
{
    const QString sub = dir.filePath("sub");
    ASSERT_TRUE(QDir().mkdir(sub));
    EXPECT_EQ(fileErrorOf([&] { saveTextFile(sub, "x"); }), createMessage(sub));
    EXPECT_TRUE(QFileInfo(sub).isDir());
    EXPECT_TRUE(entries(sub).isEmpty());

    const QString missing = dir.filePath("ない/out.htm");
    EXPECT_EQ(fileErrorOf([&] { saveTextFile(missing, "x"); }), createMessage(missing));
    EXPECT_EQ(entries(dir.path()), QStringList { "sub" });
}

#ifndef _WIN32
// A small tmpfs, mounted for the test, to meet a real full disk.
class FullDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        ASSERT_TRUE(dir.isValid());
        const QByteArray native = QFile::encodeName(dir.path());
        if (::mount("tmpfs", native.constData(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            ::umount(QFile::encodeName(dir.path()).constData());
    }

    // Fills what is left of the disk, so that the next buffered write fails only at flush.
    void fill()
    {
        QFile filler(dir.filePath("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) { }
    }

    QTemporaryDir dir;
    bool mounted = false;
};

TEST_F(FullDisk, LeavesOldFileAndNoTemporaryFile)
{
    const QString path = dir.filePath("out.htm");
    const QByteArray old = "old content\r\n";
    writeFile(path, old);

    // Larger than the disk: the failure shows in write().
    EXPECT_EQ(
        fileErrorOf([&] { saveTextFile(path, QByteArray(256 * 1024, 'x')); }), createMessage(path));
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(entries(dir.path()), QStringList { "out.htm" });

    // Small enough to sit in the write buffer: the failure shows only when it is flushed.
    fill();
    EXPECT_EQ(fileErrorOf([&] { saveTextFile(path, QByteArray(1000, 'y')); }), createMessage(path));
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(entries(dir.path()), (QStringList { "filler", "out.htm" }));
}

// A save killed at any moment leaves the old file or the whole new one, and no temporary
// file: killed mid-write, a named temporary file would stay behind. The unnamed one gets its
// name just before the rename, and a kill between those two calls may leave it: once in ten
// rounds is let pass, then removed.
TEST(SaveKilled, LeavesAWholeFileAndNoTemporaryFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("out.htm");
    const QByteArray old(1 << 20, 'o'), fresh(8 << 20, 'n');
    writeFile(path, old);
    int leftBehind = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                saveTextFile(path, fresh);
        }
        ::usleep(useconds_t(20000 + round * 7000));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        QStringList names = entries(dir.path());
        if (names.size() == 2 && leftBehind++ == 0)
            QFile::remove(dir.filePath(names.takeFirst()));
        EXPECT_EQ(names, QStringList { "out.htm" });
        const QByteArray now = readFile(path);
        EXPECT_TRUE(now == old || now == fresh) << now.size() << " bytes";
    }
}

// The checks of a save without permission, run as the user whose rights they test. Returns
// an empty string on success, else what went wrong.
std::string saveWithoutPermission(const QString& readOnlyDir)
{
    const QString existing = readOnlyDir + "/old.htm";
    const QString fresh = readOnlyDir + "/new.htm";
    std::string got = fileErrorOf([&] { saveTextFile(existing, "new"); });
    if (got != createMessage(existing))
        return "existing file: " + got;
    got = fileErrorOf([&] { saveTextFile(fresh, "new"); });
    if (got != createMessage(fresh))
        return "new file: " + got;
    return {};
}

TEST(SavePermission, RefusedWithoutWriteRights)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath("old.htm");
    writeFile(existing, "old");
    const QByteArray nativeDir = QFile::encodeName(dir.path());
    const QByteArray nativeFile = QFile::encodeName(existing);
    ASSERT_EQ(::chmod(nativeFile.constData(), 0444), 0);
    ASSERT_EQ(::chmod(nativeDir.constData(), 0555), 0);

    std::string failure;
    if (::geteuid() != 0) {
        failure = saveWithoutPermission(dir.path());
    } else {
        // Root may write anywhere, so the checks run in a child as the unprivileged "nobody".
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            std::string result = "cannot drop privileges";
            if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0
                && ::setresuid(65534, 65534, 65534) == 0)
                result = saveWithoutPermission(dir.path());
            const ssize_t ignored = ::write(pipeFds[1], result.data(), result.size());
            (void)ignored;
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        char buffer[512];
        ssize_t got;
        while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            failure.append(buffer, size_t(got));
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
    }
    ::chmod(nativeDir.constData(), 0755);

    EXPECT_EQ(failure, "");
    EXPECT_EQ(readFile(existing), "old");
    EXPECT_EQ(entries(dir.path()), QStringList { "old.htm" });
}

#endif

} // namespace
