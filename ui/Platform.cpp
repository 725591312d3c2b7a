// The window layer on Qt: text boxes, check boxes, radio buttons, menu items, dialogs, clipboard.
#include "Platform.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cmath>

#include "TextFiles.h"
#include "Unit2.h"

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

// The bytes the text takes as UTF-8, counted without building them.
qint64 utf8Size(const QString& text)
{
    qint64 size = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            size += 1;
        else if (u < 0x800)
            size += 2;
        else if (QChar::isHighSurrogate(u))
            size += 2; // with its low half: four in all
        else if (QChar::isLowSurrogate(u))
            size += 2;
        else
            size += 3;
    }
    return size;
}

// The longest run of characters between line breaks (CR or LF).
qsizetype longestLine(const QString& text, qsizetype carried = 0)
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

// Windows system colour indexes, as a stored colour code names them, on Qt's palette roles.
QPalette::ColorRole systemColorRole(int index)
{
    switch (index) {
    case 1:
        return QPalette::Dark; // desktop
    case 2:
        return QPalette::Highlight; // active caption
    case 3:
        return QPalette::Mid; // inactive caption
    case 4:
        return QPalette::Window; // menu
    case 5:
        return QPalette::Base; // window background
    case 6:
        return QPalette::Shadow; // window frame
    case 7:
        return QPalette::WindowText; // menu text
    case 8:
        return QPalette::Text; // window text
    case 9:
        return QPalette::HighlightedText; // caption text
    case 12:
        return QPalette::Mid; // application workspace
    case 13:
        return QPalette::Highlight;
    case 14:
        return QPalette::HighlightedText;
    case 15:
        return QPalette::Button; // button face
    case 16:
        return QPalette::Dark; // button shadow
    case 17:
        return QPalette::PlaceholderText; // grey text
    case 18:
        return QPalette::ButtonText;
    case 20:
        return QPalette::Light; // button highlight
    case 21:
        return QPalette::Shadow; // 3D dark shadow
    case 22:
        return QPalette::Midlight; // 3D light
    case 23:
        return QPalette::ToolTipText; // info text
    case 24:
        return QPalette::ToolTipBase; // info background
    default:
        return QPalette::Text;
    }
}

} // namespace

void installFontSubstitutes()
{
    const QStringList families = QFontDatabase::families();
    const struct {
        const char* designed;
        const char* substitute;
    } pairs[] = {
        { "ＭＳ Ｐゴシック", "Noto Sans CJK JP" },
        { "Arial", "Liberation Sans" },
        { "Verdana", "DejaVu Sans" },
    };
    for (const auto& pair : pairs) {
        const QString designed = QString::fromUtf8(pair.designed);
        if (!families.contains(designed, Qt::CaseInsensitive))
            QFont::insertSubstitution(designed, QString::fromUtf8(pair.substitute));
    }
}

QFont renderViewFont(const ViewFont& font)
{
    QFont rendered(QString::fromStdString(font.name));
    // A negative height is the character height; a positive one the cell height, which Qt
    // has no separate setting for.
    if (font.height != 0)
        rendered.setPixelSize(std::abs(font.height));
    rendered.setBold(font.bold);
    rendered.setItalic(font.italic);
    rendered.setUnderline(font.underline);
    rendered.setStrikeOut(font.strikeOut);
    if (font.pitch == FontPitch::Fixed) {
        rendered.setFixedPitch(true);
        rendered.setStyleHint(QFont::TypeWriter);
    }
    return rendered;
}

QColor resolveFontColor(std::int32_t colorCode, const QPalette& palette)
{
    const auto code = static_cast<std::uint32_t>(colorCode);
    if (code & 0x80000000u)
        return palette.color(QPalette::Active, systemColorRole(static_cast<int>(code & 0xFFFFu)));
    return QColor(static_cast<int>(code & 0xFF), static_cast<int>((code >> 8) & 0xFF),
        static_cast<int>((code >> 16) & 0xFF));
}

// ---- Memo ----------------------------------------------------------------------------------

Memo::Memo(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setScrollBars(ScrollBars::Both);
}

void Memo::setText(const QString& text)
{
    if (utf8Size(text) > kViewLimitBytes)
        throwViewLimit();
    // Unwrapped, long lines cost nothing; turning wrap on measures the document itself.
    const bool longLines = wordWrap_ && longestLine(text) > kWrapLineLimit;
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
    if (roughBytes > kViewLimitBytes && utf8Size(this->text()) + utf8Size(text) > kViewLimitBytes)
        throwViewLimit();
    if (wordWrap_ && longestLine(text, document()->lastBlock().length()) > kWrapLineLimit)
        setWrapSuspended(true);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

void Memo::clear()
{
    QPlainTextEdit::clear();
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
    scrollBars_ = bars;
    if (bars == ScrollBars::Vertical)
        wordWrap_ = true;
    else if (bars == ScrollBars::Both)
        wordWrap_ = false;
    if (wordWrap_) {
        qsizetype longest = 0;
        for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next())
            longest = std::max<qsizetype>(longest, b.length() - 1);
        wrapSuspended_ = longest > kWrapLineLimit;
    } else {
        wrapSuspended_ = false;
    }
    applyWrapping();
}

void Memo::setWordWrap(bool wrap)
{
    wordWrap_ = wrap;
    setScrollBars(scrollBars_);
}

void Memo::setWrapSuspended(bool suspended)
{
    if (!wordWrap_)
        suspended = false;
    if (suspended == wrapSuspended_)
        return;
    wrapSuspended_ = suspended;
    applyWrapping();
}

void Memo::applyWrapping()
{
    const bool wrap = wrapping();
    setLineWrapMode(wrap ? WidgetWidth : NoWrap);
    const auto policy = [](bool on) { return on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff; };
    switch (scrollBars_) {
    case ScrollBars::None:
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        break;
    case ScrollBars::Vertical:
        setVerticalScrollBarPolicy(policy(true));
        // A suspended wrap leaves long lines that need the horizontal bar to be read.
        setHorizontalScrollBarPolicy(wrapSuspended_ ? Qt::ScrollBarAsNeeded : policy(false));
        break;
    case ScrollBars::Both:
        setVerticalScrollBarPolicy(policy(true));
        setHorizontalScrollBarPolicy(policy(true));
        break;
    }
    if (wrapNotice_ && wrapSuspended_ != noticeShown_) {
        noticeShown_ = wrapSuspended_;
        wrapNotice_(wrapSuspended_);
    }
}

void Memo::setFont(const ViewFont& font)
{
    viewFont_ = font;
    QWidget::setFont(renderViewFont(font));
    QPalette palette;
    if (font.color != kWindowTextColor) {
        const QColor color = resolveFontColor(font.color, QApplication::palette(this));
        palette.setColor(QPalette::Active, QPalette::Text, color);
        palette.setColor(QPalette::Inactive, QPalette::Text, color);
    }
    // Only the roles set here override the inherited palette, so the window-text colour keeps
    // following the system's.
    setPalette(palette);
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

void Memo::insertFromMimeData(const QMimeData* source)
{
    if (wrapping() && source->hasText()
        && longestLine(source->text(), textCursor().block().length()) > kWrapLineLimit)
        setWrapSuspended(true);
    QPlainTextEdit::insertFromMimeData(source);
}

// ---- CheckBox, RadioButton, MenuItem -------------------------------------------------------

CheckBox::CheckBox(const QString& caption, QWidget* parent)
    : QCheckBox(caption, parent)
{
    connect(this, &QCheckBox::toggled, this, [this] {
        if (onClick_)
            onClick_();
    });
}

RadioButton::RadioButton(const QString& caption, QWidget* parent)
    : QRadioButton(caption, parent)
{
    setAutoExclusive(false);
    connect(this, &QRadioButton::toggled, this, &RadioButton::becameChecked);
}

void RadioButton::nextCheckState()
{
    // A click selects; it never deselects, and an already selected button stays as it is.
    if (!isChecked())
        setChecked(true);
}

void RadioButton::becameChecked(bool checked)
{
    if (!checked)
        return;
    if (QWidget* group = parentWidget()) {
        for (RadioButton* sibling : group->findChildren<RadioButton*>(Qt::FindDirectChildrenOnly)) {
            if (sibling != this)
                sibling->setChecked(false);
        }
    }
    if (onClick_)
        onClick_();
}

MenuItem::MenuItem(const QString& caption, QObject* parent)
    : QAction(caption, parent)
{
    connect(this, &QAction::triggered, this, [this](bool nowChecked) {
        if (isCheckable())
            setChecked(!nowChecked); // undo Qt's own flip: the handler decides the mark
        if (onClick_)
            onClick_();
    });
}

// ---- Error box -----------------------------------------------------------------------------

QString errorBoxText(const QString& message)
{
    if (message.endsWith(u'.') || message.endsWith(u'。'))
        return message;
    return message + u'.';
}

QMessageBox* buildErrorBox(QWidget* parent, const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
        errorBoxText(message), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

// ---- File dialogs --------------------------------------------------------------------------

QStringList qtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            // On Windows "*.*" matches every name, those without a dot included.
            if (pattern.trimmed() == QStringLiteral("*.*"))
                pattern = QStringLiteral("*");
        }
        // The description is shown as written (details hidden); Qt matches the patterns.
        filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters;
}

namespace
{

std::optional<QString> runFileDialog(QWidget* owner, const FileDialogSetup& setup, bool save)
{
    QFileDialog dialog(owner);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(
        setup.options.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilters(qtNameFilters(setup.filter));
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !setup.options.overwritePrompt);
    QString suffix = setup.defaultExt;
    if (suffix.startsWith(QStringLiteral("*.")))
        suffix.remove(0, 2);
    if (!suffix.contains(u'*'))
        dialog.setDefaultSuffix(suffix);
    dialog.setSizeGripEnabled(setup.options.enableSizing);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

// QFontDialog chooses face, size and styles; this adds the colour, as the stored font has one.
class FontColorDialog : public QDialog
{
public:
    FontColorDialog(QWidget* owner, const ViewFont& current)
        : QDialog(owner)
        , chosen_(current)
    {
        setWindowTitle(QStringLiteral("フォント"));
        fonts_ = new QFontDialog(renderViewFont(current), this);
        fonts_->setWindowFlags(Qt::Widget);
        fonts_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
        QFont initial = renderViewFont(current);
        if (current.height != 0 && screen())
            initial.setPointSizeF(std::abs(current.height) * 72.0 / screen()->logicalDotsPerInch());
        fonts_->setCurrentFont(initial);

        color_ = resolveFontColor(current.color, palette());
        colorButton_ = new QPushButton(QStringLiteral("色(&C)..."), this);
        colorSample_ = new QLabel(this);
        colorSample_->setFixedSize(48, 20);
        colorSample_->setAutoFillBackground(true);
        showColor();
        connect(colorButton_, &QPushButton::clicked, this, [this] {
            const QColor picked = QColorDialog::getColor(color_, this);
            if (picked.isValid()) {
                color_ = picked;
                colorChanged_ = true;
                showColor();
            }
        });

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        auto* colorRow = new QHBoxLayout;
        colorRow->addWidget(colorButton_);
        colorRow->addWidget(colorSample_);
        colorRow->addStretch();
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(fonts_);
        layout->addLayout(colorRow);
        layout->addWidget(buttons);
        setSizeGripEnabled(true);
    }

    ViewFont result() const
    {
        ViewFont font = chosen_;
        const QFont qt = fonts_->currentFont();
        font.name = qt.family().toStdString();
        const double dpi = screen() ? screen()->logicalDotsPerInch() : 96.0;
        const double pixels = qt.pixelSize() > 0 ? qt.pixelSize() : qt.pointSizeF() * dpi / 72.0;
        font.height = -static_cast<int>(std::lround(pixels));
        font.bold = qt.bold();
        font.italic = qt.italic();
        font.underline = qt.underline();
        font.strikeOut = qt.strikeOut();
        if (colorChanged_) {
            font.color = static_cast<std::int32_t>(static_cast<std::uint32_t>(color_.red())
                | static_cast<std::uint32_t>(color_.green()) << 8
                | static_cast<std::uint32_t>(color_.blue()) << 16);
        }
        return font;
    }

private:
    void showColor()
    {
        QPalette p = colorSample_->palette();
        p.setColor(QPalette::Window, color_);
        colorSample_->setPalette(p);
    }

    ViewFont chosen_;
    QFontDialog* fonts_ = nullptr;
    QPushButton* colorButton_ = nullptr;
    QLabel* colorSample_ = nullptr;
    QColor color_;
    bool colorChanged_ = false;
};

} // namespace

std::optional<QString> QtDialogs::openFile(const FileDialogSetup& setup)
{
    return runFileDialog(owner_, setup, false);
}

std::optional<QString> QtDialogs::saveFile(const FileDialogSetup& setup)
{
    return runFileDialog(owner_, setup, true);
}

std::optional<ViewFont> QtDialogs::chooseFont(const ViewFont& current)
{
    FontColorDialog dialog(owner_, current);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.result();
}

void QtDialogs::showError(const QString& message)
{
    QMessageBox* box = buildErrorBox(owner_, message);
    box->exec();
    delete box;
}

void QtDialogs::showHelp(QWidget* owner)
{
    runHelpDialog(owner);
}

// ---- Clipboard -----------------------------------------------------------------------------

bool QtClipboard::hasText() const
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

QString QtClipboard::text() const
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        throw ClipboardError("クリップボードを開くことができません");
    QString text = data->text();
    // Plain clipboard text ends at its first NUL.
    if (const qsizetype nul = text.indexOf(QChar(u'\0')); nul >= 0)
        text.truncate(nul);
    // Every line break, lone CRs included, as CR LF: code copied from any editor converts
    // line by line.
    return withCrLf(text);
}

void QtClipboard::setText(QString text)
{
    // CR LF to "\n" in place: the view's text may be tens of megabytes.
    QChar* out = text.data();
    const QChar* end = out + text.size();
    QChar* write = out;
    for (const QChar* read = out; read != end; ++read) {
        if (*read == u'\r' && read + 1 != end && read[1] == u'\n')
            continue;
        *write++ = *read;
    }
    text.truncate(write - out);
    QGuiApplication::clipboard()->setText(text);
}

} // namespace codavel
