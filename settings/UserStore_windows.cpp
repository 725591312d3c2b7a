// The per-user store on Windows: the registry.
#include "UserStore.h"

#include "RegistryStore.h"

namespace codavel
{

std::unique_ptr<SettingsStore> openUserStore(const QString& registryKey)
{
    return std::make_unique<RegistryStore>(registryKey);
}

} // namespace codavel
