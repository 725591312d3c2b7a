// Loads the application icon from the compiled-in resource.
#include "AppIcon.h"

#include <QString>

// A resource in a static library is dropped by the linker unless something refers to it, so it
// is registered by hand; the macro must be used outside any namespace.
static void registerIconResource()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(codavel);
        return true;
    }();
    (void)registered;
}

namespace codavel
{

QIcon appIcon()
{
    registerIconResource();
    QIcon icon;
    for (int size : kAppIconSizes)
        icon.addFile(QStringLiteral(":/icons/codavel-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace codavel
