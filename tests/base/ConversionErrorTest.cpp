/*
 * Checks StrToInt and StrToInt64 on decimal, dollar-hex and 0x input with leading blanks. It also
 * checks how a full-width hex value wraps to a negative number, and the exact message
 * ConversionError carries when input is refused.
 */
#include "ConversionError.h"

#include <gtest/gtest.h>

TEST(StrToInt, AcceptsTheFrameworkForms)
{
    struct Case {
        const char *text;
        std::int32_t value;
    } cases[] = {
        {"0", 0},          {"  42", 42},       {"-7", -7},
        {"$FF", 255},      {"  $1f", 31},      {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},            {"-2147483648", INT32_MIN},
        {"0x10", 16},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

// Trailing blanks, hex digits with no prefix, a lone "$" and values wider than 32 bits each throw,
// and the message quotes the input as given, blanks included.
TEST(StrToInt, RefusesWithTheFrameworkText)
{
    for (const char *text : {"", " ", "12 ", "1F", "$", "$1G", "2147483648", "$100000000", "abc"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const ConversionError &e) {
            EXPECT_EQ(e.what(), std::string("'") + text + "' is not a valid integer value");
        }
    }
}

// At 64 bits the same rules widen: 0x100000000 fits, all sixteen F digits wrap to -1, and one past
// INT64_MAX in decimal throws.
TEST(StrToInt64, TakesTheFullWidth)
{
    EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(StrToInt64("$100000000"), 0x100000000LL);
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_THROW(StrToInt64("9223372036854775808"), ConversionError);
}
