// The tests' own X server: Xvfb on a free display, openbox on it when asked for.
#include "XServer.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace codavel::testing
{

namespace
{

pid_t spawn(const QString& program, const QStringList& arguments)
{
    QList<QByteArray> bytes { QFile::encodeName(program) };
    for (const QString& argument : arguments)
        bytes << argument.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Their chatter would drown the test's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

void stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

bool exited(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Whether a manager holds the root window's redirection: only one client can, so asking for it
// fails exactly while one does (and is undone at once when it does not).
bool managerRunning(xcb_connection_t* connection, xcb_window_t root)
{
    const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, none = 0;
    xcb_generic_error_t* error = xcb_request_check(connection,
        xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &redirect));
    if (error) {
        free(error);
        return true;
    }
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &none);
    xcb_flush(connection);
    return false;
}

} // namespace

XServer::~XServer()
{
    stopManager();
    stop(server_);
}

bool XServer::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool XServer::managerAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty();
}

bool XServer::start()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return false;
    // Xvfb picks a free display itself and writes its number here: tests run side by side
    // cannot then take the same one.
    int channel[2];
    if (::pipe(channel) != 0)
        return false;
    ::fcntl(channel[0], F_SETFD, FD_CLOEXEC);
    server_ = spawn(xvfb,
        { QStringLiteral("-displayfd"), QString::number(channel[1]), QStringLiteral("-screen"),
            QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp") });
    ::close(channel[1]);
    QByteArray number;
    const QDeadlineTimer deadline(10000);
    while (server_ > 0 && !number.endsWith('\n') && !deadline.hasExpired()) {
        pollfd ready { channel[0], POLLIN, 0 };
        if (::poll(&ready, 1, int(deadline.remainingTime())) <= 0)
            break;
        char c;
        if (::read(channel[0], &c, 1) != 1)
            break; // it ended without a display
        number += c;
    }
    ::close(channel[0]);
    if (!number.endsWith('\n')) {
        stop(server_);
        return false;
    }
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    qputenv("DISPLAY", display_.toLatin1());
    return true;
}

bool XServer::startManager()
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty() || server_ < 0)
        return false;
    manager_ = spawn(openbox, { QStringLiteral("--sm-disable") });
    if (manager_ < 0)
        return false;
    xcb_connection_t* connection = xcb_connect(display_.toLatin1().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const QDeadlineTimer deadline(10000);
    bool running = false;
    while (!deadline.hasExpired() && !(running = managerRunning(connection, root))) {
        if (exited(manager_)) {
            manager_ = -1; // reaped already
            break;
        }
        QThread::msleep(50);
    }
    xcb_disconnect(connection);
    if (!running)
        stopManager();
    return running;
}

void XServer::stopManager()
{
    stop(manager_);
}

} // namespace codavel::testing
