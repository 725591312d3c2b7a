// Placeholder until the help dialog lands.
#include "Unit2.h"

namespace codavel {

TfdlgHelp::TfdlgHelp(QWidget* owner) : QDialog(owner) {}

void TfdlgHelp::cmdOKClick() { accept(); }

void runHelpDialog(QWidget*) {}

}  // namespace codavel
