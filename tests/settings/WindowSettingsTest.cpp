// The settings through the real window: first run, round trips, closing paths, corrupt files.
#include "Fakes.h"
#include "JapaneseText.h"
#include "SettingsFixtures.h"
#include "SettingsTable.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace codavel
{
namespace
{

using test::Immutable;
using test::iniLine;
using test::SettingsDir;

// Drives the real main window against a settings file in a temporary folder. The fixture points
// QSettings at that folder, a test may write a file there, open() creates and shows the window,
// which restores its state, and closing it saves back. Tests then compare the controls, the fake
// dialogs' recorded errors and the file's text. The folder must be set and the file written before
// open(), because the restore runs during construction. Loops that need several stores move to a
// new folder for each round.
const QByteArray kStored
    = "[Startup]\nLeft=30\nTop=40\nHeight=500\nWidth=700\n"
      "OpenFolder=/src\nOfficeFolder=/books\nSaveFolder=/web\n"
      "[Setting]\nCommentColor=0\nCommentStyle=1\nCommentClass=vb\n"
      "ColBold=1\nColColor=0\nVbaSyntax=1\nReturnRight=1\nTabSpace=4\nFontCharset=0\n"
      "FontColor=255\nFontHeight=-16\nFontName=Courier New\n"
      "FontPitch=fpFixed\nFontSize=12\nFontBold=1\nFontItalic=0\n"
      "FontUnderline=1\nFontStrikeOut=0\nRichCopy=1\nPreview=1\nLineNumbers=1\n"
      "ByOthers=kept\n";

// The first run's width: the narrowest the window can be, frame included.
int narrowestOuterWidth(const TfrmMain& w)
{
    // Qt's minimum width leaves out the frame, so the frame's share is added: with a minimum of
    // 800, an outer width of 812 and an inner one of 800, the result is 812.
    return w.minimumWidth() + w.frameGeometry().width() - w.geometry().width();
}

QStringList qStrings(const std::vector<QString>& list)
{
    // As a QStringList the recorded errors can be compared with a list in one step or joined into
    // one text.
    return { list.begin(), list.end() };
}

// A fresh per-user store for each test (QSettings caches files by path).
class WindowSettings : public ::testing::Test
{
protected:
    void SetUp() override { moveStore(dir_.dir()); }

    // Built from storeDir_ on each call, so it follows moveStore.
    QString storeFile() const { return storeDir_ + QStringLiteral("/Quorvane/Codavel.conf"); }
    void writeStore(const QByteArray& text) const
    {
        // mkpath also succeeds when the folder exists. A failed ASSERT leaves this helper alone,
        // and the calling test goes on.
        ASSERT_TRUE(QDir().mkpath(storeDir_ + QStringLiteral("/Quorvane")));
        QFile f(storeFile());
        ASSERT_TRUE(f.open(QFile::WriteOnly | QFile::Truncate));
        f.write(text);
    }
    QByteArray storeText() const
    {
        QFile f(storeFile());
        // The marker tells a missing file from an empty one.
        return f.open(QFile::ReadOnly) ? f.readAll() : QByteArray("<no file>");
    }
    void moveStore(const QString& folder)
    {
        // Both steps belong together: storeDir_ tells the helpers where to look, setPath tells
        // QSettings. Existing QSettings objects keep their old path, so this must be called before
        // the window is opened.
        storeDir_ = folder;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    }

    // Creates and shows the window as the program does; the restore runs while it is created.
    // (codavel::WindowSettings is the window's settings interface, not this fixture.)
    std::unique_ptr<TfrmMain> open(
        codavel::WindowSettings sequences = testing::userWindowSettings())
    {
        auto window = std::make_unique<TfrmMain>(dialogs, clipboard, std::move(sequences));
        window->show();
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. The
        // wait lets the window system apply the frame and position before the tests measure them.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    // Shared by the windows a test opens one after another, so recorded errors and dialog setups
    // add up until a test clears them.
    testing::FakeDialogs dialogs;
    testing::FakeClipboard clipboard;
    // The store's folder until a test calls moveStore.
    SettingsDir dir_;
    QString storeDir_;
};

TEST_F(WindowSettings, FirstRunOpensWithTheDefaultsAndSavesThem)
{
    auto w = open();
    // The stored default width is narrower than the window shows Panel1 whole in.
    const int firstWidth = narrowestOuterWidth(*w);
    EXPECT_GT(firstWidth, 610);
    EXPECT_EQ(w->frameGeometry(), QRect(20, 100, firstWidth, 450))
        << "outer bounds, frame included";
    EXPECT_TRUE(w->chkCommentColor->selected());
    EXPECT_FALSE(w->chkCommentStyle->selected());
    EXPECT_TRUE(w->mnuCommentColor->checked());
    EXPECT_FALSE(w->mmoCommentClass->isEnabled());
    EXPECT_FALSE(w->chkColBold->checked() || w->chkColColor->checked());
    EXPECT_FALSE(w->mnuVbaSyntax->checked());
    EXPECT_FALSE(w->mnuReturnRight->checked());
    EXPECT_FALSE(w->mnuRichCopy->checked());
    EXPECT_FALSE(w->mnuLineNumbers->checked());
    EXPECT_FALSE(w->mnuPreview->checked() || w->mmoPreview->isVisible());
    EXPECT_EQ(w->mmoHTML->scrollBars(), Memo::ScrollBars::Both);
    EXPECT_EQ(w->mmoTabSpace->line(0), QStringLiteral("2"));
    // The restored default font must equal a ViewFont built with no arguments.
    EXPECT_EQ(w->mmoHTML->font(), ViewFont {});
    EXPECT_EQ(w->mmoHTML->renderedFont().pixelSize(), 12);
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(storeText(), "<no file>") << "the restore writes nothing";

    // Leaves through the button, so the save runs before the file is read on the next line.
    QTest::mouseClick(w->cmdExit, Qt::LeftButton);
    const QByteArray ini = storeText();
    // The width saved is the widened one that was on screen. The font size is derived from the
    // height of 12 pixels: at 96 dots per inch, 12 * 72 / 96 = 9 points.
    for (const auto& [section, name, value] :
        std::vector<std::tuple<QByteArray, QByteArray, QByteArray>> { { "Startup", "Left", "20" },
            { "Startup", "Top", "100" }, { "Startup", "Width", QByteArray::number(firstWidth) },
            { "Startup", "Height", "450" }, { "Setting", "CommentColor", "1" },
            { "Setting", "CommentStyle", "0" }, { "Setting", "TabSpace", "2" },
            { "Setting", "FontColor", "-2147483640" }, { "Setting", "FontHeight", "-12" },
            { "Setting", "FontName", "ＭＳ Ｐゴシック" }, { "Setting", "FontPitch", "fpDefault" },
            { "Setting", "FontSize", QByteArray::number(qRound(12 * 72.0 / w->screenDpi())) } })
        EXPECT_EQ(iniLine(ini, section, name), value) << name.constData();
}

TEST_F(WindowSettings, EverySettingSurvivesAnExitAndAStart)
{
    // Differs from the default font in colour, height, name and style, so a field lost on the way
    // would show. The colour 0x00FF8000 is 16744448 in decimal, the form expected in the file
    // below.
    ViewFont chosen { 0, 0x00FF8000, -15, "DejaVu Sans Mono", true, true, false, true,
        FontPitch::Fixed };
    {
        auto w = open();
        w->setOuterBounds(QRect(50, 60, 720, 480)); // the user moves and sizes it
        // Must come before the typing, since the class field is disabled until the style option is
        // selected.
        QTest::mouseClick(w->chkCommentStyle, Qt::LeftButton);
        QTest::keyClicks(w->mmoCommentClass, QStringLiteral("vbcomment"));
        QTest::mouseClick(w->chkColBold, Qt::LeftButton);
        // Set through the menu item, while bold was set through its check box; the second window
        // must show both settings in both places.
        w->mnuColColor->trigger();
        w->mnuVbaSyntax->trigger();
        w->mnuReturnRight->trigger();
        w->mnuRichCopy->trigger();
        w->mnuPreview->trigger();
        // Typing replaces the selected text; without the selection the 8 would be added to the 2
        // already there.
        w->mmoTabSpace->selectAll();
        QTest::keyClicks(w->mmoTabSpace, QStringLiteral("8"));
        // The fake dialog takes its answer from this queue, so the answer must be in place before
        // the menu item is triggered.
        dialogs.fontAnswers.push_back(chosen);
        w->mnuFont->trigger();
        ASSERT_TRUE(QDir(dir_.dir()).mkpath(QStringLiteral("src/")));
        ASSERT_TRUE(QDir(dir_.dir()).mkpath(QStringLiteral("web/")));
        // An empty source file is enough here: what matters is the folder it is opened from.
        QFile source(dir_.dir() + QStringLiteral("/src/a.txt"));
        ASSERT_TRUE(source.open(QFile::WriteOnly));
        source.close();
        dialogs.openAnswers.push_back(source.fileName());
        w->mnuExeConvertFile->trigger();
        dialogs.saveAnswers.push_back(dir_.dir() + QStringLiteral("/web/a.htm"));
        w->mnuSaveAs->trigger();
        w->dialogFolders.office = QStringLiteral("/ブック"); // as the Office dialog leaves it
        w->mnuExit->trigger();
        EXPECT_TRUE(dialogs.errors.empty()) << qStrings(dialogs.errors).join('|').toStdString();
    }
    // Kept to compare with the file after the second window has closed.
    const QByteArray first = storeText();
    EXPECT_EQ(iniLine(first, "Setting", "CommentClass"), "vbcomment");
    EXPECT_EQ(iniLine(first, "Setting", "FontColor"), "16744448");
    EXPECT_EQ(iniLine(first, "Setting", "TabSpace"), "8");
    EXPECT_EQ(iniLine(first, "Setting", "VbaSyntax"), "1");

    auto w = open();
    EXPECT_EQ(w->frameGeometry(), QRect(50, 60, 720, 480));
    EXPECT_FALSE(w->chkCommentColor->selected());
    EXPECT_TRUE(w->chkCommentStyle->selected());
    EXPECT_TRUE(w->mnuCommentStyle->checked());
    EXPECT_FALSE(w->mnuCommentColor->checked());
    EXPECT_TRUE(w->mmoCommentClass->isEnabled());
    EXPECT_EQ(w->mmoCommentClass->text(), QStringLiteral("vbcomment"));
    EXPECT_TRUE(w->chkColBold->checked() && w->mnuColBold->checked());
    EXPECT_TRUE(w->chkColColor->checked() && w->mnuColColor->checked());
    EXPECT_TRUE(w->mnuVbaSyntax->checked());
    EXPECT_TRUE(w->mnuReturnRight->checked());
    // With ReturnRight on, the horizontal bar is gone; the first run shows both bars with it off.
    EXPECT_EQ(w->mmoHTML->scrollBars(), Memo::ScrollBars::Vertical);
    EXPECT_TRUE(w->mnuRichCopy->checked());
    EXPECT_TRUE(w->mnuPreview->checked() && w->mmoPreview->isVisible());
    EXPECT_EQ(w->mmoTabSpace->line(0), QStringLiteral("8"));
    EXPECT_EQ(w->mmoHTML->font(), chosen);
    EXPECT_EQ(w->dialogFolders.office, QStringLiteral("/ブック"));
    // No answer is queued, so the dialog is merely asked and its setup recorded.
    w->mnuExeConvertFile->trigger(); // cancelled
    w->mnuSaveAs->trigger();
    // Entry 0 came from the first window, entry 1 from this one, which knew the folder only from
    // the file.
    ASSERT_EQ(dialogs.openSetups.size(), 2u);
    EXPECT_EQ(dialogs.openSetups[1].folder, dir_.dir() + QStringLiteral("/src"));
    ASSERT_EQ(dialogs.saveSetups.size(), 2u);
    EXPECT_EQ(dialogs.saveSetups[1].folder, dir_.dir() + QStringLiteral("/web"));
    w->close();
    EXPECT_EQ(storeText(), first) << "a second round trip changes nothing";
}

TEST_F(WindowSettings, StartAndExitWithoutChangesKeepEveryStoredValue)
{
    writeStore(kStored);
    // The window is a temporary, closed and then destroyed at the end of this statement, so the
    // save is over before the file is read.
    open()->close();
    const QByteArray after = storeText();
    // Walks the program's own table of settings, so a setting added there is compared here as
    // well. One that kStored lacks has to be added to it.
    for (const SettingDef& def : kSettings) {
        const QByteArray section(def.section.data(), qsizetype(def.section.size()));
        const QByteArray name(def.name.data(), qsizetype(def.name.size()));
        // The font size survives only if it fits the height when it is worked out anew: for
        // FontHeight=-16 at 96 dots per inch, 16 * 72 / 96 = 12, as stored.
        EXPECT_EQ(iniLine(after, section, name), iniLine(kStored, section, name)) << name.data();
    }
    // A name outside the table: the save changes its own values and leaves others in the file.
    EXPECT_EQ(iniLine(after, "Setting", "ByOthers"), "kept");
}

TEST_F(WindowSettings, EveryClosingPathSavesOnce)
{
    // The actions take the owning pointer by reference, so the last one can destroy the window
    // without closing it.
    const std::vector<std::pair<const char*, std::function<void(std::unique_ptr<TfrmMain>&)>>>
        paths {
            { "exit button", [](auto& w) { QTest::mouseClick(w->cmdExit, Qt::LeftButton); } },
            { "exit menu item", [](auto& w) { w->mnuExit->trigger(); } },
            { "close box", [](auto& w) { w->close(); } },
            { "window destroyed unclosed", [](auto& w) { w.reset(); } },
        };
    for (const auto& [path, closeIt] : paths) {
        SettingsDir folder;
        moveStore(folder.dir());
        int saves = 0;
        // Declared before the window because the save function refers to it and may still run from
        // the window's destructor.
        const codavel::WindowSettings stored = testing::userWindowSettings();
        // Restores as usual, but counts each save before passing it on to the real one.
        auto w = open({ stored.restore, [&saves, &stored](TfrmMain& window) {
                           ++saves;
                           stored.save(window);
                       } });
        QTest::mouseClick(w->chkColBold, Qt::LeftButton);
        closeIt(w);
        // Destroys the windows that were merely closed, which must not save a second time. After
        // the last path the pointer is already empty and this does nothing.
        w.reset();
        EXPECT_EQ(saves, 1) << path;
        QFile f(folder.dir() + QStringLiteral("/Quorvane/Codavel.conf"));
        ASSERT_TRUE(f.open(QFile::ReadOnly)) << path;
        EXPECT_EQ(iniLine(f.readAll(), "Setting", "ColBold"), "1") << path;
    }
}

TEST_F(WindowSettings, ExitWhileMaximisedOrMinimisedKeepsThePreviousValues)
{
    for (const auto& [state, apply] : { std::pair { "maximised", &QWidget::showMaximized },
             std::pair { "minimised", &QWidget::showMinimized } }) {
        SettingsDir folder;
        moveStore(folder.dir());
        writeStore(kStored);
        auto w = open();
        // Changes two settings, so that a save would alter the file and be noticed.
        QTest::mouseClick(w->chkCommentColor, Qt::LeftButton);
        w->mnuColColor->trigger();
        (w.get()->*apply)();
        // Handles the pending events, so the window has taken on its new state before it is
        // checked.
        QTest::qWait(0);
        // Without this check a platform that ignores the request would run the ordinary save and
        // blame the wrong code.
        ASSERT_NE(w->showState(), WindowShowState::Normal) << state;
        w->close();
        // The whole text is compared: in these states the changed options are not saved either,
        // not just the bounds.
        EXPECT_EQ(storeText(), kStored) << state;
    }
}

TEST_F(WindowSettings, MarkupFlagsBothClearOrBothSet)
{
    writeStore("[Setting]\nCommentColor=0\nCommentStyle=0\n");
    {
        auto w = open();
        EXPECT_FALSE(w->chkCommentColor->selected());
        EXPECT_FALSE(w->chkCommentStyle->selected());
        EXPECT_FALSE(w->mmoCommentClass->isEnabled());
        EXPECT_TRUE(w->mnuCommentColor->checked()) << "keeps its design check";
        EXPECT_FALSE(w->mnuCommentStyle->checked());
        w->close();
        // The state with neither option is written back as two zeros, not replaced by the default
        // pair of 1 and 0.
        EXPECT_EQ(iniLine(storeText(), "Setting", "CommentColor"), "0");
        EXPECT_EQ(iniLine(storeText(), "Setting", "CommentStyle"), "0");
    }
    SettingsDir folder;
    moveStore(folder.dir());
    ASSERT_TRUE(QDir().mkpath(folder.dir() + QStringLiteral("/Quorvane")));
    writeStore("[Setting]\nCommentColor=1\nCommentStyle=1\n");
    auto w = open();
    EXPECT_FALSE(w->chkCommentColor->selected());
    // With both flags set the style option wins, and the class field is enabled to match.
    EXPECT_TRUE(w->chkCommentStyle->selected());
    EXPECT_TRUE(w->mmoCommentClass->isEnabled());
    EXPECT_FALSE(w->mnuCommentColor->checked());
    EXPECT_TRUE(w->mnuCommentStyle->checked());
}

TEST_F(WindowSettings, FontColour255MakesTheViewTextPureRed)
{
    writeStore("[Setting]\nFontColor=255\n");
    auto w = open();
    // The lowest byte of the stored number is red, so 255 (0x0000FF) becomes red 255, green 0,
    // blue 0.
    EXPECT_EQ(w->mmoHTML->palette().color(QPalette::Active, QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(w->mmoHTML->font().color, 255);
}

TEST_F(WindowSettings, NonStringValueStopsTheRestoreWithEarlierValuesApplied)
{
    // ColColor=1,0 is read as a list and breaks the type rule. Left, CommentClass and ColBold are
    // restored before it, ReturnRight and TabSpace after it.
    writeStore("[Startup]\nLeft=30\n[Setting]\nCommentClass=vb\nColBold=1\nColColor=1,0\n"
               "ReturnRight=1\nTabSpace=4\n");
    auto w = open();
    // One error and no more: the restore stops at the bad value and does not go on to collect
    // others.
    EXPECT_EQ(qStrings(dialogs.errors), QStringList { jp("'ColColor' のデータ型が不正です") });
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->frameGeometry().left(), 30);
    EXPECT_EQ(w->mmoCommentClass->text(), QStringLiteral("vb"));
    EXPECT_TRUE(w->chkColBold->checked());
    EXPECT_FALSE(w->chkColColor->checked());
    EXPECT_FALSE(w->mnuReturnRight->checked()) << "later values keep their design state";
    // The file holds 4, but the restore stopped before reaching it.
    EXPECT_EQ(w->mmoTabSpace->line(0), QStringLiteral("2"));
}

TEST_F(WindowSettings, TypedTabWidthThatIsNoIntegerStopsTheSaveThere)
{
    writeStore("[Setting]\nTabSpace=4\nReturnRight=0\nFontBold=0\n");
    auto w = open();
    QTest::mouseClick(w->chkColBold, Qt::LeftButton);
    // Changes ReturnRight to 1, so the old 0 found in the file at the end proves that the save did
    // not get this far.
    w->mnuReturnRight->trigger();
    w->mmoTabSpace->selectAll();
    QTest::keyClicks(w->mmoTabSpace, QStringLiteral("abc"));
    QTest::mouseClick(w->cmdExit, Qt::LeftButton);
    EXPECT_EQ(qStrings(dialogs.errors), QStringList { jp("'abc' は整数ではありません") });
    const QByteArray ini = storeText();
    // The original file had no Left, so the values saved before the error do reach the file.
    EXPECT_EQ(iniLine(ini, "Startup", "Left"), "20");
    EXPECT_EQ(iniLine(ini, "Setting", "ColBold"), "1");
    // The bad text is not stored, and the old value is neither removed nor replaced by a default.
    EXPECT_EQ(iniLine(ini, "Setting", "TabSpace"), "4");
    // ReturnRight comes after the tab width in the save, so the change made above is dropped.
    EXPECT_EQ(iniLine(ini, "Setting", "ReturnRight"), "0");
    EXPECT_EQ(iniLine(ini, "Setting", "FontName"), "<absent>");
}

TEST_F(WindowSettings, BoundsOffEveryScreenAreMovedOntoThePrimaryOneAndOthersKept)
{
    // The available area leaves out task bars and docks where the platform reports them.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The rows use windows of 700 by 500; on a smaller screen their expected bounds would not
    // hold.
    ASSERT_GE(screen.width(), 700);
    ASSERT_GE(screen.height(), 500);
    // QRect's right() is the last column inside, hence the + 1. On a screen from 0 to 1919, a
    // window with Left=1909 shows a sliver and moves to 1919 + 1 - 700 = 1220, while Left=1569
    // leaves enough of the title bar and stays. Only the offending direction is corrected. Adding
    // a height of 500 to Top=2147483647 would pass the 32-bit range, so that row also guards the
    // arithmetic.
    const struct {
        const char* rule;
        QByteArray startup;
        QRect expected;
    } rows[] = {
        { "on the screen: exactly as stored", "Left=30\nTop=40\nWidth=700\nHeight=500",
            { 30, 40, 700, 500 } },
        { "half off the right, title bar usable: as stored",
            QByteArray("Left=") + QByteArray::number(screen.right() - 350)
                + "\nTop=40\nWidth=700\nHeight=500",
            { screen.right() - 350, 40, 700, 500 } },
        { "far left", "Left=-999999\nTop=40\nWidth=700\nHeight=500",
            { screen.left(), 40, 700, 500 } },
        { "top at the integer limit", "Left=30\nTop=2147483647\nWidth=700\nHeight=500",
            { 30, screen.bottom() + 1 - 500, 700, 500 } },
        { "only a sliver of the title bar on the right",
            QByteArray("Left=") + QByteArray::number(screen.right() - 10)
                + "\nTop=40\nWidth=700\nHeight=500",
            { screen.right() + 1 - 700, 40, 700, 500 } },
        { "title bar above the screen", "Left=30\nTop=-300\nWidth=700\nHeight=500",
            { 30, screen.top(), 700, 500 } },
        { "larger than the screen and off it",
            "Left=-999999\nTop=-999999\nWidth=99999\nHeight=99999", screen },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        SettingsDir folder;
        moveStore(folder.dir());
        writeStore("[Startup]\n" + row.startup + "\n");
        auto w = open();
        EXPECT_EQ(w->frameGeometry(), row.expected);
        // Closing saves the corrected bounds, so the unusable ones do not come back at the next
        // start.
        w->close();
        const QByteArray ini = storeText();
        EXPECT_EQ(iniLine(ini, "Startup", "Left").toInt(), row.expected.left());
        EXPECT_EQ(iniLine(ini, "Startup", "Top").toInt(), row.expected.top());
        EXPECT_EQ(iniLine(ini, "Startup", "Width").toInt(), row.expected.width());
        EXPECT_EQ(iniLine(ini, "Startup", "Height").toInt(), row.expected.height());
    }
}

struct CorruptCase {
    // Names the test and, for the row "unreadable_file", also selects the set-up, so that text
    // must match the one compared in the test.
    const char* rule;
    const char* file; // nullptr: no file at all
    const char* startError; // "" for none
    // Looks at the window after the restore and before it is closed.
    std::function<void(const TfrmMain&)> check;
    // The message expected when the window is closed; "" for none.
    const char* exitError;
};

// GoogleTest finds this through the argument's namespace; otherwise it would print the struct's
// raw bytes in the test listing.
void PrintTo(const CorruptCase& c, std::ostream* os)
{
    *os << c.rule;
}

class CorruptStore : public WindowSettings, public ::testing::WithParamInterface<CorruptCase>
{
};

TEST_P(CorruptStore, OpensWithTheDocumentedValues)
{
    const CorruptCase& c = GetParam();
    if (c.file) {
        writeStore(c.file);
    } else if (std::string_view(c.rule) == "unreadable_file") {
        // Makes a directory under the file's own name, which exists but cannot be read as a file.
        ASSERT_TRUE(QDir().mkpath(storeFile()));
    }
    auto w = open();
    const QString start = dialogs.errors.empty() ? QString() : dialogs.errors.front();
    EXPECT_EQ(start, jp(c.startError));
    EXPECT_TRUE(w->isVisible());
    c.check(*w);
    // Drops the messages from the start, so that those checked at the end come from closing alone.
    dialogs.errors.clear();
    w->close();
    EXPECT_EQ(qStrings(dialogs.errors).join('|'), jp(c.exitError));
}

// Serves as a row's whole check or as the first step of a longer one.
const auto defaultBounds = [](const TfrmMain& w) {
    EXPECT_EQ(w.frameGeometry(), QRect(20, 100, narrowestOuterWidth(w), 450));
};

// Numbers that cannot be read fall back silently, while a list in place of a text is an error.
// 4294967296 is 2 to the power of 32, one more than 32 bits can hold; the default 2 shows that it
// is refused and not cut down to 0. "1e3" is no integer form either, so Top stays 100.
INSTANTIATE_TEST_SUITE_P(Files, CorruptStore,
    ::testing::Values(CorruptCase { "missing_section", "[Setting]\nColBold=1\n", "",
                          [](const TfrmMain& w) {
                              defaultBounds(w);
                              EXPECT_TRUE(w.chkColBold->checked());
                          },
                          "" },
        CorruptCase { "unparsable_numbers",
            "[Startup]\nLeft=abc\nTop=1e3\n[Setting]\nTabSpace=x\nFontHeight=--1\n", "",
            [](const TfrmMain& w) {
                defaultBounds(w);
                EXPECT_EQ(w.mmoTabSpace->line(0), QStringLiteral("2"));
                EXPECT_EQ(w.mmoHTML->font().height, -12);
            },
            "" },
        CorruptCase { "huge_number",
            "[Startup]\nLeft=99999999999999999999\n[Setting]\nTabSpace=4294967296\n", "",
            [](const TfrmMain& w) {
                defaultBounds(w);
                EXPECT_EQ(w.mmoTabSpace->line(0), QStringLiteral("2"));
            },
            "" },
        CorruptCase { "unquoted_comma", "[Setting]\nCommentColor=0\nCommentClass=a,b\n",
            "'CommentClass' のデータ型が不正です",
            [](const TfrmMain& w) {
                // CommentColor is restored before the faulty CommentClass, so it keeps the file's
                // 0 and not the default 1.
                EXPECT_FALSE(w.chkCommentColor->selected());
                EXPECT_TRUE(w.mmoCommentClass->text().isEmpty());
            },
            "" },
        CorruptCase { "byte_order_mark", "\xEF\xBB\xBF[Startup]\nLeft=30\n[Setting]\nTabSpace=5\n",
            "",
            [](const TfrmMain& w) {
                EXPECT_EQ(w.frameGeometry().left(), 30);
                EXPECT_EQ(w.mmoTabSpace->line(0), QStringLiteral("5"));
            },
            "" },
        CorruptCase { "missing_file", nullptr, "", defaultBounds, "" },
        CorruptCase {
            "unreadable_file", nullptr, "", defaultBounds, "キー Startup の作成に失敗しました" }),
    [](const auto& row) { return std::string(row.param.rule); });

// What lstat says the store's name is: the kind of node, and a link's target.
std::string nodeOf(const QString& path)
{
    struct stat info {
    };
    // lstat looks at the name itself; stat would follow a link and describe its target.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return "none";
    if (S_ISLNK(info.st_mode))
        return "link to " + QFileInfo(path).symLinkTarget().toStdString();
    if (S_ISFIFO(info.st_mode))
        return "fifo";
    if (S_ISCHR(info.st_mode))
        return "character device";
    if (S_ISDIR(info.st_mode))
        return "directory";
    return S_ISREG(info.st_mode) ? "file" : "other";
}

// A character device like /dev/null; only root may make one.
bool makeNullDevice(const QString& path)
{
    // On Linux, major number 1 with minor number 3 is the null device. Without the needed rights
    // the call fails and this returns false.
    return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// A settings file of these bytes; each holds TabSpace=4, which must not be read.
std::function<bool(const QString&)> fileOf(const QByteArray& bytes)
{
    // The bytes are captured by value, because the returned function is called after the argument
    // has gone.
    return [bytes](const QString& path) {
        QFile f(path);
        return f.open(QFile::WriteOnly) && f.write(bytes) == bytes.size();
    };
}

const QByteArray kMebibyteOfKeys = [] {
    QByteArray text = "[Setting]\nTabSpace=4\n";
    // Adds short keys until the text has just passed 1048576 bytes, so it is the file's size and
    // not one long line that is tested.
    for (int i = 0; text.size() <= (1 << 20); ++i)
        text += "Junk" + QByteArray::number(i) + "=x\n";
    return text;
}();

// Unreadable: what is no regular file, what QSettings takes seconds over, and what the save at
// exit would rewrite other than as it is written, since nothing of it may be lost unseen.
TEST_F(WindowSettings, UnreadableStoreGivesDefaultsAndIsLeftAsItIs)
{
    // In the file rows TabSpace=4 is written in some form, so a tab width of 4 in the window would
    // betray that the file was read after all. The other rows make nodes that are not regular
    // files, or links to such nodes or to nothing.
    const struct {
        const char* kind;
        std::function<bool(const QString&)> make; // false: cannot be made here
    } kinds[] = {
        { "more than 1 MiB of keys", fileOf(kMebibyteOfKeys) },
        { "one line of more than 1 MiB",
            fileOf("[Setting]\nTabSpace=4\nCommentClass=" + QByteArray(1 << 20, 'c') + "\n") },
        { "bytes that are not UTF-8", fileOf("[Setting]\nTabSpace=4\nCommentClass=cls\xFF\xFE\n") },
        { "UTF-8 cut short", fileOf("[Setting]\nTabSpace=4\nFontName=\xE3\x81\n") },
        { "comment line", fileOf("; mine\n[Setting]\nTabSpace=4\n") },
        { "comment after a value", fileOf("[Setting]\nTabSpace=4 ; four\n") },
        { "line without a value", fileOf("junk\n[Setting]\nTabSpace=4\n") },
        { "blanks around the equals sign", fileOf("[Setting]\nTabSpace = 4\n") },
        { "key given twice", fileOf("[Setting]\nTabSpace=5\nTabSpace=4\n") },
        { "malformed header", fileOf("[Setting\nTabSpace=4\n") },
        { "value over two lines", fileOf("[Setting]\nTabSpace=4\nCommentClass=a\\\nb\n") },
        { "binary garbage", fileOf("\x01\x02\xFF\xFE\n=\n[]\n[Setting]\nTabSpace=4\n\x80=\x81\n") },
        { "fifo",
            [](const QString& p) {
                return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0;
            } },
        // As root a store that replaced the link's target would replace a system device, so
        // root links to a node of its own.
        { "symlink to a device",
            [](const QString& p) {
                const QString node = p + QStringLiteral(".node");
                // Succeeds with root's rights, in which case the link leads to this private node.
                if (makeNullDevice(node))
                    return QFile::link(node, p);
                // As root the row is given up here when the node could not be made, so a link to
                // the real device is not tried.
                return ::geteuid() != 0 && QFile::link(QStringLiteral("/dev/null"), p);
            } },
        { "device node", makeNullDevice },
        { "dangling symlink",
            [](const QString& p) { return QFile::link(p + QStringLiteral(".gone"), p); } },
        { "symlink to a directory",
            [](const QString& p) {
                return QDir().mkpath(p + QStringLiteral(".d"))
                    && QFile::link(p + QStringLiteral(".d"), p);
            } },
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        SettingsDir folder;
        moveStore(folder.dir());
        ASSERT_TRUE(QDir().mkpath(storeDir_ + QStringLiteral("/Quorvane")));
        // Skips this kind alone and says so; GTEST_SKIP would end the whole test and leave the
        // remaining kinds untried.
        if (!kind.make(storeFile())) {
            std::cout << "not made here (needs root): " << kind.kind << '\n';
            continue;
        }
        // Recorded before the window opens, so that a replaced link or node is noticed and not
        // just changed contents.
        const std::string before = nodeOf(storeFile());
        // Only a file is read here: a FIFO would block.
        const QByteArray bytes = before == "file" ? storeText() : QByteArray();
        dialogs.errors.clear();
        auto w = open(); // a FIFO would block here, waiting for a writer
        // An unreadable store is no error at the start; it is reported when the exit tries to
        // save.
        EXPECT_TRUE(dialogs.errors.empty());
        defaultBounds(*w);
        EXPECT_EQ(w->mmoTabSpace->line(0), QStringLiteral("2"));
        w->close();
        // Startup is the first section to be saved, so its name is in the message, and the single
        // entry shows that the save stopped there.
        EXPECT_EQ(
            qStrings(dialogs.errors), QStringList { jp("キー Startup の作成に失敗しました") });
        EXPECT_EQ(nodeOf(storeFile()), before);
        // A plain truth test, because EXPECT_EQ would print both texts on failure, and some are
        // over 1 MiB long.
        EXPECT_TRUE((before == "file" ? storeText() : QByteArray()) == bytes)
            << "the file was changed";
    }
}

TEST_F(WindowSettings, SymlinkToAFileIsFollowedAndStaysALink)
{
    // Outside the store's own folder, so the file is reached through the link alone.
    const QString target = storeDir_ + QStringLiteral("/elsewhere.conf");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QFile::WriteOnly));
        f.write(kStored);
    }
    ASSERT_TRUE(QDir().mkpath(storeDir_ + QStringLiteral("/Quorvane")));
    ASSERT_TRUE(QFile::link(target, storeFile()));
    auto w = open();
    EXPECT_EQ(w->mmoTabSpace->line(0), QStringLiteral("4"));
    // kStored has ColBold=1, so this click clears it and gives the save a change to write.
    QTest::mouseClick(w->chkColBold, Qt::LeftButton);
    w->close();
    EXPECT_TRUE(dialogs.errors.empty());
    // Replacing the store by renaming a new file over its name would leave "file" here in place of
    // the link.
    EXPECT_EQ(nodeOf(storeFile()), "link to " + target.toStdString());
    QFile f(target);
    ASSERT_TRUE(f.open(QFile::ReadOnly));
    const QByteArray written = f.readAll();
    EXPECT_EQ(iniLine(written, "Setting", "ColBold"), "0");
    EXPECT_EQ(iniLine(written, "Setting", "TabSpace"), "4");
}

TEST_F(WindowSettings, StoreThatCannotBeWrittenIsReportedAtExit)
{
    SettingsDir blocker;
    blocker.write(""); // a regular file where the store's folder would have to be
    // The path of a regular file is set as the settings folder, so no subfolder can be created
    // below it.
    moveStore(blocker.file());
    auto w = open();
    // A store that does not exist yet is an ordinary first run, so nothing is reported until the
    // save.
    EXPECT_TRUE(dialogs.errors.empty());
    w->close();
    EXPECT_EQ(qStrings(dialogs.errors), QStringList { jp("キー Startup の作成に失敗しました") });
}

TEST_F(WindowSettings, ReadOnlyStoreFileIsReportedAtExit)
{
    writeStore("[Startup]\nLeft=30\n");
    Immutable locked(storeFile());
    if (!locked.ok())
        GTEST_SKIP() << "cannot make a file immutable here (needs root on ext4)";
    open()->close();
    // The file already has a Startup section, so the message names the first value, Left, and not
    // the section.
    EXPECT_EQ(qStrings(dialogs.errors), QStringList { jp("'Left' の設定に失敗しました") });
    EXPECT_EQ(storeText(), "[Startup]\nLeft=30\n");
}

} // namespace
} // namespace codavel
