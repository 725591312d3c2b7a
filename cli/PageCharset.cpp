// The charset names that browsers know the window's encodings by.
#include "PageCharset.h"

namespace codavel
{

std::string_view PageCharset::name() const
{
    switch (classifier_.result()) {
    case TextEncoding::Utf8:
        return "utf-8";
    case TextEncoding::Cp932:
        return "Shift_JIS";
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
    case TextEncoding::Windows1252:
        break;
    }
    return "windows-1252";
}

} // namespace codavel
