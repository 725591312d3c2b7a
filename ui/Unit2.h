// The help dialog: the guide in a read-only box and an OK button.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace codavel {

class TfdlgHelp : public QDialog {
    Q_OBJECT
public:
    explicit TfdlgHelp(QWidget* owner);

    QPlainTextEdit* mmoHelpContent = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* cmdOK = nullptr;

private:
    void cmdOKClick();
};

// A new dialog owned by `owner`, run modally and released however the run ends.
void runHelpDialog(QWidget* owner);

}  // namespace codavel
