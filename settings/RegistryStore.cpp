// The settings store in the registry, which tells value types apart where QSettings does not.
#include "RegistryStore.h"

#include <QSettings>

#include <memory>
#include <string>
#include <windows.h>

namespace codavel
{

// By its full path: the organisation-and-application form would also read the machine's key
// and the organisation's defaults.
RegistryStore::RegistryStore(const QString& key)
    : SettingsStore(std::make_unique<QSettings>(
        QStringLiteral("HKEY_CURRENT_USER\\") + key, QSettings::NativeFormat))
    , key_(key)
{
}

// QSettings reads a binary value as text and a text in its "@Variant(...)" form as another
// type, so the registry itself says what a value is.
SettingsStore::ValueType RegistryStore::typeOf(
    std::string_view section, std::string_view name) const
{
    const std::wstring key
        = (key_ + u'\\' + QString::fromUtf8(section.data(), qsizetype(section.size())))
              .toStdWString();
    const std::wstring value
        = QString::fromUtf8(name.data(), qsizetype(name.size())).toStdWString();
    DWORD type = REG_NONE;
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(),
        RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, nullptr);
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
        return ValueType::Absent; // unreadable reads as absent, as an unreadable file does
    return type == REG_SZ || type == REG_EXPAND_SZ ? ValueType::String : ValueType::OtherType;
}

bool RegistryStore::pendingValuesAreInTheFile() const
{
    return false; // the registry reports its failures plainly
}

} // namespace codavel
