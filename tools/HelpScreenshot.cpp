// Draws the help dialog, as the program shows it, into a PNG file named on the command line.
#include <QApplication>
#include <QPixmap>
#include <QTextStream>

#include "Fonts.h"
#include "Unit2.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: help_screenshot OUTPUT.png\n";
        return 2;
    }
    // The faces the program maps at start-up, so the picture shows what it shows.
    codavel::installFontSubstitutes();
    codavel::TfdlgHelp dialog(nullptr);
    dialog.show();
    QApplication::processEvents();
    if (!dialog.grab().save(QString::fromLocal8Bit(argv[1]))) {
        QTextStream(stderr) << "help_screenshot: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
