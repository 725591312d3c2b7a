// The guide's shape, the help dialog's layout and keys, and its release after every run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "JapaneseText.h"
#include "Unit2.h"

using codavel::helpGuideText;
using codavel::jp;
using codavel::runHelpDialog;
using codavel::TfdlgHelp;

namespace
{

// Exactly as wide as the 70-column limit checked below. It is compared with whole lines, so a rule
// one character short counts as missing.
const QString kRule(70, QLatin1Char('='));

// Width in the Japanese ANSI code page: ASCII and half-width katakana take one byte.
int ansiWidth(const QString& line)
{
    // Counting code points rather than UTF-16 units makes a surrogate pair one character of width
    // 2. For example, "aｱあ" is 1 + 1 + 2 = 4.
    int width = 0;
    for (const char32_t c : line.toUcs4())
        width += (c <= 0x7F || (c >= 0xFF61 && c <= 0xFF9F)) ? 1 : 2;
    return width;
}

QStringList guideLines()
{
    // Empty lines are kept, so a line break after the closing rule would add an empty last line
    // and change both the count and the last line.
    return helpGuideText().split(QLatin1Char('\n'));
}

TEST(HelpGuide, HasItsFixedShape)
{
    const QStringList lines = guideLines();
    // The fixed indexes below depend on this count, so a mismatch stops the test here.
    ASSERT_EQ(lines.size(), 161);
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_LE(ansiWidth(lines[i]), 70) << "line " << i + 1 << ": " << lines[i].toStdString();

    EXPECT_EQ(lines[0], kRule);
    EXPECT_EQ(lines[1], jp("ソースコード->HTML 変換ソフト Codavel Ver2.00"));
    EXPECT_EQ(lines[2], kRule);
    EXPECT_EQ(lines.last(), kRule);
    // The three are the ones just checked at 0, 2 and the end, so no rule may stand anywhere else.
    EXPECT_EQ(lines.count(kRule), 3);
}

TEST(HelpGuide, SectionsComeInOrderSeparatedByEmptyLines)
{
    const QStringList lines = guideLines();
    const QStringList headings { jp("【ソフト概要】"), jp("【特徴】"), jp("【使い方】"),
        jp("【リッチコピー・プレビュー・ドロップ】"), jp("【Ver1.10からの変更点】"),
        jp("【動作環境】"), jp("【ユーザーサポート】"), jp("【著作権/免責】"),
        jp("【配布・転載条件】") };
    // Index of the rule that closes the title block; the first heading must come after it.
    qsizetype previous = 2; // the title block
    for (qsizetype h = 0; h < headings.size(); ++h) {
        const qsizetype at = lines.indexOf(headings[h]);
        // indexOf gives -1 for a missing heading, which fails this check as well. Stopping here
        // also keeps the lookup of the line before it in range.
        ASSERT_GT(at, previous) << headings[h].toStdString() << " missing or out of order";
        // indexOf finds only the first match, so a repeated heading has to be counted separately.
        EXPECT_EQ(lines.count(headings[h]), 1) << headings[h].toStdString();
        if (h > 0) {
            EXPECT_TRUE(lines[at - 1].isEmpty()) << headings[h].toStdString();
        }
        previous = at;
    }
    // Every 【】 line is one of these: no stray or misspelt heading.
    for (const QString& line : lines) {
        if (line.startsWith(jp("【"))) {
            EXPECT_TRUE(headings.contains(line)) << line.toStdString();
        }
    }
}

TEST(HelpGuide, NamesColoursEscapesAndCommands)
{
    const QString text = helpGuideText();
    for (const char* needle : { "#006600", "#000099", "<br>", "&nbsp;", "&lt;", "&gt;", "&amp;",
             "&quot;", "Clip-->Convert-->Clip", "File-->Convert-->Clip", "Ctrl+C", "Quorvane",
             "codavel-convert", "--page", "HKEY_CURRENT_USER\\Software\\Quorvane\\Codavel",
             "~/.config/Quorvane/Codavel.conf" }) {
        // The needles are matched literally: the guide must show "&lt;" spelled out, not the
        // character it stands for.
        EXPECT_TRUE(text.contains(QString::fromUtf8(needle))) << needle;
    }
    EXPECT_TRUE(text.contains(jp("名前を付けて保存")));
    for (const char* item : { "リッチテキストとしてもコピー", "プレビュー", "ドロップ" })
        EXPECT_TRUE(text.contains(jp(item))) << item;
    EXPECT_FALSE(text.contains(QLatin1Char('\t'))) << "tabs would break the column layout";
}

TEST(HelpDialog, HasItsDesignedFrameAndLayout)
{
    QWidget owner;
    owner.setGeometry(0, 0, 200, 100); // off centre, so "over the owner" and "on the screen" differ
    TfdlgHelp dialog(&owner);
    EXPECT_EQ(dialog.windowTitle(), jp("ヘルプ"));
    // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
    EXPECT_EQ(dialog.minimumSize(), QSize(600, 427));
    EXPECT_EQ(dialog.maximumSize(), QSize(600, 427));
    EXPECT_FALSE(dialog.isSizeGripEnabled());

    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(dialog.parentWidget(), &owner);

    dialog.show();
    // Geometry and focus are checked only after the window is up, since showing it is what applies
    // the layout and gives out the focus.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.size(), QSize(600, 427));
    EXPECT_EQ(dialog.mmoHelpContent->geometry(), QRect(0, 0, 600, 395));
    // The panel starts where the box ends, and 395 + 32 fills the height of 427. The button's
    // geometry below is relative to this panel, not to the dialog.
    EXPECT_EQ(dialog.Panel1->geometry(), QRect(0, 395, 600, 32));
    EXPECT_EQ(dialog.cmdOK->parentWidget(), dialog.Panel1);
    EXPECT_EQ(dialog.cmdOK->geometry(), QRect(259, 3, 80, 25));
    EXPECT_EQ(dialog.cmdOK->text(), QStringLiteral("OK"));
    EXPECT_TRUE(dialog.cmdOK->isDefault());

    // Centred on the screen; a few pixels go to the window frame.
    const QRect screen = dialog.screen()->availableGeometry();
    EXPECT_LE((dialog.geometry().center() - screen.center()).manhattanLength(), 16);

    // The box comes first in the tab order and holds the focus when the dialog opens.
    EXPECT_EQ(dialog.focusWidget(), dialog.mmoHelpContent);
    // The key is sent to the box itself, so this also requires the box to hand Tab on instead of
    // taking it as text.
    QTest::keyClick(dialog.mmoHelpContent, Qt::Key_Tab);
    EXPECT_EQ(dialog.focusWidget(), dialog.cmdOK);
}

TEST(HelpDialog, ShowsTheWholeGuideReadOnlyAndUnwrapped)
{
    TfdlgHelp dialog(nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QPlainTextEdit* box = dialog.mmoHelpContent;
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(box->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(box->toPlainText(), helpGuideText());
    EXPECT_EQ(box->document()->blockCount(), 161);

    // Typing tests the behaviour behind the read-only flag: the text must stay as it was.
    QTest::keyClicks(box, QStringLiteral("x"));
    EXPECT_EQ(box->toPlainText(), helpGuideText());

    // Japanese must render, at two columns per full-width character, and no line may wrap.
    const QFontMetricsF metrics(box->font());
    EXPECT_TRUE(metrics.inFont(QChar(0x3042))) << box->fontInfo().family().toStdString();
    // With this exact 2 to 1 ratio, the column widths counted by ansiWidth match what is drawn, so
    // the guide's columns line up.
    EXPECT_EQ(
        metrics.horizontalAdvance(jp("あ")), 2 * metrics.horizontalAdvance(QStringLiteral("a")))
        << box->fontInfo().family().toStdString();
    // The viewport already leaves out the scroll bar; the document margin is taken off once for
    // each side.
    const qreal room = box->viewport()->width() - 2 * box->document()->documentMargin();
    for (const QString& line : guideLines())
        EXPECT_LE(metrics.horizontalAdvance(line), room) << line.toStdString();
}

// Runs the help dialog from `owner`; once it is up, `close` is given it to end the run. A
// watchdog ends a run that the closing action failed to end, so the test fails instead of hanging.
struct RunResult {
    bool sawDialog = false;
    bool endedByWatchdog = false;
};

RunResult runAndClose(QWidget* owner, const std::function<void(TfdlgHelp&)>& close)
{
    RunResult result;
    QObject scope; // the timers die with this call, even if the run never starts
    // runHelpDialog blocks until the dialog closes, so the closing action is queued beforehand and
    // fires inside the dialog's own event loop. If the active modal widget is not a help dialog,
    // sawDialog stays false and the watchdog is left to end the run.
    QTimer::singleShot(0, &scope, [&] {
        if (auto* dialog = qobject_cast<TfdlgHelp*>(QApplication::activeModalWidget())) {
            // The parent is compared before close runs, because the action may destroy the dialog,
            // as the test that deletes the owner does.
            result.sawDialog = dialog->parentWidget() == owner;
            close(*dialog);
        }
    });
    // Searching the top-level windows finds the dialog even if it is not the active modal widget.
    // When the run ends in time, scope is destroyed on return and this timer never fires.
    QTimer::singleShot(2000, &scope, [&result] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<TfdlgHelp*>(window);
            if (dialog && dialog->isVisible()) {
                result.endedByWatchdog = true;
                dialog->done(QDialog::Rejected);
            }
        }
    });
    runHelpDialog(owner);
    return result;
}

void expectNoDialogLeft(QWidget& owner)
{
    // Deletions requested with deleteLater wait for an event loop, and none runs here after the
    // dialog has closed. Sending them explicitly leaves only a dialog that was never released for
    // the search below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(owner.findChildren<TfdlgHelp*>().isEmpty());
}

struct CloseCase {
    const char* name;
    std::function<void(TfdlgHelp&)> close;
};

TEST(RunHelpDialog, EveryWayOutEndsTheRunAndReleasesTheDialog)
{
    const CloseCase cases[] = {
        { "OK clicked", [](TfdlgHelp& d) { QTest::mouseClick(d.cmdOK, Qt::LeftButton); } },
        { "Enter in the read-only box",
            [](TfdlgHelp& d) { QTest::keyClick(d.mmoHelpContent, Qt::Key_Return); } },
        { "keypad Enter in the read-only box",
            [](TfdlgHelp& d) {
                // The keypad key has its own key code, distinct from Key_Return, so it needs its
                // own case.
                QTest::keyClick(d.mmoHelpContent, Qt::Key_Enter, Qt::KeypadModifier);
            } },
        { "Enter on OK",
            [](TfdlgHelp& d) {
                d.cmdOK->setFocus();
                QTest::keyClick(d.cmdOK, Qt::Key_Return);
            } },
        { "Esc in the box",
            [](TfdlgHelp& d) { QTest::keyClick(d.mmoHelpContent, Qt::Key_Escape); } },
        { "close box", [](TfdlgHelp& d) { d.close(); } },
    };
    // One owner serves all the cases, so each run must release its dialog before the next starts.
    QWidget owner;
    owner.show();
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = runAndClose(&owner, c.close);
        EXPECT_TRUE(result.sawDialog);
        EXPECT_FALSE(result.endedByWatchdog);
        expectNoDialogLeft(owner);
    }
}

TEST(RunHelpDialog, OwnerTakesNoInputWhileTheDialogRuns)
{
    QWidget owner;
    auto* probe = new QPushButton(QStringLiteral("probe"), &owner);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    int probeClicks = 0;
    QObject::connect(probe, &QPushButton::clicked, [&probeClicks] { ++probeClicks; });

    // Clicks go in as the window system delivers them, where modality is applied.
    const auto clickProbe = [&owner, probe] {
        // The click goes to the owner's window rather than to the button, so the button's centre
        // is converted to the owner's coordinates.
        const QPoint at = probe->mapTo(&owner, probe->rect().center());
        QTest::mouseClick(owner.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    };
    runAndClose(&owner, [&clickProbe](TfdlgHelp& d) {
        clickProbe();
        d.cmdOK->click();
    });
    EXPECT_EQ(probeClicks, 0);

    // The same click must land now; otherwise the zero above could just mean that it misses the
    // button.
    clickProbe();
    EXPECT_EQ(probeClicks, 1) << "the owner should take input again after the run";
    expectNoDialogLeft(owner);
}

TEST(RunHelpDialog, OkRunsTheSameHandlerAsEsc)
{
    // Esc goes through OK, the cancel button: a slot on OK's click sees both.
    QWidget owner;
    int clicks = 0;
    runAndClose(&owner, [&clicks](TfdlgHelp& d) {
        // The dialog exists only during the run, so the slot is connected from the closing action,
        // before the key is sent. A count of 1 rules out both a skipped click and a doubled one.
        QObject::connect(d.cmdOK, &QPushButton::clicked, [&clicks] { ++clicks; });
        QTest::keyClick(d.mmoHelpContent, Qt::Key_Escape);
    });
    EXPECT_EQ(clicks, 1);
    expectNoDialogLeft(owner);
}

TEST(RunHelpDialog, EachShowingStartsAfreshAtTheTop)
{
    QWidget owner;
    // No scroll position is negative here, so -1 left in place shows that the closing action never
    // ran.
    int scrolledTo = -1;
    runAndClose(&owner, [&scrolledTo](TfdlgHelp& d) {
        QScrollBar* bar = d.mmoHelpContent->verticalScrollBar();
        bar->setValue(bar->maximum());
        // The value is read back because a bar with nothing to scroll stays at 0, and the
        // reopening check would then prove nothing.
        scrolledTo = bar->value();
        d.cmdOK->click();
    });
    EXPECT_GT(scrolledTo, 0) << "the guide should be longer than the box";

    int reopenedAt = -1;
    runAndClose(&owner, [&reopenedAt](TfdlgHelp& d) {
        reopenedAt = d.mmoHelpContent->verticalScrollBar()->value();
        d.cmdOK->click();
    });
    EXPECT_EQ(reopenedAt, 0);
    expectNoDialogLeft(owner);
}

TEST(RunHelpDialog, SurvivesTheOwnerGoingAwayDuringTheRun)
{
    // Held by pointer so that the closing action can destroy the owner while runHelpDialog is
    // still running.
    auto owner = std::make_unique<QWidget>();
    // QPointer turns null when the dialog is destroyed, so it can be tested afterwards without
    // touching freed memory.
    QPointer<TfdlgHelp> seen;
    const RunResult result = runAndClose(owner.get(), [&](TfdlgHelp& d) {
        seen = &d;
        // From here on d refers to a destroyed dialog, so nothing may use it after this line.
        owner.reset(); // takes its child dialog with it, ending the run
    });
    // Needed beside the null check below, since seen would also be null if the action had never
    // run.
    EXPECT_TRUE(result.sawDialog);
    EXPECT_TRUE(seen.isNull());
    // With the owner gone there is no parent left to search, so the pending deletions are sent
    // directly rather than through expectNoDialogLeft.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
