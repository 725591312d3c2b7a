// The handler guard: an escaped exception becomes the application's error box.
#include "ErrorGuard.h"

#include <QString>
#include <exception>

#include "Dialogs.h"

namespace codavel
{

void ErrorGuard::run(const std::function<void()>& handler)
{
    if (running_) {
        handler();
        return;
    }
    runGuarded(handler);
}

void ErrorGuard::runContained(const std::function<void()>& handler)
{
    const bool outer = running_;
    runGuarded(handler);
    running_ = outer;
}

void ErrorGuard::runGuarded(const std::function<void()>& handler)
{
    running_ = true;
    try {
        handler();
    } catch (const std::exception& error) {
        running_ = false; // before the box: handlers run while it is open are guarded again
        report(error.what());
        return;
    } catch (...) {
        running_ = false;
        report("不明なエラーが発生しました");
        return;
    }
    running_ = false;
}

void ErrorGuard::report(const char* message) noexcept
{
    try {
        dialogs_.showError(QString::fromUtf8(message));
    } catch (...) {
        // The error box itself failed; nothing is left to report it with.
    }
}

} // namespace codavel
