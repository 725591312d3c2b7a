// The main window's settings in a store: the bridge between the window and the sequences.
#pragma once

#include <functional>
#include <memory>

#include "SettingsStore.h"
#include "Unit1.h"

namespace codavel
{

// Throw on the first error, leaving what was applied (or written) before it.
void restoreWindowSettings(TfrmMain& window, const SettingsStore& store);
void saveWindowSettings(TfrmMain& window, SettingsStore& store);

// The window's settings in the store that `open` opens afresh for the restore and for the
// save; the save opens none while the window is maximised or minimised.
using StoreOpener = std::function<std::unique_ptr<SettingsStore>()>;
WindowSettings storedWindowSettings(StoreOpener open);

} // namespace codavel
