// The per-user settings store, on each platform where its users expect it.
#pragma once

#include <QString>
#include <memory>

#include "SettingsStore.h"

namespace codavel
{

// The program's key, under HKEY_CURRENT_USER on Windows.
inline constexpr char kUserRegistryKey[] = "Software\\Quorvane\\Codavel";

// On Windows the registry key `registryKey` of the current user (RegistryStore.h); elsewhere
// the INI file Quorvane/Codavel.conf in the user's configuration folder, which
// QSettings::setPath moves (the key is Windows' alone).
std::unique_ptr<SettingsStore> openUserStore(const QString& registryKey);

} // namespace codavel
