// The multi-line text box: text seen with CR LF line breaks, the view's size limit, wrapping
// that steps aside for very long lines, and the stored view font.
#pragma once

#include <QFont>
#include <QPlainTextEdit>
#include <QString>
#include <QtGlobal>
#include <cstdint>

#include "ViewText.h"

class QKeyEvent;
class QMimeData;
class QMouseEvent;
class QTextBlock;
class QWidget;

namespace codavel
{

class Clipboard;

// Its text is seen with CR LF line breaks; Qt's "\n" stays inside.
class Memo : public QPlainTextEdit
{
    Q_OBJECT
public:
    using ScrollBars = codavel::ScrollBars;

    explicit Memo(QWidget* parent = nullptr);

    // The most text a box holds, in UTF-8 bytes (64 MiB). The checks below are the only ones:
    // whoever brings a text in asks them first.
    static constexpr qint64 kLimitBytes = kViewLimitBytes;
    static void requireFits(std::uint64_t utf8Bytes) { requireViewFits(utf8Bytes); }
    // The most UTF-8 bytes a text given to appendLine may take now, and the check of one.
    std::uint64_t lineRoom() const;
    void requireLineFits(std::uint64_t utf8Bytes) const;

    // Throw ViewLimitError when the text would pass kLimitBytes, leaving the old text.
    void appendLine(QString text); // the text becomes old + text + CR LF
    void setText(const QString& text);
    void clear();
    QString text() const;
    QString line(int index) const; // without its line break; empty past the end
    void copySelection(Clipboard& clipboard) const; // selectAll() is Qt's own

    void setScrollBars(ScrollBars bars);
    ScrollBars scrollBars() const { return wrap_.bars(); }
    void setWordWrap(bool wrap);

    // Qt's wrap of a line grows with the square of its length.
    static constexpr qsizetype kWrapLineLimit = kViewWrapLineLimit;
    bool wrapping() const { return wrap_.wrapping(); }
    bool wrapSuspended() const { return wrap_.suspended(); }

    // The font as stored (kept as given, face name included); the rendered one follows it.
    ViewFont font() const { return viewFont_; }
    void setFont(const ViewFont& font);
    QFont renderedFont() const { return QWidget::font(); }

    // Enter inserts a line break only when this is true; otherwise it goes to the window.
    void setWantReturns(bool want) { wantReturns_ = want; }

Q_SIGNALS:
    // wrapSuspended() changed.
    void wrapSuspendedChanged(bool suspended);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void keepCursorOnLine(const QTextBlock& underMouse);
    qint64 usedBytes() const;
    void setWrapSuspended(bool suspended);
    void applyWrapping();
    qsizetype longestBlock() const; // of the document, as Qt holds it

    ViewFont viewFont_;
    WrapState wrap_;
    bool longLine_ = false; // a line above kWrapLineLimit came in since the last replace
    bool wantReturns_ = true;
};

} // namespace codavel
