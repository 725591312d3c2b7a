// The help dialog: the guide in a read-only box and an OK button.
#pragma once

#include <QDialog>
#include <QString>

class QKeyEvent;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace codavel
{

class TfdlgHelp : public QDialog
{
    Q_OBJECT
public:
    explicit TfdlgHelp(QWidget* owner);

    QPlainTextEdit* mmoHelpContent = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* cmdOK = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void cmdOKClick();
};

// The guide as shipped in the resources, lines joined by "\n", no line break at the end.
// Throws std::runtime_error when the resource is missing.
QString helpGuideText();

// A new dialog owned by `owner`, run modally and released however the run ends.
void runHelpDialog(QWidget* owner);

} // namespace codavel
