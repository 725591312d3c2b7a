// The platform layer on Qt: the text box's CR LF form, radio buttons, menu marks, fonts, the
// error box, file filters and the real clipboard.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Clipboard.h"
#include "Controls.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "Fonts.h"
#include "JapaneseText.h"
#include "Memo.h"
#include "ModuleDialog.h"
#include "QtSinks.h"
#include "ViewText.h"

namespace codavel
{
namespace
{

// The view's limit is kept in UTF-8 bytes counted from its UTF-16 text.
TEST(ViewText, CountsUtf8BytesAsTheTextEncodes)
{
    // The third row sits on the borders where the encoded length changes: U+0080 and U+07FF take
    // two bytes, the other four take three, so its six UTF-16 units make 16 bytes. U+D7FF and
    // U+E000 are the last and first units around the surrogate range. In the row of pairs, each
    // pair is two units but four bytes, giving 13 with the space.
    const QString rows[] = {
        QString(), QStringLiteral("ascii\r\n\x7f"),
        QString(QChar(0x80)) + QChar(0x7FF) + QChar(0x800) + QChar(0xD7FF) + QChar(0xE000)
            + QChar(0xFFFF),
        jp("日本語の半角ｶﾅ"),
        QString::fromUcs4(U"\U0001F600 \U00010000\U0010FFFF"), // surrogate pairs
    };
    // Qt's own encoder is the reference, so a count that treats one half of a pair as a three-byte
    // character shows up here.
    for (const QString& text : rows)
        EXPECT_EQ(utf8Size(text), text.toUtf8().size()) << text.toStdString();
}

TEST(Memo, TextKeepsCrLfExactly)
{
    const QString rows[] = {
        QString(),
        QStringLiteral("one"),
        QStringLiteral("a\r\nb\r\n"),
        QStringLiteral("\r\n\r\n"),
        QStringLiteral("nbsp\u00A0kept\tand tab"), // Qt's toPlainText would turn it into a space
        jp("日本語\r\n"),
    };
    Memo memo;
    // One memo takes all the rows in turn, so each setText must also replace what the row before
    // left behind.
    for (const QString& text : rows) {
        memo.setText(text);
        EXPECT_EQ(memo.text(), text);
    }
}

TEST(Memo, AppendLineAddsTextAndCrLf)
{
    Memo memo;
    memo.appendLine(QStringLiteral("a<br>\r\n"));
    EXPECT_EQ(memo.text(), QStringLiteral("a<br>\r\n\r\n"));
    memo.appendLine(QStringLiteral("b"));
    EXPECT_EQ(memo.text(), QStringLiteral("a<br>\r\n\r\nb\r\n"));
    EXPECT_EQ(memo.line(0), QStringLiteral("a<br>"));
    EXPECT_EQ(memo.line(2), QStringLiteral("b"));
    // An index past the last line gives an empty string instead of failing. QString's comparison
    // treats null and empty as equal, so either would pass.
    EXPECT_EQ(memo.line(9), QString());
    memo.clear();
    // Even an empty line adds its CR LF, so the result differs from a cleared memo.
    memo.appendLine(QString());
    EXPECT_EQ(memo.text(), QStringLiteral("\r\n"));
}

TEST(Memo, CopiesTheSelectionInCrLfForm)
{
    Memo memo;
    testing::FakeClipboard clipboard;
    memo.setText(QStringLiteral("x\r\ny\r\n"));
    memo.selectAll();
    // The clipboard is passed in, so the fake records the write and the desktop's clipboard is
    // left alone. A single entry is expected, with line ends as in text(), not the bare line feeds
    // Qt uses inside.
    memo.copySelection(clipboard);
    ASSERT_EQ(clipboard.written.size(), 1u);
    EXPECT_EQ(clipboard.written[0], QStringLiteral("x\r\ny\r\n"));
}

TEST(Memo, RefusesTextAboveTheViewLimit)
{
    Memo memo;
    memo.setText(QStringLiteral("kept"));
    // Three UTF-8 bytes a character: a third of the limit in characters, plus one, is over.
    const QString big(Memo::kLimitBytes / 3 + 1, QChar(u'日'));
    // With a limit of 10 bytes the string would have 10 / 3 + 1 = 4 characters, or 12 bytes.
    // Rounding down and then adding one goes over the limit whatever the remainder.
    EXPECT_THROW(memo.setText(big), std::exception);
    EXPECT_THROW(memo.appendLine(big), std::exception);
    // A refused call must leave the old text whole, for replacing as well as for appending.
    EXPECT_EQ(memo.text(), QStringLiteral("kept"));
}

TEST(Memo, LongLineSuspendsWrappingUntilTheTextIsReplaced)
{
    Memo memo;
    std::vector<bool> notices;
    // The signal's values are collected in order, so the final check catches a notice that is
    // missing, repeated or sent too early.
    QObject::connect(
        &memo, &Memo::wrapSuspendedChanged, [&](bool suspended) { notices.push_back(suspended); });
    memo.setScrollBars(Memo::ScrollBars::Vertical);
    ASSERT_TRUE(memo.wrapping());

    // One character past the limit is enough to suspend wrapping. The memo still has its vertical
    // scroll bar setting; only the effective wrap mode changes.
    memo.appendLine(QString(Memo::kWrapLineLimit + 1, u'x'));
    EXPECT_TRUE(memo.wrapSuspended());
    EXPECT_EQ(memo.lineWrapMode(), QPlainTextEdit::NoWrap);
    memo.clear();
    EXPECT_EQ(memo.lineWrapMode(), QPlainTextEdit::WidgetWidth);

    // Turning wrapping on over a long line already there suspends it too.
    memo.setScrollBars(Memo::ScrollBars::Both);
    // With both scroll bars the memo does not wrap, so this long line suspends nothing yet and
    // sends no notice.
    memo.setText(QString(Memo::kWrapLineLimit + 1, u'y'));
    memo.setScrollBars(Memo::ScrollBars::Vertical);
    EXPECT_EQ(memo.lineWrapMode(), QPlainTextEdit::NoWrap);
    // The three notices come from the long append, the clear and the return to the vertical bar.
    // Setting both bars and putting in the long text under them add none.
    EXPECT_EQ(notices, (std::vector<bool> { true, false, true }));
}

// The cursor's blink repaints the long line whole each time: with one in the text it stops.
TEST(Memo, CursorStopsBlinkingWhileTheTextHoldsALongLine)
{
    Memo memo;
    memo.show();
    memo.activateWindow();
    // A text cursor blinks only in the focused widget of the active window. Without this wait the
    // first count could be zero for a reason that has nothing to do with the text.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&memo));
    memo.setFocus();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // The comparison adds 0 or 1. Returning false lets the event go on, so the memo still
            // paints as usual while it is being counted.
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    // A scroll area draws its content in its viewport, so the paint events arrive there and not at
    // the memo itself.
    memo.viewport()->installEventFilter(&counter);
    const auto paintsWhileIdle = [&] {
        QTest::qWait(100); // the paint of the new text
        // The count is reset only after the first wait, or the repaint caused by setText would be
        // taken for a blink.
        counter.paints = 0;
        QTest::qWait(QApplication::cursorFlashTime()); // two blinks
        return counter.paints;
    };
    memo.setText(QStringLiteral("short\r\n"));
    EXPECT_GT(paintsWhileIdle(), 0) << "the cursor blinks";
    memo.setText(QString(Memo::kWrapLineLimit + 1, u'x') + QStringLiteral("\r\n"));
    // Exactly zero is required: one blink during the wait would already mean a repaint of the
    // whole line.
    EXPECT_EQ(paintsWhileIdle(), 0);
    memo.clear();
    EXPECT_GT(paintsWhileIdle(), 0) << "and blinks again once the text is replaced";
}

TEST(RadioButtons, ExclusiveYetAllMayBeClearAndHandlerRunsOnlyOnSelection)
{
    QGroupBox group;
    // The group box is the parent and deletes both buttons; it is also what makes them siblings
    // that exclude each other.
    auto* a = new RadioButton(QStringLiteral("a"), &group);
    auto* b = new RadioButton(QStringLiteral("b"), &group);
    int aRuns = 0;
    int bRuns = 0;
    QObject::connect(a, &RadioButton::becameSelected, [&] { ++aRuns; });
    QObject::connect(b, &RadioButton::becameSelected, [&] {
        ++bRuns;
        EXPECT_FALSE(a->selected()); // the sibling is already deselected when it runs
    });

    // Selecting from code runs the handler just as a click does, which is why each count is 1
    // after these two calls.
    a->setSelected(true);
    b->setSelected(true);
    EXPECT_FALSE(a->selected());
    EXPECT_TRUE(b->selected());
    // Clearing the selected button leaves none selected and runs no handler, a state that Qt's own
    // exclusive radio buttons do not allow by a plain uncheck.
    b->setSelected(false);
    EXPECT_FALSE(a->selected() || b->selected());
    EXPECT_EQ(aRuns, 1);
    EXPECT_EQ(bRuns, 1);

    // The first click starts from the state with none selected, so it counts as a selection and
    // takes bRuns from 1 to 2.
    b->click();
    b->click(); // already selected: nothing
    EXPECT_TRUE(b->selected());
    EXPECT_EQ(bRuns, 2);
    EXPECT_EQ(aRuns, 1);
}

TEST(MenuItem, ChoosingItKeepsTheMarkForTheHandler)
{
    QObject owner;
    MenuItem item(QStringLiteral("x"), &owner);
    item.setCheckable(true);
    std::vector<bool> seen;
    // The handler notes the mark as it stands when the item is chosen. A plain checkable QAction
    // would already have flipped it by then.
    QObject::connect(&item, &MenuItem::chosen, [&] { seen.push_back(item.checked()); });
    item.trigger();
    item.setChecked(true); // runs no handler
    item.trigger();
    // The first choice sees the item unmarked and leaves it so; the second sees the mark set by
    // setChecked. Had choosing flipped the mark, the first value would be true.
    EXPECT_EQ(seen, (std::vector<bool> { false, true }));
    EXPECT_TRUE(item.checked());
}

TEST(ViewFontRendering, ColourCodesAndHeights)
{
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Text, QColor(1, 2, 3));
    palette.setColor(QPalette::Active, QPalette::Base, QColor(4, 5, 6));
    // A plain code holds red in its low byte, then green, then blue: 0x00CC8866 gives red 0x66,
    // green 0x88 and blue 0xCC. With the system flag set, the rest is an index looked up in the
    // palette, whose odd colours here cannot be mistaken for a default.
    const struct {
        std::int32_t code;
        QColor expected;
    } rows[] = {
        { 0x000000FF, QColor(255, 0, 0) }, // red in the low byte
        { 0x00FF0000, QColor(0, 0, 255) }, // blue in bits 16 to 23
        { 0x00CC8866, QColor(0x66, 0x88, 0xCC) },
        { kWindowTextColor, QColor(1, 2, 3) }, // system colour 8 from the palette
        { kSystemColorFlag + 5, QColor(4, 5, 6) }, // the window background
    };
    for (const auto& row : rows)
        EXPECT_EQ(resolveFontColor(row.code, palette), row.expected) << row.code;

    ViewFont font;
    // A negative height stands for a size in pixels, so -15 must come out as pixelSize 15 and not
    // as a point size.
    font.height = -15;
    font.italic = true;
    const QFont rendered = renderViewFont(font);
    EXPECT_EQ(rendered.pixelSize(), 15);
    EXPECT_TRUE(rendered.italic());
    EXPECT_FALSE(rendered.bold());
    EXPECT_EQ(rendered.family(), jp("ＭＳ Ｐゴシック")); // kept; Qt substitutes when drawing
}

TEST(ViewFontRendering, MissingDesignedFacesGetJapaneseCapableSubstitutes)
{
    const QString face = jp("ＭＳ Ｐゴシック");
    if (QFontDatabase::families().contains(face))
        GTEST_SKIP() << "the designed face is installed";
#ifdef Q_OS_WIN
    // The face's English name first: the same font where Windows lists only that name.
    EXPECT_EQ(QFont::substitutes(face).value(0).toLower(), QStringLiteral("ms pgothic"));
    // Arial's substitute is checked only where Arial itself is absent. value(0) gives an empty
    // string for an empty list, so a missing substitute fails the comparison instead of reading
    // past the end.
    if (!QFontDatabase::families().contains(QStringLiteral("Arial"), Qt::CaseInsensitive)) {
        EXPECT_EQ(QFont::substitutes(QStringLiteral("Arial")).value(0).toLower(),
            QStringLiteral("segoe ui"));
    }
#else
    // Here the substitute may stand anywhere in the list, since the fonts installed differ from
    // system to system; on Windows its first place matters.
    EXPECT_TRUE(
        QFont::substitutes(face).contains(QStringLiteral("Noto Sans CJK JP"), Qt::CaseInsensitive));
    EXPECT_TRUE(QFont::substitutes(QStringLiteral("Arial"))
                    .contains(QStringLiteral("Liberation Sans"), Qt::CaseInsensitive));
#endif
}

// Only a family Qt lists without a style is replaced (the Wine smoke run has one); the rest,
// aliases and missing faces included, stay as they are, the application font among them.
TEST(ViewFontRendering, StyledFamilyKeepsEveryFamilyQtCanStyleOrDoesNotList)
{
    const QString application = QGuiApplication::font().family();
    for (const QString& family : { application, QStringLiteral("DejaVu Sans Mono"),
             QStringLiteral("Sans Serif"), QStringLiteral("No Such Face") }) {
        SCOPED_TRACE(family.toStdString());
        EXPECT_FALSE(listedWithoutStyle(family));
        EXPECT_EQ(styledFamily(family), family);
    }
}

TEST(ErrorBox, CaptionIconButtonAndFullStop)
{
    // A full stop is added unless the message already ends in "." or in the Japanese "。". An empty
    // message therefore becomes a lone full stop.
    const struct {
        const char* message;
        const char* shown;
    } rows[] = {
        { "'abc' は整数ではありません", "'abc' は整数ではありません." },
        { "already ends.", "already ends." },
        { "日本語の文。", "日本語の文。" },
        { "", "." },
    };
    for (const auto& row : rows) {
        // The box is built without a parent, so the unique_ptr is its only owner.
        std::unique_ptr<QMessageBox> box(buildErrorBox(nullptr, jp(row.message)));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Codavel"));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(box->text(), jp(row.shown));
        // Plain text keeps a message that happens to contain tags from being shown as rich text.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
    }
}

// Runs the real font dialog; `answer` acts on it once it is up, as the user would.
std::optional<ViewFont> runFontDialog(
    const ViewFont& current, const std::function<void(QDialog&, QFontDialog&)>& answer)
{
    QtDialogs dialogs([](QWidget*) {},
        [](const QList<ModuleRow>&, int, QWidget*) { return std::optional<int>(); });
    bool answered = false;
    // The timer must be set before chooseFont, which blocks until the dialog closes. It fires in
    // the dialog's own event loop, while the local variables it refers to are still alive.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QFontDialog* fonts = dialog ? dialog->findChild<QFontDialog*>() : nullptr;
        if (!dialog || !fonts) {
            ADD_FAILURE() << "no font dialog is up";
            // Closing whatever dialog did come up lets chooseFont return, so the failure is
            // reported instead of the run hanging.
            if (dialog)
                dialog->reject();
            return;
        }
        answered = true;
        answer(*dialog, *fonts);
    });
    std::optional<ViewFont> chosen = dialogs.chooseFont(current);
    // Had the timer not found the dialog, the caller's checks inside answer would have been
    // skipped without notice.
    EXPECT_TRUE(answered);
    return chosen;
}

QAbstractButton* dialogButton(QDialog& dialog, QDialogButtonBox::StandardButton which)
{
    // findChildren also goes into the embedded font dialog, which is a dialog with a button box of
    // its own. Only a box placed directly in the outer dialog counts; the result is null if none
    // there has the button.
    for (auto* box : dialog.findChildren<QDialogButtonBox*>()) {
        if (box->parentWidget() == &dialog && box->button(which))
            return box->button(which);
    }
    return nullptr;
}

TEST(FontDialog, StartsOnTheViewFontAndOkWithoutChangeKeepsIt)
{
    ViewFont styled { 0, 0x000000FF, -15, "DejaVu Sans Mono", true, true, true, false,
        FontPitch::Fixed };
    for (const ViewFont& current : { ViewFont {}, styled }) {
        SCOPED_TRACE(current.name);
        const QFont rendered = renderViewFont(current);
        const std::optional<ViewFont> chosen
            = runFontDialog(current, [&](QDialog& dialog, QFontDialog& fonts) {
                  // The face drawn, where the stored one is missing here.
                  EXPECT_EQ(fonts.currentFont().family(), QFontInfo(rendered).family());
                  // At 96 dots per inch a height of -15 is 15 * 72 / 96 = 11.25 points. The half
                  // point of tolerance allows for a dialog that works in whole sizes.
                  EXPECT_NEAR(fonts.currentFont().pointSizeF(),
                      std::abs(current.height) * 72.0 / dialog.screen()->logicalDotsPerInch(), 0.5);
                  EXPECT_EQ(fonts.currentFont().bold(), current.bold);
                  EXPECT_EQ(fonts.currentFont().italic(), current.italic);
                  EXPECT_EQ(fonts.currentFont().underline(), current.underline);
                  QAbstractButton* ok = dialogButton(dialog, QDialogButtonBox::Ok);
                  ASSERT_NE(ok, nullptr);
                  ok->click();
              });
        ASSERT_TRUE(chosen.has_value());
        // The comparison is exact although the dialog may show a substitute face and a rounded
        // size: with nothing changed, the stored name and height must come back, not the ones
        // displayed.
        EXPECT_EQ(*chosen, current);
    }
}

TEST(FontDialog, EscAndCancelBothCancel)
{
    const struct {
        const char* way;
        void (*answer)(QDialog&, QFontDialog&);
    } ways[] = {
        { "Esc in the font list",
            [](QDialog&, QFontDialog& fonts) {
                // The key goes to whichever widget has the focus, as a real key press would, and
                // to the font part itself if none has.
                QWidget* target
                    = QApplication::focusWidget() ? QApplication::focusWidget() : &fonts;
                QTest::keyClick(target, Qt::Key_Escape);
            } },
        { "Cancel",
            [](QDialog& dialog, QFontDialog&) {
                dialogButton(dialog, QDialogButtonBox::Cancel)->click();
            } },
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        bool stillUp = false;
        const std::optional<ViewFont> chosen
            = runFontDialog(ViewFont {}, [&](QDialog& dialog, QFontDialog& fonts) {
                  way.answer(dialog, fonts);
                  // The font part is a dialog too, so Esc can close it alone and leave the outer
                  // window standing empty. That is the state recorded here, before the clean-up
                  // below closes the window.
                  stillUp = dialog.isVisible() && !fonts.isVisible();
                  if (dialog.isVisible())
                      dialog.reject(); // so that a failing run ends
              });
        EXPECT_FALSE(stillUp) << "the dialog stayed open with its font part gone";
        EXPECT_FALSE(chosen.has_value());
    }
}

TEST(FontDialog, EnterInTheSizeBoxIsOk)
{
    bool stillUp = false;
    const std::optional<ViewFont> chosen
        = runFontDialog(ViewFont {}, [&](QDialog& dialog, QFontDialog& fonts) {
              QLineEdit* size = nullptr;
              // The family and style boxes of Qt's font dialog are read-only line edits, so the
              // loop ends up with the editable one, the size.
              for (QLineEdit* edit : fonts.findChildren<QLineEdit*>())
                  size = edit->isReadOnly() ? size : edit;
              ASSERT_NE(size, nullptr);
              size->setFocus();
              size->setText(QStringLiteral("20"));
              QTest::keyClick(size, Qt::Key_Return);
              stillUp = dialog.isVisible();
              if (stillUp)
                  dialog.reject(); // so that a failing run ends
          });
    EXPECT_FALSE(stillUp) << "Enter in the size box left the dialog open";
    EXPECT_TRUE(chosen.has_value());
}

TEST(FileFilters, EachPairBecomesOneQtFilter)
{
    // Each description is kept whole, its own parentheses included, and the pattern follows in a
    // second pair, which is the one Qt reads. "*.*" becomes "*", because Qt would take the dot
    // literally and hide names without one.
    EXPECT_EQ(qtNameFilters(jp("テキストファイル (*.txt)|*.txt|すべてのファイル (*.*)|*.*")),
        QStringList({ jp("テキストファイル (*.txt) (*.txt)"), jp("すべてのファイル (*.*) (*)") }));
    // Several patterns are parted by semicolons on the way in and by spaces in Qt's form.
    EXPECT_EQ(qtNameFilters(jp("HTMLファイル (*.htm;*.html)|*.htm;*.html")),
        QStringList({ jp("HTMLファイル (*.htm;*.html) (*.htm *.html)") }));
}

TEST(FileDialog, LongFilterTextIsShownWhole)
{
    const QString description
        = jp("Office ファイル (*.xlsm;*.xlam;*.xlsb;*.docm;*.dotm;*.pptm;*.ppam;*.xls;*.doc;*.ppt;"
             "*.bin)");
    FileDialogSetup setup;
    setup.filter
        = description + QStringLiteral("|*.xlsm;*.bin|") + jp("すべてのファイル (*.*)|*.*");
    QWidget owner;
    owner.resize(663, 422);
    owner.show();
    QtDialogs dialogs([](QWidget*) {}, runModuleDialog, &owner);
    bool seen = false;
    // Set before openFile blocks, as for the font dialog, and run from the file dialog's event
    // loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // This is the object name Qt gives the type box in its own, non-native file dialog.
        const auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        // The box shows the description alone, without the pattern that the filter carries after
        // the bar.
        EXPECT_EQ(types->currentText(), description);
        seen = true;
        // The text's width within the box, less the frame and the arrow.
        QStyleOptionComboBox option;
        option.initFrom(types);
        const QRect field = types->style()->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, types);
        // The edit field is measured with the style's own geometry, so text that would be cut off
        // behind the arrow makes this fail even though currentText is complete.
        EXPECT_GE(field.width(), types->fontMetrics().horizontalAdvance(description));
        EXPECT_TRUE(dialog->geometry().intersects(owner.geometry()));
        dialog->reject();
    });
    EXPECT_FALSE(dialogs.openFile(setup).has_value());
    EXPECT_TRUE(seen);
}

TEST(QtClipboardWrapper, ConvertsBetweenQtLinesAndCrLf)
{
    // The system clipboard is used directly on one side and through the wrapper on the other, so
    // each direction is checked against what Qt really holds.
    QClipboard* system = QGuiApplication::clipboard();
    QtClipboard clipboard;
    system->setText(QStringLiteral("a\nb\r\nc\rd\n"));
    ASSERT_TRUE(clipboard.hasText());
    // Reading turns every kind of line end into CR LF: the bare LF after a, the CR LF after b,
    // which must not be doubled, and the lone CR after c. Writing is narrower and changes only CR
    // LF pairs.
    EXPECT_EQ(clipboard.text(), QStringLiteral("a\r\nb\r\nc\r\nd\r\n"));

    clipboard.setText(QStringLiteral("x\r\ny\r\n"));
    EXPECT_EQ(system->text(), QStringLiteral("x\ny\n"));
    // Other programs are given UTF-8; a lone CR, even the last character, stays.
    clipboard.setText(QString::fromUtf8("日本\r\nx\ry\r\n\r\nz\r"));
    EXPECT_EQ(
        system->mimeData()->data(QStringLiteral("text/plain")), QByteArray("日本\nx\ry\n\nz\r"));
    // The clipboard keeps bytes of its own, not the view's string, which the view's next edit
    // would otherwise copy whole.
    QString shown = QStringLiteral("a\r\nb");
    // After this the string owns its data with no other holder. If the clipboard kept a shared
    // copy, isDetached would turn false.
    shown.detach();
    clipboard.setText(shown);
    EXPECT_TRUE(shown.isDetached());
    EXPECT_EQ(system->mimeData()->data(QStringLiteral("text/plain")), QByteArray("a\nb"));
    // A rich copy's forms, each written when asked for; its text in pieces that cut a CR LF.
    RichForms pieces;
    // Joined, the pieces read x CR LF y CR z CR LF CR. A CR at the end of a piece can only be
    // settled by the next one: it is dropped before LF, kept before z, and the last one is kept
    // because nothing follows.
    pieces.text = [](HtmlSink& sink) {
        for (const char* piece : { "x\r", "\ny\r", "z\r", "\n", "\r" })
            sink.write(piece);
    };
    pieces.html = [](HtmlSink& sink) { sink.write("<b>x</b>"); };
    pieces.rtf = [](HtmlSink& sink) { sink.write("{\\rtf1 x}"); };
    clipboard.setRichForms(std::move(pieces));
    // The HTML is checked by its end only, which leaves room for text put before the fragment.
    const QMimeData* rich = system->mimeData();
    EXPECT_EQ(rich->data(QStringLiteral("text/plain")), QByteArray("x\ny\rz\n\r"));
    EXPECT_TRUE(rich->data(QStringLiteral("text/html")).endsWith("<b>x</b>"));
#ifndef _WIN32
    EXPECT_EQ(rich->data(QStringLiteral("text/rtf")), QByteArray("{\\rtf1 x}"));
#endif

    // A NUL is not cut at silently: the text is refused with a message.
    system->setText(QString::fromUtf8("cut\0after", 9));
    // The length of 9 given above carries the NUL and what follows it into the clipboard; without
    // it the string would end at "cut".
    try {
        (void)clipboard.text();
        ADD_FAILURE() << "a text with a NUL was taken";
    } catch (const ClipboardError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()),
            jp("クリップボードのテキストは NUL 文字を含むため変換できません"));
    }

    auto* picture = new QMimeData;
    picture->setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    // The clipboard takes ownership of the data object, so it is not deleted here. With only an
    // image in it, hasText must say no.
    system->setMimeData(picture);
    EXPECT_FALSE(clipboard.hasText());
}

// What the converter writes reaches Qt's containers whole, wherever its pieces end.
TEST(QtSinks, TakeEveryByteAcrossTheirGrowthAndBuffers)
{
    // A character cut by the decoding sink's buffer end, and writes of every size around it.
    std::string bytes(1 << 20, 'a');
    // The count of 3 is clipped to the one character left, so the last 'a' gives way to three
    // bytes. The first lies at offset 1048575 and the other two fall just beyond the 1 MiB mark.
    bytes.replace(bytes.size() - 1, 3, "日");
    bytes += std::string(3 << 20, 'b') + "\r\n本\n";

    QByteArray array;
    ByteArraySink arraySink(array);
    QString text;
    DecodingSink textSink(text);
    for (HtmlSink* sink :
        { static_cast<HtmlSink*>(&arraySink), static_cast<HtmlSink*>(&textSink) }) {
        // The sizes run 1, 7, 49, 343, 2401, 7806, 636 and so on. 9001 is prime and does not
        // divide 7, so the step never becomes 0 and the loop moves on. The offset advances by the
        // size just written before the step changes, and substr shortens the last piece.
        for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 7 % 9001)
            sink->write(std::string_view(bytes).substr(at, step));
    }
    // Both sinks are finished before their targets are read, so nothing still held back is missing
    // from the comparison.
    arraySink.finish();
    textSink.finish();
    EXPECT_EQ(array, QByteArray::fromStdString(bytes));
    EXPECT_EQ(text, QString::fromStdString(bytes));
    // This counts the UTF-8 bytes that came in, not the UTF-16 units of the text, which are fewer
    // because of the two Japanese characters.
    EXPECT_EQ(textSink.bytes(), static_cast<qint64>(bytes.size()));
    EXPECT_EQ(textSink.lineFeeds(), 2);
}

// The module dialog lists name and kind in order; each button gives its answer.
TEST(ModuleDialog, ListsTheModulesAndAnswersForEachButton)
{
    const QList<ModuleRow> rows { { QStringLiteral("Module1"), jp("標準モジュール") },
        { QStringLiteral("Class1"), jp("クラスモジュール") } };
    // Each action gets a fresh dialog, shown without exec, so the call returns at once and the
    // result and answer can be read after the action.
    const auto answerOf = [&](const std::function<void(ModuleDialog&)>& act) {
        ModuleDialog dialog(rows);
        dialog.show();
        dialog.activateWindow(); // the access keys work in the active window
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
        act(dialog);
        return std::make_pair(dialog.result(), dialog.answer());
    };

    ModuleDialog shown(rows);
    ASSERT_EQ(shown.lstModules->topLevelItemCount(), 2);
    EXPECT_EQ(shown.lstModules->topLevelItem(1)->text(0), QStringLiteral("Class1"));
    EXPECT_EQ(shown.lstModules->topLevelItem(1)->text(1), jp("クラスモジュール"));
    EXPECT_EQ(shown.lstModules->currentItem(), shown.lstModules->topLevelItem(0));
    // The second argument is the row to start on; without it the first row is current, as checked
    // above.
    ModuleDialog onSecond(rows, 1);
    EXPECT_EQ(onSecond.lstModules->currentItem(), onSecond.lstModules->topLevelItem(1));

    EXPECT_EQ(answerOf([](ModuleDialog& d) { d.cmdConvert->click(); }),
        std::make_pair(int(QDialog::Accepted), std::optional<int>(0)));
    EXPECT_EQ(answerOf([](ModuleDialog& d) {
        d.lstModules->setCurrentItem(d.lstModules->topLevelItem(1));
        d.cmdConvert->click();
    }),
        std::make_pair(int(QDialog::Accepted), std::optional<int>(1)));
    // All modules are reported by a special value in place of a row index, although row 0 is still
    // the current one.
    EXPECT_EQ(answerOf([](ModuleDialog& d) { d.cmdAll->click(); }),
        std::make_pair(int(QDialog::Accepted), std::optional<int>(kAllModules)));
    // The access keys: Alt+C converts the current module, Alt+A all of them (after the press
    // is shown).
    EXPECT_EQ(answerOf([](ModuleDialog& d) {
        // Row 1 is made current first, so the answer shows that the key converts the current row
        // and not just the first.
        d.lstModules->setCurrentItem(d.lstModules->topLevelItem(1));
        QTest::keyClick(&d, Qt::Key_C, Qt::AltModifier);
        // The access key closes the dialog only after a moment, so the result must not be read
        // until the dialog has gone.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isVisible(); }));
    }),
        std::make_pair(int(QDialog::Accepted), std::optional<int>(1)));
    EXPECT_EQ(answerOf([](ModuleDialog& d) {
        QTest::keyClick(&d, Qt::Key_A, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isVisible(); }));
    }),
        std::make_pair(int(QDialog::Accepted), std::optional<int>(kAllModules)));
    // Cancelling gives no answer at all, even though a row was current, so a caller cannot mistake
    // it for row 0.
    EXPECT_EQ(answerOf([](ModuleDialog& d) { d.cmdCancel->click(); }),
        std::make_pair(int(QDialog::Rejected), std::optional<int>()));
    EXPECT_EQ(answerOf([](ModuleDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }),
        std::make_pair(int(QDialog::Rejected), std::optional<int>()));
}

} // namespace
} // namespace codavel
