// A virtual X server of the tests' own, optionally with a window manager, for the checks that
// need a real X11 display: frames drawn by a manager, screens, the clipboard between clients.
#pragma once

#include <QString>
#include <sys/types.h>

namespace codavel::testing
{

class XServer
{
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Whether Xvfb is installed; the tests skip without it.
    static bool available();
    // Starts Xvfb on a free display and sets DISPLAY to it; false when it did not come up.
    bool start();
    QString display() const { return display_; }

    // Whether openbox is installed, and starting it (false when it did not take the screen).
    static bool managerAvailable();
    bool startManager();
    void stopManager();

private:
    QString display_;
    pid_t server_ = -1;
    pid_t manager_ = -1;
};

} // namespace codavel::testing
