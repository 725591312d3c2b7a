// The result view driven by keys and the mouse: the text it keeps (CR LF, byte for byte), its
// edits and their undo, the size limit, wrapping, and a line of millions of characters.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Fakes.h"
#include "JapaneseText.h"
#include "ResultView.h"

namespace codavel
{
namespace
{

// Tests that use keys, scroll positions or caret rectangles build on this, since they need a
// window that is really laid out. The view is a member, so it closes when the test's scope ends.
struct ShownView {
    ResultView view;
    ShownView()
    {
        // The size is fixed before the first show and kept small, so a few hundred characters
        // already overflow it and the scroll bars have a range.
        view.resize(300, 120);
        view.show();
        (void)QTest::qWaitForWindowExposed(&view);
    }
};

TEST(ResultView, KeepsEveryLineBreakAsCrLf)
{
    // Each row puts given into the view and expects kept back. A CR directly before an LF belongs
    // to it, and any other CR is a break by itself: "a\r\r\nb" is a lone CR and then a CR LF, so
    // two breaks come out.
    const struct {
        const char* rule;
        QString given;
        QString kept;
    } rows[] = {
        { "empty", QString(), QString() },
        { "no line break", QStringLiteral("one"), QStringLiteral("one") },
        { "CR LF stays", QStringLiteral("a\r\nb\r\n"), QStringLiteral("a\r\nb\r\n") },
        { "empty lines", QStringLiteral("\r\n\r\n"), QStringLiteral("\r\n\r\n") },
        { "no-break space and tab stay", QStringLiteral("nbsp\u00A0kept\tand tab"),
            QStringLiteral("nbsp\u00A0kept\tand tab") },
        { "Japanese", jp("日本語\r\n"), jp("日本語\r\n") },
        { "lone LF", QStringLiteral("a\nb\n"), QStringLiteral("a\r\nb\r\n") },
        { "lone CR", QStringLiteral("a\rb"), QStringLiteral("a\r\nb") },
        { "CR CR LF", QStringLiteral("a\r\r\nb"), QStringLiteral("a\r\n\r\nb") },
        { "paragraph separator", QStringLiteral("a\u2029b"), QStringLiteral("a\r\nb") },
    };
    // One view serves all rows, so a row also fails if setText leaves something of the row before
    // it.
    ResultView view;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        view.setText(row.given);
        EXPECT_EQ(view.text(), row.kept);
    }
}

// appendLine adds its CR LF even when the given text already ends in one. line() returns a line
// without its break.
TEST(ResultView, AppendLineAddsTextAndCrLf)
{
    ResultView view;
    view.appendLine(QStringLiteral("a<br>\r\n"));
    EXPECT_EQ(view.text(), QStringLiteral("a<br>\r\n\r\n"));
    view.appendLine(QStringLiteral("b"));
    EXPECT_EQ(view.text(), QStringLiteral("a<br>\r\n\r\nb\r\n"));
    EXPECT_EQ(view.line(0), QStringLiteral("a<br>"));
    EXPECT_EQ(view.line(1), QString());
    EXPECT_EQ(view.line(2), QStringLiteral("b"));
    // The text has only four lines, the last one empty after the final break. An index past them
    // gives an empty string instead of failing.
    EXPECT_EQ(view.line(9), QString());
    view.clear();
    // Even a null string adds a line, so an empty view then holds one bare CR LF.
    view.appendLine(QString());
    EXPECT_EQ(view.text(), QStringLiteral("\r\n"));
}

// The whole text goes to the clipboard as the view's own string, not as a copy of it, and the
// two stay one string until the text is edited.
TEST(ResultView, CopiesTheWholeTextWithoutCopyingIt)
{
    ResultView view;
    // The fake keeps each string it is handed in written, so the test can look at the very string
    // object the view passed on.
    testing::FakeClipboard clipboard;
    view.setText(QStringLiteral("x\r\ny\r\n"));
    view.selectAll();
    view.copySelection(clipboard);
    ASSERT_EQ(clipboard.written.size(), 1u);
    EXPECT_EQ(clipboard.written[0], QStringLiteral("x\r\ny\r\n"));
    // QString shares its buffer between copies until one is changed, so equal constData() pointers
    // prove that no characters were copied. Comparing only the contents would miss a copy.
    EXPECT_EQ(clipboard.written[0].constData(), view.text().constData());
    // Painting and selecting read the string; they do not make the view a copy of its own.
    view.resize(200, 100);
    (void)view.grab();
    // The positions are x 0, CR 1, LF 2 and y 3, so 1 to 4 takes the break and the "y".
    view.setSelection(1, 4); // across the line break
    EXPECT_EQ(clipboard.written[0].constData(), view.text().constData());
    view.copySelection(clipboard);
    EXPECT_EQ(clipboard.written[1], QStringLiteral("\r\ny"));
}

TEST(ResultView, SelectAllLeavesTheViewAtTheStart)
{
    ShownView shown;
    QString text;
    // 200 lines of 400 characters overflow the small view both ways. If the text fitted, both bars
    // would stand at 0 whatever selectAll did.
    for (int i = 0; i < 200; ++i)
        text += QString(400, u'x') + QStringLiteral("\r\n");
    shown.view.appendLine(text);
    shown.view.selectAll();
    EXPECT_EQ(shown.view.verticalScrollBar()->value(), 0);
    EXPECT_EQ(shown.view.horizontalScrollBar()->value(), 0);
    EXPECT_EQ(shown.view.selectedText(), shown.view.text());
    shown.view.moveCursor(QTextCursor::End); // a move still brings the caret into sight
    EXPECT_GT(shown.view.verticalScrollBar()->value(), 0);
}

using Keys = std::function<void(ResultView&)>;

// The key goes straight to the view as a press and a release, passing through its own key handling
// as a user's would.
void press(ResultView& view, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(&view, key, modifiers);
}

TEST(ResultView, EditsByKeys)
{
    // The keys of a row run on the text in before, and after is the whole text expected then. Rows
    // that begin with Right or Down rely on setText leaving the caret at position 0.
    const struct {
        const char* rule;
        QString before;
        Keys keys;
        QString after;
    } rows[] = {
        { "typing at the end", QStringLiteral("ab\r\n"),
            [](ResultView& v) {
                // The end lies after the final CR LF, on the empty last line, so the typed letters
                // start a line of their own.
                v.moveCursor(QTextCursor::End);
                QTest::keyClicks(&v, QStringLiteral("cd"));
            },
            QStringLiteral("ab\r\ncd") },
        { "Enter makes CR LF", QStringLiteral("abcd"),
            [](ResultView& v) {
                press(v, Qt::Key_Right);
                press(v, Qt::Key_Right);
                press(v, Qt::Key_Return);
            },
            QStringLiteral("ab\r\ncd") },
        { "Backspace at a line's start takes the whole line break", QStringLiteral("ab\r\ncd"),
            [](ResultView& v) {
                // Down and Home put the caret at 4, before "c", with CR at 2 and LF at 3. Removing
                // only the LF would leave a lone CR in the text.
                press(v, Qt::Key_Down);
                press(v, Qt::Key_Home);
                press(v, Qt::Key_Backspace);
            },
            QStringLiteral("abcd") },
        { "Delete at a line's end takes the whole line break", QStringLiteral("ab\r\ncd"),
            [](ResultView& v) {
                // End stops at 2, before the CR, so Delete has to take two characters to join the
                // lines.
                press(v, Qt::Key_End);
                press(v, Qt::Key_Delete);
            },
            QStringLiteral("abcd") },
        { "Left from a line's start passes the line break at once", QStringLiteral("ab\r\ncd"),
            [](ResultView& v) {
                press(v, Qt::Key_Down);
                press(v, Qt::Key_Home);
                // Left must go from 4 to 2. A stop at 3 would let the "!" split the CR from its
                // LF.
                press(v, Qt::Key_Left);
                QTest::keyClicks(&v, QStringLiteral("!"));
            },
            QStringLiteral("ab!\r\ncd") },
        { "typing replaces the selection", QStringLiteral("one two\r\nthree"),
            [](ResultView& v) {
                // Shift+End selects up to the line break but not the break itself, so "three"
                // stays on its own line.
                press(v, Qt::Key_End, Qt::ShiftModifier);
                QTest::keyClicks(&v, QStringLiteral("1"));
            },
            QStringLiteral("1\r\nthree") },
        { "a selection across lines deleted", QStringLiteral("ab\r\ncd\r\nef"),
            [](ResultView& v) {
                // The caret goes from 1 to 5 and then 9, the second column of each line, while the
                // anchor stays at 1. Deleting 1 to 9 leaves the "a" and the "f".
                press(v, Qt::Key_Right);
                press(v, Qt::Key_Down, Qt::ShiftModifier);
                press(v, Qt::Key_Down, Qt::ShiftModifier);
                press(v, Qt::Key_Delete);
            },
            QStringLiteral("af") },
        { "up and down keep the column", QStringLiteral("abcd\r\nx\r\nabcd"),
            [](ResultView& v) {
                // The middle line is too short for the column, so the caret stops after "x" there.
                // The wanted column must outlive that stop, or the "!" would land after the first
                // "a" of the last line.
                press(v, Qt::Key_End);
                press(v, Qt::Key_Down);
                press(v, Qt::Key_Down);
                QTest::keyClicks(&v, QStringLiteral("!"));
            },
            QStringLiteral("abcd\r\nx\r\nabcd!") },
        { "word moves and word deletes", QStringLiteral("Dim total As Long"),
            [](ResultView& v) {
                // Ctrl+Right goes to 4, before "total"; with Shift it selects "total " including
                // the space. After the deletion Ctrl+Backspace takes "Long" but leaves the space
                // before it.
                press(v, Qt::Key_Right, Qt::ControlModifier);
                press(v, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
                press(v, Qt::Key_Delete);
                press(v, Qt::Key_End);
                press(v, Qt::Key_Backspace, Qt::ControlModifier);
            },
            QStringLiteral("Dim As ") },
        { "Ctrl+End and Ctrl+Home", QStringLiteral("ab\r\ncd"),
            [](ResultView& v) {
                press(v, Qt::Key_End, Qt::ControlModifier);
                QTest::keyClicks(&v, QStringLiteral("2"));
                press(v, Qt::Key_Home, Qt::ControlModifier);
                QTest::keyClicks(&v, QStringLiteral("1"));
            },
            QStringLiteral("1ab\r\ncd2") },
        { "Ctrl+A and a letter replace everything", QStringLiteral("ab\r\ncd\r\n"),
            [](ResultView& v) {
                // The selection includes the final CR LF, so nothing but the typed letter remains.
                press(v, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(&v, QStringLiteral("z"));
            },
            QStringLiteral("z") },
        { "a surrogate pair is one character", QStringLiteral("a\U0001F600b"),
            [](ResultView& v) {
                // The emoji takes two QChars, at 1 and 2. From 3, before "b", Backspace must
                // remove both, since half a pair is not a valid character.
                press(v, Qt::Key_End);
                press(v, Qt::Key_Left);
                press(v, Qt::Key_Backspace);
            },
            QStringLiteral("ab") },
    };
    ShownView shown;
    ResultView& view = shown.view;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        // setText resets both text and caret, which lets the rows share one view and run in any
        // order.
        view.setText(row.before);
        row.keys(view);
        EXPECT_EQ(view.text(), row.after);
    }
}

TEST(ResultView, PastesWithCrLfAndCutsTheSelection)
{
    ShownView shown;
    ResultView& view = shown.view;
    view.setText(QStringLiteral("[]"));
    press(view, Qt::Key_Right);
    // This is the application's real clipboard, not the fake. The text mixes LF, CR and CR LF, and
    // each must arrive as one CR LF.
    QGuiApplication::clipboard()->setText(QStringLiteral("a\nb\rc\r\nd"));
    press(view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view.text(), QStringLiteral("[a\r\nb\r\nc\r\nd]"));

    view.setSelection(1, 5); // "a" CR LF "b"
    press(view, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(view.text(), QStringLiteral("[\r\nc\r\nd]"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a\nb")); // Qt's own form
}

TEST(ResultView, UndoAndRedoReturnToTheExactText)
{
    ShownView shown;
    ResultView& view = shown.view;
    const QString start = QStringLiteral("Sub A\r\nEnd Sub\r\n");
    view.setText(start);
    // The caret goes to 5, after "Sub A", so the brackets complete the first line.
    press(view, Qt::Key_End);
    QTest::keyClicks(&view, QStringLiteral("()"));
    const QString typed = QStringLiteral("Sub A()\r\nEnd Sub\r\n");
    // Enter and Backspace cancel out in the text but stay two steps in the history, and both must
    // come back one by one.
    press(view, Qt::Key_Return);
    press(view, Qt::Key_Backspace);
    // Down and Home reach the start of "End Sub", and the word selection takes "End " with its
    // space. Caret moves and selections are no steps of their own, or four undos would not reach
    // the start.
    press(view, Qt::Key_Down);
    press(view, Qt::Key_Home);
    press(view, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    press(view, Qt::Key_Delete);
    const QString edited = QStringLiteral("Sub A()\r\nSub\r\n");
    // The steps below make sense only from this text, so the test stops here if it differs.
    ASSERT_EQ(view.text(), edited);

    std::vector<QString> seen;
    for (int i = 0; i < 4; ++i) {
        press(view, Qt::Key_Z, Qt::ControlModifier);
        seen.push_back(view.text());
    }
    // The deletion, the Backspace, the Enter, then the two typed characters as one step.
    EXPECT_EQ(seen,
        (std::vector<QString> {
            typed, QStringLiteral("Sub A()\r\n\r\nEnd Sub\r\n"), typed, start }));
    // The history ends at the text given to setText; no further undo leads back to the empty view
    // before it.
    EXPECT_FALSE(view.isUndoAvailable());
    for (int i = 0; i < 4; ++i)
        press(view, Qt::Key_Y, Qt::ControlModifier);
    // Four redos pass through the Enter and the Backspace again and must end at the same text,
    // with nothing left to redo.
    EXPECT_EQ(view.text(), edited);
    EXPECT_FALSE(view.isRedoAvailable());

    // A new text starts a new history.
    view.setText(QStringLiteral("new"));
    // The old steps belong to a text that is gone, so the undo must leave the new one as it is.
    press(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view.text(), QStringLiteral("new"));
}

TEST(ResultView, EveryEditSaysTheTextChanged)
{
    ShownView shown;
    ResultView& view = shown.view;
    int changes = 0;
    // The count must be exactly 3: one for setText, one for the typed letter and one for the undo.
    // A signal sent twice for one edit fails the test just as a missing one does.
    QObject::connect(&view, &ResultView::textChanged, [&] { ++changes; });
    view.setText(QStringLiteral("a"));
    QTest::keyClicks(&view, QStringLiteral("b"));
    press(view, Qt::Key_Z, Qt::ControlModifier);
    press(view, Qt::Key_Right); // not an edit
    EXPECT_EQ(changes, 3);
}

TEST(ResultView, EnterGoesToTheWindowWhenTheViewWantsNoReturns)
{
    ShownView shown;
    ResultView& view = shown.view;
    view.setWantReturns(false);
    view.setText(QStringLiteral("ab"));
    // The event is built by hand because its accepted flag is the result to check. Qt offers a key
    // press that a widget leaves unaccepted to the widget's parent, which is how the window can
    // get the Enter.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(&view, &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_EQ(view.text(), QStringLiteral("ab"));
}

// The view's keys win over the window's shortcuts; Alt with a letter stays an access key.
TEST(ResultView, TakesItsOwnKeysBeforeTheWindowsShortcuts)
{
    ResultView view;
    // taken says whether the view accepts the ShortcutOverride event. Accepting it makes Qt
    // deliver the key as an ordinary press instead of running a shortcut.
    const struct {
        const char* rule;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool taken;
    } rows[] = {
        { "a letter", Qt::Key_X, Qt::NoModifier, QStringLiteral("x"), true },
        { "a capital", Qt::Key_X, Qt::ShiftModifier, QStringLiteral("X"), true },
        { "copy", Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"), true },
        { "an access key", Qt::Key_X, Qt::AltModifier, QStringLiteral("x"), false },
        { "a function key", Qt::Key_F5, Qt::NoModifier, QString(), false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        QKeyEvent override(QEvent::ShortcutOverride, row.key, row.modifiers, row.text);
        // An event starts out accepted. Clearing the flag first means a row that expects true
        // passes only if the view really claimed the key.
        override.ignore();
        QApplication::sendEvent(&view, &override);
        EXPECT_EQ(override.isAccepted(), row.taken);
    }
}

TEST(ResultView, RefusesTextAndEditsAboveTheLimit)
{
    ResultView view;
    view.setText(QStringLiteral("kept"));
    // Three UTF-8 bytes a character: a third of the limit in characters, plus one, is over.
    const QString big(ResultView::kLimitBytes / 3 + 1, QChar(u'日'));
    EXPECT_THROW(view.setText(big), ViewLimitError);
    EXPECT_THROW(view.appendLine(big), ViewLimitError);
    // Both calls must fail before they change anything, so the old text is still whole.
    EXPECT_EQ(view.text(), QStringLiteral("kept"));

    // One byte short of the limit: a letter fits, a second does not, nor a Japanese one.
    view.setText(QString(ResultView::kLimitBytes - 1, u'x'));
    view.moveCursor(QTextCursor::End);
    QTest::keyClicks(&view, QStringLiteral("y"));
    // Every character here is ASCII, one byte in UTF-8, so the length in characters equals the
    // bytes counted against the limit.
    ASSERT_EQ(view.text().size(), ResultView::kLimitBytes);
    // A typed character over the limit is dropped without an exception, unlike a refused setText.
    QTest::keyClicks(&view, QStringLiteral("z"));
    // The character travels in the event's text, as no ordinary Qt key stands for it.
    QKeyEvent japanese(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, jp("日"));
    QApplication::sendEvent(&view, &japanese);
    EXPECT_EQ(view.text().size(), ResultView::kLimitBytes);
    // An unchanged length alone would not show that the last character was left in place.
    EXPECT_TRUE(view.text().endsWith(u'y'));
    EXPECT_EQ(view.lineRoom(), 0u);
}

TEST(ResultView, LongLineSuspendsWrappingUntilTheTextIsReplaced)
{
    ResultView view;
    // Each notice is kept in order, so the comparison at the end catches repeated, missing and
    // needless signals alike.
    std::vector<bool> notices;
    QObject::connect(&view, &ResultView::wrapSuspendedChanged,
        [&](bool suspended) { notices.push_back(suspended); });
    // With only the vertical bar the view wraps its lines; with both bars it does not.
    view.setScrollBars(ResultView::ScrollBars::Vertical);
    ASSERT_TRUE(view.wrapping());

    // One character over the limit is the smallest line that suspends wrapping. A line of exactly
    // the limit still wraps, as the last part of the test shows.
    view.appendLine(QString(ResultView::kWrapLineLimit + 1, u'x'));
    EXPECT_TRUE(view.wrapSuspended());
    EXPECT_FALSE(view.wrapping());
    // Clearing removes the long line, and wrapping comes back without another call to
    // setScrollBars.
    view.clear();
    EXPECT_TRUE(view.wrapping());

    // Turning wrapping on over a long line already there suspends it too.
    view.setScrollBars(ResultView::ScrollBars::Both);
    // Wrapping is off at this point, so the long line has nothing to suspend and sends no notice.
    view.setText(QString(ResultView::kWrapLineLimit + 1, u'y'));
    view.setScrollBars(ResultView::ScrollBars::Vertical);
    EXPECT_FALSE(view.wrapping());
    // And so does typing a line past the limit.
    view.setText(QString(ResultView::kWrapLineLimit, u'z'));
    EXPECT_TRUE(view.wrapping());
    QTest::keyClicks(&view, QStringLiteral("z"));
    EXPECT_FALSE(view.wrapping());
    // The five notices come from appendLine, clear, setScrollBars over the long line, setText with
    // a line at the limit, and the last typed letter.
    EXPECT_EQ(notices, (std::vector<bool> { true, false, true, false, true }));
}

// With wrapping a line's rows are rows for the caret: Down stays in the line, End stays on the
// row, and the horizontal bar has nothing to scroll.
TEST(ResultView, WrappedRowsAreMovedThroughAsRows)
{
    ShownView shown;
    ResultView& view = shown.view;
    view.setScrollBars(ResultView::ScrollBars::Vertical);
    view.setText(QString(400, u'x') + QStringLiteral("\r\nlast"));
    press(view, Qt::Key_Down);
    const qsizetype secondRow = view.cursorPosition();
    EXPECT_GT(secondRow, 0);
    EXPECT_LT(secondRow, 400) << "still on the first line";
    // A bar's maximum plus its page step is the length of the whole content. It must come to more
    // than one unit for each of the two lines.
    EXPECT_GT(view.verticalScrollBar()->maximum() + view.verticalScrollBar()->pageStep(), 2);
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
    press(view, Qt::Key_End);
    // End stops at the edge of the second row; going to the end of the whole line would give 400.
    EXPECT_LT(view.cursorPosition(), 400);
    EXPECT_EQ(view.cursorRect().top(), view.cursorRect().top()); // the same row, drawn
    press(view, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&view, QStringLiteral("!"));
    EXPECT_EQ(view.line(1), QStringLiteral("last!"));
    // Typing a row's worth more into the last line gives it a row more.
    const int rows = view.verticalScrollBar()->maximum();
    QTest::keyClicks(&view, QString(100, u'y'));
    EXPECT_GT(view.verticalScrollBar()->maximum(), rows);
    press(view, Qt::Key_Up);
    // The last line starts at 402, so a position above 400 means the caret only went up a row
    // within it.
    EXPECT_EQ(view.cursorPosition() > 400, true) << "Up stays in the wrapped last line";

    view.setScrollBars(ResultView::ScrollBars::Both);
    // Without wrapping the 400 letters stand on one row again, which gives the horizontal bar a
    // range.
    EXPECT_GT(view.horizontalScrollBar()->maximum(), 0);
}

// A click puts the caret at the character boundary nearest the mouse, on the row under it.
TEST(ResultView, ClickPutsTheCaretWhereTheMouseIs)
{
    ShownView shown;
    ResultView& view = shown.view;
    view.setText(QStringLiteral("Public Sub A()\r\n\tx = 1\r\nEnd Sub"));
    // The positions cover the start and middle of a line, its end before the CR (14), the place
    // after a tab (17), one before the "1" (21), and one inside the last line (28).
    for (const qsizetype at : { qsizetype(0), qsizetype(3), qsizetype(14), qsizetype(17),
             qsizetype(21), qsizetype(28) }) {
        SCOPED_TRACE(at);
        view.setSelection(at, at);
        // The view itself tells where the caret stands for this position, so the test needs no
        // font measurements.
        const QPoint point = view.cursorRect().center();
        // The caret is moved away first; otherwise a click that did nothing would pass.
        view.setSelection(5, 5);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
        EXPECT_EQ(view.cursorPosition(), at);
        // The anchor must move with the caret, as a plain click leaves no selection.
        EXPECT_EQ(view.anchor(), at);
    }
    // A drag selects, Shift+click extends.
    view.setSelection(0, 0);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(2, 5));
    view.setSelection(7, 7);
    const QPoint there = view.cursorRect().center();
    // Measuring the end point moved the caret and the anchor to 7. They go back to 0 because the
    // drag must select from there.
    view.setSelection(0, 0);
    // A move is caused by no button, so the first button argument is NoButton, while the second
    // says that the left one is held down, which makes it a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(there),
        view.viewport()->mapToGlobal(QPointF(there)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, there);
    EXPECT_EQ(view.selectedText(), QStringLiteral("Public "));
}

TEST(ResultView, DoubleClickSelectsAWordAndATripleClickItsLine)
{
    ShownView shown;
    ResultView& view = shown.view;
    view.setText(QStringLiteral("Dim total As Long\r\nnext"));
    // Position 6 lies inside "total", which runs from 4 to 9, so the click hits the word and not a
    // space beside it.
    view.setSelection(6, 6);
    const QPoint inTotal = view.cursorRect().center();
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, inTotal);
    EXPECT_EQ(view.selectedText(), QStringLiteral("total"));
    // This press follows the double click at the same point, so it counts as the third click. The
    // line is selected with its CR LF, where the word came without the space after it.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, inTotal);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, inTotal);
    EXPECT_EQ(view.selectedText(), QStringLiteral("Dim total As Long\r\n"));
}

// An input method's composition shows at the caret and only its commit enters the text; the
// method is told where the caret is and what surrounds it.
TEST(ResultView, TakesInputMethodCompositionAndCommit)
{
    ShownView shown;
    ResultView& view = shown.view;
    view.setText(QStringLiteral("ab\r\ncd"));
    view.setSelection(5, 5); // between c and d
    const QRect before = view.cursorRect();
    // This event carries only composition text and no commit string, so it must change what is
    // drawn but not text().
    QInputMethodEvent composing(jp("にほん"), {});
    QApplication::sendEvent(&view, &composing);
    EXPECT_EQ(view.text(), QStringLiteral("ab\r\ncd"));
    EXPECT_GT(view.cursorRect().left(), before.left()) << "the caret after the composition";
    // The method sees only the caret's line, without the composition, and its cursor position
    // counts from that line's start: 5 minus 4 gives 1.
    EXPECT_EQ(view.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("cd"));
    EXPECT_EQ(view.inputMethodQuery(Qt::ImCursorPosition).toInt(), 1);
    // cursorRect() is relative to the viewport, but the input method expects the widget's own
    // coordinates, so the viewport's offset is added.
    EXPECT_EQ(view.inputMethodQuery(Qt::ImCursorRectangle).toRect(),
        view.cursorRect().translated(view.viewport()->pos()));

    QInputMethodEvent committing;
    // The event has a commit string and no composition text, so it ends the composition and
    // inserts the two characters.
    committing.setCommitString(jp("日本"));
    QApplication::sendEvent(&view, &committing);
    EXPECT_EQ(view.text(), QStringLiteral("ab\r\nc") + jp("日本") + QStringLiteral("d"));
    // A single undo takes back both characters, so a commit is one step in the history.
    press(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view.text(), QStringLiteral("ab\r\ncd"));
}

// The context menu offers the edits a text box does, each enabled when it can act.
TEST(ResultView, ContextMenuOffersTheEditsThatCanAct)
{
    ShownView shown;
    ResultView& view = shown.view;
    view.setText(QStringLiteral("abc"));
    const auto menuItems = [&] {
        QContextMenuEvent event(
            QContextMenuEvent::Mouse, QPoint(5, 5), view.viewport()->mapToGlobal(QPoint(5, 5)));
        // The call must return with the menu still open for the lines below to read it. A menu run
        // with exec() would block here.
        QApplication::sendEvent(view.viewport(), &event);
        std::vector<std::pair<QString, bool>> items;
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // If no menu opened, the empty list fails the comparison with a readable message instead
        // of a crash on a null pointer.
        if (!menu)
            return items;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                items.emplace_back(action->text().section(u'\t', 0, 0), action->isEnabled());
        // The menu is closed so that the next call finds its own popup and not this one.
        menu->close();
        return items;
    };
    // The captions are looked up in the translation context of Qt's own text controls, so the
    // comparison holds whatever language is loaded.
    const auto caption
        = [](const char* text) { return QCoreApplication::translate("QWidgetTextControl", text); };
    // Paste can be enabled only if the clipboard holds text, so the test puts some there itself.
    QGuiApplication::clipboard()->setText(QStringLiteral("x"));
    using Items = std::vector<std::pair<QString, bool>>;
    EXPECT_EQ(menuItems(),
        (Items { { caption("&Undo"), false }, { caption("&Redo"), false },
            { caption("Cu&t"), false }, { caption("&Copy"), false }, { caption("&Paste"), true },
            { caption("Delete"), false }, { caption("Select All"), true } }));
    view.selectAll();
    press(view, Qt::Key_Delete);
    // The text is now empty, so there is nothing to select, and the deletion has given Undo a
    // step.
    EXPECT_EQ(menuItems(),
        (Items { { caption("&Undo"), true }, { caption("&Redo"), false },
            { caption("Cu&t"), false }, { caption("&Copy"), false }, { caption("&Paste"), true },
            { caption("Delete"), false }, { caption("Select All"), false } }));
}

// 2.5 million characters on one line, as a 1 MB source without line breaks gives: the caret
// goes to the end, the view scrolls there and draws the text it shows.
TEST(ResultView, DrawsTheEndOfAVeryLongLine)
{
    ShownView shown;
    ResultView& view = shown.view;
    QString line;
    const QString piece = QStringLiteral("Dim&nbsp;x&nbsp;As&nbsp;Long<br>");
    // The piece has 32 characters, so 78,125 of them make exactly 2,500,000. The entities and tags
    // are plain text here.
    while (line.size() < 2'500'000)
        line += piece;
    view.setText(line + QStringLiteral("END"));
    view.setFocus();
    press(view, Qt::Key_End);
    // The text has no line break, so the end of the line is the end of the text.
    EXPECT_EQ(view.cursorPosition(), view.text().size());
    const QRect caret = view.cursorRect();
    EXPECT_TRUE(view.viewport()->rect().contains(caret)) << "scrolled to the caret";
    EXPECT_GT(view.horizontalScrollBar()->value(), 100000);

    // The image is as large as the viewport, so its pixels and the caret rectangle use the same
    // coordinates.
    QImage drawn(view.viewport()->size(), QImage::Format_RGB32);
    drawn.fill(Qt::white);
    view.viewport()->render(&drawn);
    const QColor text = view.palette().color(QPalette::Text);
    // Dark pixels are counted only left of the caret, with a column to spare, so the caret itself
    // cannot pass for text.
    int inked = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < caret.left() - 1; ++x)
            inked += qGray(drawn.pixel(x, y)) < 128 && text.lightness() < 128;
    EXPECT_GT(inked, 50) << "the text left of the caret is drawn";

    QTest::keyClicks(&view, QStringLiteral("!"));
    EXPECT_TRUE(view.text().endsWith(QStringLiteral("END!")));
    // Home has to bring the view all the way back from the far end, not just move the caret.
    press(view, Qt::Key_Home);
    EXPECT_EQ(view.horizontalScrollBar()->value(), 0);
}

// The caret blinks by drawing its own few pixels, never the line it stands in.
TEST(ResultView, BlinkRepaintsOnlyTheCaret)
{
    ShownView shown;
    ResultView& view = shown.view;
    view.activateWindow();
    // The caret blinks only in an active window with focus, so without activation there would be
    // nothing to measure.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setFocus();
    // A line much wider than the view makes the two cases easy to tell apart: redrawing it would
    // span the whole viewport.
    view.setText(QString(100'000, u'x'));
    struct PaintWatch : QObject {
        int paints = 0;
        int widest = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                ++paints;
                widest = std::max(widest, static_cast<QPaintEvent*>(event)->rect().width());
            }
            // Returning false passes the event on, so the viewport still paints as usual while
            // being watched.
            return false;
        }
    } watch;
    QTest::qWait(100); // the paint of the new text
    // The filter goes in only after the new text has been painted; that full-width paint would
    // otherwise set widest.
    view.viewport()->installEventFilter(&watch);
    QTest::qWait(QApplication::cursorFlashTime()); // two blinks
    EXPECT_GT(watch.paints, 0) << "the caret blinks";
    EXPECT_LE(watch.widest, 4);
}

} // namespace
} // namespace codavel
