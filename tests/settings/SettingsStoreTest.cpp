// The settings store alone: reading, the type rule, writing, and corrupt or unwritable files.
#include "SettingsStore.h"
#include "SettingsFixtures.h"
#include "UserStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#ifdef Q_OS_WIN
#include "RegistryStore.h"
#include <QCoreApplication>
#include <windows.h>
#endif

namespace codavel
{
namespace
{

using test::Immutable;
using test::iniLine;
using test::SettingsDir;

// Puts raw bytes or stored values behind a settings store in a temporary folder, or in a registry
// key on Windows, and checks what comes back through readInteger and readText. Writes are followed
// by flush, after which the file or key is inspected directly, so storing and reading are judged
// apart. Failures arrive as SettingsError; errorOf runs an action and turns its message into a
// string that can be compared. Parameterised tables hold the reading and type rules, one file per
// row.
std::string errorOf(const auto& action)
{
    try {
        action();
    } catch (const SettingsError& e) {
        return e.what();
    }
    // Reached when the action returns normally, so a missing exception shows up as a readable
    // mismatch. An exception of another type is not caught here and fails the test by itself.
    return "<no error>";
}

struct IntegerCase {
    // Becomes the test's name suffix, so it must be unique in the table and hold letters, digits
    // and underscores alone.
    const char* rule;
    const char* fileText; // the [Setting] section's body
    // What readInteger must return when it is called with the default 2.
    std::int32_t expected;
};

#ifdef Q_OS_WIN
// As the registry's names are, Qt's settings files are case-blind on Windows.
constexpr const char* kCaseRule = "case_is_ignored_in_names";
// The row's line "tabspace=9" is found under the name TabSpace, so its 9 is read.
constexpr std::int32_t kCaseResult = 9;
#else
constexpr const char* kCaseRule = "case_matters_in_names";
// Here "tabspace" is another name than TabSpace, so the lookup fails and the default 2 comes back.
constexpr std::int32_t kCaseResult = 2;
#endif

class ReadInteger : public testing::TestWithParam<IntegerCase>
{
};

TEST_P(ReadInteger, GivesTheValueOrTheDefault)
{
    SettingsDir dir;
    dir.write(QByteArray("[Setting]\n") + GetParam().fileText + "\n");
    SettingsStore store(dir.file());
    // The default 2 differs from the number in each row's text, so a result of 2 shows that the
    // text was refused or the name not found.
    EXPECT_EQ(store.readInteger("Setting", "TabSpace", 2), GetParam().expected);
}

// Two number ranges meet here: decimals must fit a signed 32-bit integer, while hex may fill 32
// bits and wraps, so 0xFFFFFFFF is 4294967295 - 4294967296 = -1. Text that is a number only in
// part is refused whole: "4x" gives 2, not 4. The leading blanks are quoted because QSettings
// trims unquoted ones.
INSTANTIATE_TEST_SUITE_P(Rules, ReadInteger,
    testing::Values(IntegerCase { "absent_value", "Other=5", 2 },
        IntegerCase { "decimal", "TabSpace=7", 7 },
        IntegerCase { "negative", "TabSpace=-2147483640", -2147483640 },
        IntegerCase { "hex_dollar", "TabSpace=$10", 16 },
        IntegerCase { "hex_full_width_is_twos_complement", "TabSpace=0xFFFFFFFF", -1 },
        IntegerCase { "quoted_leading_blanks", "TabSpace=\"  4\"", 4 },
        IntegerCase { "letters_give_default", "TabSpace=abc", 2 },
        IntegerCase { "empty_gives_default", "TabSpace=", 2 },
        IntegerCase { "trailing_junk_gives_default", "TabSpace=4x", 2 },
        IntegerCase { "beyond_32_bits_gives_default", "TabSpace=99999999999999999999", 2 },
        IntegerCase { kCaseRule, "tabspace=9", kCaseResult }),
    [](const auto& row) { return std::string(row.param.rule); });

TEST(SettingsStoreRead, TextsAndMissingPlaces)
{
    SettingsDir dir;
    // The quotes around a,b keep it one string; without them QSettings would split it at the comma
    // into a list. "Empty=" is present with no text, which differs from a name that is absent.
    dir.write("[Setting]\nFontName=ＭＳ Ｐゴシック\nCommentClass=\"a,b\"\nEmpty=\n");
    SettingsStore store(dir.file());
    EXPECT_EQ(store.readText("Setting", "FontName", "x"), "ＭＳ Ｐゴシック");
    EXPECT_EQ(store.readText("Setting", "CommentClass", "x"), "a,b");
    // A stored empty text wins over the default "x"; the default is for absent names.
    EXPECT_EQ(store.readText("Setting", "Empty", "x"), "");
    EXPECT_EQ(store.readText("Setting", "Absent", "dflt"), "dflt");
    // The file has no Startup section at all, and that is treated like an absent value, not as an
    // error.
    EXPECT_EQ(store.readText("Startup", "Left", "dflt"), "dflt");
    EXPECT_EQ(store.readInteger("Startup", "Left", 20), 20);

    // Nothing is written into this folder, so the store opens on a path with no file.
    SettingsDir empty;
    SettingsStore none(empty.file());
    EXPECT_EQ(none.readInteger("Startup", "Left", 20), 20);
    EXPECT_FALSE(QFile::exists(empty.file())) << "reading must not create the file";
}

class NonStringValue : public testing::TestWithParam<const char*>
{
};

// Each parameter is a raw value that QSettings decodes to something other than a plain string,
// such as a list for "1,0".
TEST_P(NonStringValue, IsAnErrorNamingTheValue)
{
    SettingsDir dir;
    dir.write(QByteArray("[Setting]\nBefore=1\nColBold=") + GetParam() + "\n");
    SettingsStore store(dir.file());
    // The valid neighbour still reads, so the type rule is applied to the value asked for and not
    // to the file as a whole.
    EXPECT_EQ(store.readInteger("Setting", "Before", 0), 1);
    // The default is not used here: a value of the wrong type must be told apart from an absent
    // one or from text that is no number.
    EXPECT_EQ(errorOf([&] { store.readInteger("Setting", "ColBold", 0); }),
        "'ColBold' のデータ型が不正です");
    EXPECT_EQ(errorOf([&] { store.readText("Setting", "ColBold", ""); }),
        "'ColBold' のデータ型が不正です");
}

INSTANTIATE_TEST_SUITE_P(IniForms, NonStringValue,
    testing::Values("1,0", "@ByteArray(1)", "@Rect(1 2 3 4)", "@Size(1 2)", "@Point(1 2)",
        "@Invalid()", "@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)"));

// Texts that QSettings quotes or escapes, in a file it wrote, read back whole, and the file counts
// as read back as written (else the next save would refuse it), with CR LF line ends too.
TEST(SettingsStoreWrite, WritesStringsThatReadBackAsWritten)
{
    // Chosen for the characters that have a meaning in the file format: the comma, quotes,
    // backslash, semicolon, equals sign, a leading @, outer blanks, line breaks and control
    // characters.
    const std::pair<const char*, std::string> texts[] = {
        { "CommentClass", "a,b" },
        { "FontName", "ＭＳ Ｐゴシック" },
        { "Odd", "@ByteArray(x)" },
        { "Quoted", "\"x\" \\ y" },
        { "Punctuation", "a;b=c#d%e" },
        { "Blanks", "  both ends\t" },
        { "Breaks", "one\r\ntwo\nthree" },
        { "Controls", std::string("\x01\x1F\x7F") },
        { "Empty", "" },
    };
    SettingsDir dir;
    {
        // The inner block destroys the store before the file is read, so what is checked below
        // comes from disk.
        SettingsStore store(dir.file());
        store.writeInteger("Setting", "FontColor", -2147483640);
        for (const auto& [name, text] : texts)
            store.writeText("Setting", name, text);
        store.writeInteger("Startup", "Left", 20);
        store.flush();
    }
    const QByteArray ini = dir.read();
    EXPECT_EQ(iniLine(ini, "Setting", "FontColor"), "-2147483640");
    EXPECT_EQ(iniLine(ini, "Startup", "Left"), "20");

    SettingsDir crLf;
    // Existing CR LF pairs are first reduced to LF, since replacing LF directly would turn "\r\n"
    // into "\r\r\n". Breaks inside values are not touched, because QSettings writes them as
    // escapes.
    crLf.write(QByteArray(ini).replace("\r\n", "\n").replace("\n", "\r\n")); // Qt writes either
    for (const QString& file : { dir.file(), crLf.file() }) {
        SCOPED_TRACE(file.toStdString());
        SettingsStore reread(file);
        EXPECT_EQ(reread.openStatus(), QSettings::NoError);
        EXPECT_EQ(reread.readInteger("Setting", "FontColor", 0), -2147483640);
        EXPECT_EQ(reread.readInteger("Startup", "Left", 0), 20);
        // The default "<absent>" tells a stored empty text from a lost one; with "" as default the
        // Empty row would pass either way.
        for (const auto& [name, text] : texts)
            EXPECT_EQ(reread.readText("Setting", name, "<absent>"), text) << name;
    }
}

// Above 1 MiB a file is not read at all: QSettings takes seconds over a hundred.
TEST(SettingsStoreCorrupt, FileAboveAMebibyteIsUnreadable)
{
    const QByteArray head = "[Setting]\nTabSpace=4\nPad=";
    // The limit itself, 1048576 bytes, and one byte more.
    for (const qsizetype size : { qsizetype(1) << 20, (qsizetype(1) << 20) + 1 }) {
        SCOPED_TRACE(size);
        SettingsDir dir;
        // Pads the file to exactly the wanted size: 25 bytes of head, size - 26 letters and one
        // line feed. For 1048576 that is 25 + 1048550 + 1.
        dir.write(head + QByteArray(size - head.size() - 1, 'x') + '\n');
        SettingsStore store(dir.file());
        const bool read = size <= (1 << 20);
        EXPECT_EQ(store.openStatus(), read ? QSettings::NoError : QSettings::AccessError);
        // TabSpace stands before the padding, so the default 2 shows that an oversized file is
        // skipped whole and not read up to the limit.
        EXPECT_EQ(store.readInteger("Setting", "TabSpace", 2), read ? 4 : 2);
    }
}

#ifdef Q_OS_WIN
// The store in a registry key of the test's own, removed after it.
class RegistryStore : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process number keeps test programs that run at the same time out of each other's
        // keys.
        key_ = QStringLiteral("Software\\Quorvane\\CodavelTest-%1")
                   .arg(QCoreApplication::applicationPid());
    }
    // Runs after a failed test too. The result is ignored, so a key that was not created does no
    // harm.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, key_.toStdWString().c_str()); }

    // The value's registry type and, for a string, its text; REG_NONE when absent.
    std::pair<DWORD, std::wstring> stored(const wchar_t* section, const wchar_t* name) const
    {
        const std::wstring key = key_.toStdWString() + L"\\" + section;
        // A value that does not fit these 256 characters makes the call below fail and would be
        // reported as REG_NONE, like an absent one.
        wchar_t text[256] = {};
        DWORD type = REG_NONE, size = sizeof text;
        // RRF_NOEXPAND leaves an expandable string as stored, with its own type.
        if (RegGetValueW(
                HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, text, &size)
            != ERROR_SUCCESS)
            return { REG_NONE, L"" };
        return { type, type == REG_SZ ? std::wstring(text) : L"" };
    }
    void setRaw(
        const wchar_t* section, const wchar_t* name, DWORD type, const void* data, DWORD size) const
    {
        const std::wstring key = key_.toStdWString() + L"\\" + section;
        // RegSetKeyValueW creates the section's subkey when it is missing. The size counts bytes,
        // with a string's terminator included.
        ASSERT_EQ(
            RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, type, data, size), ERROR_SUCCESS);
    }

    QString key_;
};

TEST_F(RegistryStore, OneSubkeyPerSectionWithStringValues)
{
    {
        // The namespace is needed because the fixture has the same name and would be found first.
        codavel::RegistryStore store(key_);
        store.writeInteger("Startup", "Left", -5);
        store.writeText("Setting", "FontName", "ＭＳ Ｐゴシック");
        store.flush();
    }
    // Integers are stored as decimal text too, which is why another registry type counts as an
    // error when read.
    EXPECT_EQ(stored(L"Startup", L"Left"), std::make_pair(DWORD(REG_SZ), std::wstring(L"-5")));
    EXPECT_EQ(stored(L"Setting", L"FontName"),
        std::make_pair(DWORD(REG_SZ), QString::fromUtf8("ＭＳ Ｐゴシック").toStdWString()));
    const codavel::RegistryStore reread(key_);
    EXPECT_EQ(reread.readInteger("Startup", "Left", 0), -5);
    EXPECT_EQ(reread.readText("Setting", "FontName", ""), "ＭＳ Ｐゴシック");
    EXPECT_EQ(reread.readInteger("Startup", "Top", 100), 100);
    EXPECT_EQ(reread.readText("Absent", "Name", "default"), "default");
}

TEST_F(RegistryStore, ValueOfAnotherTypeIsAnErrorNamingIt)
{
    const DWORD number = 1;
    const unsigned long long quad = 1;
    const unsigned char bytes[] = { '1', 0 };
    const wchar_t list[] = L"1\0\0";
    const struct {
        DWORD type;
        const void* data;
        DWORD size;
    } rows[] = {
        { REG_DWORD, &number, sizeof number },
        { REG_BINARY, bytes, sizeof bytes }, // QSettings alone reads it as the text "1"
        { REG_MULTI_SZ, list, sizeof list },
        { REG_QWORD, &quad, sizeof quad },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        // The same name is set again for each row, so the new type replaces the previous one
        // before a fresh store reads it.
        setRaw(L"Setting", L"ColBold", row.type, row.data, row.size);
        const codavel::RegistryStore store(key_);
        EXPECT_EQ(errorOf([&] { store.readInteger("Setting", "ColBold", 0); }),
            "'ColBold' のデータ型が不正です");
        EXPECT_EQ(errorOf([&] { store.readText("Setting", "ColBold", ""); }),
            "'ColBold' のデータ型が不正です");
    }
}

TEST_F(RegistryStore, ExpandableStringIsTextAsItIs)
{
    const wchar_t text[] = L"%TEMP%";
    setRaw(L"Setting", L"CommentClass", REG_EXPAND_SZ, text, sizeof text);
    const codavel::RegistryStore store(key_);
    // The percent signs must survive: expanding the text here would let the next save store the
    // expanded path.
    EXPECT_EQ(store.readText("Setting", "CommentClass", ""), "%TEMP%");
}
#else
TEST(SettingsStoreWrite, NativeStoreLivesUnderTheOrganisationAndApplication)
{
    SettingsDir dir;
    // Sends per-user native settings to the test's folder, so the user's real ones are not
    // touched. It must come before the store is opened, as QSettings objects that already exist
    // keep their path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.dir());
    {
        const auto store = openUserStore(QString::fromUtf8(kUserRegistryKey));
        store->writeInteger("Startup", "Left", 5);
        store->flush();
    }
    QFile file(dir.dir() + QStringLiteral("/Quorvane/Codavel.conf"));
    ASSERT_TRUE(file.open(QFile::ReadOnly));
    EXPECT_EQ(iniLine(file.readAll(), "Startup", "Left"), "5");
}
#endif

TEST(SettingsStoreCorrupt, ByteOrderMarkReadsNormally)
{
    SettingsDir dir;
    // The mark stands directly before the section header, so Left is found under Startup only if
    // the mark is skipped.
    dir.write("\xEF\xBB\xBF[Startup]\nLeft=33\n");
    SettingsStore store(dir.file());
    EXPECT_EQ(store.readInteger("Startup", "Left", 20), 33);
}

TEST(SettingsStoreCorrupt, OddButReadableFilesAreReadAndWrittenOver)
{
    // QSettings reports a format error for a byte-order mark when it re-reads the file before
    // writing, which may not be taken for a failed write. CR LF it reads as LF.
    for (const QByteArray& original : { QByteArray("\xEF\xBB\xBF[Startup]\nLeft=33\n"),
             QByteArray("[Startup]\r\nLeft=33\r\n") }) {
        SettingsDir dir;
        dir.write(original);
        {
            SettingsStore store(dir.file());
            EXPECT_EQ(store.readInteger("Startup", "Left", 20), 33) << original.constData();
            // One write adds to a section that exists and the next one creates a section.
            store.writeInteger("Startup", "Top", 4);
            store.writeInteger("Setting", "TabSpace", 4);
            EXPECT_NO_THROW(store.flush()) << original.constData();
            // A second round after the file has been rewritten: the store must stay usable after
            // its first flush.
            store.writeInteger("Setting", "ColBold", 1);
            EXPECT_NO_THROW(store.flush()) << original.constData();
        }
        const QByteArray ini = dir.read();
        // Left was read but not written here, so it must be carried over from the original file.
        EXPECT_EQ(iniLine(ini, "Startup", "Left"), "33") << original.constData();
        EXPECT_EQ(iniLine(ini, "Startup", "Top"), "4") << original.constData();
        EXPECT_EQ(iniLine(ini, "Setting", "ColBold"), "1") << original.constData();
    }
}

TEST(SettingsStoreCorrupt, UnreadableStoreGivesDefaultsAndIsNotOverwritten)
{
    SettingsDir dir;
    ASSERT_TRUE(QDir(dir.dir()).mkdir(QStringLiteral("Codavel.conf"))); // unreadable as a file
    SettingsStore store(dir.file());
    EXPECT_EQ(store.openStatus(), QSettings::AccessError);
    EXPECT_EQ(store.readInteger("Startup", "Left", 20), 20);
    // The write itself throws, before any flush, and names the section.
    EXPECT_EQ(errorOf([&] { store.writeInteger("Startup", "Left", 1); }),
        "キー Startup の作成に失敗しました");
}

TEST(SettingsStoreWriteFailure, FolderThatCannotExistIsReportedAtFlush)
{
    SettingsDir dir;
    dir.write(""); // a regular file where the store's folder would have to be
    SettingsStore store(dir.file() + QStringLiteral("/Quorvane/Codavel.conf"));
    // Both writes are accepted and wait in memory; the missing folder shows up at flush, and the
    // section is named because it could not be created.
    store.writeInteger("Startup", "Left", 1);
    store.writeInteger("Startup", "Top", 2);
    EXPECT_EQ(errorOf([&] { store.flush(); }), "キー Startup の作成に失敗しました");
}

TEST(SettingsStoreWriteFailure, UnwritableFileNamesTheFirstValueNotWritten)
{
    // With a byte-order mark QSettings' own status shows a format error instead.
    for (const QByteArray& original :
        { QByteArray("[Startup]\nLeft=1\n"), QByteArray("\xEF\xBB\xBF[Startup]\nLeft=1\n") }) {
        SettingsDir dir;
        dir.write(original);
        Immutable locked(dir.file());
        if (!locked.ok())
            GTEST_SKIP() << "cannot make a file immutable here (needs root on ext4)";
        SettingsStore store(dir.file());
        store.writeInteger("Startup", "Top", 2);
        store.writeInteger("Setting", "ColBold", 1);
        // Startup is already in the file, so the error names a value and not the section. Top is
        // named because it was written before ColBold.
        EXPECT_EQ(errorOf([&] { store.flush(); }), "'Top' の設定に失敗しました");
        EXPECT_EQ(dir.read(), original);
    }
}

TEST(SettingsStoreWriteFailure, UnwritableFolderNamesTheNewSection)
{
    SettingsDir dir;
    Immutable locked(dir.dir());
    if (!locked.ok())
        GTEST_SKIP() << "cannot make a folder immutable here (needs root on ext4)";
    SettingsStore store(dir.file());
    store.writeInteger("Setting", "ColBold", 1);
    // No file exists yet, so the Setting section is new and is named in place of the value
    // ColBold.
    EXPECT_EQ(errorOf([&] { store.flush(); }), "キー Setting の作成に失敗しました");
    EXPECT_FALSE(QFile::exists(dir.file()));
}

} // namespace
} // namespace codavel
