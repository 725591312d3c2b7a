// The application icon, built into the program from the rendered PNGs.
#pragma once

#include <QIcon>

#include "AppIconSizes.h"

namespace codavel
{

// The icon with every rendered size, so that each place picks a crisp image rather than a
// scaled one.
QIcon appIcon();

} // namespace codavel
