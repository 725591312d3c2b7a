// The module dialog: an Office file's modules in a list, the current one converted or all.
#pragma once

#include <QDialog>
#include <QList>
#include <optional>

#include "Dialogs.h"

class QPushButton;
class QTreeWidget;
class QWidget;

namespace codavel
{

class ModuleDialog : public QDialog
{
public:
    ModuleDialog(const QList<ModuleRow>& modules, int current = 0, QWidget* owner = nullptr);
    std::optional<int> answer() const { return answer_; } // after the dialog ended

    QTreeWidget* lstModules = nullptr;
    QPushButton* cmdConvert = nullptr;
    QPushButton* cmdAll = nullptr;
    QPushButton* cmdCancel = nullptr;

private:
    std::optional<int> answer_;
};

// Runs the dialog modally over `owner`, starting on row `current`: a row's index, kAllModules,
// or none when cancelled.
std::optional<int> runModuleDialog(const QList<ModuleRow>& modules, int current, QWidget* owner);

} // namespace codavel
