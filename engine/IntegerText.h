// The one rule by which an integer is read from text: the tab width and every integer setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace codavel
{

// Leading blanks (0x20 only), then an optional sign and decimal digits within the signed 32-bit
// range, or a hexadecimal number after "$", "x", "X", "0x" or "0X" of up to eight digits taken as
// 32-bit two's complement. Nothing may follow. Anything else gives no value.
std::optional<std::int32_t> parseIntegerText(std::string_view text);

// "'<text>' は整数ではありません": the message for a text that does not parse.
std::string notAnIntegerMessage(std::string_view text);

} // namespace codavel
