// The text box on QPlainTextEdit: the CR LF form, the size limit, wrapping and the view font.
#include "Memo.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>
#include <algorithm>

#include "Clipboard.h"

namespace codavel
{

namespace
{

constexpr char16_t kParagraphSeparator = u'\u2029';

// `from` replaced by `to` in one pass; QString::replace moves the tail once per chunk of hits,
// which is slow on the view's large texts.
QString replaced(const QString& text, QStringView from, QStringView to)
{
    qsizetype hit = text.indexOf(from);
    if (hit < 0)
        return text;
    QString out;
    out.reserve(text.size() + (to.size() > from.size() ? text.size() / 8 : 0));
    qsizetype start = 0;
    while (hit >= 0) {
        out.append(QStringView(text).sliced(start, hit - start));
        out.append(to);
        start = hit + from.size();
        hit = text.indexOf(from, start);
    }
    out.append(QStringView(text).sliced(start));
    return out;
}

// QTextDocument separates its blocks with U+2029; the handlers see CR LF there.
QString blocksToCrLf(const QString& text)
{
    static constexpr char16_t separator[] = { kParagraphSeparator };
    return replaced(text, QStringView(separator, 1), u"\r\n");
}

} // namespace

Memo::Memo(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setScrollBars(ScrollBars::Both);
    // The cursor's blink is a timer of Qt's text control inside the box.
    for (QObject* child : children())
        if (child->inherits("QWidgetTextControl"))
            child->installEventFilter(this);
}

bool Memo::eventFilter(QObject* watched, QEvent* event)
{
    // Each blink repaints the long line beside the cursor whole, a line of a million characters
    // in half a second or more: while the text holds one the cursor stays as it is, shown after
    // every key.
    if (event->type() == QEvent::Timer && watched != this && longLine_)
        return true;
    return QPlainTextEdit::eventFilter(watched, event);
}

qint64 Memo::usedBytes() const
{
    return document()->isEmpty() ? 0 : utf8Size(text());
}

std::uint64_t Memo::lineRoom() const
{
    // Less the CR LF that appendLine adds.
    return static_cast<std::uint64_t>(std::max<qint64>(0, kLimitBytes - usedBytes() - 2));
}

void Memo::requireLineFits(std::uint64_t utf8Bytes) const
{
    if (utf8Bytes > lineRoom())
        throwViewLimit();
}

void Memo::setText(const QString& text)
{
    requireViewFits(static_cast<std::uint64_t>(utf8Size(text)));
    longLine_ = longestLine(text) > kWrapLineLimit;
    // Unwrapped, long lines cost nothing; turning wrap on measures the document itself.
    const bool longLines = wrap_.wordWrap() && longLine_;
    if (longLines)
        setWrapSuspended(true); // before Qt lays the long lines out
    // Qt's insertion takes CR LF as one line break, as it takes "\n".
    setPlainText(text);
    if (!longLines)
        setWrapSuspended(false); // after the old long lines are gone
}

void Memo::appendLine(QString text)
{
    text.append(QStringLiteral("\r\n"));
    if (document()->isEmpty()) {
        setText(text);
        return;
    }
    // characterCount is at most a third of the UTF-8 size; count exactly only near the limit.
    const qint64 roughBytes = (document()->characterCount() + text.size()) * 3;
    if (roughBytes > kLimitBytes)
        requireViewFits(static_cast<std::uint64_t>(utf8Size(this->text()) + utf8Size(text)));
    if (longestLine(text, document()->lastBlock().length()) > kWrapLineLimit) {
        longLine_ = true;
        setWrapSuspended(true);
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

void Memo::clear()
{
    QPlainTextEdit::clear();
    longLine_ = false;
    setWrapSuspended(false);
}

QString Memo::text() const
{
    return blocksToCrLf(document()->toRawText());
}

QString Memo::line(int index) const
{
    const QTextBlock block = document()->findBlockByNumber(index);
    return block.isValid() ? block.text() : QString();
}

void Memo::copySelection(Clipboard& clipboard) const
{
    // An empty selection still replaces the clipboard, so that an empty file converts to
    // nothing rather than to what the clipboard held before.
    clipboard.setText(blocksToCrLf(textCursor().selectedText()));
}

void Memo::setScrollBars(ScrollBars bars)
{
    wrap_.choose(bars, longestBlock() > kWrapLineLimit);
    applyWrapping();
}

void Memo::setWordWrap(bool wrap)
{
    wrap_.setWordWrap(wrap, longestBlock() > kWrapLineLimit);
    applyWrapping();
}

void Memo::setWrapSuspended(bool suspended)
{
    if (wrap_.suspend(suspended))
        applyWrapping();
}

qsizetype Memo::longestBlock() const
{
    qsizetype longest = 0;
    for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next())
        longest = std::max<qsizetype>(longest, b.length() - 1);
    return longest;
}

void Memo::applyWrapping()
{
    setLineWrapMode(wrapping() ? WidgetWidth : NoWrap);
    applyScrollBars(*this, wrap_.bars(), wrap_.suspended());
    if (wrap_.noticeChanged())
        Q_EMIT wrapSuspendedChanged(wrap_.suspended());
}

void Memo::setFont(const ViewFont& font)
{
    viewFont_ = font;
    applyViewFont(*this, font);
}

void Memo::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !wantReturns_) {
        event->ignore(); // to the window, which presses its default button
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void Memo::mousePressEvent(QMouseEvent* event)
{
    const QTextBlock underMouse = cursorForPosition(event->position().toPoint()).block();
    QPlainTextEdit::mousePressEvent(event);
    keepCursorOnLine(underMouse);
}

void Memo::mouseMoveEvent(QMouseEvent* event)
{
    const QTextBlock underMouse = cursorForPosition(event->position().toPoint()).block();
    QPlainTextEdit::mouseMoveEvent(event);
    keepCursorOnLine(underMouse);
}

// A triple-click, and a drag after one, selects whole lines with their line breaks, which puts
// the cursor at the start of the next line; a box without scroll bars is one line high and
// then shows that line instead of the one under the mouse. There the cursor stays on it.
void Memo::keepCursorOnLine(const QTextBlock& underMouse)
{
    QTextCursor cursor = textCursor();
    const int end = underMouse.position() + underMouse.length() - 1;
    if (wrap_.bars() != ScrollBars::None || !cursor.hasSelection() || cursor.position() != end + 1
        || cursor.anchor() > end)
        return;
    cursor.setPosition(cursor.anchor());
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void Memo::insertFromMimeData(const QMimeData* source)
{
    if (source->hasText()
        && longestLine(source->text(), textCursor().block().length()) > kWrapLineLimit) {
        longLine_ = true;
        setWrapSuspended(true);
    }
    QPlainTextEdit::insertFromMimeData(source);
}

} // namespace codavel
