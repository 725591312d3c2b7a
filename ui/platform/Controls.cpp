// Radio buttons that a group may have all cleared, and menu items whose mark the handler sets.
#include "Controls.h"

#include <QWidget>

namespace codavel
{

RadioButton::RadioButton(const QString& caption, QWidget* parent)
    : QRadioButton(caption, parent)
{
    // setChecked(false) cannot clear an auto-exclusive radio button.
    setAutoExclusive(false);
    connect(this, &QRadioButton::toggled, this, &RadioButton::onToggled);
}

void RadioButton::nextCheckState()
{
    // A click selects; it never deselects, and an already selected button stays as it is.
    if (!isChecked())
        setChecked(true);
}

void RadioButton::onToggled(bool checked)
{
    if (!checked)
        return;
    if (QWidget* group = parentWidget()) {
        for (RadioButton* sibling : group->findChildren<RadioButton*>(Qt::FindDirectChildrenOnly)) {
            if (sibling != this)
                sibling->setChecked(false);
        }
    }
    Q_EMIT becameSelected();
}

MenuItem::MenuItem(const QString& caption, QObject* parent)
    : QAction(caption, parent)
{
    connect(this, &QAction::triggered, this, [this](bool nowChecked) {
        if (isCheckable())
            setChecked(!nowChecked); // undo Qt's own flip: the handler decides the mark
        Q_EMIT chosen();
    });
}

} // namespace codavel
