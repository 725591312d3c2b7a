// The small window layer the handlers call: controls with the behaviour the handlers expect,
// and the dialogs and clipboard behind interfaces that tests can answer.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include "ViewFont.h"

class QKeyEvent;
class QMessageBox;
class QMimeData;
class QWidget;

namespace codavel
{

// The application title: the caption of every message box.
inline constexpr char kApplicationTitle[] = "Codavel";

// Close faces for the designed fonts that this machine lacks; call once before any window.
void installFontSubstitutes();

// The Qt font and text colour that a stored view font stands for.
QFont renderViewFont(const ViewFont& font);
QColor resolveFontColor(std::int32_t colorCode, const QPalette& palette);

class Clipboard;

// A multi-line text box. Its text is seen with CR LF line breaks; Qt's "\n" stays inside.
class Memo : public QPlainTextEdit
{
public:
    enum class ScrollBars { None, Vertical, Both };

    explicit Memo(QWidget* parent = nullptr);

    // Throw "文字列の大きさが メモ の制限を越えました" when the view would pass kViewLimitBytes.
    void appendLine(QString text); // the text becomes old + text + CR LF
    void setText(const QString& text);
    void clear();
    QString text() const;
    QString line(int index) const; // without its line break; empty past the end
    void copySelection(Clipboard& clipboard) const; // selectAll() is Qt's own

    // Vertical only turns wrapping at the right edge on, Both turns it off; None hides both
    // and keeps the wrapping that setWordWrap chose.
    void setScrollBars(ScrollBars bars);
    ScrollBars scrollBars() const { return scrollBars_; }
    void setWordWrap(bool wrap);

    // Wrapping a very long line takes Qt time growing with the square of its length; while a
    // line is longer than this, wrapping stays off until the text is replaced or cleared.
    static constexpr qsizetype kWrapLineLimit = 20000;
    bool wrapping() const { return wordWrap_ && !wrapSuspended_; }
    bool wrapSuspended() const { return wrapSuspended_; }
    // Told whenever wrapSuspended() changes.
    void setWrapNotice(std::function<void(bool suspended)> notice)
    {
        wrapNotice_ = std::move(notice);
    }

    // The font as stored (kept as given, face name included); the rendered one follows it.
    ViewFont font() const { return viewFont_; }
    void setFont(const ViewFont& font);
    QFont renderedFont() const { return QWidget::font(); }

    // Enter inserts a line break only when this is true; otherwise it goes to the window.
    void setWantReturns(bool want) { wantReturns_ = want; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void setWrapSuspended(bool suspended);
    void applyWrapping();

    ViewFont viewFont_;
    ScrollBars scrollBars_ = ScrollBars::Both;
    bool wordWrap_ = false;
    bool wrapSuspended_ = false;
    bool noticeShown_ = false;
    bool wantReturns_ = true;
    std::function<void(bool)> wrapNotice_;
};

// A check box whose handler runs whenever its state changes, by the user or by the program.
class CheckBox : public QCheckBox
{
public:
    explicit CheckBox(const QString& caption, QWidget* parent = nullptr);
    bool checked() const { return isChecked(); }
    // setChecked(bool) is QCheckBox's own.
    void setOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }

private:
    std::function<void()> onClick_;
};

// A radio button of a group box: selecting one deselects its sibling RadioButtons; the handler
// runs when it becomes selected, never when deselected or clicked while already selected.
// Unlike Qt's auto-exclusive radios, all of a group may be deselected.
class RadioButton : public QRadioButton
{
public:
    explicit RadioButton(const QString& caption, QWidget* parent = nullptr);
    bool selected() const { return isChecked(); }
    void setSelected(bool selected) { setChecked(selected); }
    void setOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }

protected:
    void nextCheckState() override;

private:
    void becameChecked(bool checked);

    std::function<void()> onClick_;
};

// A menu item with a check mark that only the program sets: choosing it runs the handler and
// leaves the mark alone (a checkable QAction would flip it before the handler runs).
class MenuItem : public QAction
{
public:
    MenuItem(const QString& caption, QObject* parent);
    bool checked() const { return isChecked(); }
    // setChecked(bool) is QAction's own and runs no handler.
    void setOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }

private:
    std::function<void()> onClick_;
};

// What the open and save dialogs are asked to do.
struct FileDialogOptions {
    bool hideReadOnly = false;
    bool pathMustExist = false;
    bool fileMustExist = false;
    bool enableSizing = false;
    bool overwritePrompt = false;
    bool noNetworkButton = false;
    bool operator==(const FileDialogOptions&) const = default;
};

struct FileDialogSetup {
    QString filter; // "description|pattern|description|pattern", first pair selected
    QString defaultExt; // as given, e.g. "*.txt"
    FileDialogOptions options;
    bool operator==(const FileDialogSetup&) const = default;
};

// The modal dialogs of the main window.
class Dialogs
{
public:
    virtual ~Dialogs() = default;
    virtual std::optional<QString> openFile(const FileDialogSetup& setup) = 0; // none: cancelled
    virtual std::optional<QString> saveFile(const FileDialogSetup& setup) = 0;
    virtual std::optional<ViewFont> chooseFont(const ViewFont& current) = 0;
    virtual void showError(const QString& message) = 0; // the message as the error gave it
    virtual void showHelp(QWidget* owner) = 0;
};

// The clipboard in its text form; every line break the caller sees or gives is CR LF.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    virtual bool hasText() const = 0;
    // Throws ClipboardError "クリップボードを開くことができません" when it cannot be read.
    virtual QString text() const = 0;
    virtual void setText(QString text) = 0;
};

class ClipboardError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The error box text: the message with a full stop unless it already ends with one.
QString errorBoxText(const QString& message);
// The application's error box, built but not shown: caption "Codavel", critical icon, OK.
QMessageBox* buildErrorBox(QWidget* parent, const QString& message);

// Qt's filter form of "description|pattern|..." pairs: one name filter per pair.
QStringList qtNameFilters(const QString& filter);

// The real dialogs on Qt; `owner` is the window they are modal to.
class QtDialogs : public Dialogs
{
public:
    explicit QtDialogs(QWidget* owner = nullptr)
        : owner_(owner)
    {
    }
    void setOwner(QWidget* owner) { owner_ = owner; }

    std::optional<QString> openFile(const FileDialogSetup& setup) override;
    std::optional<QString> saveFile(const FileDialogSetup& setup) override;
    std::optional<ViewFont> chooseFont(const ViewFont& current) override;
    void showError(const QString& message) override;
    void showHelp(QWidget* owner) override;

private:
    QWidget* owner_;
};

// The real clipboard on QClipboard.
class QtClipboard : public Clipboard
{
public:
    bool hasText() const override;
    QString text() const override;
    void setText(QString text) override;
};

} // namespace codavel
