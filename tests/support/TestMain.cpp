// The main of every window test: an offscreen QApplication whose settings live in a temporary
// directory, so no test reads or writes the real profile.
#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Fonts.h"

#ifdef Q_OS_WIN
#include "Fakes.h"
#include <windows.h>
#endif

int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config; // made before QApplication: the settings path is fixed at its start
    if (!config.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("HOME", config.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Codavel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    codavel::installFontSubstitutes();
#ifdef Q_OS_WIN
    // The registry is not moved by the folders above: the tests' stores use a key of this
    // process's own.
    const int result = RUN_ALL_TESTS();
    RegDeleteTreeW(HKEY_CURRENT_USER, codavel::testing::testRegistryKey().toStdWString().c_str());
    return result;
#else
    return RUN_ALL_TESTS();
#endif
}
