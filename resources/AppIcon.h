// The application icon, built into the program from the rendered PNGs.
#pragma once

#include <QIcon>

#include <array>

namespace codavel
{

// The pixel sizes of the rendered icon, smallest first.
inline constexpr std::array<int, 8> kAppIconSizes { 16, 22, 24, 32, 48, 64, 128, 256 };

// The icon with every rendered size, so that each place picks a crisp image rather than a
// scaled one.
QIcon appIcon();

} // namespace codavel
