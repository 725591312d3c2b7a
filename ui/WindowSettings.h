// Restoring and saving the main window's settings: the bridge between the window and the store.
#pragma once

#include <functional>

namespace codavel
{

class TfrmMain;

// Throw on the first error, leaving what was applied (or written) before it.
void restoreWindowSettings(TfrmMain& window);
void saveWindowSettings(TfrmMain& window);

// The window's settings interface: what FormCreate and FormDestroy run. Tests put doubles here;
// the sequences over the store itself are settings/SettingsSequences.h.
struct WindowSettings {
    std::function<void(TfrmMain&)> restore = restoreWindowSettings;
    std::function<void(TfrmMain&)> save = saveWindowSettings;
};

} // namespace codavel
