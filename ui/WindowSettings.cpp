// Placeholder until the settings land.
#include "WindowSettings.h"

namespace codavel {

void restoreWindowSettings(TfrmMain&) {}
void saveWindowSettings(TfrmMain&) {}

}  // namespace codavel
