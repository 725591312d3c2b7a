// The main window driven as a user would: clicks, menu commands and keys, then the controls,
// the menu marks, the view and the fake clipboard are read.
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "Fakes.h"
#include "JapaneseText.h"
#include "Preview.h"
#include "Unit1.h"
#include "VbaBuilder.h"
#include "VbaProject.h"

namespace codavel
{
namespace
{

using testing::FakeClipboard;
using testing::FakeDialogs;

// Drives a real window through clicks, menu triggers and keys, then checks its controls, the text
// view and what the fakes recorded. The fixture builds the window on a dialog fake and a clipboard
// fake it owns, with restore and save sequences that count their runs, and shows it before a test
// body starts. A typical test scripts the clipboard content or a dialog answer, triggers a
// command, and compares view and clipboard. Tests of failing sequences and of closing build their
// own window instead. Drops and file arguments are handled from the event loop, so those tests run
// it before reading results.
class MainWindowTest : public ::testing::Test
{
protected:
    // The sequences are filled in before the window is made, because its constructor already runs
    // the restore while the window is still hidden. The lambdas capture the fixture, so a test
    // body can read the counters they change.
    void SetUp() override
    {
        WindowSettings sequences;
        sequences.restore = [this](TfrmMain& w) {
            ++restores;
            shownAtRestore = w.isVisible();
            if (restoreError)
                throw std::runtime_error(restoreError);
        };
        sequences.save = [this](TfrmMain&) { ++saves; };
        window = std::make_unique<TfrmMain>(dialogs, clipboard, sequences);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    TfrmMain& w() { return *window; }

    // Sends a press and a release through the event system, so the button reacts as to a real
    // mouse, with its handlers and the exclusive choice of radio buttons. The point is given in
    // the button's own coordinates, halfway down its height.
    static void click(QAbstractButton* button)
    {
        // Near the left edge: on the indicator of a check box or radio button.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }

    // What a conversion leaves: the view's text, which the clipboard must equal.
    QString convertClip()
    {
        // Whatever the view holds after the click is returned, also when the clipboard had no text
        // or the conversion failed. A caller expecting a failure therefore looks at dialogs.errors
        // and clipboard.written as well.
        click(w().cmdConvertClip);
        return w().mmoHTML->text();
    }

    // The window works on these two objects themselves, which is how a test can script an answer
    // after construction. They are declared before the window so that they are destroyed after it,
    // since members go in reverse order.
    FakeDialogs dialogs;
    FakeClipboard clipboard;
    int restores = 0;
    int saves = 0;
    // Starts as true so that a restore that did not run cannot pass for one that ran before the
    // first show: the test of that order expects false.
    bool shownAtRestore = true;
    const char* restoreError = nullptr;
    std::unique_ptr<TfrmMain> window;
};

// ---- Designed window -----------------------------------------------------------------------

TEST_F(MainWindowTest, ControlsSitWhereDesigned)
{
    // Coordinates are relative to the parent, so the parent is part of the expected place. The
    // three bands stack without a gap: the view takes 0 to 273, Panel1 starts at 273 and is 76
    // high, Panel2 starts at 349 and is 19 high, 368 together.
    const struct {
        QWidget* control;
        QWidget* parent;
        QRect geometry;
    } rows[] = {
        { w().mmoHTML, w().centralWidget(), { 0, 0, 655, 273 } },
        { w().Panel1, w().centralWidget(), { 0, 273, 655, 76 } },
        { w().Panel2, w().centralWidget(), { 0, 349, 655, 19 } },
        { w().grpComment, w().Panel1, { 3, 0, 176, 70 } },
        { w().chkCommentColor, w().grpComment, { 6, 9, 167, 17 } },
        { w().chkCommentStyle, w().grpComment, { 6, 28, 167, 17 } },
        { w().Label2, w().grpComment, { 24, 48, 41, 12 } },
        { w().mmoCommentClass, w().grpComment, { 68, 48, 97, 17 } },
        { w().chkColBold, w().Panel1, { 192, 8, 193, 17 } },
        { w().chkColColor, w().Panel1, { 192, 26, 193, 17 } },
        { w().Label1, w().Panel1, { 192, 48, 44, 12 } },
        { w().mmoTabSpace, w().Panel1, { 240, 48, 33, 17 } },
        { w().cmdHelp, w().Panel1, { 392, 8, 57, 63 } },
        { w().cmdConvertClip, w().Panel1, { 454, 8, 129, 30 } },
        { w().cmdConvertFile, w().Panel1, { 454, 40, 129, 30 } },
        { w().cmdExit, w().Panel1, { 588, 8, 57, 63 } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.control->objectName().toStdString());
        EXPECT_EQ(row.control->parentWidget(), row.parent);
        EXPECT_EQ(row.control->geometry(), row.geometry);
    }

    // The view takes what the window grows by; the panels keep their height at the bottom.
    w().resize(w().width() + 100, w().height() + 50);
    // The new layout arrives with queued events, so they are run before the geometry is read. The
    // view then has 655 + 100 by 273 + 50, and Panel2 starts at 323 + 76 = 399 with its height of
    // 19 unchanged.
    QTest::qWait(0);
    EXPECT_EQ(w().mmoHTML->geometry(), QRect(0, 0, 755, 323));
    EXPECT_EQ(w().Panel2->geometry(), QRect(0, 399, 755, 19));
}

TEST_F(MainWindowTest, AtItsNarrowestEveryPanelControlIsWhole)
{
    w().resize(100, w().height());
    QTest::qWait(0);
    // Direct children share the panel's coordinates. The controls inside grpComment are placed
    // relative to that box, so comparing them with the panel's rectangle would mix two origins.
    for (QWidget* control : w().Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(w().Panel1->rect().contains(control->geometry()))
            << control->objectName().toStdString() << " in a panel " << w().Panel1->width()
            << " wide";
    }
}

TEST_F(MainWindowTest, OptionCaptionsFitTheirDesignedWidths)
{
    // Where no face of the window font's has kana (Wine without Japanese fonts), the system's
    // fallback draws the captions, wider than any narrowing reaches.
    if (!QFontMetrics(w().chkCommentColor->font()).inFontUcs4(U'コ'))
        GTEST_SKIP() << "no Japanese face for the window font";
    for (QAbstractButton* option : w().Panel1->findChildren<QAbstractButton*>()) {
        if (qobject_cast<QPushButton*>(option))
            continue;
        // The caption and its indicator as the style lays them out: the control ends inside
        // the group box, so a caption wider than it runs into the box's edge.
        EXPECT_LE(option->sizeHint().width(), option->width())
            << option->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, TabWidthDigitsLieInsideTheirBox)
{
    Memo& box = *w().mmoTabSpace;
    box.setText(QStringLiteral("28"));
    QTest::qWait(0);
    const QTextBlock block = box.document()->firstBlock();
    const QTextLine line = block.layout()->lineAt(0);
    ASSERT_TRUE(line.isValid());
    // The cursor's rectangle is the line's, in the viewport.
    const double baseline = box.viewport()->geometry().top()
        + box.cursorRect(QTextCursor(box.document())).top() + line.ascent();
    // This rectangle is measured from the baseline, with a negative top for the part above it.
    // Adding it to the baseline gives the ink's place in the box's own coordinates, the ones
    // contentsRect() uses.
    const QRectF ink = QFontMetricsF(box.renderedFont()).tightBoundingRect(QStringLiteral("28"));
    const QRect inside = box.contentsRect();
    // Pixel rows: the ink must end above the last row inside the frame, not on the border.
    EXPECT_GE(baseline + ink.top(), inside.top()) << "the digits' tops are cut";
    EXPECT_LE(baseline + ink.bottom(), inside.bottom()) << "the digits sit on the border";

    // As drawn: a free row below the digits and a free column after them, inside the frame.
    const QImage drawn = box.grab().toImage();
    const qreal ratio = drawn.devicePixelRatio();
    // grab() gives an image in device pixels, while contentsRect() is in logical ones. At a ratio
    // of 2 a frame edge at 1 lies at image pixel 2, so the corner and the size are both scaled.
    const QRect pixels(inside.topLeft() * ratio, inside.size() * ratio);
    QRect digits;
    // A dark pixel widens the rectangle, which starts out null and takes the first one as it is.
    // What remains is the bounding box of the digits as drawn, or still null when nothing darker
    // than mid grey was found.
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            if (qGray(drawn.pixel(x, y)) < 128)
                digits |= QRect(x, y, 1, 1);
    ASSERT_FALSE(digits.isNull()) << "no digits drawn";
    EXPECT_LT(digits.bottom(), pixels.bottom()) << "the digits touch the lower border";
    EXPECT_LT(digits.right(), pixels.right()) << "the digits touch the right border";
}

// The option boxes are lower than a line of their font. A triple-click selected its line with the
// line break, which put the cursor and the view on the next line, often an empty one: the box
// showed nothing while its first line went on being used.
TEST_F(MainWindowTest, OptionBoxesKeepTheirTextInSight)
{
    w().mmoCommentClass->setEnabled(true);
    const struct {
        const char* rule;
        Memo* box;
        std::function<void(Memo&)> fill;
        QString line;
    } rows[] = {
        { "tab width as the restore adds it", w().mmoTabSpace,
            [](Memo& box) {
                box.clear();
                box.appendLine(QStringLiteral("28"));
            },
            QStringLiteral("28") },
        { "class of one line", w().mmoCommentClass,
            [](Memo& box) { box.setText(QStringLiteral("a b")); }, QStringLiteral("a b") },
        { "class before an empty line", w().mmoCommentClass,
            [](Memo& box) { box.setText(QStringLiteral("a b\r\n")); }, QStringLiteral("a b") },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        Memo& box = *row.box;
        row.fill(box);
        // A cursor made from the document stands at its start, so its rectangle is that of the
        // first line. The scroll position must be zero and that rectangle must also reach into the
        // viewport, as the box is lower than its line.
        const auto firstLineInSight = [&box] {
            return box.verticalScrollBar()->value() == 0
                && box.viewport()->rect().intersects(box.cursorRect(QTextCursor(box.document())));
        };
        // Through the window, so that Qt makes a double click of the first two presses as it
        // does of a system's.
        QWindow* handle = w().windowHandle();
        const QPoint at
            = handle->mapFromGlobal(box.viewport()->mapToGlobal(box.viewport()->rect().center()));
        QTest::mouseDClick(handle, Qt::LeftButton, {}, at);
        // Third press in quick succession, which makes it a triple-click. The button stays down,
        // so the move that follows is a drag of the selection and the release ends it.
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        // selectedText() shows a line break as U+2029, so equality with the bare line proves that
        // the selection stops before the break.
        EXPECT_EQ(box.textCursor().selectedText(), row.line);
        EXPECT_TRUE(firstLineInSight()) << "after the triple-click";
        QTest::mouseMove(handle, at + QPoint(1, 0)); // a hand's tremor drags it
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at + QPoint(1, 0));
        EXPECT_EQ(box.textCursor().selectedText(), row.line);
        EXPECT_TRUE(firstLineInSight()) << "after the drag";
        QTest::keyClick(&box, Qt::Key_3);
        EXPECT_EQ(box.line(0), QStringLiteral("3"));
        EXPECT_TRUE(firstLineInSight()) << "after typing over the selection";
    }
}

TEST_F(MainWindowTest, CaptionsFontsAndDesignedState)
{
    EXPECT_EQ(w().windowTitle(), jp("Codavel  ソースコード->HTML変換"));
    const struct {
        QAbstractButton* control;
        const char* caption;
    } captions[] = {
        { w().chkCommentColor, "コメントに<FONT>タグを適用" },
        { w().chkCommentStyle, "コメントに<SPAN>タグを適用" },
        { w().chkColBold, "１列目から始まる行を太字にする" },
        { w().chkColColor, "１列目から始まる行に色を付ける" },
        { w().cmdHelp, "Help(&H)" },
        { w().cmdConvertClip, "Clip-->Convert-->Clip" },
        { w().cmdConvertFile, "File-->Convert-->Clip" },
        { w().cmdExit, "Exit(&X)" },
    };
    for (const auto& row : captions)
        EXPECT_EQ(row.control->text(), jp(row.caption));
    EXPECT_EQ(w().Label1->text(), jp("タブ間隔"));
    EXPECT_EQ(w().Label2->text(), jp("Class名"));

    EXPECT_EQ(w().font().family(), jp("ＭＳ Ｐゴシック"));
    EXPECT_EQ(w().font().pixelSize(), 12);
    // A caption may be narrowed to fit its control; face and size stay the window's.
    EXPECT_EQ(w().chkColBold->font().family(), w().font().family());
    EXPECT_EQ(w().chkColBold->font().pixelSize(), w().font().pixelSize());
    for (QPushButton* button :
        { w().cmdHelp, w().cmdConvertClip, w().cmdConvertFile, w().cmdExit }) {
        EXPECT_EQ(button->font().family(), jp("Arial"));
        EXPECT_TRUE(button->font().bold());
        EXPECT_EQ(button->font().pixelSize(), 12);
    }
    EXPECT_EQ(w().cmdHelp->cursor().shape(), Qt::WhatsThisCursor);
    EXPECT_EQ(w().cmdExit->cursor().shape(), Qt::PointingHandCursor);

    EXPECT_FALSE(w().Panel2->isEnabled());
    EXPECT_EQ(w().Panel2->font().family(), jp("Verdana"));
    EXPECT_TRUE(w().Panel2->font().bold());
    // The panel is disabled, so Qt paints it from the Disabled colour group; the colours of the
    // other groups would not tell what is on the screen.
    EXPECT_EQ(
        w().Panel2->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(w().Panel2->palette().color(QPalette::Disabled, QPalette::Window),
        QColor(0x66, 0x88, 0xCC));

    // At the start the two radio buttons are both off although the FONT menu item is marked, and
    // the class box is enabled. Tests further down rely on this: converting a comment without a
    // choice gives a SPAN with an empty class.
    EXPECT_FALSE(w().chkCommentColor->selected());
    EXPECT_FALSE(w().chkCommentStyle->selected());
    EXPECT_FALSE(w().chkColBold->checked());
    EXPECT_FALSE(w().chkColColor->checked());
    EXPECT_TRUE(w().mnuCommentColor->checked());
    for (MenuItem* item : { w().mnuCommentStyle, w().mnuColBold, w().mnuColColor, w().mnuVbaSyntax,
             w().mnuReturnRight })
        EXPECT_FALSE(item->checked()) << item->objectName().toStdString();
    EXPECT_EQ(w().mmoTabSpace->text(), QStringLiteral("2"));
    EXPECT_EQ(w().mmoHTML->text(), QString());
    EXPECT_TRUE(w().mmoCommentClass->isEnabled());
    EXPECT_FALSE(w().mmoHTML->wrapping());
    EXPECT_EQ(w().mmoHTML->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(MainWindowTest, MenuHoldsTheDesignedItems)
{
    const struct {
        QAction* item;
        QMenu* under;
        const char* caption;
        bool checkable;
    } rows[] = {
        { w().mnuExeConvertClip, w().mnuFile, "クリップボードから変換(&C)", false },
        { w().mnuExeConvertFile, w().mnuFile, "ファイルから変換(&F)...", false },
        { w().mnuExeConvertOffice, w().mnuFile, "Office ファイルから変換(&O)...", false },
        { w().mnuSaveAs, w().mnuFile, "名前を付けて保存(&A)...", false },
        { w().mnuSavePage, w().mnuFile, "HTML ページとして保存(&P)...", false },
        { w().mnuExit, w().mnuFile, "終了(&X)", false },
        { w().mnuFont, w().mnuShow, "フォント(&F)...", false },
        { w().mnuReturnRight, w().mnuShow, "右端で折り返す(&W)", true },
        { w().mnuPreview, w().mnuShow, "プレビュー(&P)", true },
        { w().mnuCommentColor, w().mnuOptions, "コメントに<FONT>タグを適用(&F)", true },
        { w().mnuCommentStyle, w().mnuOptions, "コメントに<SPAN>タグを適用(&S)", true },
        { w().mnuColBold, w().mnuOptions, "１列目から始まる行を太字にする(&B)", true },
        { w().mnuColColor, w().mnuOptions, "１列目から始まる行に色を付ける(&I)", true },
        { w().mnuVbaSyntax, w().mnuOptions, "VBA の構文で色分け(&K)", true },
        { w().mnuRichCopy, w().mnuOptions, "リッチテキストとしてもコピー(&R)", true },
        { w().mnuLineNumbers, w().mnuOptions, "行番号を付ける(&N)", true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caption);
        EXPECT_EQ(row.item->text(), jp(row.caption));
        EXPECT_TRUE(row.under->actions().contains(row.item));
        EXPECT_EQ(row.item->isCheckable(), row.checkable);
    }
    const QList<QAction*> file = w().mnuFile->actions();
    // Eight entries are six commands and two separators, at 3 and 6. The size is asserted first
    // because the indexes below would otherwise reach past the end of a shorter menu.
    ASSERT_EQ(file.size(), 8);
    EXPECT_EQ(file[2], w().mnuExeConvertOffice); // after the file conversion it resembles
    EXPECT_TRUE(file[3]->isSeparator());
    EXPECT_EQ(file[5], w().mnuSavePage); // beside the other save
    EXPECT_TRUE(file[6]->isSeparator());

    const QList<QAction*> bar = w().menuBar()->actions();
    ASSERT_EQ(bar.size(), 4);
    EXPECT_EQ(bar[0]->text(), jp("ファイル(&F)"));
    EXPECT_EQ(bar[1]->text(), jp("表示(&V)"));
    EXPECT_EQ(bar[2]->text(), jp("オプション(&O)"));
    EXPECT_EQ(bar[3], w().mnuHelp);
    EXPECT_EQ(w().mnuHelp->text(), jp("ヘルプ(&H)"));
    EXPECT_EQ(w().mnuHelp->menu(), nullptr);
}

TEST_F(MainWindowTest, TabOrderFollowsTheDesign)
{
    // cmdConvertClip stands at both ends, so the last step also proves that the order closes into
    // a ring after the eleventh move.
    const QWidget* expected[] = { w().cmdConvertClip, w().cmdConvertFile, w().cmdExit,
        w().chkCommentColor, w().chkCommentStyle, w().mmoCommentClass, w().chkColBold,
        w().chkColColor, w().mmoTabSpace, w().cmdHelp, w().mmoHTML, w().cmdConvertClip };
    QWidget* current = w().cmdConvertClip;
    for (std::size_t i = 1; i < std::size(expected); ++i) {
        // The focus chain also holds labels, panels and other widgets Tab does not stop at, so the
        // walk goes on past those, past disabled ones and past widgets of another window. It moves
        // before it tests, or it would stay where it is.
        do
            current = current->nextInFocusChain();
        while (!(current->focusPolicy() & Qt::TabFocus) || !current->isEnabled()
            || current->window() != &w());
        EXPECT_EQ(current, expected[i])
            << "step " << i << ": " << current->objectName().toStdString();
    }
}

// ---- Option pairs ----------------------------------------------------------------------------

TEST_F(MainWindowTest, FirstColumnOptionsKeepBoxAndMenuInStep)
{
    const struct {
        CheckBox* box;
        MenuItem* item;
    } pairs[] = { { w().chkColBold, w().mnuColBold }, { w().chkColColor, w().mnuColColor } };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.item->objectName().toStdString());
        // Changes come from three directions: a click on the box, two triggers of the menu item
        // and a call of setChecked(). The pair is on, off, on and off in turn, and a handler that
        // updated one side alone would be found out.
        click(pair.box);
        EXPECT_TRUE(pair.box->checked());
        EXPECT_TRUE(pair.item->checked());
        pair.item->trigger();
        EXPECT_FALSE(pair.item->checked());
        EXPECT_FALSE(pair.box->checked());
        pair.item->trigger();
        EXPECT_TRUE(pair.item->checked());
        EXPECT_TRUE(pair.box->checked());
        pair.box->setChecked(false); // the program changing it runs the handler too
        EXPECT_FALSE(pair.item->checked());
    }
    // Each pair is its own: the other option's controls were never touched by the first.
    EXPECT_FALSE(w().chkColBold->checked());
    EXPECT_FALSE(w().mnuColColor->checked());
}

TEST_F(MainWindowTest, MarkupMenuItemsSwitchBetweenFontAndSpan)
{
    click(w().chkCommentColor);
    ASSERT_TRUE(w().chkCommentColor->selected());
    EXPECT_FALSE(w().mmoCommentClass->isEnabled());

    // Both items switch to the other markup, whichever of them is triggered. From FONT the four
    // triggers lead to SPAN, FONT, SPAN and FONT, so triggering the item that is already marked
    // unmarks it.
    for (MenuItem* chosen :
        { w().mnuCommentStyle, w().mnuCommentStyle, w().mnuCommentColor, w().mnuCommentColor }) {
        // Read before the trigger, as the expected state of the five controls is derived from it:
        // after the switch FONT is chosen if it was not before, and the class box is enabled
        // exactly when SPAN is chosen.
        const bool wasFont = w().chkCommentColor->selected();
        chosen->trigger();
        SCOPED_TRACE(chosen->objectName().toStdString());
        EXPECT_EQ(w().chkCommentColor->selected(), !wasFont);
        EXPECT_EQ(w().chkCommentStyle->selected(), wasFont);
        EXPECT_EQ(w().mnuCommentColor->checked(), !wasFont);
        EXPECT_EQ(w().mnuCommentStyle->checked(), wasFont);
        EXPECT_EQ(w().mmoCommentClass->isEnabled(), wasFont);
    }
}

TEST_F(MainWindowTest, MarkupItemWithNeitherRadioSelectedSelectsSpan)
{
    ASSERT_FALSE(w().chkCommentColor->selected());
    ASSERT_FALSE(w().chkCommentStyle->selected());
    // With no choice made yet the switch leads to SPAN, even from the FONT item, whose mark goes
    // off. Together with the test above this fits one rule: SPAN is chosen unless it is chosen
    // already.
    w().mnuCommentColor->trigger();
    EXPECT_FALSE(w().mnuCommentColor->checked());
    EXPECT_TRUE(w().mnuCommentStyle->checked());
    EXPECT_TRUE(w().chkCommentStyle->selected());
    EXPECT_FALSE(w().chkCommentColor->selected());
    EXPECT_TRUE(w().mmoCommentClass->isEnabled());
}

TEST_F(MainWindowTest, ClickingTheSelectedRadioRunsNothing)
{
    click(w().chkCommentStyle);
    ASSERT_TRUE(w().chkCommentStyle->selected());
    ASSERT_TRUE(w().mnuCommentStyle->checked());
    // Marks put out of step on purpose: a handler run would bring them back.
    w().mnuCommentStyle->setChecked(false);
    w().mnuCommentColor->setChecked(true);
    click(w().chkCommentStyle);
    EXPECT_TRUE(w().chkCommentStyle->selected());
    EXPECT_FALSE(w().mnuCommentStyle->checked());
    EXPECT_TRUE(w().mnuCommentColor->checked());

    click(w().chkCommentColor); // becoming selected does run it
    EXPECT_TRUE(w().mnuCommentColor->checked());
    EXPECT_FALSE(w().mnuCommentStyle->checked());
    EXPECT_FALSE(w().chkCommentStyle->selected());
}

// ---- View commands ---------------------------------------------------------------------------

TEST_F(MainWindowTest, WrappingKeepsTextAndEdits)
{
    w().mmoHTML->setText(QStringLiteral("first line\r\nsecond\r\n"));
    w().mmoHTML->moveCursor(QTextCursor::End);
    QTest::keyClicks(w().mmoHTML, QStringLiteral("typed"));
    const QString edited = QStringLiteral("first line\r\nsecond\r\ntyped");
    ASSERT_EQ(w().mmoHTML->text(), edited);

    // The typed part makes the difference: a view that went back to its last setText() when
    // wrapping changed would lose it.
    w().mnuReturnRight->trigger();
    EXPECT_TRUE(w().mnuReturnRight->checked());
    EXPECT_TRUE(w().mmoHTML->wrapping());
    EXPECT_EQ(w().mmoHTML->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w().mmoHTML->text(), edited);

    w().mnuReturnRight->trigger();
    EXPECT_FALSE(w().mnuReturnRight->checked());
    EXPECT_FALSE(w().mmoHTML->wrapping());
    EXPECT_EQ(w().mmoHTML->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(w().mmoHTML->text(), edited);
}

TEST_F(MainWindowTest, LongLinesKeepWrappingOffAndSaySo)
{
    w().mnuReturnRight->trigger();
    ASSERT_TRUE(w().mmoHTML->wrapping());
    // One character above the limit is enough. wrapping() tells what the view does and the menu
    // mark what the user asked for, so the two may differ here, and the panel carries a message
    // while they do.
    w().mmoHTML->setText(QString(Memo::kWrapLineLimit + 1, u'x') + QStringLiteral("\r\n"));
    EXPECT_FALSE(w().mmoHTML->wrapping());
    EXPECT_TRUE(w().mnuReturnRight->checked()); // the user's choice stays
    EXPECT_NE(w().Panel2->text(), TfrmMain::makerNotice());

    w().mmoHTML->setText(QStringLiteral("short\r\n"));
    EXPECT_TRUE(w().mmoHTML->wrapping());
    EXPECT_EQ(w().Panel2->text(), TfrmMain::makerNotice());
}

TEST_F(MainWindowTest, FontDialogOkTakesTheFontAndCancelKeepsIt)
{
    const ViewFont before = w().mmoHTML->font();
    ViewFont chosen;
    chosen.name = "DejaVu Sans Mono";
    // A negative height is a character height in pixels: -20 is rendered with a pixel size of 20,
    // as checked below.
    chosen.height = -20;
    chosen.color = 0x000000FF; // pure red as 0x00BBGGRR
    chosen.bold = true;
    chosen.italic = true;
    chosen.underline = true;
    chosen.strikeOut = true;
    dialogs.fontAnswers = { chosen, std::nullopt };

    w().mnuFont->trigger();
    ASSERT_EQ(dialogs.fontsOffered.size(), 1u);
    EXPECT_EQ(dialogs.fontsOffered[0], before);
    EXPECT_EQ(w().mmoHTML->font(), chosen);
    const QFont shown = w().mmoHTML->renderedFont();
    EXPECT_EQ(shown.family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(shown.pixelSize(), 20);
    EXPECT_TRUE(shown.bold() && shown.italic() && shown.underline() && shown.strikeOut());
    EXPECT_EQ(w().mmoHTML->palette().color(QPalette::Active, QPalette::Text), QColor(255, 0, 0));

    w().mnuFont->trigger(); // cancelled
    EXPECT_EQ(dialogs.fontsOffered.size(), 2u);
    EXPECT_EQ(w().mmoHTML->font(), chosen);
    EXPECT_EQ(w().mmoHTML->renderedFont().pixelSize(), 20);
}

TEST_F(MainWindowTest, ViewFontChangesOnlyTheDisplay)
{
    clipboard.content = QStringLiteral("Sub A()\r\n");
    const QString plain = convertClip();
    ViewFont big;
    big.name = "DejaVu Sans";
    big.height = -30;
    big.bold = true;
    dialogs.fontAnswers = { big };
    w().mnuFont->trigger();
    // The first conversion left its HTML on the clipboard, so the source has to be put there
    // again; otherwise the second run would convert the result of the first.
    clipboard.content = QStringLiteral("Sub A()\r\n");
    EXPECT_EQ(convertClip(), plain);
}

// ---- Keys --------------------------------------------------------------------------------

TEST_F(MainWindowTest, EnterPressesTheDefaultButtonOnlyOutsideTextBoxesThatTakeIt)
{
    // Return reaches the default button from an option, a button and the tab width box, and starts
    // a clipboard conversion. The view and the class box keep the key and take it as a line break.
    const struct {
        QWidget* focus;
        bool presses;
    } rows[] = {
        { w().chkColBold, true },
        { w().chkCommentColor, true },
        { w().mmoTabSpace, true },
        { w().cmdConvertClip, true },
        { w().mmoHTML, false },
        { w().mmoCommentClass, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.focus->objectName().toStdString());
        clipboard.content = QStringLiteral("a");
        clipboard.written.clear();
        w().mmoHTML->setText(QStringLiteral("old"));
        w().mmoCommentClass->setEnabled(true);
        w().mmoCommentClass->setText(QString());
        row.focus->setFocus();
        QTest::keyClick(row.focus, Qt::Key_Return);
        EXPECT_EQ(!clipboard.written.empty(), row.presses);
        if (row.presses) {
            // The source has no line end, so no br tag is added and the fragment is just the
            // letter, followed by the view's CR LF.
            EXPECT_EQ(w().mmoHTML->text(), QStringLiteral("a\r\n"));
        }
    }
    EXPECT_EQ(w().mmoTabSpace->text(), QStringLiteral("2")); // no line break went in
    // The class box comes last and is emptied at the start of a row, so the one CR LF left in it
    // is from the Return of its own row.
    EXPECT_EQ(w().mmoCommentClass->text(), QStringLiteral("\r\n"));
}

TEST_F(MainWindowTest, AltHOpensHelpOnceFromEitherOwner)
{
    // Mnemonics work in the active window, so the test waits for activation before it sends the
    // key.
    w().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w()));
    QTest::keyClick(&w(), Qt::Key_H, Qt::AltModifier);
    // Menu entry and button both carry the mnemonic H. One key press must open the help once,
    // owned by the window, and the two further openings come from the button and the menu entry
    // directly.
    ASSERT_EQ(dialogs.helpOwners.size(), 1u);
    EXPECT_EQ(dialogs.helpOwners[0], &w());

    click(w().cmdHelp);
    w().mnuHelp->trigger();
    EXPECT_EQ(dialogs.helpOwners.size(), 3u);
}

// ---- Errors and the window's life ----------------------------------------------------------

TEST_F(MainWindowTest, ErrorsReachTheBoxAndTheProgramGoesOn)
{
    // The source starts with a tab, so the conversion needs the tab width and meets the text that
    // is no number.
    clipboard.content = QStringLiteral("\tx\r\n");
    w().mmoHTML->setText(QStringLiteral("old"));
    w().mmoTabSpace->setText(QStringLiteral("abc"));
    click(w().cmdConvertClip);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0], jp("'abc' は整数ではありません"));
    EXPECT_EQ(w().mmoHTML->text(), QString()); // cleared before the conversion failed
    EXPECT_TRUE(clipboard.written.empty());
    EXPECT_EQ(clipboard.content, QStringLiteral("\tx\r\n"));

    w().mmoTabSpace->setText(QStringLiteral("1"));
    EXPECT_EQ(convertClip(), QStringLiteral("&nbsp;x<br>\r\n\r\n"));
    EXPECT_EQ(dialogs.errors.size(), 1u);
}

TEST_F(MainWindowTest, UnreadableClipboardLeavesTheViewEmpty)
{
    clipboard.content = QStringLiteral("x");
    // hasText() still answers yes, as the content is set, so the command goes on to read the text
    // and meets the exception there. The view has been emptied by the end and nothing has been
    // written.
    clipboard.failRead = true;
    w().mmoHTML->setText(QStringLiteral("old"));
    w().mnuExeConvertClip->trigger();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0], jp("クリップボードを開くことができません"));
    EXPECT_EQ(w().mmoHTML->text(), QString());
    EXPECT_TRUE(clipboard.written.empty());
}

TEST_F(MainWindowTest, RestoreRanOnceBeforeTheFirstShow)
{
    EXPECT_EQ(restores, 1);
    EXPECT_FALSE(shownAtRestore);
    EXPECT_EQ(saves, 0);
}

TEST(MainWindowLife, FailedRestoreIsReportedAndTheWindowOpens)
{
    // Stands outside the fixture because the restore must fail while the constructor runs. The
    // error is expected in the box before show() is called, and the exception must not leave the
    // constructor.
    FakeDialogs dialogs;
    FakeClipboard clipboard;
    WindowSettings sequences;
    sequences.restore = [](TfrmMain& w) {
        w.chkColBold->setChecked(true);
        throw std::runtime_error("'Left' のデータ型が不正です");
    };
    sequences.save = [](TfrmMain&) {};
    TfrmMain window(dialogs, clipboard, sequences);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0], jp("'Left' のデータ型が不正です"));
    EXPECT_TRUE(window.mnuColBold->checked()); // what was applied before the error stays
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// A button's mnemonic clicks it a moment later, as a user sees it pressed.
void pressAltX(TfrmMain& w)
{
    QTest::keyClick(&w, Qt::Key_X, Qt::AltModifier);
    (void)QTest::qWaitFor([&w] { return !w.isVisible(); }, 1000); // the checks follow
}

// Every way a user can ask the window to close.
const struct {
    const char* way;
    // A plain function pointer suffices because the lambdas capture nothing. Both tests of closing
    // go through the whole table with a new window per row, so a new way of closing is covered by
    // adding a row.
    void (*close)(TfrmMain&);
} kWaysOfClosing[] = {
    { "Exit button", [](TfrmMain& w) { QTest::mouseClick(w.cmdExit, Qt::LeftButton); } },
    { "Exit menu item", [](TfrmMain& w) { w.mnuExit->trigger(); } },
    { "Alt+X", pressAltX },
    { "close box", [](TfrmMain& w) { w.close(); } },
};

TEST(MainWindowLife, EveryWayOfClosingSavesExactlyOnce)
{
    for (const auto& way : kWaysOfClosing) {
        SCOPED_TRACE(way.way);
        FakeDialogs dialogs;
        FakeClipboard clipboard;
        // The counters outlive the inner block, in which the window is made and destroyed. That
        // lets the last checks include the destructor, which must not save a second time.
        int saves = 0;
        bool visibleAtSave = false;
        {
            WindowSettings sequences;
            sequences.restore = [](TfrmMain&) {};
            sequences.save = [&](TfrmMain& w) {
                ++saves;
                // Recorded inside the save, since the window is hidden by the time the close
                // returns: the save has to run while the window is still shown.
                visibleAtSave = w.isVisible();
            };
            TfrmMain window(dialogs, clipboard, sequences);
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            way.close(window);
            EXPECT_FALSE(window.isVisible());
            EXPECT_EQ(saves, 1);
        }
        EXPECT_EQ(saves, 1); // not again when the window object goes
        EXPECT_TRUE(visibleAtSave);
        EXPECT_TRUE(dialogs.errors.empty());
    }
}

TEST(MainWindowLife, FailedSaveIsReportedOnceAndTheWindowClosesAllTheSame)
{
    for (const auto& way : kWaysOfClosing) {
        SCOPED_TRACE(way.way);
        FakeDialogs dialogs;
        FakeClipboard clipboard;
        int saves = 0;
        WindowSettings sequences;
        sequences.restore = [](TfrmMain&) {};
        sequences.save = [&saves](TfrmMain&) {
            ++saves;
            // The exception is thrown after the count, so a second attempt would show in saves as
            // well as in the errors. Closing must go on, since otherwise a setting that cannot be
            // stored would keep the user from leaving.
            throw std::runtime_error("'abc' は整数ではありません");
        };
        {
            TfrmMain window(dialogs, clipboard, sequences);
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            way.close(window);
            EXPECT_FALSE(window.isVisible()) << "the close went on after the error";
            ASSERT_EQ(dialogs.errors.size(), 1u);
            EXPECT_EQ(dialogs.errors[0], jp("'abc' は整数ではありません"));
        }
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(dialogs.errors.size(), 1u) << "reported once, not again at destruction";
    }
}

TEST_F(MainWindowTest, WindowReportsItsBoundsAndState)
{
    const QRect bounds(40, 60, 700, 450);
    w().setOuterBounds(bounds);
    QTest::qWait(0);
    EXPECT_EQ(w().outerBounds(), bounds);
    EXPECT_EQ(w().showState(), WindowShowState::Normal);
    w().showMaximized();
    QTest::qWait(0);
    EXPECT_EQ(w().showState(), WindowShowState::Maximized);
    w().showMinimized();
    QTest::qWait(0);
    EXPECT_EQ(w().showState(), WindowShowState::Minimized);
    EXPECT_GT(w().screenDpi(), 0);
}

// ---- Conversion commands -------------------------------------------------------------------

TEST_F(MainWindowTest, ClipboardWithoutTextChangesNothing)
{
    w().mmoHTML->setText(QStringLiteral("kept\r\n"));
    // Without content hasText() is false, and the command stops before it touches the view. This
    // differs from a clipboard that has text but cannot be read, where the view ends up empty.
    clipboard.content.reset();
    click(w().cmdConvertClip);
    w().mnuExeConvertClip->trigger();
    EXPECT_EQ(w().mmoHTML->text(), QStringLiteral("kept\r\n"));
    EXPECT_TRUE(clipboard.written.empty());
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(MainWindowTest, ConversionPutsTheFragmentPlusCrLfInViewAndClipboard)
{
    // In the second row the line gives the letter, a br tag and CR LF, and the view adds one more
    // CR LF. In the third the angle brackets are escaped, the empty line becomes a break of its
    // own, and the CR LF of the view follows again.
    const struct {
        const char* rule;
        const char* clipboardText;
        const char* expected;
    } rows[] = {
        { "empty text gives just the view's CR LF", "", "\r\n" },
        { "one letter line, options off", "a\r\n", "a<br>\r\n\r\n" },
        { "converting the result escapes its tags again", "a<br>\r\n\r\n",
            "a&lt;br&gt;<br>\r\n<br>\r\n\r\n" },
        { "the view's line break for a paragraph separator reaches the clipboard", "a\u2029b\r\n",
            "a\r\nb<br>\r\n\r\n" },
    };
    // The table runs with rich copy off and on, because the plain text form must be the same in
    // both cases. The content is set for each row, as the run before has replaced it.
    for (const bool rich : { false, true }) {
        w().mnuRichCopy->setChecked(rich);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.rule);
            clipboard.content = jp(row.clipboardText);
            EXPECT_EQ(convertClip(), jp(row.expected));
            EXPECT_EQ(clipboard.content, jp(row.expected));
        }
    }
}

TEST_F(MainWindowTest, PanelSaysWhatReachedTheClipboardThenTheStandingNotice)
{
    w().tmrNotice->setInterval(20);
    // 1,000 lines of "a<br>" and CR LF, and the view's CR LF: 1,001 lines, 7,002 bytes.
    QString source;
    for (int i = 0; i < 1000; ++i)
        source += QStringLiteral("a\r\n");
    clipboard.content = source;
    convertClip();
    EXPECT_EQ(w().Panel2->text(), jp("クリップボードにコピーしました (1,001 行, 7,002 バイト)"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w().Panel2->text() == TfrmMain::makerNotice(); }));

    // With rich copy the notice names both forms; a held-off wrap is said again afterwards.
    w().mnuRichCopy->trigger();
    w().mnuReturnRight->trigger();
    // One line without an end: 20,001 letters and the view's CR LF are the 20,003 bytes expected
    // below, which ties the number to kWrapLineLimit. No br tag is added, and the count is 1 line.
    clipboard.content = QString(Memo::kWrapLineLimit + 1, u'x');
    convertClip();
    EXPECT_TRUE(
        w().Panel2->text().startsWith(jp("クリップボードにコピーしました (1 行, 20,003 バイト)")));
    EXPECT_TRUE(w().Panel2->text().contains(jp("テキスト、HTML、RTF の 3 形式")));
    // The timer is asked rather than the text, since the text that comes back is not the standing
    // notice this time: the line is still too long to wrap.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w().tmrNotice->isActive(); }));
    EXPECT_EQ(w().Panel2->text(), jp("行が長すぎるため、右端での折り返しを止めています"));

    // The wait cursor shows while the conversion runs, and not after it.
    EXPECT_EQ(clipboard.busyAtWrite, (std::vector<bool> { true, true }));
    EXPECT_FALSE(FakeClipboard::waitCursorShown());

    // A refused conversion copies nothing and says nothing of a copy, and leaves no wait cursor.
    w().mmoTabSpace->setText(QStringLiteral("x"));
    clipboard.content = QStringLiteral("\t");
    convertClip();
    EXPECT_FALSE(w().Panel2->text().contains(jp("コピー")));
    EXPECT_FALSE(FakeClipboard::waitCursorShown());
}

TEST_F(MainWindowTest, ConversionReadsTheOptionsFromThePanel)
{
    click(w().chkCommentStyle);
    w().mmoCommentClass->setText(QStringLiteral("c1\r\nc2"));
    click(w().chkColBold);
    w().mmoTabSpace->setText(QStringLiteral("3\r\n9"));
    clipboard.content = QStringLiteral("Sub A\r\n\t' x\r\n");
    // "Sub A" starts in the first column and is bold, the second line starts with a tab and is
    // not. Of the width box the first line counts, so the tab gives three spaces and the 9 is
    // ignored; the class goes in whole, with its line break.
    EXPECT_EQ(convertClip(),
        QStringLiteral("<b>Sub&nbsp;A</b><br>\r\n&nbsp;&nbsp;&nbsp;"
                       "<span class=\"c1\r\nc2\">'&nbsp;x</span><br>\r\n\r\n"));

    // The FONT markup follows chkCommentColor alone; neither radio selected means SPAN.
    click(w().chkColBold);
    click(w().chkCommentColor);
    clipboard.content = QStringLiteral("' y\r\n");
    EXPECT_EQ(convertClip(), QStringLiteral("<font color=\"#006600\">'&nbsp;y</font><br>\r\n\r\n"));
    w().chkCommentColor->setSelected(false);
    w().mmoCommentClass->setText(QStringLiteral("k"));
    clipboard.content = QStringLiteral("' y\r\n");
    EXPECT_EQ(convertClip(), QStringLiteral("<span class=\"k\">'&nbsp;y</span><br>\r\n\r\n"));
}

TEST_F(MainWindowTest, VbaSyntaxItemSwitchesTheReadingAtEachConversion)
{
    click(w().chkCommentColor);
    clipboard.content = QStringLiteral("If s = \"'\" Then\r\n");
    w().mnuVbaSyntax->trigger();
    EXPECT_TRUE(w().mnuVbaSyntax->checked());
    // Read as VBA the apostrophe lies within a string and starts no comment, and the keywords If
    // and Then get their colour. Read the plain way, further down, it opens a comment that takes
    // the quote and the rest of the line.
    EXPECT_EQ(convertClip(),
        QStringLiteral("<font color=\"#000080\">If</font>&nbsp;s&nbsp;=&nbsp;&quot;'&quot;&nbsp;"
                       "<font color=\"#000080\">Then</font><br>\r\n\r\n"));
    w().mnuVbaSyntax->trigger();
    EXPECT_FALSE(w().mnuVbaSyntax->checked());
    clipboard.content = QStringLiteral("If s = \"'\" Then\r\n");
    EXPECT_EQ(convertClip(),
        QStringLiteral("If&nbsp;s&nbsp;=&nbsp;&quot;<font "
                       "color=\"#006600\">'&quot;&nbsp;Then</font><br>\r\n\r\n"));
}

TEST_F(MainWindowTest, FileConversionTurnsLfLinesIntoBreaks)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lf.txt"));
    QFile file(path);
    // Opened without QIODevice::Text, so the bytes are written as they stand and the LF line ends
    // stay LF on Windows too.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x\ny\n");
    file.close();
    dialogs.openAnswers = { path };

    click(w().cmdConvertFile);
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(w().mmoHTML->text(), QStringLiteral("x<br>\r\ny<br>\r\n\r\n"));
    ASSERT_EQ(clipboard.written.size(), 2u);
    EXPECT_EQ(clipboard.written[0], QStringLiteral("x\r\ny\r\n")); // the file's text first
    EXPECT_EQ(clipboard.written[1], QStringLiteral("x<br>\r\ny<br>\r\n\r\n"));

    ASSERT_EQ(dialogs.openSetups.size(), 1u);
    const FileDialogSetup& setup = dialogs.openSetups[0];
    EXPECT_EQ(setup.filter, jp("テキストファイル (*.txt)|*.txt|すべてのファイル (*.*)|*.*"));
    EXPECT_EQ(setup.defaultExt, QStringLiteral("*.txt"));
    FileDialogOptions expected;
    // The comparison covers the whole options object, so a flag not named here must have its
    // default value.
    expected.hideReadOnly = expected.pathMustExist = expected.fileMustExist = true;
    expected.enableSizing = true;
    EXPECT_EQ(setup.options, expected);
}

TEST_F(MainWindowTest, EmptyFileConvertsToNothingRatherThanTheOldClipboard)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    clipboard.content = QStringLiteral("old clipboard\r\n");
    // The file's empty text has to replace the old content before the conversion; were it skipped
    // as nothing to copy, the text of the clipboard from before would be converted.
    dialogs.openAnswers = { path };
    w().mnuExeConvertFile->trigger();
    EXPECT_EQ(w().mmoHTML->text(), QStringLiteral("\r\n"));
    EXPECT_EQ(clipboard.content, QStringLiteral("\r\n"));
}

TEST_F(MainWindowTest, MissingFileIsReportedAndNothingIsConverted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone.txt"));
    clipboard.content = QStringLiteral("kept");
    w().mmoHTML->setText(QStringLiteral("old"));
    dialogs.openAnswers = { path };
    click(w().cmdConvertFile);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_TRUE(dialogs.errors[0].contains(jp("は開けません"))) << dialogs.errors[0].toStdString();
    EXPECT_EQ(w().mmoHTML->text(), QString());
    EXPECT_TRUE(clipboard.written.empty());
}

TEST_F(MainWindowTest, SaveWritesTheEditedViewAsUtf8)
{
    clipboard.content = jp("日本 a\r\n");
    convertClip();
    w().mmoHTML->moveCursor(QTextCursor::End);
    QTest::keyClicks(w().mmoHTML, QStringLiteral("edit"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.htm"));
    dialogs.saveAnswers = { path };
    w().mnuSaveAs->trigger();
    EXPECT_TRUE(dialogs.errors.empty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compares bytes, so the file has no byte order mark, keeps CR LF as it is in the view, and
    // ends with the typed text.
    EXPECT_EQ(file.readAll(), jp("日本&nbsp;a<br>\r\n\r\nedit").toUtf8());

    ASSERT_EQ(dialogs.saveSetups.size(), 1u);
    const FileDialogSetup& setup = dialogs.saveSetups[0];
    EXPECT_EQ(
        setup.filter, jp("HTMLファイル (*.htm;*.html)|*.htm;*.html|すべてのファイル (*.*)|*.*"));
    EXPECT_EQ(setup.defaultExt, QStringLiteral("*.htm"));
    FileDialogOptions expected;
    expected.overwritePrompt = expected.hideReadOnly = expected.pathMustExist = true;
    expected.noNetworkButton = expected.enableSizing = true;
    EXPECT_EQ(setup.options, expected);
}

TEST_F(MainWindowTest, CancelledDialogsChangeNothing)
{
    clipboard.content = QStringLiteral("clip");
    w().mmoHTML->setText(QStringLiteral("view\r\n"));
    const ViewFont font = w().mmoHTML->font();
    // No answers are queued, so the four commands are cancelled. The counts below prove that the
    // dialogs did open; two of the commands use the save dialog, hence two setups.
    w().mnuExeConvertFile->trigger();
    w().mnuSaveAs->trigger();
    w().mnuSavePage->trigger();
    w().mnuFont->trigger();
    EXPECT_EQ(dialogs.openSetups.size(), 1u);
    EXPECT_EQ(dialogs.saveSetups.size(), 2u);
    EXPECT_EQ(dialogs.fontsOffered.size(), 1u);
    EXPECT_EQ(w().mmoHTML->text(), QStringLiteral("view\r\n"));
    EXPECT_EQ(w().mmoHTML->font(), font);
    EXPECT_TRUE(clipboard.written.empty());
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(MainWindowTest, FragmentAboveTheViewLimitIsRefused)
{
    // One tab of 70 million non-breaking spaces: a tiny source with a 420 MB fragment.
    w().mmoTabSpace->setText(QStringLiteral("70000000"));
    clipboard.content = QStringLiteral("\t");
    w().mmoHTML->setText(QStringLiteral("old"));
    click(w().cmdConvertClip);
    // The result is refused as a whole: the view is left empty and not with a part of it, and the
    // clipboard keeps its tab.
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0], jp("文字列の大きさが メモ の制限を越えました"));
    EXPECT_EQ(w().mmoHTML->text(), QString());
    EXPECT_TRUE(clipboard.written.empty());
}

// ---- Rich copy, preview, drops -------------------------------------------------------------

const QString kDiv
    = QStringLiteral("<div style=\"font-family:'MS Gothic','Noto Sans Mono CJK JP',Consolas,"
                     "'Courier New','DejaVu Sans Mono','Liberation Mono',monospace\">");

TEST_F(MainWindowTest, RichCopyAddsTheSelfContainedFormToEveryConversion)
{
    clipboard.content = QStringLiteral("Sub A ' x\r\n");
    convertClip();
    ASSERT_EQ(clipboard.writtenHtml.size(), 1u);
    EXPECT_EQ(clipboard.writtenHtml[0], std::nullopt) << "off by default: text alone";
    EXPECT_EQ(clipboard.writtenRtf[0], std::nullopt);

    w().mnuRichCopy->trigger();
    EXPECT_TRUE(w().mnuRichCopy->checked());
    click(w().chkCommentStyle);
    w().mmoCommentClass->setText(QStringLiteral("cmt"));
    click(w().chkColBold);
    clipboard.content = jp("Sub A ' 日本\r\n");
    EXPECT_EQ(convertClip(),
        jp("<b>Sub&nbsp;A&nbsp;<span class=\"cmt\">'&nbsp;日本</b></span><br>\r\n\r\n"));
    EXPECT_EQ(clipboard.written.back(), w().mmoHTML->text()) << "the text form as ever";
    // The self-contained form differs from the text in three ways: a div with the fonts stands
    // around it, the class is turned into a colour in a style, and the view's closing CR LF is
    // missing.
    EXPECT_EQ(clipboard.writtenHtml.back(),
        kDiv + jp("<b>Sub&nbsp;A&nbsp;<span style=\"color:#006600\">'&nbsp;日本</b></span><br>\r\n")
            + QStringLiteral("</div>"));
    // RTF from the source, not from the view's HTML; the span class is a colour there too.
    const QByteArray rtf = clipboard.writtenRtf.back().value();
    EXPECT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.data();
    // RTF writes a character outside ASCII as its decimal code with a ? for readers without
    // Unicode: U+65E5 is 26085 and U+672C is 26412.
    EXPECT_TRUE(rtf.endsWith("{\\b Sub A {\\cf2 ' \\u26085?\\u26412?}}\\par\r\n}\r\n"))
        << rtf.data();

    // A file's conversion: its text goes on the clipboard alone, the result in both forms.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x\n");
    file.close();
    // The lists are emptied so that index 0 is the file's text and index 1 its result. Bold is
    // still on from before, which is why the x is bold in both forms.
    clipboard.written.clear();
    clipboard.writtenHtml.clear();
    clipboard.writtenRtf.clear();
    dialogs.openAnswers = { path };
    click(w().cmdConvertFile);
    ASSERT_EQ(clipboard.writtenHtml.size(), 2u);
    EXPECT_EQ(clipboard.writtenHtml[0], std::nullopt);
    EXPECT_EQ(clipboard.writtenHtml[1], kDiv + QStringLiteral("<b>x</b><br>\r\n</div>"));
    ASSERT_EQ(clipboard.writtenRtf.size(), 2u);
    EXPECT_EQ(clipboard.writtenRtf[0], std::nullopt);
    EXPECT_TRUE(clipboard.writtenRtf[1].value().endsWith("{\\b x}\\par\r\n}\r\n"));

    w().mnuRichCopy->trigger();
    EXPECT_FALSE(w().mnuRichCopy->checked());
    convertClip();
    EXPECT_EQ(clipboard.writtenHtml.back(), std::nullopt);
    EXPECT_EQ(clipboard.writtenRtf.back(), std::nullopt);
}

TEST_F(MainWindowTest, SavePageWritesTheEditedViewAsTheDocumentThePreviewShows)
{
    click(w().chkCommentStyle);
    w().mmoCommentClass->setText(QStringLiteral("cmt"));
    clipboard.content = jp("x ' 日本\r\n");
    convertClip();
    w().mmoHTML->moveCursor(QTextCursor::End);
    QTest::keyClicks(w().mmoHTML, QStringLiteral("<b>edit</b>"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    // The file exists beforehand with other content, and the whole content is compared afterwards,
    // so a save that appended or left a rest would fail.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    dialogs.saveAnswers = { path };
    w().mnuSavePage->trigger();
    EXPECT_TRUE(dialogs.errors.empty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
        QStringLiteral("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n"
                       "</head>\r\n<body>\r\n")
            + kDiv
            + jp("x&nbsp;<span style=\"color:#006600\">'&nbsp;日本</span><br>\r\n\r\n<b>edit</b>")
            + QStringLiteral("</div>\r\n</body>\r\n</html>\r\n"));
    ASSERT_EQ(dialogs.saveSetups.size(), 1u);
    EXPECT_EQ(dialogs.saveSetups[0].defaultExt, QStringLiteral("*.htm")) << "as 名前を付けて保存";

    // Into a folder that is not there: the error box, and no file.
    const QString missing = dir.filePath(QStringLiteral("none/page.html"));
    dialogs.saveAnswers = { missing };
    w().mnuSavePage->trigger();
    EXPECT_EQ(dialogs.errors.size(), 1u);
    EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(MainWindowTest, LineNumbersReachEveryFormOfTheConversion)
{
    clipboard.content = QStringLiteral("a\r\n\r\nb");
    EXPECT_EQ(convertClip(), QStringLiteral("a<br>\r\n<br>\r\nb\r\n")) << "off by default";
    w().mnuLineNumbers->trigger();
    w().mnuRichCopy->trigger();
    EXPECT_TRUE(w().mnuLineNumbers->checked());
    clipboard.content = QStringLiteral("a\r\n\r\nb");
    const QString number = QStringLiteral("<span style=\"color:#999999;user-select:none\">");
    const QString fragment = convertClip();
    EXPECT_EQ(fragment.toStdString(),
        (number + QStringLiteral("&nbsp;&nbsp;&nbsp;1&nbsp;</span>a<br>\r\n") + number
            + QStringLiteral("&nbsp;&nbsp;&nbsp;2&nbsp;</span><br>\r\n") + number
            + QStringLiteral("&nbsp;&nbsp;&nbsp;3&nbsp;</span>b\r\n"))
            .toStdString());
    // chopped(2) takes off the CR LF the view added, which the HTML form does not have.
    EXPECT_EQ(clipboard.writtenHtml.back(), kDiv + fragment.chopped(2) + QStringLiteral("</div>"));
    // RTF uses plain spaces for the same padding. The last line has no paragraph end because the
    // source has none, so the closing brace of the document follows at once.
    EXPECT_TRUE(clipboard.writtenRtf.back().value().contains(
        "{\\cf5    1 }a\\par\r\n{\\cf5    2 }\\par\r\n{\\cf5    3 }b}"));
    w().mnuLineNumbers->trigger();
    EXPECT_FALSE(w().mnuLineNumbers->checked());
    clipboard.content = QStringLiteral("a\r\n\r\nb");
    EXPECT_EQ(convertClip(), QStringLiteral("a<br>\r\n<br>\r\nb\r\n"));
}

// The colour the preview draws the first character of `text` in, or none when not found.
std::optional<QColor> previewColourOf(const TfrmMain& w, const QString& text)
{
    QTextDocument* page = w.mmoPreview->page->document();
    const QTextCursor found = page->find(text);
    if (found.isNull())
        return std::nullopt;
    QTextCursor at(page);
    // charFormat() describes the character before the cursor, so the cursor goes one place past
    // the start of the match to read its first character.
    at.setPosition(found.selectionStart() + 1);
    return at.charFormat().foreground().color();
}

TEST_F(MainWindowTest, PreviewFollowsConversionsAndEditsAndShowsTheClassInItsColour)
{
    EXPECT_FALSE(w().mmoPreview->isVisible()) << "off by default";
    const QRect viewAlone = w().mmoHTML->geometry();
    w().mnuPreview->trigger();
    EXPECT_TRUE(w().mnuPreview->checked());
    ASSERT_TRUE(w().mmoPreview->isVisible());
    QTest::qWait(0);
    EXPECT_LT(w().mmoHTML->height(), viewAlone.height()) << "the preview shares the view's room";
    EXPECT_EQ(w().Panel1->geometry(), QRect(0, 273, 655, 76)) << "the panel keeps its place";

    click(w().chkCommentStyle);
    w().mmoCommentClass->setText(QStringLiteral("cmt"));
    click(w().chkColColor);
    // The first line starts in the first column and gets its colour there, the comment has its
    // own. The tab of the second becomes two spaces, the default width.
    clipboard.content = QStringLiteral("Sub A ' note\r\n\tx = 1\r\n");
    convertClip();
    // At once after a conversion: no pause to wait for.
    // (Qt gives its non-breaking spaces as plain ones here.)
    EXPECT_EQ(w().mmoPreview->page->toPlainText(), QStringLiteral("Sub A ' note\n  x = 1\n"));
    EXPECT_EQ(previewColourOf(w(), QStringLiteral("'")), QColor(0x00, 0x66, 0x00));
    EXPECT_EQ(previewColourOf(w(), QStringLiteral("Sub")), QColor(0x00, 0x00, 0x99));
    EXPECT_TRUE(w().mmoPreview->caption->text().contains(QStringLiteral("\"cmt\"")));
    EXPECT_TRUE(w().mmoPreview->caption->text().contains(QStringLiteral("#006600")));

    // An edit shows after the pause, not at each key.
    w().mmoHTML->moveCursor(QTextCursor::End);
    QTest::keyClicks(w().mmoHTML, QStringLiteral("<b>edited</b>"));
    // Read right after the keys, before the pause is over, so the old page must still be shown.
    // The wait below allows five times the delay and ends as soon as the text is there.
    EXPECT_FALSE(w().mmoPreview->page->toPlainText().contains(QStringLiteral("edited")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w().mmoPreview->page->toPlainText().contains(QStringLiteral("edited")); },
        5 * TfrmMain::kPreviewDelayMs));
    EXPECT_TRUE(previewColourOf(w(), QStringLiteral("edited")).has_value());
    EXPECT_EQ(w().mmoPreview->page->document()->find(QStringLiteral("<b>")).isNull(), true)
        << "the edit's tag is rendered, not shown";

    // Hidden, it costs nothing and shows nothing stale when shown again.
    w().mnuPreview->trigger();
    EXPECT_FALSE(w().mmoPreview->isVisible());
    w().mmoHTML->setText(QStringLiteral("later"));
    w().mnuPreview->trigger();
    EXPECT_EQ(w().mmoPreview->page->toPlainText(), QStringLiteral("later"));
}

TEST_F(MainWindowTest, PreviewPausesAboveItsLimitAndSaysSo)
{
    w().mnuPreview->trigger();
    // The view adds its CR LF, so the text the preview gets is two characters above kLimitChars.
    // The page is emptied and the caption names the limit.
    clipboard.content = QString(Preview::kLimitChars, u'x');
    convertClip();
    EXPECT_TRUE(w().mmoPreview->paused());
    EXPECT_TRUE(w().mmoPreview->page->toPlainText().isEmpty());
    EXPECT_TRUE(w().mmoPreview->caption->text().contains(QString::number(Preview::kLimitChars)));

    clipboard.content = QStringLiteral("small");
    convertClip();
    EXPECT_FALSE(w().mmoPreview->paused());
    EXPECT_EQ(w().mmoPreview->page->toPlainText(), QStringLiteral("small ")); // the view's CR LF
}

TEST_F(MainWindowTest, PreviewLoadsNoFileTheTextNames)
{
    // A picture 400 pixels high: the page would be taller than that had it been read.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("tall.png"));
    ASSERT_TRUE(QImage(20, 400, QImage::Format_RGB32).save(picture));
    w().mnuPreview->trigger();
    w().mmoHTML->setText(
        QStringLiteral("a<img src=\"%1\">b").arg(QUrl::fromLocalFile(picture).toString()));
    // Runs the timer's handler directly, so the edit is rendered at once and the test does not
    // wait for the delay.
    w().tmrPreviewTimer();
    // The picture still takes a place in the text, as one replacement character, which is removed
    // before the letters are compared.
    EXPECT_EQ(w().mmoPreview->page->toPlainText().remove(QChar::ObjectReplacementCharacter),
        QStringLiteral("ab"));
    EXPECT_LT(w().mmoPreview->page->document()->size().height(), 100);
}

// Drags and drops `data` on the view as Qt delivers them, and lets the queued work run.
// Returns whether the drop was taken.
bool dropOnView(TfrmMain& w, QMimeData& data, Qt::DropActions actions = Qt::CopyAction)
{
    QWidget* target = w.mmoHTML->viewport();
    const QPointF at(20, 20);
    QDragEnterEvent enter(at.toPoint(), actions, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, actions, &data, Qt::LeftButton, {});
    // sendEvent() returns when the handlers are done and does not run the event loop. Work that
    // the drop queues is still to come, and the callers let it run with qWait(0).
    QApplication::sendEvent(target, &drop);
    // A move would tell the source to delete what was dragged, so copy is expected even when both
    // actions are offered.
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "never a move";
    return drop.isAccepted();
}

QString writeTemp(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    // The QFile closes at the end of the function, which flushes the bytes before the caller uses
    // the path.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST_F(MainWindowTest, DroppedFileConvertsAsTheFileDialogsFile)
{
    QTemporaryDir dir;
    const struct {
        const char* rule;
        const char* name;
        // Null bytes stand for a file that is not made. The NUL row gives its length, since a
        // literal alone would end at the zero byte.
        QByteArray bytes;
    } rows[] = {
        { "LF lines", "lf.txt", "Sub A ' x\ny\n" },
        { "Shift-JIS", "sjis.txt", "' \x93\xFA\x96\x7B\r\n" },
        { "a NUL is refused", "with-nul.txt", QByteArray("a\0b", 3) },
        { "a missing file", "missing.txt", {} },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        const QString path = row.bytes.isNull() ? dir.filePath(QString::fromLatin1(row.name))
                                                : writeTemp(dir, row.name, row.bytes);
        // Through the dialog first, then by a drop; each from the same starting state.
        const auto run = [&](bool byDrop) {
            clipboard = {};
            dialogs.errors.clear();
            w().mmoHTML->setText(QStringLiteral("old"));
            if (byDrop) {
                QMimeData data;
                data.setUrls({ QUrl::fromLocalFile(path) });
                EXPECT_TRUE(dropOnView(w(), data));
                EXPECT_EQ(w().mmoHTML->text(), QStringLiteral("old")) << "the drop ends first";
                QTest::qWait(0);
            } else {
                dialogs.openAnswers = { path };
                click(w().cmdConvertFile);
            }
            // View, clipboard writes and messages are compared as one value. Failures take part
            // too: the refused and the missing file must give the same message on both routes.
            return std::tuple { w().mmoHTML->text(), clipboard.written,
                QStringList(dialogs.errors.begin(), dialogs.errors.end()) };
        };
        const auto viaDialog = run(false);
        EXPECT_EQ(run(true), viaDialog);
    }
}

TEST_F(MainWindowTest, DroppedTextConvertsAsClipboardTextAndSeveralFilesAreRefused)
{
    clipboard.content = QStringLiteral("kept");
    QMimeData text;
    text.setText(QStringLiteral("a\nb ' c"));
    ASSERT_TRUE(dropOnView(w(), text, Qt::CopyAction | Qt::MoveAction));
    QTest::qWait(0);
    // The LF becomes a line break as in a file. No markup is chosen, so the comment gets a SPAN
    // with an empty class.
    EXPECT_EQ(w().mmoHTML->text(),
        QStringLiteral("a<br>\r\nb&nbsp;<span class=\"\">'&nbsp;c</span>\r\n"));
    EXPECT_EQ(clipboard.content, w().mmoHTML->text());

    QTemporaryDir dir;
    QMimeData two;
    two.setUrls({ QUrl::fromLocalFile(writeTemp(dir, "1.txt", "one")),
        QUrl::fromLocalFile(writeTemp(dir, "2.txt", "two")) });
    ASSERT_TRUE(dropOnView(w(), two));
    EXPECT_TRUE(dialogs.errors.empty()) << "the message comes after the drop has ended";
    QTest::qWait(0);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0],
        jp("複数のファイルがドロップされました。変換するファイルを一つだけドロップしてください"));
    EXPECT_EQ(w().mmoHTML->text(), clipboard.content) << "nothing changed";

    QMimeData nul;
    nul.setText(QString(QChar(u'\0')));
    ASSERT_TRUE(dropOnView(w(), nul));
    QTest::qWait(0);
    ASSERT_EQ(dialogs.errors.size(), 2u);
    EXPECT_EQ(dialogs.errors[1], jp("ドロップされたテキストは NUL 文字を含むため変換できません"));

    QMimeData image;
    image.setImageData(QColor(Qt::red));
    EXPECT_FALSE(dropOnView(w(), image)) << "nothing to convert: not taken";
}

// ---- Office files --------------------------------------------------------------------------

namespace office
{

// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
// cannot be opened gives an empty string and no error here.
std::string readTestFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The root comes from the build through CODAVEL_OFFICE_DATA and need not be there; the test that
// uses the file skips itself without it.
const std::filesystem::path kWorkbook
    = std::filesystem::path(CODAVEL_OFFICE_DATA) / "vba-web" / "VBA-Web - Blank.xlsm";

// Takes a std::string and passes its size on, so zero bytes inside a workbook are kept. A name may
// hold a subfolder, which must exist already, as opening does not create it.
QString writeTemp(QTemporaryDir& dir, const char* name, const std::string& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
}

// A project in code page 932: a standard module with a Japanese comment and a name of its own
// in Unicode, and a class module.
std::string japaneseWorkbook()
{
    build::Project p;
    p.codePage = 932;
    // The name in the attribute line differs from the standard module's own two names, so a list
    // built from it would be noticed. The class module has no Unicode name and no line end after
    // its last line.
    p.modules = {
        { "\x83\x82\x83\x57\x83\x85\x81\x5B\x83\x8B\x31", ModuleKind::Standard,
            "Attribute VB_Name = \"x\"\r\n' \x93\xfa\x96\x7b\r\nSub A()\r\nEnd Sub\r\n",
            u"モジュール1" },
        { "Class1", ModuleKind::Class, "Attribute VB_Name = \"Class1\"\r\nPublic V", {} },
    };
    return build::workbook(build::vbaProjectBin(p));
}

} // namespace office

TEST_F(MainWindowTest, OfficeModuleConvertsAsTheSameTextFromTheClipboard)
{
    QTemporaryDir dir;
    dialogs.openAnswers = { office::writeTemp(dir, "Book1.xlsm", office::japaneseWorkbook()) };
    dialogs.moduleAnswers = { 0 };
    w().mnuExeConvertOffice->trigger();
    // The message after the assertion is built on failure alone, so errors[0] is not read while
    // the list is empty. The same form is used in the tests below.
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0].toStdString();
    ASSERT_EQ(dialogs.modulesOffered.size(), 1u);
    const QList<ModuleRow> rows { { jp("モジュール1"), jp("標準モジュール") },
        { QStringLiteral("Class1"), jp("クラスモジュール") } };
    EXPECT_EQ(dialogs.modulesOffered[0], rows);
    ASSERT_EQ(clipboard.written.size(), 2u);
    EXPECT_EQ(
        clipboard.written[0], jp("' 日本\r\nSub A()\r\nEnd Sub\r\n")); // decoded, no attributes
    const QString fromOffice = w().mmoHTML->text();
    EXPECT_EQ(clipboard.written[1], fromOffice);

    clipboard.content = clipboard.written[0];
    EXPECT_EQ(convertClip(), fromOffice);

    ASSERT_EQ(dialogs.openSetups.size(), 1u);
    EXPECT_EQ(dialogs.openSetups[0].filter,
        jp("Office ファイル (*.xlsm;*.xlam;*.xlsb;*.docm;*.dotm;*.pptm;*.ppam;*.xls;*.doc;*.ppt;"
           "*.bin)|*.xlsm;*.xlam;*.xlsb;*.docm;*.dotm;*.pptm;*.ppam;*.xls;*.doc;*.ppt;*.bin|"
           "すべてのファイル (*.*)|*.*"));
    EXPECT_TRUE(dialogs.openSetups[0].options.fileMustExist);
}

TEST_F(MainWindowTest, DialogsStartWhereTheUserWasAndSaveSuggestsTheConvertedName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("src")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("web")));
    const QString bas = office::writeTemp(dir, "src/Module1.bas", "Sub A()\r\n");
    const QString book = office::writeTemp(dir, "Book1.xlsm", office::japaneseWorkbook());
    const QString other = office::writeTemp(dir, "src/Other.xlsm", office::japaneseWorkbook());

    // Nothing chosen yet: the working folder, no name.
    w().mnuExeConvertFile->trigger();
    w().mnuSaveAs->trigger();
    EXPECT_EQ(dialogs.openSetups.back().folder, QString());
    EXPECT_EQ(dialogs.saveSetups.back().fileName, QString());

    dialogs.openAnswers = { bas };
    w().mnuExeConvertFile->trigger();
    dialogs.saveAnswers = { dir.filePath(QStringLiteral("web/Page.htm")) };
    w().mnuSaveAs->trigger();
    // The name comes from the converted file with htm as its suffix, while the folder is still
    // empty: a setup is recorded before its answer, so the chosen web folder shows at the next
    // save.
    EXPECT_EQ(dialogs.saveSetups.back().fileName, QStringLiteral("Module1.htm"));
    EXPECT_EQ(dialogs.saveSetups.back().folder, QString());

    // Cancelled dialogs leave the folders where the last chosen files were.
    w().mnuExeConvertFile->trigger();
    w().mnuSaveAs->trigger();
    EXPECT_EQ(dialogs.openSetups.back().folder, dir.filePath(QStringLiteral("src")));
    EXPECT_EQ(dialogs.saveSetups.back().folder, dir.filePath(QStringLiteral("web")));
    EXPECT_EQ(dialogs.saveSetups.back().fileName, QStringLiteral("Module1.htm"));

    // The Office dialog keeps a folder of its own; a module names the file to save.
    w().mnuExeConvertOffice->trigger();
    EXPECT_EQ(dialogs.openSetups.back().folder, QString());
    dialogs.openAnswers = { book };
    dialogs.moduleAnswers = { 1 };
    w().mnuExeConvertOffice->trigger();
    w().mnuSaveAs->trigger();
    EXPECT_EQ(dialogs.saveSetups.back().fileName, QStringLiteral("Class1.htm"));

    // The same file starts on the module converted last; a cancel forgets nothing, another file
    // starts on its first, and all modules name the file itself.
    dialogs.openAnswers = { book, book, other };
    // Module 1 of the book was converted before, so the book opens on 1 and is cancelled, opens on
    // 1 again and converts the lot, and the other file opens on 0. With the 0 of the very first
    // opening that gives 0, 1, 1, 0.
    dialogs.moduleAnswers = { std::nullopt, kAllModules, 1 };
    w().mnuExeConvertOffice->trigger();
    w().mnuExeConvertOffice->trigger();
    w().mnuSaveAs->trigger();
    EXPECT_EQ(dialogs.saveSetups.back().fileName, QStringLiteral("Book1.htm"));
    w().mnuExeConvertOffice->trigger();
    EXPECT_EQ(dialogs.moduleStarts, (std::vector<int> { 0, 1, 1, 0 }));
    // The folder recorded for the last opening is that of the file chosen before it, the book in
    // the root; the src folder of the other file would show at the next one.
    EXPECT_EQ(dialogs.openSetups.back().folder, dir.path());

    // Text from the clipboard has no file name to suggest.
    clipboard.content = QStringLiteral("x");
    convertClip();
    w().mnuSaveAs->trigger();
    EXPECT_EQ(dialogs.saveSetups.back().fileName, QString());
    EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors[0].toStdString();
}

TEST_F(MainWindowTest, AllModulesOfTheRealWorkbookFollowTheirCommentLines)
{
    if (!std::filesystem::exists(office::kWorkbook))
        GTEST_SKIP() << "no real Office files at " << CODAVEL_OFFICE_DATA;
    dialogs.openAnswers = { QString::fromStdString(office::kWorkbook.string()) };
    dialogs.moduleAnswers = { kAllModules };
    click(w().chkColBold);
    w().mnuExeConvertOffice->trigger();
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0].toStdString();
    ASSERT_EQ(dialogs.modulesOffered.size(), 1u);
    ASSERT_EQ(dialogs.modulesOffered[0].size(), 8);
    // The parentheses keep the comma between the braces from being taken as a separator of macro
    // arguments.
    EXPECT_EQ(dialogs.modulesOffered[0][6],
        (ModuleRow { QStringLiteral("WebHelpers"), jp("標準モジュール") }));
    EXPECT_EQ(dialogs.modulesOffered[0][0],
        (ModuleRow { QStringLiteral("ThisWorkbook"), jp("ドキュメント") }));

    // Builds the expected source without the window: the project is read directly, and each module
    // is put after a comment line with its name, in the order of the project.
    VbaProject project(office::readTestFile(office::kWorkbook));
    std::string all;
    for (std::size_t i = 0; i < project.modules().size(); ++i)
        all += "' ---- " + project.modules()[i].name + " ----\r\n" + project.source(i);
    const QString fromOffice = w().mmoHTML->text();
    EXPECT_TRUE(fromOffice.contains(QStringLiteral("'&nbsp;----&nbsp;WebClient&nbsp;----")));
    clipboard.content = QString::fromStdString(all); // the workbook's text is ASCII
    EXPECT_EQ(convertClip(), fromOffice);
}

// Names a hostile file may hold, as the module dialog lists them and as すべて heads them: on
// one line, escaped in one way with the command-line tool.
TEST_F(MainWindowTest, OfficeModuleNamesStayOnOneLine)
{
    using namespace std::string_literals;
    // Control characters are shown as escapes and a backslash is doubled, so a shown \t is a tab
    // and not a backslash with a letter. The s suffix makes a std::string of the whole literal,
    // which keeps the NUL in the middle and the x after it.
    const struct {
        const char* rule;
        std::string name; // in code page 932
        std::u16string unicodeName;
        QString shown;
    } rows[] = {
        { "a TAB and an LF", "Fake\tstandard\nEvil", {}, QStringLiteral("Fake\\tstandard\\nEvil") },
        { "a NUL, which would refuse the whole text", "Nul\0x"s, {}, QStringLiteral("Nul\\x00x") },
        { "a backslash", "a\\b", {}, QStringLiteral("a\\\\b") },
        { "Shift-JIS ソース, whose ソ ends in the backslash byte", "\x83\x5C\x81\x5B\x83\x58", {},
            jp("ソース") },
        { "a Unicode name with a CR", "U", u"ユ\r1", jp("ユ\\r1") },
    };
    build::Project p;
    p.codePage = 932;
    QString all;
    QList<ModuleRow> offered;
    // One loop fills the project, the rows expected in the dialog and the text expected for the
    // whole, so index i means the same module in the three.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::string source = "x = " + std::to_string(i) + "\r\n";
        p.modules.push_back({ rows[i].name, ModuleKind::Standard, source, rows[i].unicodeName });
        offered.push_back({ rows[i].shown, jp("標準モジュール") });
        all += QStringLiteral("' ---- ") + rows[i].shown + QStringLiteral(" ----\r\n")
            + QString::fromStdString(source);
    }
    QTemporaryDir dir;
    dialogs.openAnswers
        = { office::writeTemp(dir, "Names.xlsm", build::workbook(build::vbaProjectBin(p))) };
    dialogs.moduleAnswers = { kAllModules };
    w().mnuExeConvertOffice->trigger();
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0].toStdString();
    ASSERT_EQ(dialogs.modulesOffered.size(), 1u);
    // value(i) gives an empty row past the end, so a list that is too short fails the comparison
    // instead of reading outside it.
    for (qsizetype i = 0; i < offered.size(); ++i)
        EXPECT_EQ(dialogs.modulesOffered[0].value(i), offered[i]) << rows[i].rule;
    const QString fromOffice = w().mmoHTML->text();
    clipboard.content = all;
    EXPECT_EQ(convertClip(), fromOffice);
}

TEST_F(MainWindowTest, OfficeErrorsReachTheErrorBoxAndCancelChangesNothing)
{
    QTemporaryDir dir;
    // Also the base of the damaged case, which drops its last 60 bytes: a zip file ends with its
    // directory, so the archive can no longer be read properly.
    const std::string workbook = office::japaneseWorkbook();
    const struct {
        const char* rule;
        std::string bytes;
        QString message;
    } cases[] = {
        { "a text file", "Sub A()\r\nEnd Sub\r\n", jp("Office ファイルではありません") },
        { "a workbook without macros", build::zipFile({ { "xl/workbook.xml", "<w/>", true } }),
            jp("VBA プロジェクトがありません") },
        { "a damaged workbook", workbook.substr(0, workbook.size() - 60),
            jp("ファイルが壊れています") },
    };
    clipboard.content = QStringLiteral("kept");
    // Set once for the whole test: neither the three errors nor the two cancels may change it,
    // unlike the file command, which empties the view when the file is missing.
    w().mmoHTML->setText(QStringLiteral("view\r\n"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        dialogs.errors.clear();
        const QString path = office::writeTemp(dir, "file.xlsm", c.bytes);
        dialogs.openAnswers = { path };
        w().mnuExeConvertOffice->trigger();
        ASSERT_EQ(dialogs.errors.size(), 1u);
        EXPECT_TRUE(dialogs.errors[0].contains(c.message)) << dialogs.errors[0].toStdString();
        EXPECT_TRUE(dialogs.errors[0].contains(path)) << dialogs.errors[0].toStdString();
    }
    EXPECT_TRUE(dialogs.modulesOffered.empty());

    // Cancelled at the file dialog, then at the module dialog.
    dialogs.errors.clear();
    // The queue is used up, so this is a cancel at the file dialog. The next run gets a file and
    // no module answer, so just that one adds an entry to modulesOffered.
    w().mnuExeConvertOffice->trigger();
    dialogs.openAnswers = { office::writeTemp(dir, "Book1.xlsm", workbook) };
    w().mnuExeConvertOffice->trigger();
    EXPECT_EQ(dialogs.modulesOffered.size(), 1u);
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(w().mmoHTML->text(), QStringLiteral("view\r\n"));
    EXPECT_TRUE(clipboard.written.empty());
}

// ---- Files named at start -----------------------------------------------------------------

TEST_F(MainWindowTest, FileArgumentConvertsAsTheFileCommandsOwnFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(jp("日本語 フォルダ")));
    const std::string workbook = office::japaneseWorkbook();
    const struct {
        const char* rule;
        QString name;
        QByteArray bytes; // null: no such file
        // The suffix decides the command, in capitals too, and not the content: notes.xls is plain
        // text and still goes to the Office command, where it is refused as on that command's own
        // route.
        bool office; // the Office command's file, else the file command's
    } rows[] = {
        { "LF lines", QStringLiteral("lf.bas"), "Sub A ' x\ny\n", false },
        { "Shift-JIS in a Japanese folder", jp("日本語 フォルダ/モジュール.cls"),
            "' \x93\xFA\x96\x7B\r\n", false },
        { "a NUL is refused", QStringLiteral("with-nul.frm"), QByteArray("a\0b", 3), false },
        { "a missing file", QStringLiteral("missing.txt"), {}, false },
        { "a workbook, its suffix in capitals", QStringLiteral("Book1.XLSM"),
            QByteArray::fromStdString(workbook), true },
        { "text with an Office suffix", QStringLiteral("notes.xls"), "Sub A()\r\n", true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        const QString path = dir.filePath(row.name);
        if (!row.bytes.isNull()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.bytes);
        }
        // Through the command's dialog first, then as the argument; each from the same start.
        const auto run = [&](bool asArgument) {
            clipboard = {};
            dialogs.errors.clear();
            dialogs.modulesOffered.clear();
            // Set anew for both routes, since an answer left over or used up by the run before
            // would change this one.
            dialogs.moduleAnswers = { 0 };
            w().mmoHTML->setText(QStringLiteral("old"));
            if (asArgument) {
                // The call queues the work and returns, so the view is unchanged until events run,
                // and the argument's file is handled after that.
                w().openFileArguments({ path });
                EXPECT_EQ(w().mmoHTML->text(), QStringLiteral("old")) << "once the window is up";
                QTest::qWait(0);
            } else {
                dialogs.openAnswers = { path };
                if (row.office)
                    w().mnuExeConvertOffice->trigger();
                else
                    click(w().cmdConvertFile);
            }
            // The number of module dialogs is part of the result, so an argument sent to the wrong
            // command is noticed even where view and messages agree.
            return std::tuple { w().mmoHTML->text(), clipboard.written,
                QStringList(dialogs.errors.begin(), dialogs.errors.end()),
                dialogs.modulesOffered.size() };
        };
        const auto viaDialog = run(false);
        EXPECT_EQ(run(true), viaDialog);
        EXPECT_FALSE(std::get<1>(viaDialog).empty() && std::get<2>(viaDialog).empty())
            << "the command did something";
    }
}

TEST_F(MainWindowTest, SeveralFileArgumentsAreRefusedAndNoneChangesNothing)
{
    clipboard.content = QStringLiteral("kept");
    w().mmoHTML->setText(QStringLiteral("view"));
    w().openFileArguments({});
    QTest::qWait(0);
    EXPECT_TRUE(dialogs.errors.empty());

    QTemporaryDir dir;
    w().openFileArguments({ writeTemp(dir, "1.bas", "one"), writeTemp(dir, "2.bas", "two") });
    QTest::qWait(0);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0],
        jp("複数のファイルが指定されました。変換するファイルを一つだけ指定してください"));
    EXPECT_EQ(w().mmoHTML->text(), QStringLiteral("view"));
    EXPECT_TRUE(clipboard.written.empty());
}

} // namespace
} // namespace codavel
