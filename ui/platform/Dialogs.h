// The main window's modal dialogs behind an interface the window receives (tests answer it),
// the real ones on Qt, and the application's error box.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "ViewFont.h"

class QDialog;
class QMessageBox;
class QWidget;

namespace codavel
{

// The application title: the caption of every message box.
inline constexpr char kApplicationTitle[] = "Codavel";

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
    QString folder; // where the dialog starts; empty: the working folder
    QString fileName; // the name it suggests; empty: none
    bool operator==(const FileDialogSetup&) const = default;
};

// One module of an Office file as the module dialog lists it.
struct ModuleRow {
    QString name;
    QString kind;
    bool operator==(const ModuleRow&) const = default;
};

// The module dialog's answer for "すべて": every module.
inline constexpr int kAllModules = -1;

class Dialogs
{
public:
    virtual ~Dialogs() = default;
    virtual std::optional<QString> openFile(const FileDialogSetup& setup) = 0; // none: cancelled
    virtual std::optional<QString> saveFile(const FileDialogSetup& setup) = 0;
    virtual std::optional<ViewFont> chooseFont(const ViewFont& current) = 0;
    virtual void showError(const QString& message) = 0; // the message as the error gave it
    virtual void showHelp(QWidget* owner) = 0;
    // A row's index, kAllModules, or none: cancelled. The list starts on row `current`.
    virtual std::optional<int> chooseModule(const QList<ModuleRow>& modules, int current) = 0;
};

// The error box text: the message with a full stop unless it already ends with one.
QString errorBoxText(const QString& message);
// The application's error box, built but not shown: caption "Codavel", critical icon, OK.
QMessageBox* buildErrorBox(QWidget* parent, const QString& message);

// Qt's filter form of "description|pattern|..." pairs: one name filter per pair.
QStringList qtNameFilters(const QString& filter);

// Runs `dialog` modally, centred over the window of `owner`.
int execCentred(QDialog& dialog, const QWidget* owner);

// The real dialogs on Qt; `owner` is the window they are modal to. The help and module
// dialogs belong to the windows above this layer, so whoever builds this passes in how to run
// them.
class QtDialogs : public Dialogs
{
public:
    using HelpRunner = std::function<void(QWidget* owner)>;
    using ModuleRunner = std::function<std::optional<int>(
        const QList<ModuleRow>& modules, int current, QWidget* owner)>;

    QtDialogs(HelpRunner runHelp, ModuleRunner runModules, QWidget* owner = nullptr)
        : runHelp_(std::move(runHelp))
        , runModules_(std::move(runModules))
        , owner_(owner)
    {
    }
    void setOwner(QWidget* owner) { owner_ = owner; }

    std::optional<QString> openFile(const FileDialogSetup& setup) override;
    std::optional<QString> saveFile(const FileDialogSetup& setup) override;
    std::optional<ViewFont> chooseFont(const ViewFont& current) override;
    void showError(const QString& message) override;
    void showHelp(QWidget* owner) override;
    std::optional<int> chooseModule(const QList<ModuleRow>& modules, int current) override;

private:
    HelpRunner runHelp_;
    ModuleRunner runModules_;
    QWidget* owner_;
};

} // namespace codavel
