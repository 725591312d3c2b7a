// Test doubles of the window's dialogs and clipboard (scripted answers, recorded calls), and
// the per-user store kept apart for the tests.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <vector>

#include "Clipboard.h"
#include "Dialogs.h"
#include "QtSinks.h"
#include "Unit1.h"

namespace codavel::testing
{

// A clipboard in memory. It holds the caller's text form (CR LF) as given.
class FakeClipboard : public Clipboard
{
public:
    static bool waitCursorShown();

    std::optional<QString> content; // none: no text (a picture or nothing)
    bool failRead = false; // text() throws as a clipboard held by another program
    std::vector<QString> written; // every write's text, in order
    std::vector<std::optional<QString>> writtenHtml; // its text/html form; none for text alone
    std::vector<bool> busyAtWrite; // whether the wait cursor showed at each write
    std::vector<std::optional<QByteArray>> writtenRtf; // its RTF form; none for text alone

    bool hasText() const override { return content.has_value(); }
    QString text() const override;
    void setText(QString text) override
    {
        written.push_back(text);
        writtenHtml.emplace_back();
        busyAtWrite.push_back(waitCursorShown());
        writtenRtf.emplace_back();
        content = std::move(text);
    }
    // The forms made at once, as a program pasting them would have them made.
    void setRichForms(RichForms forms) override
    {
        setText(QString::fromUtf8(bytesOf(forms.text)));
        writtenHtml.back() = QString::fromUtf8(bytesOf(forms.html));
        writtenRtf.back() = bytesOf(forms.rtf);
    }
};

// Dialogs that answer from queues; an empty queue answers as a cancelled dialog.
class FakeDialogs : public Dialogs
{
public:
    std::deque<std::optional<QString>> openAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    std::deque<std::optional<ViewFont>> fontAnswers;
    std::deque<std::optional<int>> moduleAnswers;

    std::vector<FileDialogSetup> openSetups;
    std::vector<FileDialogSetup> saveSetups;
    std::vector<ViewFont> fontsOffered;
    std::vector<QString> errors;
    std::vector<QWidget*> helpOwners;
    std::vector<QList<ModuleRow>> modulesOffered;
    std::vector<int> moduleStarts; // the row each module dialog started on

    std::optional<QString> openFile(const FileDialogSetup& setup) override;
    std::optional<QString> saveFile(const FileDialogSetup& setup) override;
    std::optional<ViewFont> chooseFont(const ViewFont& current) override;
    void showError(const QString& message) override { errors.push_back(message); }
    void showHelp(QWidget* owner) override { helpOwners.push_back(owner); }
    std::optional<int> chooseModule(const QList<ModuleRow>& modules, int current) override;
};

// The registry key of this test process's own, which TestMain removes at the end.
QString testRegistryKey();
// The window's settings in the per-user store as the program opens it, kept out of the real
// profile by the test's folders (TestMain, QSettings::setPath) and, on Windows, its key.
WindowSettings userWindowSettings();

} // namespace codavel::testing
