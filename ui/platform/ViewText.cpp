// The text boxes' shared rules: the size limit, the UTF-8 count, the view font on a widget.
#include "ViewText.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QWidget>

#include "Fonts.h"

namespace codavel
{

void throwViewLimit()
{
    throw ViewLimitError("文字列の大きさが メモ の制限を越えました");
}

void requireViewFits(std::uint64_t utf8Bytes)
{
    if (utf8Bytes > static_cast<std::uint64_t>(kViewLimitBytes))
        throwViewLimit();
}

qint64 utf8Size(QStringView text)
{
    // Without branches, so that the compiler runs it over many units at once: a view of tens
    // of megabytes is counted at each conversion. A surrogate half counts two, a pair four.
    qint64 size = 0;
    const char16_t* const units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = units[i];
        size += 1 + (u >= 0x80) + (u >= 0x800) - ((u & 0xF800) == 0xD800);
    }
    return size;
}

qsizetype longestLine(QStringView text, qsizetype carried)
{
    qsizetype longest = carried;
    qsizetype run = carried;
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r') {
            run = 0;
        } else if (++run > longest) {
            longest = run;
        }
    }
    return longest;
}

void applyScrollBars(QAbstractScrollArea& box, ScrollBars bars, bool wrapSuspended)
{
    const auto policy = [](bool on) { return on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff; };
    switch (bars) {
    case ScrollBars::None:
        box.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        break;
    case ScrollBars::Vertical:
        box.setVerticalScrollBarPolicy(policy(true));
        // A suspended wrap leaves long lines that need the horizontal bar to be read.
        box.setHorizontalScrollBarPolicy(wrapSuspended ? Qt::ScrollBarAsNeeded : policy(false));
        break;
    case ScrollBars::Both:
        box.setVerticalScrollBarPolicy(policy(true));
        box.setHorizontalScrollBarPolicy(policy(true));
        break;
    }
}

void WrapState::choose(ScrollBars bars, bool longLine)
{
    bars_ = bars;
    if (bars == ScrollBars::Vertical)
        wordWrap_ = true;
    else if (bars == ScrollBars::Both)
        wordWrap_ = false;
    suspended_ = wordWrap_ && longLine;
}

void WrapState::setWordWrap(bool wrap, bool longLine)
{
    wordWrap_ = wrap;
    choose(bars_, longLine);
}

bool WrapState::suspend(bool suspended)
{
    suspended = suspended && wordWrap_;
    if (suspended == suspended_)
        return false;
    suspended_ = suspended;
    return true;
}

bool WrapState::noticeChanged()
{
    if (suspended_ == noticeShown_)
        return false;
    noticeShown_ = suspended_;
    return true;
}

QFont applyViewFont(QWidget& widget, const ViewFont& font)
{
    QFont rendered = renderViewFont(font);
    // Qt shapes a line again at every paint: a line of millions of characters took a second
    // each time. Text that needs no shaping (all but complex scripts) is laid out from the
    // font's advances alone.
    rendered.setStyleStrategy(QFont::PreferNoShaping);
    widget.setFont(rendered);
    QPalette palette;
    if (font.color != kWindowTextColor) {
        const QColor color = resolveFontColor(font.color, QApplication::palette(&widget));
        palette.setColor(QPalette::Active, QPalette::Text, color);
        palette.setColor(QPalette::Inactive, QPalette::Text, color);
    }
    // Only the roles set here override the inherited palette, so the window-text colour keeps
    // following the system's.
    widget.setPalette(palette);
    return rendered;
}

} // namespace codavel
