// The result view: an editable text of up to 64 MiB held as one string with CR LF line breaks,
// drawn a visible stretch at a time, so that a line of millions of characters costs no more to
// show, type into or blink beside than a short one.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QTextCursor>
#include <QtGlobal>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Clipboard.h"
#include "ViewText.h"

class QMenu;

namespace codavel
{

class ResultView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    using ScrollBars = codavel::ScrollBars;

    explicit ResultView(QWidget* parent = nullptr);

    // The most text the view holds, in UTF-8 bytes; whoever brings a text in asks first.
    static constexpr qint64 kLimitBytes = kViewLimitBytes;
    static void requireFits(std::uint64_t utf8Bytes) { requireViewFits(utf8Bytes); }
    // The most UTF-8 bytes a text given to appendLine may take now, and the check of one.
    std::uint64_t lineRoom() const;
    void requireLineFits(std::uint64_t utf8Bytes) const;

    // Every line break that comes in (CR, LF, CR LF, U+2029) is kept as CR LF. These throw
    // ViewLimitError when the text would pass kLimitBytes, leaving the old text.
    void appendLine(QString text); // the text becomes old + text + CR LF
    void setText(QString text);
    void clear();
    // The text as saved and copied; shared with the view, not copied.
    const QString& text() const { return text_; }
    QString line(int index) const; // without its line break; empty past the end
    int lineCount() const { return static_cast<int>(starts_.size()); }
    // The selection, as the clipboard's text.
    void copySelection(Clipboard& clipboard) const;
    QString selectedText() const;

    void setScrollBars(ScrollBars bars);
    ScrollBars scrollBars() const { return wrap_.bars(); }
    void setWordWrap(bool wrap);
    // The wrapped rows of every line are counted again at each resize.
    static constexpr qsizetype kWrapLineLimit = kViewWrapLineLimit;
    bool wrapping() const { return wrap_.wrapping(); }
    bool wrapSuspended() const { return wrap_.suspended(); }

    // The font as stored (kept as given, face name included); the rendered one follows it.
    ViewFont font() const { return viewFont_; }
    void setFont(const ViewFont& font);
    QFont renderedFont() const { return QWidget::font(); }

    // Enter inserts a line break only when this is true; otherwise it goes to the window.
    void setWantReturns(bool want) { wantReturns_ = want; }

    // The caret and the selection, as indexes into text(); never between a CR and its LF.
    qsizetype cursorPosition() const { return pos_; }
    qsizetype anchor() const { return anchor_; }
    void setSelection(qsizetype anchor, qsizetype position);
    void selectAll();
    void moveCursor(
        QTextCursor::MoveOperation operation, QTextCursor::MoveMode mode = QTextCursor::MoveAnchor);
    // The caret's rectangle in the viewport.
    QRect cursorRect() const;
    // The index of the character boundary nearest a point of the viewport.
    qsizetype positionAt(QPoint point) const;

    void undo();
    void redo();
    bool isUndoAvailable() const { return !undo_.empty(); }
    bool isRedoAvailable() const { return !redo_.empty(); }
    void cut();
    void copy() const;
    void paste();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    void textChanged();
    // wrapSuspended() changed.
    void wrapSuspendedChanged(bool suspended);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;

private:
    // A stretch of a line shown on one row of the viewport.
    struct Row {
        int line = 0;
        qsizetype begin = 0;
        qsizetype end = 0; // before the line break
        qint64 visual = 0; // its index among all rows
    };
    enum class EditKind { Other, Typing };
    struct Edit {
        qsizetype at = 0;
        QString removed;
        QString inserted;
        qsizetype anchorBefore = 0;
        qsizetype posBefore = 0;
        EditKind kind = EditKind::Other;
    };

    // The one way the text changes after it is set: false, and nothing changed, when the
    // result would pass the limit.
    bool replace(qsizetype from, qsizetype to, const QString& insert, EditKind kind);
    bool applyReplace(qsizetype from, qsizetype to, const QString& insert);
    void insertTyped(const QString& text, EditKind kind = EditKind::Other);
    void removeSelectionOr(QTextCursor::MoveOperation operation);
    void resetText(QString text, qint64 utf8Bytes);

    int lineOf(qsizetype pos) const;
    qsizetype lineStart(int line) const { return starts_[static_cast<std::size_t>(line)]; }
    qsizetype lineEnd(int line) const;
    qsizetype nextPos(qsizetype pos) const;
    qsizetype previousPos(qsizetype pos) const;
    qsizetype wordEnd(qsizetype pos) const;
    qsizetype wordStart(qsizetype pos) const;

    qreal advance(qsizetype index) const;
    qreal advanceRun(qsizetype from, qsizetype to, qreal x) const;
    qreal xOf(const Row& row, qsizetype pos) const;
    qsizetype posAtX(const Row& row, qreal x) const;
    const std::vector<qreal>& chunkXs(int line, qsizetype upTo) const;
    qreal lineWidth(int line) const;
    std::vector<qsizetype> rowBegins(int line) const;
    qint64 rowCount() const;
    // Whether the rows were counted with wrapping; until then every line is one row.
    bool wrapped() const { return !rowsBefore_.empty(); }
    Row rowAt(qint64 visual) const;
    Row rowOf(qsizetype pos) const;
    int visibleRows() const;
    qreal wrapWidth() const;

    void measureFont();
    void relayout(); // every line's width, then countRows
    void relayoutLines(int first, int removedLines, int addedLines);
    void countRows();
    qint64 wrappedRows(int line) const;
    void updateScrollBars();
    void ensureCursorVisible();
    void moveTo(qsizetype pos, bool keepAnchor, bool keepGoalX = false);
    void setWrapSuspended(bool suspended);
    void applyWrapping();
    void restartBlink();
    void repaintCaret();
    std::pair<qsizetype, qsizetype> wordAt(qsizetype pos) const;
    std::pair<qsizetype, qsizetype> lineAt(qsizetype pos) const;
    void dragTo(qsizetype pos);
    void afterEdit();
    QMenu* createContextMenu();

    QString text_;
    std::vector<qsizetype> starts_ { 0 }; // where each line starts
    qint64 bytes_ = 0; // text_ as UTF-8
    qsizetype pos_ = 0;
    qsizetype anchor_ = 0;
    qreal goalX_ = -1; // the column that up and down keep to
    QString preedit_;
    std::vector<Edit> undo_;
    std::vector<Edit> redo_;

    // Drawing: a table of advances and, for long lines, the x at every kChunk-th character.
    static constexpr qsizetype kChunk = 256;
    QFontMetricsF metrics_ { QFont() };
    mutable std::vector<float> advances_; // by UTF-16 unit; negative until measured
    mutable std::unordered_map<int, std::vector<qreal>> chunks_;
    std::vector<float> widths_; // each line's
    qreal widest_ = 0;
    std::vector<qint64> rowsBefore_; // with wrapping: rows above each line, and the total last
    qreal lineHeight_ = 1;
    qreal ascent_ = 0;
    qreal tabWidth_ = 80;
    qreal layoutWidth_ = 0; // the wrap width the rows were counted for

    ViewFont viewFont_;
    WrapState wrap_;
    bool longLine_ = false; // a line above kWrapLineLimit came in since the last replace
    bool wantReturns_ = true;

    QBasicTimer blink_;
    bool caretShown_ = true;
    bool selecting_ = false; // the mouse drags a selection
    enum class Unit { Characters, Words, Lines };
    Unit selectUnit_ = Unit::Characters;
    qsizetype unitBegin_ = 0; // the word or line first selected, that a drag keeps selected
    qsizetype unitEnd_ = 0;
    QBasicTimer tripleClick_;
    QPoint tripleClickPoint_;
};

} // namespace codavel
