// Check boxes, radio buttons and menu items that tell their handlers what the handlers expect,
// where Qt's own signals differ.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QRadioButton>
#include <QString>

class QWidget;

namespace codavel
{

// Connect the handler to toggled: it runs whenever the state changes, by the user or by the
// program (Qt's clicked is the user's only).
class CheckBox : public QCheckBox
{
public:
    explicit CheckBox(const QString& caption, QWidget* parent = nullptr)
        : QCheckBox(caption, parent)
    {
    }
    bool checked() const { return isChecked(); }
    // setChecked(bool) is QCheckBox's own.
};

// A radio button of a group box: selecting one deselects its sibling RadioButtons. Unlike Qt's
// auto-exclusive radios, all of a group may be deselected.
class RadioButton : public QRadioButton
{
    Q_OBJECT
public:
    explicit RadioButton(const QString& caption, QWidget* parent = nullptr);
    bool selected() const { return isChecked(); }
    void setSelected(bool selected) { setChecked(selected); }

Q_SIGNALS:
    // It became selected, its siblings already deselected; never when it is deselected or
    // clicked while already selected. Connect the handler here.
    void becameSelected();

protected:
    void nextCheckState() override;

private:
    void onToggled(bool checked);
};

// A menu item with a check mark that only the program sets: a checkable QAction flips its own
// mark before triggered, this one leaves the mark alone for the handler.
class MenuItem : public QAction
{
    Q_OBJECT
public:
    MenuItem(const QString& caption, QObject* parent);
    bool checked() const { return isChecked(); }
    // setChecked(bool) is QAction's own and tells no handler.

Q_SIGNALS:
    // The user (or trigger()) chose it, its mark as it was. Connect the handler here.
    void chosen();
};

} // namespace codavel
