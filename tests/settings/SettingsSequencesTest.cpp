// The restore and save sequences against a stand-in window: order, defaults, flags, stops.
#include "SettingsSequences.h"
#include "SettingsFixtures.h"
#include "SettingsTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace codavel
{
namespace
{

using test::iniLine;
using test::SettingsDir;

// The window's controls as designed, with the radio buttons' exclusivity.
struct FakeWindow final : SettingsTarget {
    bool normal = true;
    OuterBounds bounds { 248, 157, 663, 422 };
    LastFolders folders;
    bool commentColor = false;
    bool commentStyle = false;
    bool classEnabled = true;
    std::string commentClassText;
    bool bold = false;
    bool colour = false;
    bool vba = false;
    bool wrap = false;
    bool rich = false;
    bool previewShown = false;
    bool numbers = false;
    std::string tabLine = "2";
    ViewFont font { 0, 0x123456, -20, "Design", false, false, false, false, FontPitch::Default };
    double dpi = 96;

    bool isNormalState() const override { return normal; }
    OuterBounds outerBounds() const override { return bounds; }
    void setOuterBounds(const OuterBounds& b) override { bounds = b; }
    LastFolders lastFolders() const override { return folders; }
    void setLastFolders(const LastFolders& f) override { folders = f; }
    bool commentColorSelected() const override { return commentColor; }
    void setCommentColorSelected(bool on) override
    {
        commentColor = on;
        if (on)
            commentStyle = false;
    }
    bool commentStyleSelected() const override { return commentStyle; }
    void setCommentStyleSelected(bool on) override
    {
        commentStyle = on;
        if (on)
            commentColor = false;
    }
    void setCommentClassEnabled(bool on) override { classEnabled = on; }
    std::string commentClass() const override { return commentClassText; }
    void setCommentClass(const std::string& text) override { commentClassText = text; }
    bool colBold() const override { return bold; }
    void setColBold(bool on) override { bold = on; }
    bool colColor() const override { return colour; }
    void setColColor(bool on) override { colour = on; }
    bool vbaSyntax() const override { return vba; }
    void setVbaSyntax(bool on) override { vba = on; }
    bool returnRight() const override { return wrap; }
    void setReturnRight(bool on) override { wrap = on; }
    std::string tabSpaceLine0() const override { return tabLine; }
    void setTabSpaceLine(const std::string& line) override { tabLine = line; }
    bool richCopy() const override { return rich; }
    void setRichCopy(bool on) override { rich = on; }
    bool preview() const override { return previewShown; }
    void setPreview(bool on) override { previewShown = on; }
    bool lineNumbers() const override { return numbers; }
    void setLineNumbers(bool on) override { numbers = on; }
    ViewFont viewFont() const override { return font; }
    void setViewFont(const ViewFont& f) override { font = f; }
    double screenDpi() const override { return dpi; }
};

// Every read setting away from its default and from the design state.
const QByteArray kFullFile = "[Startup]\nLeft=5\nTop=6\nHeight=300\nWidth=400\n"
                             "OpenFolder=/src/vba\nOfficeFolder=/books\nSaveFolder=/web\n"
                             "[Setting]\nCommentColor=0\nCommentStyle=1\nCommentClass=vbcom\n"
                             "ColBold=1\nColColor=1\nVbaSyntax=1\nReturnRight=1\nTabSpace=4\n"
                             "FontCharset=1\nFontColor=255\nFontHeight=-16\nFontName=Courier\n"
                             "FontPitch=fpFixed\nFontSize=12\nFontBold=1\nFontItalic=1\n"
                             "FontUnderline=1\nFontStrikeOut=1\nRichCopy=1\nPreview=1\n"
                             "LineNumbers=1\n";

std::string restoreError(const SettingsDir& dir, FakeWindow& window)
{
    try {
        restoreSettings(SettingsStore(dir.file()), window);
    } catch (const SettingsError& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(RestoreSequence, EmptyStoreGivesTheFirstRunDefaults)
{
    SettingsDir dir;
    FakeWindow w;
    restoreSettings(SettingsStore(dir.file()), w);
    EXPECT_EQ(w.bounds, (OuterBounds { 20, 100, 610, 450 }));
    EXPECT_EQ(w.folders, LastFolders {});
    EXPECT_TRUE(w.commentColor);
    EXPECT_FALSE(w.commentStyle);
    EXPECT_FALSE(w.classEnabled);
    EXPECT_FALSE(w.bold || w.colour || w.vba || w.wrap || w.rich || w.previewShown || w.numbers);
    EXPECT_EQ(w.tabLine, "2");
    EXPECT_EQ(w.font,
        (ViewFont { 128, kWindowTextColor, -12, "ＭＳ Ｐゴシック", false, false, false, false,
            FontPitch::Default }));
}

TEST(RestoreSequence, EveryValueReachesItsControl)
{
    SettingsDir dir;
    dir.write(kFullFile);
    FakeWindow w;
    restoreSettings(SettingsStore(dir.file()), w);
    EXPECT_EQ(w.bounds, (OuterBounds { 5, 6, 400, 300 }));
    EXPECT_EQ(w.folders, (LastFolders { "/src/vba", "/books", "/web" }));
    EXPECT_FALSE(w.commentColor);
    EXPECT_TRUE(w.commentStyle);
    EXPECT_TRUE(w.classEnabled);
    EXPECT_EQ(w.commentClassText, "vbcom");
    EXPECT_TRUE(w.bold && w.colour && w.vba && w.wrap && w.rich && w.previewShown && w.numbers);
    EXPECT_EQ(w.tabLine, "4");
    EXPECT_EQ(
        w.font, (ViewFont { 1, 255, -16, "Courier", true, true, true, true, FontPitch::Fixed }));
}

TEST(RestoreSequence, PitchIsReadBackButNeverStopsTheRestore)
{
    for (const auto& [stored, expected] :
        { std::pair { "fpVariable", FontPitch::Variable }, { "fpFixed", FontPitch::Fixed },
            { "junk", FontPitch::Fixed }, { "@ByteArray(1)", FontPitch::Fixed } }) {
        SettingsDir dir;
        dir.write(QByteArray("[Setting]\nFontPitch=") + stored + "\nFontBold=1\n");
        FakeWindow w;
        w.font.pitch = FontPitch::Fixed;
        restoreSettings(SettingsStore(dir.file()), w);
        EXPECT_EQ(w.font.pitch, expected) << stored;
        EXPECT_TRUE(w.font.bold) << stored;
    }
}

TEST(RestoreSequence, TabWidthShowsTheIntegerReadNotTheStoredText)
{
    for (const auto& [stored, shown] :
        { std::pair { "abc", "2" }, { "$10", "16" }, { "\" 07\"", "7" } }) {
        SettingsDir dir;
        dir.write(QByteArray("[Setting]\nTabSpace=") + stored + "\n");
        FakeWindow w;
        restoreSettings(SettingsStore(dir.file()), w);
        EXPECT_EQ(w.tabLine, shown) << stored;
    }
}

TEST(RestoreSequence, FlagIsTrueWhenTheLowEightBitsAreNotAllZero)
{
    for (const auto& [stored, expected] :
        { std::pair { "1", true }, { "-1", true }, { "127", true }, { "257", true }, { "0", false },
            { "256", false }, { "-256", false }, { "abc", false } }) {
        SettingsDir dir;
        dir.write(QByteArray("[Setting]\nColBold=") + stored + "\n");
        FakeWindow w;
        restoreSettings(SettingsStore(dir.file()), w);
        EXPECT_EQ(w.bold, expected) << stored;
    }
}

TEST(RestoreSequence, MarkupFlagPairs)
{
    struct Case {
        const char* color;
        const char* style;
        bool fontSelected, spanSelected;
    };
    for (const Case& c : { Case { "1", "0", true, false }, Case { "0", "1", false, true },
             Case { "1", "1", false, true }, Case { "0", "0", false, false } }) {
        SettingsDir dir;
        dir.write(
            QByteArray("[Setting]\nCommentColor=") + c.color + "\nCommentStyle=" + c.style + "\n");
        FakeWindow w;
        restoreSettings(SettingsStore(dir.file()), w);
        EXPECT_EQ(w.commentColor, c.fontSelected) << c.color << c.style;
        EXPECT_EQ(w.commentStyle, c.spanSelected) << c.color << c.style;
        EXPECT_EQ(w.classEnabled, c.spanSelected) << c.color << c.style;
    }
}

struct StopCase {
    const char* name; // the value stored as a byte array
    std::function<void(const FakeWindow&)> check;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class RestoreStops : public testing::TestWithParam<StopCase>
{
};

TEST_P(RestoreStops, AtTheNonStringValueWithEarlierValuesApplied)
{
    SettingsDir dir;
    QByteArray text = kFullFile;
    const QByteArray name = GetParam().name;
    const qsizetype at = text.indexOf("\n" + name + "=") + 1;
    text.replace(at, text.indexOf('\n', at) - at, name + "=@ByteArray(1)");
    dir.write(text);
    FakeWindow w;
    EXPECT_EQ(restoreError(dir, w), "'" + name.toStdString() + "' のデータ型が不正です");
    GetParam().check(w);
}

INSTANTIATE_TEST_SUITE_P(Values, RestoreStops,
    testing::Values(StopCase { "Left",
                        [](const FakeWindow& w) {
                            EXPECT_EQ(w.bounds, (OuterBounds { 248, 157, 663, 422 }));
                        } },
        StopCase { "Height",
            [](const FakeWindow& w) {
                EXPECT_EQ(w.bounds, (OuterBounds { 5, 6, 663, 422 }));
                EXPECT_FALSE(w.commentColor || w.commentStyle);
            } },
        StopCase { "CommentStyle",
            [](const FakeWindow& w) {
                EXPECT_EQ(w.bounds, (OuterBounds { 5, 6, 400, 300 }));
                EXPECT_FALSE(w.commentColor) << "CommentColor=0 was applied";
                EXPECT_FALSE(w.commentStyle);
                EXPECT_TRUE(w.classEnabled) << "the design state stays";
            } },
        StopCase { "TabSpace",
            [](const FakeWindow& w) {
                EXPECT_TRUE(w.wrap);
                EXPECT_EQ(w.tabLine, "2");
                EXPECT_EQ(w.font.name, "Design");
            } },
        StopCase { "FontName",
            [](const FakeWindow& w) {
                EXPECT_EQ(w.tabLine, "4");
                EXPECT_EQ(w.font,
                    (ViewFont {
                        1, 255, -16, "Design", false, false, false, false, FontPitch::Default }));
            } },
        StopCase { "FontStrikeOut",
            [](const FakeWindow& w) {
                EXPECT_EQ(w.font,
                    (ViewFont {
                        1, 255, -16, "Courier", true, true, true, false, FontPitch::Fixed }));
            } }),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SaveSequence, WritesEverySettingAsTheControlsShowIt)
{
    SettingsDir dir;
    FakeWindow w;
    w.bounds = { -8, 7, 640, 480 };
    w.folders = { "/src", "/ブック", "" };
    w.commentStyle = true;
    w.commentClassText = "a,b";
    w.colour = true;
    w.wrap = true;
    w.previewShown = true;
    w.numbers = true;
    w.tabLine = " 3";
    w.font = { 128, kWindowTextColor, -13, "ＭＳ ゴシック", true, false, true, false,
        FontPitch::Fixed };
    {
        SettingsStore store(dir.file());
        saveSettings(store, w);
    }
    const QByteArray ini = dir.read();
    const std::pair<const char*, const char*> expected[]
        = { { "Left", "-8" }, { "Top", "7" }, { "Height", "480" }, { "Width", "640" },
              { "OpenFolder", "/src" }, { "OfficeFolder", "/ブック" }, { "SaveFolder", "" } };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(iniLine(ini, "Startup", name), value);
    const std::pair<const char*, const char*> setting[] = { { "CommentColor", "0" },
        { "CommentStyle", "1" }, { "CommentClass", "\"a,b\"" }, { "ColBold", "0" },
        { "ColColor", "1" }, { "TabSpace", "3" }, { "ReturnRight", "1" }, { "FontCharset", "128" },
        { "FontColor", "-2147483640" }, { "FontHeight", "-13" }, { "FontName", "ＭＳ ゴシック" },
        { "FontPitch", "fpFixed" }, { "FontSize", "10" }, { "FontBold", "1" },
        { "FontItalic", "0" }, { "FontUnderline", "1" }, { "FontStrikeOut", "0" },
        { "RichCopy", "0" }, { "Preview", "1" }, { "LineNumbers", "1" } };
    for (const auto& [name, value] : setting)
        EXPECT_EQ(iniLine(ini, "Setting", name), value) << name;
}

TEST(SaveSequence, RestoreThenSaveKeepsEveryStoredText)
{
    SettingsDir from;
    from.write(kFullFile);
    FakeWindow w;
    restoreSettings(SettingsStore(from.file()), w);
    w.dpi = 96;
    SettingsDir to;
    {
        SettingsStore store(to.file());
        saveSettings(store, w);
    }
    const QByteArray before = from.read(), after = to.read();
    for (const SettingDef& def : kSettings) {
        const QByteArray section(def.section.data(), qsizetype(def.section.size()));
        const QByteArray name(def.name.data(), qsizetype(def.name.size()));
        EXPECT_EQ(iniLine(after, section, name), iniLine(before, section, name)) << name.data();
    }
}

TEST(SaveSequence, NothingAtAllUnlessTheWindowIsNormal)
{
    SettingsDir dir;
    dir.write("[Startup]\nLeft=5\n");
    FakeWindow w;
    w.normal = false;
    {
        SettingsStore store(dir.file());
        saveSettings(store, w);
    }
    EXPECT_EQ(dir.read(), "[Startup]\nLeft=5\n");
}

TEST(SaveSequence, UnparsableTabWidthStopsAfterTheOptionsAreWritten)
{
    SettingsDir dir;
    FakeWindow w;
    w.tabLine = "abc";
    w.bold = true;
    std::string error;
    {
        SettingsStore store(dir.file());
        try {
            saveSettings(store, w);
        } catch (const SettingsError& e) {
            error = e.what();
        }
        EXPECT_EQ(iniLine(dir.read(), "Setting", "ColBold"), "1") << "in the file before closing";
    }
    EXPECT_EQ(error, "'abc' は整数ではありません");
    const QByteArray ini = dir.read();
    EXPECT_EQ(iniLine(ini, "Startup", "Width"), "663");
    EXPECT_EQ(iniLine(ini, "Startup", "SaveFolder"), "")
        << "the folders are written with the bounds";
    for (const char* name : { "TabSpace", "ReturnRight", "FontCharset", "FontStrikeOut" })
        EXPECT_EQ(iniLine(ini, "Setting", name), "<absent>") << name;
}

TEST(SaveSequence, PitchNamesAndPointSizes)
{
    EXPECT_EQ(pitchName(FontPitch::Default), "fpDefault");
    EXPECT_EQ(pitchName(FontPitch::Fixed), "fpFixed");
    EXPECT_EQ(pitchName(FontPitch::Variable), "fpVariable");
    struct Case {
        int height;
        double dpi;
        int points;
    };
    for (const Case& c : { Case { -12, 96, 9 }, Case { -16, 96, 12 }, Case { -13, 96, 10 },
             Case { -12, 144, 6 }, Case { -2, 96, 2 }, Case { 12, 96, -9 }, Case { -12, 0, 9 } })
        EXPECT_EQ(fontSizeInPoints(c.height, c.dpi), c.points) << c.height << " at " << c.dpi;
}

} // namespace
} // namespace codavel
