// The result view: one string, its line starts, advances from a table, and only the visible
// stretch of each visible row drawn.
#include "ResultView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <algorithm>
#include <climits>
#include <cmath>
#include <tuple>

#include "Clipboard.h"
#include "CrLfText.h"

namespace codavel
{

namespace
{

constexpr int kMargin = 4; // around the text, as Qt's text boxes leave
constexpr qsizetype kSurroundingChars = 512; // each side of the caret, for input methods

// Both helpers judge one UTF-16 unit at a time. A half of a surrogate pair is neither a word
// character nor a blank, so a character beyond U+FFFF counts as a sign in the word moves.
bool isWordChar(QChar c)
{
    // Combining marks count too, so a base letter and a separate accent after it stay one word.
    return c.isLetterOrNumber() || c == u'_' || c.isMark();
}

bool isBlank(QChar c)
{
    // CR and LF are not blanks: the word moves that skip blanks therefore stop at a line break
    // instead of running through it.
    return c == u' ' || c == u'\t';
}

// Whether every line break is already CR LF.
bool inCrLfForm(QStringView text)
{
    // Two passes are needed because each sees only one kind of stray: "a\nb" fails the first,
    // while "a\rb" holds no line feed, gets through the first and fails the second.
    const qsizetype size = text.size();
    for (qsizetype i = text.indexOf(u'\n'); i >= 0; i = text.indexOf(u'\n', i + 1))
        if (i == 0 || text[i - 1] != u'\r')
            return false;
    for (qsizetype i = text.indexOf(u'\r'); i >= 0; i = text.indexOf(u'\r', i + 1))
        if (i + 1 == size || text[i + 1] != u'\n')
            return false;
    return true;
}

// The view's form of a text coming in: every line break CR LF.
QString normalised(QString text)
{
    // Replaced before the check below, which looks only at CR and LF and would accept a text whose
    // breaks are all U+2029.
    constexpr QChar kParagraphSeparator(u'\u2029'); // what Qt's rich editors copy for a break
    if (text.contains(kParagraphSeparator))
        text.replace(kParagraphSeparator, QStringLiteral("\r\n"));
    // The common case hands the same string back, so a large text already in the right form is not
    // built a second time.
    if (inCrLfForm(text))
        return text;
    return withCrLf(text);
}

// Alt with a letter stays the window's access key; Ctrl with Alt is AltGr on Windows.
bool typesText(Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers held = modifiers & (Qt::ControlModifier | Qt::AltModifier);
    // Exactly one of the two held means a command: Ctrl+B and Alt+F give false. Shift is masked
    // out above, so a capital letter still types.
    return !held || held == (Qt::ControlModifier | Qt::AltModifier);
}

// The key goes behind a tab, which a menu shows in its shortcut column. It is only text: no
// shortcut is registered on the action, and the key itself still arrives in keyPressEvent.
QString withAccelerator(const QString& caption, QKeySequence::StandardKey key)
{
    if (!QGuiApplication::styleHints()->showShortcutsInContextMenus())
        return caption;
    const QKeySequence sequence(key);
    // A key without a binding, such as UnknownKey, gives an empty sequence and leaves the bare
    // caption, without a dangling tab.
    return sequence.isEmpty() ? caption
                              : caption + u'\t' + sequence.toString(QKeySequence::NativeText);
}

} // namespace

ResultView::ResultView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // With compression on, Qt may merge several quick key presses into one event; here each press
    // comes on its own.
    setAttribute(Qt::WA_KeyCompression, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Drops reach the viewport, where the window takes them.
    viewport()->setAcceptDrops(true);
    // The order matters: relayout measures lines with the advance table and tab width that
    // measureFont sets up, and setScrollBars then counts rows from those line widths.
    measureFont();
    relayout();
    setScrollBars(ScrollBars::Both);
}

// ---- Text ----------------------------------------------------------------------------------

std::uint64_t ResultView::lineRoom() const
{
    // Less the CR LF that appendLine adds.
    return static_cast<std::uint64_t>(std::max<qint64>(0, kLimitBytes - bytes_ - 2));
}

void ResultView::requireLineFits(std::uint64_t utf8Bytes) const
{
    // The size must be that of the CR LF form. A text with bare line feeds grows by one byte for
    // each when appendLine normalises it, and could pass here and still be refused there.
    if (utf8Bytes > lineRoom())
        throwViewLimit();
}

void ResultView::setText(QString text)
{
    // Normalised before it is measured, because the limit applies to the text as stored, with two
    // bytes for each line break.
    text = normalised(std::move(text));
    const qint64 bytes = utf8Size(text);
    // Checked before resetText touches anything, so a text that is refused leaves the old one, its
    // caret and its undo history in place.
    requireFits(static_cast<std::uint64_t>(bytes));
    resetText(std::move(text), bytes);
}

void ResultView::appendLine(QString text)
{
    text.append(QStringLiteral("\r\n"));
    if (text_.isEmpty()) {
        // The fragment itself becomes the text, not a copy of it.
        setText(std::move(text));
        return;
    }
    // Only the new part needs the pass, as text_ is brought to CR LF form wherever text enters it.
    text = normalised(std::move(text));
    const qint64 bytes = bytes_ + utf8Size(text);
    requireFits(static_cast<std::uint64_t>(bytes));
    // This takes the same way as a whole new text, so appending also drops the undo history and
    // puts the caret and both scroll bars back at the start.
    resetText(text_ + text, bytes);
}

void ResultView::clear()
{
    resetText(QString(), 0);
}

// Everything derived from the text is rebuilt or dropped here in one place: line starts, widths,
// chunk measures, caret, composition and undo steps. A new member that depends on text_ needs its
// reset here and its update in applyReplace.
void ResultView::resetText(QString text, qint64 utf8Bytes)
{
    text_ = std::move(text);
    bytes_ = utf8Bytes;
    // An empty text still has one line, starting at 0. Each line feed opens another: "a\r\nb"
    // gives the starts 0 and 3, and a text that ends with a break gets an empty last line.
    starts_.assign(1, 0);
    for (qsizetype i = text_.indexOf(u'\n'); i >= 0; i = text_.indexOf(u'\n', i + 1))
        starts_.push_back(i + 1);
    qsizetype longest = 0;
    for (int line = 0; line < lineCount(); ++line)
        longest = std::max(longest, lineEnd(line) - lineStart(line));
    // Measured in UTF-16 units without the line break. This is the one place that can also clear
    // the flag.
    longLine_ = longest > kWrapLineLimit;
    pos_ = anchor_ = 0;
    goalX_ = -1;
    preedit_.clear();
    // The steps hold positions in the old text and would cut the new one at the wrong places.
    undo_.clear();
    redo_.clear();
    // Keyed by line number and measured on the old text; relayout fills the map again through xOf,
    // so it has to be empty before that.
    chunks_.clear();
    // Laid out here in any case, since setWrapSuspended does so only when the suspension changes.
    relayout();
    setWrapSuspended(longLine_);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    Q_EMIT textChanged();
}

QString ResultView::line(int index) const
{
    // An index outside the text gives an empty string instead of reading past starts_.
    if (index < 0 || index >= lineCount())
        return QString();
    return text_.mid(lineStart(index), lineEnd(index) - lineStart(index));
}

QString ResultView::selectedText() const
{
    // The caret may stand before or after the anchor, depending on the direction of the selection.
    // Where both are equal nothing is selected and the result is empty.
    const qsizetype from = std::min(pos_, anchor_);
    const qsizetype to = std::max(pos_, anchor_);
    // mid() of the whole text shares it.
    return text_.mid(from, to - from);
}

void ResultView::copySelection(Clipboard& clipboard) const
{
    // An empty selection still replaces the clipboard, so that an empty file converts to
    // nothing rather than to what the clipboard held before.
    clipboard.setText(selectedText());
}

// ---- Lines and positions -------------------------------------------------------------------

int ResultView::lineOf(qsizetype pos) const
{
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), pos);
    return static_cast<int>(after - starts_.begin()) - 1;
}

qsizetype ResultView::lineEnd(int line) const
{
    return line + 1 < lineCount() ? lineStart(line + 1) - 2 : text_.size();
}

// One step of the caret: CR LF and a surrogate pair each count as one character. In "a\r\nb"
// position 1 is followed by 3, and previousPos leads from 3 back to 1. Code that walks the text by
// these two does not stop inside either.
qsizetype ResultView::nextPos(qsizetype pos) const
{
    if (pos >= text_.size())
        return text_.size();
    if (text_[pos] == u'\r')
        return std::min(pos + 2, text_.size());
    if (text_[pos].isHighSurrogate() && pos + 1 < text_.size() && text_[pos + 1].isLowSurrogate())
        return pos + 2;
    return pos + 1;
}

qsizetype ResultView::previousPos(qsizetype pos) const
{
    if (pos <= 0)
        return 0;
    if (text_[pos - 1] == u'\n' && pos >= 2 && text_[pos - 2] == u'\r')
        return pos - 2;
    if (text_[pos - 1].isLowSurrogate() && pos >= 2 && text_[pos - 2].isHighSurrogate())
        return pos - 2;
    return pos - 1;
}

// Where Ctrl+Right goes: past the word or the run of signs, and the blanks after it.
qsizetype ResultView::wordEnd(qsizetype pos) const
{
    const qsizetype size = text_.size();
    if (pos >= size)
        return size;
    // At the end of a line the move crosses only the break and stops at the next line's start,
    // before any indent there.
    if (text_[pos] == u'\r')
        return nextPos(pos);
    qsizetype i = pos;
    // In "foo  bar" a move from 0 runs to 3 over the word and then to 5 over the blanks. Started
    // on a blank, neither loop here advances and only the blanks are skipped.
    if (isWordChar(text_[i])) {
        while (i < size && isWordChar(text_[i]))
            ++i;
    } else {
        while (i < size && !isWordChar(text_[i]) && !isBlank(text_[i]) && text_[i] != u'\r')
            ++i;
    }
    while (i < size && isBlank(text_[i]))
        ++i;
    return i;
}

// Where Ctrl+Left goes: back over blanks, then to the start of the word or run of signs.
qsizetype ResultView::wordStart(qsizetype pos) const
{
    qsizetype i = pos;
    while (i > 0 && isBlank(text_[i - 1]))
        --i;
    // Directly after a break the move crosses it; if blanks were skipped first it stops at the
    // line's start. In "a\r\n  b" the first move from 5 goes to 3, and the next from 3 to 1.
    if (i > 0 && text_[i - 1] == u'\n')
        return i == pos ? previousPos(i) : i;
    if (i > 0 && isWordChar(text_[i - 1])) {
        while (i > 0 && isWordChar(text_[i - 1]))
            --i;
    } else {
        while (
            i > 0 && !isWordChar(text_[i - 1]) && !isBlank(text_[i - 1]) && text_[i - 1] != u'\n')
            --i;
    }
    return i;
}

std::pair<qsizetype, qsizetype> ResultView::wordAt(qsizetype pos) const
{
    // The search stays within the line, so a double-click does not join words across a break.
    const int line = lineOf(pos);
    const qsizetype begin = lineStart(line);
    const qsizetype end = lineEnd(line);
    qsizetype from = pos;
    qsizetype to = pos;
    // Looking back as well means that a position just behind a word still takes it: in "foo bar"
    // position 3 gives 0 to 3.
    while (from > begin && isWordChar(text_[from - 1]))
        --from;
    while (to < end && isWordChar(text_[to]))
        ++to;
    // At the end of a line with no word before it the pair stays empty.
    if (from == to && to < end)
        to = nextPos(to); // a sign or blank on its own
    return { from, to };
}

std::pair<qsizetype, qsizetype> ResultView::lineAt(qsizetype pos) const
{
    // Unlike lineEnd this takes in the line break, so that deleting or copying a triple-clicked
    // line includes it. The last line has none and ends with the text.
    const int line = lineOf(pos);
    return { lineStart(line), line + 1 < lineCount() ? lineStart(line + 1) : text_.size() };
}

// ---- Measuring -----------------------------------------------------------------------------

void ResultView::measureFont()
{
    // Drops all measures of the old font but lays nothing out; relayout has to follow, or the
    // widths and rows would still be those of the old font.
    metrics_ = QFontMetricsF(QWidget::font());
    // Rounded up so that rows sit on whole pixels, and at least 1 because positions and visible
    // rows are found by dividing by it.
    lineHeight_ = std::max<qreal>(1, std::ceil(metrics_.height()));
    ascent_ = metrics_.ascent();
    tabWidth_ = 80; // Qt's text boxes' default stop
    // One entry for each UTF-16 unit; a negative value means not measured yet, and advance fills
    // it at first use.
    advances_.assign(0x10000, -1.0f);
    chunks_.clear();
}

qreal ResultView::advance(qsizetype index) const
{
    const char16_t c = text_[index].unicode();
    // A pair has no single unit to be looked up by. Its high half gives the width of the whole
    // character and its low half 0, so a sum over units counts it once; a half without its partner
    // is measured by itself.
    if (QChar::isSurrogate(c)) {
        if (QChar::isHighSurrogate(c) && index + 1 < text_.size()
            && text_[index + 1].isLowSurrogate())
            return metrics_.horizontalAdvance(text_.mid(index, 2));
        return QChar::isLowSurrogate(c) && index > 0 && text_[index - 1].isHighSurrogate()
            ? 0
            : metrics_.horizontalAdvance(QChar(c));
    }
    float& known = advances_[c];
    if (known < 0)
        known = static_cast<float>(metrics_.horizontalAdvance(QChar(c)));
    return known;
}

// Adds up a run that starts at x and returns the x after it. A tab depends on where it stands, so
// x must be the true distance from the row's start: measuring from 0 and adding an offset
// afterwards would misplace everything behind a tab.
qreal ResultView::advanceRun(qsizetype from, qsizetype to, qreal x) const
{
    const auto* units = reinterpret_cast<const char16_t*>(text_.utf16());
    for (qsizetype i = from; i < to; ++i) {
        const char16_t c = units[i];
        if (c == u'\t') {
            // Goes to the next multiple of the tab width: with 80, x 75 gives 80, and x 80 gives
            // 160. The small addition makes a sum that rounding left a hair below 80 count as 80,
            // where the tab would otherwise have almost no width.
            x = (std::floor(x / tabWidth_ + 1e-6) + 1) * tabWidth_;
        } else if (!QChar::isSurrogate(c) && advances_[c] >= 0) {
            // Known widths are read straight from the table; surrogates and characters not met
            // before take the slower call.
            x += advances_[c];
        } else {
            x += advance(i);
        }
    }
    return x;
}

// The x of every kChunk-th character of a long line, measured as far as `upTo` on demand.
const std::vector<qreal>& ResultView::chunkXs(int line, qsizetype upTo) const
{
    std::vector<qreal>& xs = chunks_[line];
    const qsizetype begin = lineStart(line);
    const qsizetype end = lineEnd(line);
    // Entry k is the x of the character k * kChunk behind the line's start, so the first is 0.
    if (xs.empty())
        xs.push_back(0);
    // For a position two and a half chunks into the line the index needed is 2, and the loop stops
    // with three entries.
    const auto need = static_cast<std::size_t>((std::min(upTo, end) - begin) / kChunk);
    while (xs.size() <= need) {
        const qsizetype from = begin + static_cast<qsizetype>(xs.size() - 1) * kChunk;
        // Each entry continues from the one before, so tabs stay right and every stretch is
        // measured once until an edit or a new font drops it.
        xs.push_back(advanceRun(from, std::min(from + kChunk, end), xs.back()));
    }
    return xs;
}

qreal ResultView::xOf(const Row& row, qsizetype pos) const
{
    // The stored measures count from the line's start, so they do not serve a later row of a
    // wrapped line, whose x begins at 0 again. Short distances are simply added up, without an
    // entry in the map.
    if (row.begin == lineStart(row.line) && pos - row.begin > 2 * kChunk) {
        const std::vector<qreal>& xs = chunkXs(row.line, pos);
        const qsizetype chunk = (pos - row.begin) / kChunk;
        // From the last chunk boundary on, fewer than kChunk characters remain to be added.
        return advanceRun(row.begin + chunk * kChunk, pos, xs[static_cast<std::size_t>(chunk)]);
    }
    return advanceRun(row.begin, pos, 0);
}

// The inverse of xOf: the caret position nearest to x. An x left of the row gives its start, one
// beyond its width its end.
qsizetype ResultView::posAtX(const Row& row, qreal x) const
{
    if (x <= 0)
        return row.begin;
    qsizetype from = row.begin;
    qreal fromX = 0;
    if (row.begin == lineStart(row.line) && row.end - row.begin > 2 * kChunk) {
        // Measure chunks only as far as x reaches, then search them.
        const auto chunks = static_cast<std::size_t>((row.end - row.begin) / kChunk) + 1;
        // Asks for the first entry only; those measured earlier are still there and are used at
        // once.
        const std::vector<qreal>* xs = &chunkXs(row.line, row.begin);
        // Each turn measures one more chunk. The count ends the loop when x lies beyond the line's
        // end, because no entry past the end can be added.
        while (xs->back() <= x && xs->size() < chunks)
            xs = &chunkXs(row.line, row.begin + static_cast<qsizetype>(xs->size()) * kChunk);
        // The last entry not above x is the chunk to start from, which leaves only a short walk
        // character by character.
        const auto after = std::upper_bound(xs->begin(), xs->end(), x);
        const auto chunk = std::max<std::ptrdiff_t>(0, (after - xs->begin()) - 1);
        from = row.begin + chunk * kChunk;
        fromX = (*xs)[static_cast<std::size_t>(chunk)];
        // A chunk may start inside a surrogate pair: from its high half on.
        if (from > row.begin && text_[from].isLowSurrogate())
            fromX = xOf(row, --from);
    }
    for (qsizetype i = from; i < row.end;) {
        const qsizetype next = nextPos(i);
        const qreal nextX = advanceRun(i, next, fromX);
        // The nearer edge of the character wins. For one that reaches from 10 to 18, x 13 gives
        // the position before it and x 15 the one after it; the exact middle counts as after.
        if (nextX > x)
            return x - fromX < nextX - x ? i : next;
        i = next;
        fromX = nextX;
    }
    return row.end;
}

qreal ResultView::lineWidth(int line) const
{
    // The whole line taken as one row, whatever the wrapping; xOf does not use the row number.
    // Measuring a long line this way also fills its chunk entries for later use.
    const Row row { line, lineStart(line), lineEnd(line), 0 };
    return xOf(row, row.end);
}

qreal ResultView::wrapWidth() const
{
    // Kept at one average character or more, since a very narrow viewport less its margins would
    // give zero or a negative width.
    return std::max<qreal>(viewport()->width() - 2 * kMargin, metrics_.averageCharWidth());
}

// Where each row of a line starts: after the last blank that fits, or anywhere in a word
// longer than the row.
std::vector<qsizetype> ResultView::rowBegins(int line) const
{
    std::vector<qsizetype> begins { lineStart(line) };
    // A line that fits is one row and needs no walk. The stored width is used, so widths_ must be
    // current before rows are asked for.
    if (!wrapped() || widths_[static_cast<std::size_t>(line)] <= layoutWidth_)
        return begins;
    const qsizetype end = lineEnd(line);
    qreal x = 0;
    // -1 means that the present row has had no blank yet.
    qsizetype lastBreak = -1;
    for (qsizetype i = lineStart(line); i < end;) {
        const qsizetype next = nextPos(i);
        qreal nextX = advanceRun(i, next, x);
        // The second condition gives each row at least one character, so a character wider than
        // the row cannot stop the loop from advancing.
        if (nextX > layoutWidth_ && i > begins.back()) {
            // With a width of 50 and 10 for each character, "abc defg" overflows at position 5.
            // The last blank ended at 4, so the rows start at 0 and 4.
            const qsizetype at = lastBreak > begins.back() ? lastBreak : i;
            begins.push_back(at);
            lastBreak = -1;
            // What stands between the break and this character moves to the new row and is
            // measured again from 0, which also puts its tabs right.
            x = advanceRun(at, i, 0);
            nextX = advanceRun(i, next, x);
        }
        x = nextX;
        if (isBlank(text_[i]))
            lastBreak = next;
        i = next;
    }
    return begins;
}

qint64 ResultView::rowCount() const
{
    // The last entry of rowsBefore_ is the total: it counts the rows above a line that would
    // follow the last.
    return wrapped() ? rowsBefore_.back() : lineCount();
}

ResultView::Row ResultView::rowAt(qint64 visual) const
{
    // Callers may ask beyond either end, as a drag outside the text or a page move does, and get
    // the first or last row.
    visual = std::clamp<qint64>(visual, 0, rowCount() - 1);
    if (!wrapped()) {
        const int line = static_cast<int>(visual);
        return { line, lineStart(line), lineEnd(line), visual };
    }
    const auto after = std::upper_bound(rowsBefore_.begin(), rowsBefore_.end() - 1, visual);
    const int line = static_cast<int>(after - rowsBefore_.begin()) - 1;
    const std::vector<qsizetype> begins = rowBegins(line);
    const auto index
        = static_cast<std::size_t>(visual - rowsBefore_[static_cast<std::size_t>(line)]);
    // A row ends where the next one begins; the last row ends before the line break.
    const qsizetype end = index + 1 < begins.size() ? begins[index + 1] : lineEnd(line);
    return { line, begins[index], end, visual };
}

ResultView::Row ResultView::rowOf(qsizetype pos) const
{
    const int line = lineOf(pos);
    if (!wrapped())
        return { line, lineStart(line), lineEnd(line), line };
    const std::vector<qsizetype> begins = rowBegins(line);
    // A position on a wrap boundary belongs to the later row: with rows starting at 0 and 4,
    // position 4 is in the second. EndOfLine in moveCursor has to allow for this.
    const auto index = static_cast<std::size_t>(
                           std::upper_bound(begins.begin(), begins.end(), pos) - begins.begin())
        - 1;
    const qsizetype end = index + 1 < begins.size() ? begins[index + 1] : lineEnd(line);
    return { line, begins[index], end,
        rowsBefore_[static_cast<std::size_t>(line)] + static_cast<qint64>(index) };
}

int ResultView::visibleRows() const
{
    // Only rows that fit whole are counted, and at least one, so that a page step still moves in a
    // very low box.
    return std::max(1, static_cast<int>((viewport()->height() - kMargin) / lineHeight_));
}

void ResultView::relayout()
{
    widths_.resize(starts_.size());
    // All widths come first, because countRows reads them to tell which lines need wrapping.
    for (int line = 0; line < lineCount(); ++line)
        widths_[static_cast<std::size_t>(line)] = static_cast<float>(lineWidth(line));
    countRows();
}

// Lines [first, first + removedLines) became [first, first + addedLines).
void ResultView::relayoutLines(int first, int removedLines, int addedLines)
{
    // Called once starts_ describes the new text, while widths_ and rowsBefore_ are still numbered
    // by the old lines. Both are spliced at the same place to bring them back in step.
    const auto at = widths_.begin() + first;
    widths_.erase(at, at + removedLines);
    widths_.insert(widths_.begin() + first, static_cast<std::size_t>(addedLines), 0.0f);
    for (int line = first; line < first + addedLines; ++line)
        widths_[static_cast<std::size_t>(line)] = static_cast<float>(lineWidth(line));
    // The stored row counts can be kept only if they were made with wrapping on and at the present
    // width; otherwise all lines are counted again.
    if (!wrapped() || !wrapping() || layoutWidth_ != wrapWidth()) {
        countRows();
        return;
    }
    // Only the changed lines are wrapped again: a key costs no pass over the whole text.
    std::vector<qint64> rows(rowsBefore_.size() - 1);
    // The running totals are turned back into counts for each line, so that the changed ones can
    // be exchanged: 0, 3, 4, 6 becomes 3, 1, 2. The loop further down adds them up again.
    for (std::size_t line = 0; line < rows.size(); ++line)
        rows[line] = rowsBefore_[line + 1] - rowsBefore_[line];
    rows.erase(rows.begin() + first, rows.begin() + first + removedLines);
    rows.insert(rows.begin() + first, static_cast<std::size_t>(addedLines), 0);
    for (int line = first; line < first + addedLines; ++line)
        rows[static_cast<std::size_t>(line)] = wrappedRows(line);
    rowsBefore_.assign(rows.size() + 1, 0);
    for (std::size_t line = 0; line < rows.size(); ++line)
        rowsBefore_[line + 1] = rowsBefore_[line] + rows[line];
    // Searched anew, since the edit may have shortened the line that was the widest.
    widest_ = *std::max_element(widths_.begin(), widths_.end());
    updateScrollBars();
}

qint64 ResultView::wrappedRows(int line) const
{
    return widths_[static_cast<std::size_t>(line)] <= layoutWidth_
        ? 1
        : static_cast<qint64>(rowBegins(line).size());
}

// The widest line and, with wrapping, the rows above every line.
void ResultView::countRows()
{
    widest_ = widths_.empty() ? 0 : *std::max_element(widths_.begin(), widths_.end());
    // The width that these rows are made for. rowBegins uses this stored value and not the
    // viewport's present one, so rows and counts agree until the next count; resizeEvent compares
    // against it.
    layoutWidth_ = wrapWidth();
    if (wrapping()) {
        // One entry more than there are lines: entry n is the number of rows above line n, and the
        // last is the total.
        rowsBefore_.assign(starts_.size() + 1, 0);
        for (int line = 0; line < lineCount(); ++line) {
            const auto index = static_cast<std::size_t>(line);
            rowsBefore_[index + 1] = rowsBefore_[index] + wrappedRows(line);
        }
    } else {
        rowsBefore_.clear();
    }
    updateScrollBars();
}

void ResultView::updateScrollBars()
{
    QScrollBar* vertical = verticalScrollBar();
    // The vertical bar counts rows, not pixels: 100 rows with 30 visible give a range of 0 to 70.
    // The clamp keeps a 64-bit row count within the int that a scroll bar takes.
    vertical->setRange(
        0, static_cast<int>(std::clamp<qint64>(rowCount() - visibleRows(), 0, INT_MAX)));
    vertical->setPageStep(visibleRows());
    vertical->setSingleStep(1);
    QScrollBar* horizontal = horizontalScrollBar();
    const int room = viewport()->width();
    // The horizontal bar counts pixels. The extra one leaves room for the caret behind the widest
    // line; with wrapping there is nothing to scroll.
    const qreal content = wrapping() ? 0 : widest_ + 2 * kMargin + 1;
    horizontal->setRange(0, std::max(0, static_cast<int>(std::ceil(content)) - room));
    horizontal->setPageStep(room);
    horizontal->setSingleStep(std::max(1, static_cast<int>(metrics_.averageCharWidth() * 2)));
}

// ---- Editing -------------------------------------------------------------------------------

bool ResultView::applyReplace(qsizetype from, qsizetype to, const QString& insert)
{
    const qint64 removedBytes = utf8Size(QStringView(text_).sliced(from, to - from));
    const qint64 insertedBytes = utf8Size(insert);
    // Refused before anything has changed, so a caller that gets false still has the old text and
    // layout.
    if (bytes_ - removedBytes + insertedBytes > kLimitBytes)
        return false;
    // Both lines are looked up before the replacement, while starts_ still fits the text.
    const int first = lineOf(from);
    const int last = lineOf(to);
    std::vector<qsizetype> breaks;
    // The new lines' starts, already as positions in the changed text.
    for (qsizetype i = insert.indexOf(u'\n'); i >= 0; i = insert.indexOf(u'\n', i + 1))
        breaks.push_back(from + i + 1);
    text_.replace(from, to - from, insert);
    bytes_ += insertedBytes - removedBytes;
    const qsizetype delta = insert.size() - (to - from);
    // Starts behind `from` up to `to` belong to removed breaks. Replacing 1 to 5 of "ab\r\ncd" by
    // "x" takes out the start 4 and leaves "axd" as one line.
    starts_.erase(starts_.begin() + first + 1, starts_.begin() + last + 1);
    // Shifted before the new starts go in, because those are final already. A break inserted at 1
    // in that same text moves the start 4 to 6, and then 3 is put before it.
    for (auto it = starts_.begin() + first + 1; it != starts_.end(); ++it)
        *it += delta;
    starts_.insert(starts_.begin() + first + 1, breaks.begin(), breaks.end());
    const int added = static_cast<int>(breaks.size()) + 1;
    // Within a single line the numbering stays, so other lines keep their measures, and this one
    // keeps the entries up to the edit.
    if (first == last && added == 1) {
        // What lies before the edit keeps its measure.
        if (const auto known = chunks_.find(first); known != chunks_.end())
            known->second.resize(std::min(known->second.size(),
                static_cast<std::size_t>((from - lineStart(first)) / kChunk + 1)));
    } else {
        // The map is keyed by line number, and the numbers of the lines below may have changed.
        chunks_.clear();
    }
    relayoutLines(first, last - first + 1, added);
    // Only the lines just changed can have become too long. No edit turns the flag off again:
    // after a long line is shortened, wrapping stays suspended until resetText.
    for (int line = first; line < first + added; ++line) {
        if (lineEnd(line) - lineStart(line) > kWrapLineLimit) {
            longLine_ = true;
            setWrapSuspended(true);
        }
    }
    return true;
}

bool ResultView::replace(qsizetype from, qsizetype to, const QString& insert, EditKind kind)
{
    // Taken before the change: the removed text and the old caret and anchor are gone afterwards.
    Edit edit { from, text_.mid(from, to - from), insert, anchor_, pos_, kind };
    if (!applyReplace(from, to, insert)) {
        QApplication::beep();
        return false;
    }
    Edit* last = undo_.empty() ? nullptr : &undo_.back();
    // Typing that goes on exactly where the last typed step ended joins it, so one undo takes back
    // the run. After "a" typed at 5, a "b" at 6 fits 5 + 1; typing elsewhere or over a selection
    // opens a new step.
    if (kind == EditKind::Typing && last && last->kind == EditKind::Typing && edit.removed.isEmpty()
        && last->at + last->inserted.size() == from)
        last->inserted += insert;
    else
        undo_.push_back(std::move(edit));
    // The undone steps hold positions in a text that this edit has just changed.
    redo_.clear();
    pos_ = anchor_ = from + insert.size();
    afterEdit();
    return true;
}

void ResultView::afterEdit()
{
    goalX_ = -1;
    // The ranges must be current before the caret is brought into view, as a scroll bar cuts the
    // value it is given to its range.
    updateScrollBars();
    ensureCursorVisible();
    restartBlink();
    viewport()->update();
    Q_EMIT textChanged();
}

void ResultView::insertTyped(const QString& text, EditKind kind)
{
    // Replaces the selection, or inserts at the caret when there is none. Normalising here keeps
    // stray CR and LF from keys, pastes and input methods out of text_.
    replace(std::min(pos_, anchor_), std::max(pos_, anchor_), normalised(text), kind);
}

void ResultView::removeSelectionOr(QTextCursor::MoveOperation operation)
{
    qsizetype from = std::min(pos_, anchor_);
    qsizetype to = std::max(pos_, anchor_);
    // A selection is removed whatever the operation; only without one does the operation choose
    // what goes. previousPos and nextPos make one key take a whole line break or surrogate pair.
    if (from == to) {
        switch (operation) {
        case QTextCursor::PreviousCharacter:
            from = previousPos(pos_);
            break;
        case QTextCursor::NextCharacter:
            to = nextPos(pos_);
            break;
        case QTextCursor::PreviousWord:
            from = wordStart(pos_);
            break;
        default:
            to = wordEnd(pos_);
            break;
        }
    }
    // At the start or end of the text there may be nothing to remove, and then no empty step
    // enters the undo list.
    if (from != to)
        replace(from, to, QString(), EditKind::Other);
}

void ResultView::undo()
{
    if (undo_.empty())
        return;
    Edit edit = std::move(undo_.back());
    undo_.pop_back();
    // The step is reversed by putting the removed text where the inserted one stands. If that is
    // refused, the step goes back on its own stack and is not lost.
    if (!applyReplace(edit.at, edit.at + edit.inserted.size(), edit.removed)) {
        undo_.push_back(std::move(edit));
        QApplication::beep();
        return;
    }
    // Brings back the selection from before the edit. A joined run of typing holds the caret of
    // its first key.
    anchor_ = edit.anchorBefore;
    pos_ = edit.posBefore;
    redo_.push_back(std::move(edit));
    afterEdit();
}

void ResultView::redo()
{
    if (redo_.empty())
        return;
    Edit edit = std::move(redo_.back());
    redo_.pop_back();
    if (!applyReplace(edit.at, edit.at + edit.removed.size(), edit.inserted)) {
        redo_.push_back(std::move(edit));
        QApplication::beep();
        return;
    }
    // Unlike undo, this ends with the caret behind the text put back and nothing selected.
    pos_ = anchor_ = edit.at + edit.inserted.size();
    edit.kind = EditKind::Other; // typing after a redo starts a step of its own
    undo_.push_back(std::move(edit));
    afterEdit();
}

void ResultView::copy() const
{
    // An empty selection leaves the clipboard as it is, unlike copySelection, which replaces it in
    // any case.
    if (pos_ == anchor_)
        return;
    QtClipboard().setText(selectedText());
}

void ResultView::cut()
{
    if (pos_ == anchor_)
        return;
    copy();
    insertTyped(QString());
}

void ResultView::paste()
{
    QString pasted = QGuiApplication::clipboard()->text();
    // As a text box does: the text ends at a NUL.
    if (const qsizetype nul = pasted.indexOf(QChar(u'\0')); nul >= 0)
        pasted.truncate(nul);
    // With nothing to insert the selection must stay: insertTyped with an empty text would delete
    // it.
    if (!pasted.isEmpty())
        insertTyped(pasted);
}

// ---- The caret and the selection -----------------------------------------------------------

void ResultView::setSelection(qsizetype anchor, qsizetype position)
{
    // Brings outside positions into the text, and one between CR and LF back before the CR: in
    // "a\r\nb" 2 becomes 1.
    const auto valid = [this](qsizetype at) {
        at = std::clamp<qsizetype>(at, 0, text_.size());
        return at > 0 && text_.at(at - 1) == u'\r' ? at - 1 : at;
    };
    anchor_ = valid(anchor);
    moveTo(valid(position), true);
}

// The view stays where it was, as a text box's select-all does: after a conversion the user
// sees the result's start, not its end.
void ResultView::selectAll()
{
    anchor_ = 0;
    pos_ = text_.size();
    goalX_ = -1;
    restartBlink();
    viewport()->update();
}

// The common end of caret moves. It takes pos as given, so callers pass a valid boundary.
// keepGoalX is for vertical moves; any other move forgets the column they aim for.
void ResultView::moveTo(qsizetype pos, bool keepAnchor, bool keepGoalX)
{
    pos_ = pos;
    if (!keepAnchor)
        anchor_ = pos;
    if (!keepGoalX)
        goalX_ = -1;
    ensureCursorVisible();
    restartBlink();
    viewport()->update();
}

void ResultView::moveCursor(QTextCursor::MoveOperation operation, QTextCursor::MoveMode mode)
{
    const bool keep = mode == QTextCursor::KeepAnchor;
    const qsizetype from = std::min(pos_, anchor_);
    const qsizetype to = std::max(pos_, anchor_);
    switch (operation) {
    case QTextCursor::Start:
        moveTo(0, keep);
        break;
    case QTextCursor::End:
        moveTo(text_.size(), keep);
        break;
    // The line operations go by rows as shown, the block operations further down by lines of the
    // text; they differ only where a line is wrapped.
    case QTextCursor::StartOfLine:
        moveTo(rowOf(pos_).begin, keep);
        break;
    case QTextCursor::EndOfLine: {
        const Row row = rowOf(pos_);
        // The end of a wrapped row is the start of the next: the caret stays on its row.
        moveTo(row.end < lineEnd(row.line) ? previousPos(row.end) : row.end, keep);
        break;
    }
    case QTextCursor::StartOfBlock:
        moveTo(lineStart(lineOf(pos_)), keep);
        break;
    case QTextCursor::EndOfBlock:
        moveTo(lineEnd(lineOf(pos_)), keep);
        break;
    case QTextCursor::Left:
    case QTextCursor::PreviousCharacter:
        // Without Shift a selection collapses to its edge instead of moving a step: with 3 to 7
        // selected, Left goes to 3 and Right to 7.
        moveTo(!keep && from != to ? from : previousPos(pos_), keep);
        break;
    case QTextCursor::Right:
    case QTextCursor::NextCharacter:
        moveTo(!keep && from != to ? to : nextPos(pos_), keep);
        break;
    case QTextCursor::WordLeft:
    case QTextCursor::PreviousWord:
        moveTo(wordStart(pos_), keep);
        break;
    case QTextCursor::WordRight:
    case QTextCursor::NextWord:
        moveTo(wordEnd(pos_), keep);
        break;
    case QTextCursor::Up:
    case QTextCursor::Down:
    case QTextCursor::PreviousRow:
    case QTextCursor::NextRow: {
        const bool up = operation == QTextCursor::Up || operation == QTextCursor::PreviousRow;
        const Row row = rowOf(pos_);
        // Remembered at the first vertical step only, so that passing a short line does not lose
        // the column.
        if (goalX_ < 0)
            goalX_ = xOf(row, pos_);
        const qint64 target = row.visual + (up ? -1 : 1);
        // Above the first and below the last row the caret stays where it is.
        if (target < 0 || target >= rowCount())
            break;
        const qreal goal = goalX_;
        moveTo(posAtX(rowAt(target), goal), keep, true);
        break;
    }
    default:
        break;
    }
}

QRect ResultView::cursorRect() const
{
    const Row row = rowOf(pos_);
    // In viewport coordinates. While an input method composes, the caret stands behind the
    // composed text, which is not part of text_.
    const qreal x = kMargin + xOf(row, pos_) - horizontalScrollBar()->value()
        + (preedit_.isEmpty() ? 0 : metrics_.horizontalAdvance(preedit_));
    const qreal y
        = kMargin + static_cast<qreal>(row.visual - verticalScrollBar()->value()) * lineHeight_;
    return QRect(
        static_cast<int>(std::floor(x)), static_cast<int>(y), 1, static_cast<int>(lineHeight_));
}

qsizetype ResultView::positionAt(QPoint point) const
{
    // floor and not a plain cast: a point above the viewport gives a negative row, so a drag there
    // reaches the rows above. With row 10 on top, a height of 20 and y -5 it is row 9.
    const qint64 visual = verticalScrollBar()->value()
        + static_cast<qint64>(std::floor((point.y() - kMargin) / lineHeight_));
    const Row row = rowAt(visual);
    return posAtX(row, point.x() - kMargin + horizontalScrollBar()->value());
}

void ResultView::ensureCursorVisible()
{
    const Row row = rowOf(pos_);
    QScrollBar* vertical = verticalScrollBar();
    const int rows = visibleRows();
    // Scrolls no further than needed: for row 50 with 20 visible and 10 on top the new top is 31,
    // which makes row 50 the last one shown.
    if (row.visual < vertical->value())
        vertical->setValue(static_cast<int>(row.visual));
    else if (row.visual >= vertical->value() + rows)
        vertical->setValue(static_cast<int>(row.visual - rows + 1));
    if (wrapping())
        return;
    QScrollBar* horizontal = horizontalScrollBar();
    const qreal x
        = xOf(row, pos_) + (preedit_.isEmpty() ? 0 : metrics_.horizontalAdvance(preedit_));
    const int room = std::max(1, viewport()->width() - 2 * kMargin - 1);
    // Sideways it jumps further than needed, so that typing does not scroll at every key. With a
    // room of 400 and x 500 the value becomes 200, and the caret stands three quarters across.
    if (x < horizontal->value())
        horizontal->setValue(static_cast<int>(x) - room / 4);
    else if (x > horizontal->value() + room)
        horizontal->setValue(static_cast<int>(std::ceil(x)) - room * 3 / 4);
}

void ResultView::restartBlink()
{
    // Every move and edit starts with the caret visible, so it does not vanish while keys are
    // pressed.
    caretShown_ = true;
    const int flash = QApplication::cursorFlashTime();
    // Qt gives the time of a full cycle, shown and hidden, hence the half. Zero or less means no
    // blinking: the timer stays off and the caret stays shown.
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2, this);
    else
        blink_.stop();
}

void ResultView::repaintCaret()
{
    viewport()->update(cursorRect().adjusted(-1, 0, 1, 0));
}

void ResultView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == blink_.timerId()) {
        // Only the caret's few pixels are drawn again: the idle window costs nothing.
        caretShown_ = !caretShown_;
        repaintCaret();
        return;
    }
    // The time for a third click is over; the next press is an ordinary one.
    if (event->timerId() == tripleClick_.timerId()) {
        tripleClick_.stop();
        return;
    }
    QAbstractScrollArea::timerEvent(event);
}

// ---- Wrapping and the font -----------------------------------------------------------------

void ResultView::setScrollBars(ScrollBars bars)
{
    wrap_.choose(bars, longLine_);
    applyWrapping();
}

void ResultView::setWordWrap(bool wrap)
{
    wrap_.setWordWrap(wrap, longLine_);
    applyWrapping();
}

void ResultView::setWrapSuspended(bool suspended)
{
    if (wrap_.suspend(suspended))
        applyWrapping();
}

void ResultView::applyWrapping()
{
    // The scroll bars come first, since showing or hiding one can change the viewport's width, to
    // which countRows wraps. The rows are then renumbered, so the caret is brought into view last.
    applyScrollBars(*this, wrap_.bars(), wrap_.suspended());
    countRows();
    ensureCursorVisible();
    viewport()->update();
    if (wrap_.noticeChanged())
        Q_EMIT wrapSuspendedChanged(wrap_.suspended());
}

void ResultView::setFont(const ViewFont& font)
{
    viewFont_ = font;
    QFont rendered = applyViewFont(*this, font);
    // The advances of a run are then the sum of its characters', as the view measures them.
    rendered.setKerning(false);
    // If this changes the font, Qt sends a FontChange, and event() measures and lays out again;
    // nothing needs to be done here.
    QWidget::setFont(rendered);
}

bool ResultView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FontChange:
        measureFont();
        relayout();
        viewport()->update();
        break;
    case QEvent::ShortcutOverride: {
        // The view's own keys win over the window's shortcuts, as in Qt's text boxes.
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as an ordinary press to the view instead
        // of triggering a shortcut on it.
        const bool plainText
            = !key->text().isEmpty() && key->text().at(0).isPrint() && typesText(key->modifiers());
        if (plainText || key == QKeySequence::Copy || key == QKeySequence::Cut
            || key == QKeySequence::Paste || key == QKeySequence::Undo || key == QKeySequence::Redo
            || key == QKeySequence::SelectAll || key == QKeySequence::Delete
            || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Home
            || key->key() == Qt::Key_End || key->key() == Qt::Key_Left
            || key->key() == Qt::Key_Right || key->key() == Qt::Key_Up
            || key->key() == Qt::Key_Down) {
            event->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QAbstractScrollArea::event(event);
}

// ---- Painting ------------------------------------------------------------------------------

void ResultView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    // The same font that measureFont measured; with another one the drawn text would drift from
    // the caret and the selection.
    painter.setFont(QWidget::font());
    const QRect dirty = event->rect();
    const QPalette& colors = palette();
    const qsizetype selFrom = std::min(pos_, anchor_);
    const qsizetype selTo = std::max(pos_, anchor_);
    const qreal scrolledX = wrapping() ? 0 : horizontalScrollBar()->value();
    const qreal right = scrolledX + viewport()->width();
    const qint64 top = verticalScrollBar()->value();
    const qint64 rows = rowCount();
    // Starts at the scroll value, which is the number of the top row, and leaves at the first row
    // below the area to be drawn. A blink of the caret thus costs one row or so.
    for (qint64 visual = top; visual < rows; ++visual) {
        const qreal y = kMargin + static_cast<qreal>(visual - top) * lineHeight_;
        if (y >= dirty.bottom() + 1)
            break;
        if (y + lineHeight_ <= dirty.top())
            continue;
        const Row row = rowAt(visual);
        // From the character left of the viewport to the first past its right edge.
        qsizetype from = previousPos(posAtX(row, scrolledX - kMargin));
        // The step to the left may have gone into the row before.
        from = std::max(from, row.begin);
        qreal x = xOf(row, from);
        const qreal baseline = y + ascent_;
        // Stops at the right edge, so a line of millions of characters costs only its visible
        // stretch.
        for (qsizetype i = from; i < row.end && x - scrolledX < viewport()->width();) {
            // A run of the same selection state without tabs, drawn in one call.
            const bool selected = i >= selFrom && i < selTo;
            qsizetype end = i;
            qreal endX = x;
            // The run also ends at the edge of the selection, because each run has one colour and
            // one background.
            while (end < row.end && endX < right && (end >= selFrom && end < selTo) == selected
                && text_.at(end) != u'\t') {
                const qsizetype next = nextPos(end);
                endX = advanceRun(end, next, endX);
                end = next;
            }
            // The loop above can stay at its first character only for a tab, since x is still left
            // of the edge here. A tab has a width to highlight but nothing to draw.
            if (end == i) { // a tab
                end = i + 1;
                endX = advanceRun(i, end, x);
            }
            const qreal left = kMargin + x - scrolledX;
            if (selected)
                painter.fillRect(
                    QRectF(left, y, endX - x, lineHeight_), colors.brush(QPalette::Highlight));
            // The string for drawing refers to the characters in text_ without a copy, and is
            // needed only during the call.
            if (text_.at(i) != u'\t') {
                painter.setPen(colors.color(selected ? QPalette::HighlightedText : QPalette::Text));
                painter.drawText(
                    QPointF(left, baseline), QString::fromRawData(text_.constData() + i, end - i));
            }
            i = end;
            x = endX;
        }
        // A selected line break shows as a space after the line.
        if (row.end == lineEnd(row.line) && row.line + 1 < lineCount() && row.end >= selFrom
            && row.end < selTo) {
            const qreal endX = kMargin + xOf(row, row.end) - scrolledX;
            painter.fillRect(QRectF(endX, y, metrics_.horizontalAdvance(u' '), lineHeight_),
                colors.brush(QPalette::Highlight));
        }
    }
    // Composed text is painted over the row on a filled box. cursorRect already lies behind it, so
    // the box begins its own width to the left.
    if (!preedit_.isEmpty()) {
        const QRect caret = cursorRect();
        const qreal width = metrics_.horizontalAdvance(preedit_);
        const QRectF box(caret.left() - width, caret.top(), width, lineHeight_);
        painter.fillRect(box, colors.brush(QPalette::Base));
        QFont underlined = QWidget::font();
        underlined.setUnderline(true);
        painter.setFont(underlined);
        painter.setPen(colors.color(QPalette::Text));
        painter.drawText(QPointF(box.left(), box.top() + ascent_), preedit_);
    }
    if (hasFocus() && caretShown_)
        painter.fillRect(cursorRect(), colors.brush(QPalette::Text));
}

void ResultView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Rows depend on the width alone; a change of height only alters how many are visible, and so
    // the scroll range.
    if (wrapping() && wrapWidth() != layoutWidth_)
        countRows();
    else
        updateScrollBars();
}

void ResultView::scrollContentsBy(int, int)
{
    // Everything is drawn again instead of shifting pixels: the vertical distance counts rows, and
    // paintEvent reads the scroll values itself.
    viewport()->update();
}

// ---- Keys, the mouse and input methods ------------------------------------------------------

void ResultView::keyPressEvent(QKeyEvent* event)
{
    using Op = QTextCursor::MoveOperation;
    // Standard keys, so the platform's own bindings apply. Each move appears twice, with the
    // anchor following the caret and with the anchor kept for a selection.
    static const struct {
        QKeySequence::StandardKey key;
        Op operation;
        QTextCursor::MoveMode mode;
    } moves[] = {
        { QKeySequence::MoveToNextChar, Op::Right, QTextCursor::MoveAnchor },
        { QKeySequence::MoveToPreviousChar, Op::Left, QTextCursor::MoveAnchor },
        { QKeySequence::MoveToNextWord, Op::NextWord, QTextCursor::MoveAnchor },
        { QKeySequence::MoveToPreviousWord, Op::PreviousWord, QTextCursor::MoveAnchor },
        { QKeySequence::MoveToNextLine, Op::Down, QTextCursor::MoveAnchor },
        { QKeySequence::MoveToPreviousLine, Op::Up, QTextCursor::MoveAnchor },
        { QKeySequence::MoveToStartOfLine, Op::StartOfLine, QTextCursor::MoveAnchor },
        { QKeySequence::MoveToEndOfLine, Op::EndOfLine, QTextCursor::MoveAnchor },
        { QKeySequence::MoveToStartOfDocument, Op::Start, QTextCursor::MoveAnchor },
        { QKeySequence::MoveToEndOfDocument, Op::End, QTextCursor::MoveAnchor },
        { QKeySequence::SelectNextChar, Op::Right, QTextCursor::KeepAnchor },
        { QKeySequence::SelectPreviousChar, Op::Left, QTextCursor::KeepAnchor },
        { QKeySequence::SelectNextWord, Op::NextWord, QTextCursor::KeepAnchor },
        { QKeySequence::SelectPreviousWord, Op::PreviousWord, QTextCursor::KeepAnchor },
        { QKeySequence::SelectNextLine, Op::Down, QTextCursor::KeepAnchor },
        { QKeySequence::SelectPreviousLine, Op::Up, QTextCursor::KeepAnchor },
        { QKeySequence::SelectStartOfLine, Op::StartOfLine, QTextCursor::KeepAnchor },
        { QKeySequence::SelectEndOfLine, Op::EndOfLine, QTextCursor::KeepAnchor },
        { QKeySequence::SelectStartOfDocument, Op::Start, QTextCursor::KeepAnchor },
        { QKeySequence::SelectEndOfDocument, Op::End, QTextCursor::KeepAnchor },
    };
    for (const auto& move : moves) {
        if (event->matches(move.key)) {
            moveCursor(move.operation, move.mode);
            return;
        }
    }
    const bool pageDown = event->matches(QKeySequence::MoveToNextPage)
        || event->matches(QKeySequence::SelectNextPage);
    const bool pageUp = event->matches(QKeySequence::MoveToPreviousPage)
        || event->matches(QKeySequence::SelectPreviousPage);
    if (pageDown || pageUp) {
        // Taken before scrolling. View and caret move by the same number of rows, so the caret
        // keeps its height in the view.
        const Row row = rowOf(pos_);
        if (goalX_ < 0)
            goalX_ = xOf(row, pos_);
        const int step = pageDown ? visibleRows() : -visibleRows();
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
        const qreal goal = goalX_;
        const bool keep = event->matches(QKeySequence::SelectNextPage)
            || event->matches(QKeySequence::SelectPreviousPage);
        // rowAt holds the target within the text: Page Up from row 5 with 20 visible goes to row
        // 0, where Up from the first row does nothing.
        moveTo(posAtX(rowAt(row.visual + step), goal), keep, true);
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::Cut) {
        cut();
    } else if (event == QKeySequence::Paste) {
        paste();
    } else if (event == QKeySequence::Undo) {
        undo();
    } else if (event == QKeySequence::Redo) {
        redo();
    } else if (event == QKeySequence::Delete) {
        removeSelectionOr(QTextCursor::NextCharacter);
    } else if (event == QKeySequence::DeleteStartOfWord) {
        removeSelectionOr(QTextCursor::PreviousWord);
    } else if (event == QKeySequence::DeleteEndOfWord) {
        removeSelectionOr(QTextCursor::NextWord);
    } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
        removeSelectionOr(QTextCursor::PreviousCharacter);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!wantReturns_) {
            event->ignore(); // to the window, which presses its default button
            return;
        }
        insertTyped(QStringLiteral("\r\n"));
    } else if (const QString typed = event->text();
               !typed.isEmpty() && typed.at(0).isPrint() && typesText(event->modifiers())) {
        // Marked as typing so that replace can join it with the key before.
        insertTyped(typed, EditKind::Typing);
    } else {
        // Keys without a use here go on to the base class and are not accepted below.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ResultView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const qsizetype pos = positionAt(at);
    selecting_ = true;
    // A third press counts only soon after the double-click and close to it; otherwise it places
    // the caret.
    if (tripleClick_.isActive()
        && (at - tripleClickPoint_).manhattanLength() < QApplication::startDragDistance()) {
        tripleClick_.stop();
        selectUnit_ = Unit::Lines;
        // Kept beside the selection itself, because dragTo needs the first unit whichever way the
        // drag goes.
        std::tie(unitBegin_, unitEnd_) = lineAt(pos);
        anchor_ = unitBegin_;
        moveTo(unitEnd_, true);
        return;
    }
    // With Shift held the anchor stays and the selection reaches to the click.
    selectUnit_ = Unit::Characters;
    moveTo(pos, event->modifiers() & Qt::ShiftModifier);
}

void ResultView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    selecting_ = true;
    selectUnit_ = Unit::Words;
    std::tie(unitBegin_, unitEnd_) = wordAt(positionAt(at));
    anchor_ = unitBegin_;
    moveTo(unitEnd_, true);
    tripleClickPoint_ = at;
    tripleClick_.start(QApplication::doubleClickInterval(), this);
}

void ResultView::mouseMoveEvent(QMouseEvent* event)
{
    if (selecting_ && (event->buttons() & Qt::LeftButton))
        dragTo(positionAt(event->position().toPoint()));
}

// A drag after a double or triple click selects whole words or lines.
void ResultView::dragTo(qsizetype pos)
{
    if (selectUnit_ == Unit::Characters) {
        moveTo(pos, true);
        return;
    }
    const auto [begin, end] = selectUnit_ == Unit::Words ? wordAt(pos) : lineAt(pos);
    // The anchor changes sides so that the first unit stays selected. With "two" double-clicked in
    // "one two three", a drag to 1 selects 0 to 7, and one to 9 selects 4 to 13.
    if (pos < unitBegin_) {
        anchor_ = unitEnd_;
        moveTo(begin, true);
    } else {
        anchor_ = unitBegin_;
        moveTo(std::max(end, unitEnd_), true);
    }
}

void ResultView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        selecting_ = false;
}

QMenu* ResultView::createContextMenu()
{
    auto* menu = new QMenu(this);
    const auto add
        = [&](const char* caption, QKeySequence::StandardKey key, bool enabled, auto handler) {
              // The captions are looked up under the name of Qt's own text control, so a loaded Qt
              // translation covers them.
              QAction* action = menu->addAction(
                  withAccelerator(QCoreApplication::translate("QWidgetTextControl", caption), key));
              action->setEnabled(enabled);
              connect(action, &QAction::triggered, this, handler);
          };
    const bool selection = pos_ != anchor_;
    add("&Undo", QKeySequence::Undo, isUndoAvailable(), [this] { undo(); });
    add("&Redo", QKeySequence::Redo, isRedoAvailable(), [this] { redo(); });
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, selection, [this] { cut(); });
    add("&Copy", QKeySequence::Copy, selection, [this] { copy(); });
    // The clipboard may have no data object, hence the test before it is asked for text.
    add("&Paste", QKeySequence::Paste,
        QGuiApplication::clipboard()->mimeData()
            && QGuiApplication::clipboard()->mimeData()->hasText(),
        [this] { paste(); });
    add("Delete", QKeySequence::UnknownKey, selection, [this] { insertTyped(QString()); });
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, !text_.isEmpty(), [this] { selectAll(); });
    return menu;
}

void ResultView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu();
    // popup returns at once while the menu is still open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ResultView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartBlink();
    viewport()->update();
}

void ResultView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // paintEvent draws the caret only with the focus, so the repaint below removes it.
    blink_.stop();
    viewport()->update();
}

void ResultView::inputMethodEvent(QInputMethodEvent* event)
{
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        // Without a selection the range to be replaced becomes one, and insertTyped then replaces
        // it. At caret 10 a start of -2 and a length of 2 select 8 to 10; the clamps keep line
        // breaks out of it.
        if (pos_ == anchor_ && event->replacementLength() > 0) {
            const int line = lineOf(pos_);
            anchor_ = std::clamp<qsizetype>(
                pos_ + event->replacementStart(), lineStart(line), lineEnd(line));
            pos_ = std::clamp<qsizetype>(
                anchor_ + event->replacementLength(), anchor_, lineEnd(line));
        }
        insertTyped(event->commitString(), EditKind::Typing);
    }
    // Set after the commit, so the new composition stands behind the text just inserted. It does
    // not enter text_ or the undo steps.
    preedit_ = event->preeditString();
    ensureCursorVisible();
    viewport()->update();
    event->accept();
}

QVariant ResultView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Around the caret only: a line may hold millions of characters.
    const int line = lineOf(pos_);
    // The origin for the caret, anchor and surrounding text given below; they must share it to fit
    // together. With the caret at 2000 in a long line that starts at 0 it is 1488, and the caret
    // is reported as 512.
    const qsizetype from = std::max(lineStart(line), pos_ - kSurroundingChars);
    const qsizetype to = std::min(lineEnd(line), pos_ + kSurroundingChars);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // cursorRect counts from the viewport, the input method from the widget around it.
        return cursorRect().translated(viewport()->pos());
    case Qt::ImFont:
        return QWidget::font();
    case Qt::ImCursorPosition:
        return static_cast<int>(pos_ - from);
    case Qt::ImAnchorPosition:
        // A selection may reach beyond the stretch handed out; its far end is then reported at the
        // edge.
        return static_cast<int>(std::clamp(anchor_, from, to) - from);
    case Qt::ImSurroundingText:
        return text_.mid(from, to - from);
    case Qt::ImCurrentSelection:
        return QString(text_.mid(std::clamp(std::min(pos_, anchor_), from, to),
            std::clamp(std::max(pos_, anchor_), from, to)
                - std::clamp(std::min(pos_, anchor_), from, to)));
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

} // namespace codavel
