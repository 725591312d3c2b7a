// The guard around every handler: Qt must not see an exception reach its event loop.
#pragma once

#include <functional>

namespace codavel
{

class Dialogs;

// Each window owns one and runs all its handlers through it.
class ErrorGuard
{
public:
    explicit ErrorGuard(Dialogs& dialogs)
        : dialogs_(dialogs)
    {
    }
    ErrorGuard(const ErrorGuard&) = delete;
    ErrorGuard& operator=(const ErrorGuard&) = delete;

    // Run `handler`; an exception escaping it goes to the error box and stops there. Within a
    // guarded handler it runs unguarded, so an error in a handler that another one called ends
    // both, as it would had the inner one been a plain call.
    void run(const std::function<void()>& handler);
    // Run `handler` guarded even within another guarded handler: for work whose error must not
    // end the caller, such as the save during a close, which has to close all the same.
    void runContained(const std::function<void()>& handler);

private:
    void runGuarded(const std::function<void()>& handler);
    void report(const char* message) noexcept; // UTF-8, as what() gives it

    Dialogs& dialogs_;
    bool running_ = false; // a guarded handler is under way
};

} // namespace codavel
