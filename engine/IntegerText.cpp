// The integer-text rule.
#include "IntegerText.h"

#include "Ascii.h"

namespace codavel
{

namespace
{

std::optional<std::int32_t> parseHex(std::string_view digits)
{
    // A lone "$", "x" or "0x" arrives here empty and gives no value. The cap of eight digits keeps
    // the shift below from pushing bits out of 32.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const int d = hexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        // "1F" gives 1, then 1 * 16 + 15 = 31.
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return static_cast<std::int32_t>(value); // eight F digits wrap to -1
}

std::optional<std::int32_t> parseDecimal(std::string_view text)
{
    bool negative = false;
    // One sign at most is taken, so "+-5" fails at the digit test.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate the magnitude in 64 bits; more than 10 significant digits cannot fit anyway.
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Tested after each digit, so a long run stops before 64 bits can overflow. One above
        // INT32_MAX passes because "-2147483648" is valid.
        if (magnitude > std::int64_t { INT32_MAX } + 1)
            return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // Stops 2147483648 without a minus, which the loop let through.
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

std::optional<std::int32_t> parseIntegerText(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    if (text.starts_with("0x") || text.starts_with("0X"))
        return parseHex(text.substr(2));
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        return parseHex(text.substr(1));
    // Signed hexadecimal such as "-$10" also lands here and fails at the "$".
    return parseDecimal(text);
}

std::string notAnIntegerMessage(std::string_view text)
{
    std::string message = "'";
    message += text;
    message += "' は整数ではありません";
    return message;
}

} // namespace codavel
