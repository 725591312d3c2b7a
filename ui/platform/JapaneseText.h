// jp(): the one way a literal with Japanese text becomes a QString, in the windows and their tests.
#pragma once

#include <QString>

namespace codavel
{

// The sources are UTF-8 (MSVC is told so with /utf-8), and so are their narrow literals.
inline QString jp(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace codavel
