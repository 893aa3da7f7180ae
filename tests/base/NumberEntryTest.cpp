/*
 * Exercises NumberEntry, which turns typed text into numbers and reports rejected entries through
 * a notifier, along with the Exceeds comparisons. The 0x form, a trailing d or D, and plain
 * decimal are handled so that blank or malformed text sends one notice, returns 0 and clears
 * LastEntryValid. The dollar form instead lets ConversionError escape and sends nothing. FormatHex
 * pads to a minimum width after the chosen prefix.
 */
#include "ConversionError.h"
#include "NumberEntry.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh RecordingNotifier and an entry bound to it, so notifier.entries holds
// only that test's notices.
struct NumberEntryFixture : ::testing::Test {
    RecordingNotifier notifier;
    NumberEntry entry{notifier};
};

// A trailing d or D marks decimal, while 0x and $ both mark hex; in either hex form FFFFFFFF wraps
// to -1.
TEST_F(NumberEntryFixture, ConvertsEveryAcceptedForm)
{
    struct Case {
        const char *text;
        std::int32_t value;
    } cases[] = {
        {"  0x1f", 31},         {"0X1F", 31},           {"100d", 100},        {"   100d", 100},
        {"100D", 100},          {"100", 100},           {"$100", 256},        {"  $ff", 255},
        {"-5", -5},             {"-5d", -5},            {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},                     {"$FFFFFFFF", -1},    {"0xFFFFFFFF", -1},
        {"0x0", 0},             {"   42", 42},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(entry.ParseNumber(c.text), c.value) << c.text;
        EXPECT_TRUE(entry.LastEntryValid()) << c.text;
    }
    // Accepted entries send no notice at all.
    EXPECT_TRUE(notifier.entries.empty());
}

TEST_F(NumberEntryFixture, BlankEntryIsIgnored)
{
    for (const char *text : {"", "   "}) {
        notifier.Clear();
        EXPECT_EQ(entry.ParseNumber(text), 0);
        EXPECT_FALSE(entry.LastEntryValid());
        EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Field is Blank. Entry Ignored"});
    }
}

TEST_F(NumberEntryFixture, InvalidEntriesAreReportedAndCountAsZero)
{
    for (const char *text : {"0x", "12 ", "1F", "0x1G", "0x 1", "0x-1", "d", "12 d", "2147483648",
                             "0x100000000", "abc", "-", "1.5", "-0x10"}) {
        notifier.Clear();
        // Parsing "1" first makes LastEntryValid true, so the false read afterwards shows that the
        // bad text cleared it.
        entry.ParseNumber("1");  // valid before
        EXPECT_EQ(entry.ParseNumber(text), 0) << text;
        EXPECT_FALSE(entry.LastEntryValid()) << text;
        EXPECT_EQ(notifier.Texts(), std::vector<std::string>{std::string(text) + " is not a valid number. Entry Ignored"});
    }
}

TEST_F(NumberEntryFixture, DollarFormRaisesTheConversionErrorUnguarded)
{
    for (const char *text : {"$1G", "  $", "$FF ", "$100000000"}) {
        notifier.Clear();
        try {
            entry.ParseNumber(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const ConversionError &e) {
            EXPECT_EQ(e.what(), std::string("'") + text + "' is not a valid integer value");
        }
        // The throw leaves LastEntryValid as it was and sends no notice, so a caller parsing
        // dollar text must catch ConversionError itself.
        EXPECT_TRUE(entry.LastEntryValid()) << text;
        EXPECT_TRUE(notifier.entries.empty()) << text;
    }
}

TEST_F(NumberEntryFixture, SixtyFourBitForms)
{
    EXPECT_EQ(entry.ParseNumber64("$FFFFFFFF"), 0xFFFFFFFFLL);
    EXPECT_EQ(entry.ParseNumber64("0x123456789abcdef0"), 0x123456789ABCDEF0LL);
    EXPECT_EQ(entry.ParseNumber64("0xFFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(entry.ParseNumber64("9223372036854775807d"), INT64_MAX);
    EXPECT_TRUE(entry.LastEntryValid());
    // Decimal past INT64_MAX and 0x input wider than sixteen digits are reported and give 0, while
    // the dollar form still throws.
    EXPECT_EQ(entry.ParseNumber64("9223372036854775808"), 0);
    EXPECT_FALSE(entry.LastEntryValid());
    EXPECT_EQ(entry.ParseNumber64("0x10000000000000000"), 0);
    EXPECT_FALSE(entry.LastEntryValid());
    EXPECT_THROW(entry.ParseNumber64("$10000000000000000"), ConversionError);
}

TEST_F(NumberEntryFixture, FormatHexUsesThePrefixAndNeverCuts)
{
    entry.SetHexPrefixDollar(true);
    EXPECT_TRUE(entry.HexPrefixDollar());
    EXPECT_EQ(entry.FormatHex(8, 4096), "$00001000");
    // Width is only a minimum: 300 is 12C, three digits, so it prints whole rather than cut to
    // two.
    EXPECT_EQ(entry.FormatHex(2, 300), "$12C");
    EXPECT_EQ(entry.FormatHex(8, std::uint32_t(0xFFFFFFFF)), "$FFFFFFFF");
    EXPECT_EQ(entry.FormatHex(16, 0xABCDEF0123LL), "$000000ABCDEF0123");
    EXPECT_EQ(entry.FormatHex(0, 0), "$0");
    // A negative value prints as all 64 bits, for example -1 gives sixteen F digits.
    EXPECT_EQ(entry.FormatHex(2, -1), "$FFFFFFFFFFFFFFFF");
    entry.SetHexPrefixDollar(false);
    EXPECT_EQ(entry.FormatHex(8, 4096), "0x00001000");
    EXPECT_EQ(entry.FormatHex(2, 300), "0x12C");
}

// With the middle argument 1, the check is whether the first value is above the last; with 0,
// whether it is below. Equal values never exceed, and 2 gives false for 5 against 3.
TEST(Exceeds, ComparesByDirection)
{
    EXPECT_TRUE(Exceeds(5, 1, 3));
    EXPECT_FALSE(Exceeds(5, 0, 3));
    EXPECT_FALSE(Exceeds(5, 2, 3));
    EXPECT_TRUE(Exceeds(3, 0, 5));
    EXPECT_FALSE(Exceeds(3, 1, 3));
    // 32-bit is unsigned, 64-bit signed.
    EXPECT_TRUE(Exceeds(0xFFFFFFFFu, 1, 1));
    EXPECT_FALSE(Exceeds64(1, -1, 1));
    EXPECT_TRUE(Exceeds64(0, -1, 1));
    EXPECT_FALSE(Exceeds64(-1, 5, 3));
}

} // namespace
