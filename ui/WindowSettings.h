// Restoring and saving the main window's settings: the bridge between the window and the store.
#pragma once

namespace codavel {

class TfrmMain;

// Throw on the first error, leaving what was applied (or written) before it.
void restoreWindowSettings(TfrmMain& window);
void saveWindowSettings(TfrmMain& window);

}  // namespace codavel
