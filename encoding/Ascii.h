// ASCII letters and hexadecimal digits, of any character type, without the locale.
#pragma once

namespace codavel
{

template <class Char> constexpr Char asciiLower(Char c)
{
    return c >= 'A' && c <= 'Z' ? Char(c + 0x20) : c;
}

template <class Char> constexpr Char asciiUpper(Char c)
{
    return c >= 'a' && c <= 'z' ? Char(c - 0x20) : c;
}

// The digit's value, or -1 when `c` is not one.
template <class Char> constexpr int hexDigitValue(Char c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

} // namespace codavel
