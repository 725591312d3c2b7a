// The module dialog on Qt.
#include "ModuleDialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "JapaneseText.h"

namespace codavel
{

// Rows are added in the order of the modules, so a row's index doubles as the module's index and
// the list must stay unsorted. Converting one or all stores an answer before closing; every other
// way out leaves it empty.
ModuleDialog::ModuleDialog(const QList<ModuleRow>& modules, int current, QWidget* owner)
    : QDialog(owner)
{
    setWindowTitle(jp("モジュールの選択"));
    lstModules = new QTreeWidget(this);
    lstModules->setObjectName(QStringLiteral("lstModules"));
    lstModules->setHeaderLabels({ jp("名前"), jp("種類") });
    lstModules->setRootIsDecorated(false);
    lstModules->setUniformRowHeights(true);
    for (const ModuleRow& row : modules)
        lstModules->addTopLevelItem(new QTreeWidgetItem({ row.name, row.kind }));
    // An out-of-range start falls back to the first row: with 3 modules, 3 or -1 selects row 0. An
    // empty list gets no current row.
    if (!modules.isEmpty())
        lstModules->setCurrentItem(
            lstModules->topLevelItem(current >= 0 && current < modules.size() ? current : 0));
    lstModules->resizeColumnToContents(0);

    cmdConvert = new QPushButton(jp("変換(&C)"), this);
    cmdConvert->setObjectName(QStringLiteral("cmdConvert"));
    cmdConvert->setDefault(true);
    cmdAll = new QPushButton(jp("すべて(&A)"), this);
    cmdAll->setObjectName(QStringLiteral("cmdAll"));
    cmdCancel = new QPushButton(jp("キャンセル"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    // Shared by the button and by activating a row, so both give the same answer.
    const auto convertCurrent = [this] {
        const int index = lstModules->indexOfTopLevelItem(lstModules->currentItem());
        // With no current row the index is -1, and the dialog stays open.
        if (index < 0)
            return;
        answer_ = index;
        accept();
    };
    connect(cmdConvert, &QPushButton::clicked, this, convertCurrent);
    connect(lstModules, &QTreeWidget::itemActivated, this, convertCurrent);
    connect(cmdAll, &QPushButton::clicked, this, [this] {
        answer_ = kAllModules;
        accept();
    });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdConvert);
    buttons->addWidget(cmdAll);
    buttons->addWidget(cmdCancel);
    // Constructed on the dialog, this layout takes over the button row added below, so neither
    // needs deleting.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lstModules);
    layout->addLayout(buttons);
    setSizeGripEnabled(true);
    resize(360, 300);
}

std::optional<int> runModuleDialog(const QList<ModuleRow>& modules, int current, QWidget* owner)
{
    ModuleDialog dialog(modules, current, owner);
    execCentred(dialog, owner);
    // Cancel and Escape both reject, which leaves this empty.
    return dialog.answer();
}

} // namespace codavel
