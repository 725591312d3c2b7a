// The settings store in a registry key of the current user (Windows only).
#pragma once

#include <QString>

#include "SettingsStore.h"

namespace codavel
{

// The key's subkeys are the sections, their string values the settings.
class RegistryStore : public SettingsStore
{
public:
    // `key` under HKEY_CURRENT_USER, e.g. "Software\\Quorvane\\Codavel".
    explicit RegistryStore(const QString& key);

protected:
    ValueType typeOf(std::string_view section, std::string_view name) const override;
    bool pendingValuesAreInTheFile() const override;

private:
    QString key_;
};

} // namespace codavel
