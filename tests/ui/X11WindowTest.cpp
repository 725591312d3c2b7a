// The main window on a real X11 display of the tests' own, with a window manager when started
// with --window-manager: what the stored bounds become after a start and an exit.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "Fakes.h"
#include "Fonts.h"
#include "SettingsFixtures.h"
#include "Unit1.h"
#include "XServer.h"

namespace codavel
{
namespace
{

using test::iniLine;
using test::SettingsDir;

bool managed = false; // openbox runs on the display

std::string storedBounds(const QByteArray& ini)
{
    QByteArray bounds;
    for (const char* name : { "Left", "Top", "Width", "Height" })
        bounds += QByteArray(name) + '=' + iniLine(ini, "Startup", name) + ' ';
    return bounds.toStdString();
}

class X11Window : public ::testing::Test
{
protected:
    void useStore(const SettingsDir& folder)
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.dir());
        store_ = folder.dir() + QStringLiteral("/Quorvane/Codavel.conf");
    }
    QByteArray storeText() const
    {
        QFile f(store_);
        return f.open(QFile::ReadOnly) ? f.readAll() : QByteArray("<no file>");
    }
    void writeStore(const QByteArray& text) const
    {
        QFile f(store_);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(store_).path()));
        ASSERT_TRUE(f.open(QFile::WriteOnly | QFile::Truncate));
        f.write(text);
    }

    // One run as the user has it: the window opens, is framed and shown, and is closed.
    QRect startAndExit()
    {
        testing::FakeDialogs dialogs;
        testing::FakeClipboard clipboard;
        TfrmMain window(dialogs, clipboard);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (managed) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window.frameMargins().isNull(); }, 5000));
        }
        QTest::qWait(300); // the manager's last moves settle
        const QRect shown = window.frameGeometry();
        window.close();
        EXPECT_TRUE(dialogs.errors.empty());
        return shown;
    }

    QString store_;
};

TEST_F(X11Window, StartAndExitKeepTheStoredBounds)
{
    SCOPED_TRACE(managed ? "openbox" : "no window manager");
    SettingsDir folder;
    useStore(folder);
    writeStore("[Startup]\nLeft=19\nTop=80\nWidth=700\nHeight=475\n");
    const std::string stored = storedBounds(storeText());
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(startAndExit(), QRect(19, 80, 700, 475));
        EXPECT_EQ(storedBounds(storeText()), stored);
    }

    // A first run saves bounds that the next run keeps as they are.
    SettingsDir fresh;
    useStore(fresh);
    startAndExit();
    const std::string first = storedBounds(storeText());
    EXPECT_EQ(iniLine(storeText(), "Startup", "Left").toStdString(), "20");
    EXPECT_EQ(iniLine(storeText(), "Startup", "Top").toStdString(), "100");
    startAndExit();
    EXPECT_EQ(storedBounds(storeText()), first);
}

} // namespace
} // namespace codavel

int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!codavel::testing::XServer::available()) {
        std::puts("skipped: Xvfb is not installed");
        return 77;
    }
    QTemporaryDir config; // the settings path is fixed when QApplication starts
    if (!config.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("HOME", config.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    codavel::testing::XServer xserver;
    if (!xserver.start()) {
        std::puts("skipped: Xvfb did not start");
        return 77;
    }
    // A manager started after Qt has connected would not be seen as one, so it comes first.
    if (argc > 1 && std::strcmp(argv[1], "--window-manager") == 0) {
        if (!codavel::testing::XServer::managerAvailable()) {
            std::puts("skipped: openbox is not installed");
            return 77;
        }
        if (!xserver.startManager()) {
            std::puts("skipped: openbox did not start");
            return 77;
        }
        codavel::managed = true;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Codavel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    codavel::installFontSubstitutes();
    return RUN_ALL_TESTS();
}
