// The integer-text rule, one row per form it accepts or refuses.
#include <gtest/gtest.h>

#include "IntegerText.h"

namespace codavel
{
namespace
{

// Compares parseIntegerText with a table of literal texts and results, and notAnIntegerMessage
// with two whole messages. The loop names the rule and quotes the text on a mismatch, then goes on
// to the remaining rows. The two tests share no state.
struct Row {
    const char* rule;
    std::string text;
    // Holds nullopt for a refused text, so a refusal can't be confused with a parsed zero.
    std::optional<std::int32_t> value;
};

TEST(IntegerText, AcceptsAndRefusesByTheRule)
{
    // Decimal text is held to the signed range, so 2147483648 is refused. Hex is read as a 32-bit
    // pattern, so $FFFFFFFF gives -1 and 0x80000000 gives INT32_MIN, while the nine digits of
    // $100000000 are refused.
    const Row rows[] = {
        { "plain decimal", "2", 2 },
        { "plus sign", "+7", 7 },
        { "minus sign", "-5", -5 },
        { "leading spaces", "   3", 3 },
        { "leading zeros", "0009", 9 },
        { "largest", "2147483647", INT32_MAX },
        { "smallest", "-2147483648", INT32_MIN },
        { "one above the largest", "2147483648", std::nullopt },
        { "one below the smallest", "-2147483649", std::nullopt },
        { "huge", "99999999999999999999", std::nullopt },
        { "dollar hex", "$A", 10 },
        { "x hex", "x1f", 31 },
        { "X hex", "XFF", 255 },
        { "0x hex", "0x10", 16 },
        { "0X hex", "0XaB", 171 },
        { "eight F digits are -1", "$FFFFFFFF", -1 },
        { "top bit set", "0x80000000", INT32_MIN },
        { "nine hex digits", "$100000000", std::nullopt },
        { "hex prefix alone", "0x", std::nullopt },
        { "dollar alone", "$", std::nullopt },
        { "signed hex", "-$A", std::nullopt },
        { "spaces before hex", "  $A", 10 },
        { "empty", "", std::nullopt },
        { "only spaces", "   ", std::nullopt },
        { "sign alone", "-", std::nullopt },
        { "trailing space", "3 ", std::nullopt },
        { "letters", "abc", std::nullopt },
        { "tab before", "\t3", std::nullopt },
        { "space after sign", "- 3", std::nullopt },
        { "bad hex digit", "$G", std::nullopt },
        { "decimal point", "1.5", std::nullopt },
        { "full-width digit", "\xEF\xBC\x93", std::nullopt },
    };
    for (const Row& row : rows)
        EXPECT_EQ(parseIntegerText(row.text), row.value) << row.rule << ": '" << row.text << "'";
}

TEST(IntegerText, MessageQuotesTheTextAsItStands)
{
    // The space after the 3 must stay inside the quotes, since it is the reason this text is
    // refused.
    EXPECT_EQ(notAnIntegerMessage("3 "), "'3 ' は整数ではありません");
    EXPECT_EQ(notAnIntegerMessage(""), "'' は整数ではありません");
}

} // namespace
} // namespace codavel
