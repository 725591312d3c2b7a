// The main window frmMain: the result view, the option controls, the buttons, the menu, and
// the handlers of the conversion, view and option commands.
#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QRect>
#include <QStringList>
#include <functional>
#include <optional>

#include "Clipboard.h"
#include "Controls.h"
#include "Dialogs.h"
#include "ErrorGuard.h"
#include "Memo.h"
#include "Preview.h"
#include "ResultView.h"

class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace codavel
{

enum class WindowShowState { Normal, Minimized, Maximized };

// Where each file dialog starts: the folder of the file last chosen in it; empty: the working
// folder.
struct DialogFolders {
    QString open;
    QString office;
    QString save;
};

class TfrmMain;

// What FormCreate and FormDestroy run for the window's settings: app/main.cpp gives the stored
// ones (WindowSettings.h), tests give doubles; left empty, nothing is restored or saved.
struct WindowSettings {
    std::function<void(TfrmMain&)> restore;
    std::function<void(TfrmMain&)> save;
};

// What a drop on the window brought: local files, or else text.
struct DroppedItems {
    QStringList files;
    QString text;
};

class TfrmMain : public QMainWindow
{
public:
    TfrmMain(
        Dialogs& dialogs, Clipboard& clipboard, WindowSettings settings, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Controls, under the names the handlers and the settings use.
    ResultView* mmoHTML = nullptr;
    Preview* mmoPreview = nullptr; // under mmoHTML, shown by mnuPreview
    QTimer* tmrPreview = nullptr; // the pause after an edit before the preview follows
    QTimer* tmrNotice = nullptr; // how long Panel2 says what a conversion copied
    QWidget* Panel1 = nullptr;
    QLabel* Panel2 = nullptr;
    QGroupBox* grpComment = nullptr;
    RadioButton* chkCommentColor = nullptr;
    RadioButton* chkCommentStyle = nullptr;
    QLabel* Label2 = nullptr;
    Memo* mmoCommentClass = nullptr;
    CheckBox* chkColBold = nullptr;
    CheckBox* chkColColor = nullptr;
    QLabel* Label1 = nullptr;
    Memo* mmoTabSpace = nullptr;
    QPushButton* cmdHelp = nullptr;
    QPushButton* cmdConvertClip = nullptr;
    QPushButton* cmdConvertFile = nullptr;
    QPushButton* cmdExit = nullptr;

    // Main menu.
    QMenu* mnuFile = nullptr;
    MenuItem* mnuExeConvertClip = nullptr;
    MenuItem* mnuExeConvertFile = nullptr;
    MenuItem* mnuExeConvertOffice = nullptr;
    QAction* N1 = nullptr;
    MenuItem* mnuSaveAs = nullptr;
    MenuItem* mnuSavePage = nullptr;
    QAction* N2 = nullptr;
    MenuItem* mnuExit = nullptr;
    QMenu* mnuShow = nullptr;
    MenuItem* mnuFont = nullptr;
    QAction* N7 = nullptr;
    MenuItem* mnuReturnRight = nullptr;
    MenuItem* mnuPreview = nullptr;
    QMenu* mnuOptions = nullptr;
    MenuItem* mnuCommentColor = nullptr;
    MenuItem* mnuCommentStyle = nullptr;
    MenuItem* mnuColBold = nullptr;
    MenuItem* mnuColColor = nullptr;
    MenuItem* mnuVbaSyntax = nullptr;
    MenuItem* mnuRichCopy = nullptr;
    MenuItem* mnuLineNumbers = nullptr;
    MenuItem* mnuHelp = nullptr; // a command on the menu bar itself

    DialogFolders dialogFolders; // restored and saved with the bounds

    // What the settings need of the window: the outer bounds (frame included) in screen
    // pixels, the show state and the screen's pixels per inch.
    QRect outerBounds() const;
    void setOuterBounds(const QRect& bounds);
    // The system's frame around the client; none until the system has framed the window.
    QMargins frameMargins() const;
    WindowShowState showState() const;
    int screenDpi() const;

    // The wrap mark of the menu and the view's wrapping with it.
    void setReturnRight(bool on);
    // The preview's mark, and the preview shown and brought up to date with it.
    void setPreview(bool on);

    // How long the preview waits after an edit, in milliseconds.
    static constexpr int kPreviewDelayMs = 300;

    // How long Panel2 says what reached the clipboard, in milliseconds.
    static constexpr int kNoticeDelayMs = 4000;

    // The notice Panel2 shows normally.
    static QString makerNotice();

    // The files named at start, taken up once the window is shown: one converts as the file
    // command converts the file chosen in its dialog, an Office file as the Office command
    // opens it; several are refused. Errors reach the error box as a handler's do.
    void openFileArguments(const QStringList& paths);

    // Handlers.
    void FormCreate();
    void FormDestroy();
    void cmdConvertClipClick();
    void cmdConvertFileClick();
    void mnuExeConvertOfficeClick();
    void mnuSaveAsClick();
    void mnuSavePageClick();
    void chkColBoldClick();
    void chkColColorClick();
    void mnuColBoldClick();
    void mnuColColorClick();
    void mnuVbaSyntaxClick();
    void chkCommentStyleClick();
    void mnuCommentStyleClick();
    void mnuReturnRightClick();
    void mnuFontClick();
    void cmdExitClick();
    void cmdHelpClick();
    void mnuRichCopyClick();
    void mnuLineNumbersClick();
    void mnuPreviewClick();
    void mmoHTMLChange();
    void tmrPreviewTimer();
    void tmrNoticeTimer();
    void FormDragDrop(const DroppedItems& dropped);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenu();
    void connectHandlers(); // every handler under guard_
    void buildTabOrder();
    void showStandingNotice(); // the maker's, or why wrapping is held off
    void showCopiedNotice(qint64 lines, qint64 bytes, bool withHtml);
    void convertText(QString text); // what the clipboard command does after its read
    void convertFile(const QString& path); // what the file command does after its dialog
    void convertOfficeFile(const QString& path); // what the Office command does after its dialog
    void convertThroughClipboard(QString text); // into the view and the clipboard, then converted
    std::optional<QString> chooseHtmlFile(); // the save dialog both saves ask with
    void destroyOnce(); // FormDestroy, at the close or at destruction, whichever comes first

    Dialogs& dialogs_;
    Clipboard& clipboard_;
    WindowSettings settings_;
    ErrorGuard guard_;
    bool destroyed_ = false;
    ConversionOptions previewOptions_; // those of the last conversion: the view's span classes
    QString saveName_; // what the save dialog suggests: the converted file's name as .htm
    QString moduleFile_; // the Office file of the last module converted, and that module
    QString moduleName_;
};

} // namespace codavel
