// What the two kinds of text box share: the size limit and its error, the UTF-8 count the limit
// is kept in, the scroll-bar choices, and the stored view font applied to a widget.
#pragma once

#include <QFont>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <cstdint>
#include <stdexcept>

#include "ViewFont.h"

class QAbstractScrollArea;
class QWidget;

namespace codavel
{

// A text that a box could not take; what() is "文字列の大きさが メモ の制限を越えました".
class ViewLimitError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The most text a box holds, in UTF-8 bytes (64 MiB).
inline constexpr qint64 kViewLimitBytes = 64 * 1024 * 1024;
// Throws ViewLimitError when a text of `utf8Bytes` would pass kViewLimitBytes.
void requireViewFits(std::uint64_t utf8Bytes);
[[noreturn]] void throwViewLimit();

// The bytes the text takes as UTF-8, counted without building them.
qint64 utf8Size(QStringView text);

// The longest run of characters between line breaks (CR or LF), `carried` counting as the
// start of the first.
qsizetype longestLine(QStringView text, qsizetype carried = 0);

// While a line is longer than this, a box's wrapping is held off until its text is replaced
// or cleared; both kinds of box hold it off alike, so the window says the same of both.
inline constexpr qsizetype kViewWrapLineLimit = 20000;

// Vertical only turns wrapping at the right edge on, Both turns it off; None hides both and
// keeps the wrapping chosen apart.
enum class ScrollBars { None, Vertical, Both };
// The bars' policies for the choice; a suspended wrap shows the horizontal bar as needed.
void applyScrollBars(QAbstractScrollArea& box, ScrollBars bars, bool wrapSuspended);

// A box's wrapping: the bars chosen, the wrap they imply, and the wrap held off while a line
// passes kViewWrapLineLimit (only where the box wraps).
class WrapState
{
public:
    ScrollBars bars() const { return bars_; }
    bool wordWrap() const { return wordWrap_; }
    bool suspended() const { return suspended_; }
    bool wrapping() const { return wordWrap_ && !suspended_; }

    // `longLine`: whether a line of the box's text passes the limit.
    void choose(ScrollBars bars, bool longLine);
    void setWordWrap(bool wrap, bool longLine);
    // Whether the wrap held off changed.
    bool suspend(bool suspended);
    // Whether the notice of a held-off wrap is to change; it counts as changed then.
    bool noticeChanged();

private:
    ScrollBars bars_ = ScrollBars::Both;
    bool wordWrap_ = false;
    bool suspended_ = false;
    bool noticeShown_ = false;
};

// Gives `widget` the Qt font a stored view font stands for, and its text colour through the
// palette; returns the font given.
QFont applyViewFont(QWidget& widget, const ViewFont& font);

} // namespace codavel
