// The program's entry: the application object, its title, the main window, the event loop.
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>

#include "AppIcon.h"
#include "Clipboard.h"
#include "Dialogs.h"
#include "Fonts.h"
#include "Memory.h"
#include "ModuleDialog.h"
#include "Unit1.h"
#include "Unit2.h"
#include "UserStore.h"
#include "WindowSettings.h"

namespace
{

// Qt aborts when it finds no display; say what to do instead.
bool displayAvailable()
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    if (!displayAvailable()) {
        std::fputs("codavel: no display found; start it on a desktop, or under a virtual X "
                   "server: xvfb-run -a codavel\n",
            stderr);
        return 1;
    }
    codavel::giveLargeBlocksBack();
    QApplication app(argc, argv);
    QApplication::setWindowIcon(codavel::appIcon());
    // The title names the application to the desktop (its window class and the taskbar's
    // group). It is not set as Qt's display name: Qt would append it to every window's caption.
    QApplication::setApplicationName(QString::fromUtf8(codavel::kApplicationTitle));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setApplicationVersion(QStringLiteral(CODAVEL_VERSION));

    // Qt's own dialog buttons in Japanese, where the translations are installed.
    const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QTranslator qtbase;
    if (qtbase.load(QStringLiteral("qtbase_ja"), translations))
        QApplication::installTranslator(&qtbase);
    QTranslator qt;
    if (qt.load(QStringLiteral("qt_ja"), translations))
        QApplication::installTranslator(&qt);

    codavel::installFontSubstitutes();

    codavel::QtDialogs dialogs(codavel::runHelpDialog, codavel::runModuleDialog);
    codavel::QtClipboard clipboard;
    codavel::TfrmMain frmMain(dialogs, clipboard, codavel::storedWindowSettings([] {
        return codavel::openUserStore(QString::fromUtf8(codavel::kUserRegistryKey));
    }));
    dialogs.setOwner(&frmMain);
    frmMain.show();
    frmMain.openFileArguments(QApplication::arguments().mid(1));
    return QApplication::exec();
}
