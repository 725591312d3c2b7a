// Test doubles of the window's dialogs and clipboard.
#include "Fakes.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

#include "UserStore.h"
#include "WindowSettings.h"

namespace codavel::testing
{

namespace
{

// Dialog calls are answered from scripts and recorded: a call first stores its arguments in a
// list, then takes the front of its own queue through this helper. Tests therefore fill a queue
// before they trigger a command and read the lists after it.
template <class T> std::optional<T> next(std::deque<std::optional<T>>& answers)
{
    std::optional<T> answer;
    // An empty queue leaves nullopt, the same result as a queued nullopt, which however uses up
    // one entry.
    if (!answers.empty()) {
        answer.swap(answers.front());
        answers.pop_front();
    }
    return answer;
}

} // namespace

bool FakeClipboard::waitCursorShown()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    // The pointer is null while no override cursor is set.
    return cursor && cursor->shape() == Qt::WaitCursor;
}

QString FakeClipboard::text() const
{
    if (failRead)
        throw ClipboardError("クリップボードを開くことができません");
    return content.value_or(QString());
}

std::optional<QString> FakeDialogs::openFile(const FileDialogSetup& setup)
{
    openSetups.push_back(setup);
    return next(openAnswers);
}

std::optional<QString> FakeDialogs::saveFile(const FileDialogSetup& setup)
{
    saveSetups.push_back(setup);
    return next(saveAnswers);
}

std::optional<ViewFont> FakeDialogs::chooseFont(const ViewFont& current)
{
    fontsOffered.push_back(current);
    return next(fontAnswers);
}

std::optional<int> FakeDialogs::chooseModule(const QList<ModuleRow>& modules, int current)
{
    modulesOffered.push_back(modules);
    moduleStarts.push_back(current);
    return next(moduleAnswers);
}

QString testRegistryKey()
{
    // The process id keeps test programs running side by side in separate keys.
    return QStringLiteral("Software\\Quorvane\\CodavelTest-%1")
        .arg(QCoreApplication::applicationPid());
}

WindowSettings userWindowSettings()
{
    return storedWindowSettings([] { return openUserStore(testRegistryKey()); });
}

} // namespace codavel::testing
