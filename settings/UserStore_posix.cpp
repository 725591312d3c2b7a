// The per-user store elsewhere: an INI file in the user's configuration folder.
#include "UserStore.h"

#include <QFileInfo>
#include <QSettings>

namespace codavel
{

// Found without reading it: a store for the organisation alone is named in the same folder
// (QSettings::setPath moves both). Opened by its path, as the registry key is on Windows, so
// that no organisation-wide or system file is read along with it.
std::unique_ptr<SettingsStore> openUserStore(const QString&)
{
    const QSettings organisation(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorvane"), QString());
    return std::make_unique<SettingsStore>(QFileInfo(organisation.fileName()).absolutePath()
        + QStringLiteral("/Quorvane/Codavel.conf"));
}

} // namespace codavel
