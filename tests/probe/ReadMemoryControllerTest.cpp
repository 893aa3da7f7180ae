// The target memory window's logic against the simulated demo board (ARM920T,
// 2 MiB flash at 0): paging and clamping, the three unit sizes, the keys, the
// failures of a read.
#include "ReadMemoryController.h"

#include "NumberEntry.h"
#include "ProbeErrors.h"
#include "SimLinkFixture.h"

#include <optional>

namespace {

// Each test starts with the probe brought up for CPU type 21, with numbers shown in hex behind a
// "$". That is why shown addresses read like "$0000000A".
class ReadMemoryView : public SimLink {
protected:
    void SetUp() override
    {
        SimLink::SetUp();
        if (HasFatalFailure())
            return;
        Bring(21);
        numbers.SetHexPrefixDollar(true);
    }

    // emplace replaces any controller opened earlier in the test, so a loop can reopen with new
    // bounds. The returned reference is only good until the next Open.
    ReadMemoryController &Open(ReadMemoryController::Target target)
    {
        view.emplace(*comm, numbers, notifier, sleeper, target);
        return *view;
    }
    // This is the narrow form: lower becomes the start, upper is the last address, and wide stays
    // at its default.
    ReadMemoryController &Open(std::uint64_t lower, std::uint64_t upper, std::uint8_t accessSize = 1)
    {
        ReadMemoryController::Target t;
        t.start = lower;
        t.upper = upper;
        t.accessSize = accessSize;
        return Open(t);
    }

    // Writes into the simulated board's memory space 0. The test fails at once if the simulator
    // refuses the write.
    void Put(std::uint64_t address, const Bytes &bytes)
    {
        ASSERT_EQ(sim.write_memory(0, address, bytes.data(), bytes.size()), 0) << sim.last_error();
    }

    NumberEntry numbers{notifier};
    std::optional<ReadMemoryController> view;
};

TEST_F(ReadMemoryView, ShowsTheEntryUnclampedWithTheFlashBytes)
{
    Put(0x0A, {0x12, 0x34, 0x56, 0x78});
    auto &v = Open(0, 0xFFFF);
    // "10" carries no "$", so it is decimal 10 and shows as $0000000A. Lines are not aligned to
    // 16: they step by 16 from 0x0A, and 16 lines cover 256 bytes. Unwritten flash reads FF.
    v.addressText = "10";
    v.FormShow();
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    EXPECT_EQ(v.addressText, "$0000000A");
    ASSERT_EQ(v.lines.size(), 16u);
    EXPECT_EQ(v.lines[0], "0000000A: 12 34 56 78 FF FF FF FF FF FF FF FF FF FF FF FF");
    EXPECT_EQ(v.lines[8].substr(0, 10), "0000008A: ");
    EXPECT_EQ(v.lines[15].substr(0, 10), "000000FA: ");
    EXPECT_EQ(v.displayAs, 0);  // the access size shows in the radio group

    // An empty box starts at the flash start.
    auto &w = Open(0x100, 0xFFFF);
    // Open made a new controller, so its address box is empty, and FormShow fills in the target
    // start 0x100.
    w.FormShow();
    EXPECT_EQ(w.addressText, "$00000100");
}

TEST_F(ReadMemoryView, UnitSizesReadTheFirstByteAsMostSignificant)
{
    Put(0x1000, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    struct Case {
        std::uint8_t flashAccess;
        std::optional<int> chosen;
        std::string firstLine;
    };
    // With no radio choice, flash access 2 or 4 picks 16- or 32-bit units. A chosen index
    // overrides it: 0 means bytes, 1 means 2 bytes, 2 means 4 bytes. Bytes 12 34 become 1234
    // because the first byte is most significant.
    const Case cases[] = {
        {2, std::nullopt, "00001000: 1234 5678 9ABC DEF0 FFFF FFFF FFFF FFFF"},
        {4, std::nullopt, "00001000: 12345678 9ABCDEF0 FFFFFFFF FFFFFFFF"},
        {1, 1, "00001000: 1234 5678 9ABC DEF0 FFFF FFFF FFFF FFFF"},
        {1, 2, "00001000: 12345678 9ABCDEF0 FFFFFFFF FFFFFFFF"},
        {4, 0, "00001000: 12 34 56 78 9A BC DE F0 FF FF FF FF FF FF FF FF"},
    };
    for (const Case &c : cases) {
        auto &v = Open(0, 0x1FFFFF, c.flashAccess);
        v.addressText = "$1000";
        v.FormShow();
        if (c.chosen)
            v.DisplayAsRadioGroupClick(*c.chosen);
        ASSERT_FALSE(v.lines.empty()) << notifier.Last();
        EXPECT_EQ(v.lines[0], c.firstLine);
    }
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    // The reads went out with the unit chosen last (access size byte after the address).
    const auto log = Log();
    // Byte 1 is the read command 0x41. Byte 6 is access size 1, taken from the last case, which
    // chose bytes.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()[1], 0x41);
    EXPECT_EQ(log.back()[6], 1);
}

TEST_F(ReadMemoryView, PagingStaysInsideTheFlash)
{
    struct Case {
        std::uint64_t lower, upper;
        std::string entry;
        void (ReadMemoryController::*action)();
        std::string shown;
    };
    // A page is 256 bytes and must end at or below upper. $FFF0 with upper 0xFFFF is pulled back
    // to 0xFFFF - 0xFF = $FF00, so Next from $FF00 stays put. Previous steps back 0x100 but never
    // below lower. An entry below lower, such as $20 against 0x1000, is raised to lower.
    const Case cases[] = {
        {0, 0xFFFF, "$FFF0", &ReadMemoryController::UpdateDisplayButtonClick, "$0000FF00"},
        {0, 0xFFFF, "$FF00", &ReadMemoryController::NextButtonClick, "$0000FF00"},
        {0, 0xFFFF, "$1000", &ReadMemoryController::NextButtonClick, "$00001100"},
        {0, 0xFFFF, "$1000", &ReadMemoryController::PreviousButtonClick, "$00000F00"},
        {0x1000, 0xFFFF, "$1000", &ReadMemoryController::PreviousButtonClick, "$00001000"},
        {0x1000, 0xFFFF, "$20", &ReadMemoryController::StartingAddressEditExit, "$00001000"},
        // Below 256 "Previous" stops at the lower bound instead of wrapping to the end.
        {0x10, 0xFFFF, "$80", &ReadMemoryController::PreviousButtonClick, "$00000010"},
        {0, 0xFFFF, "$80", &ReadMemoryController::PreviousButtonClick, "$00000000"},
        // The top of the 32-bit space: the addition overflows.
        {0, 0xFFFFFFFF, "$FFFFFFF0", &ReadMemoryController::StartingAddressEnter, "$FFFFFF00"},
    };
    for (const Case &c : cases) {
        auto &v = Open(c.lower, c.upper);
        v.addressText = c.entry;
        (v.*c.action)();
        EXPECT_EQ(v.addressText, c.shown) << c.entry;
    }
    // An entry that is no number counts as 0 and is clamped to the lower bound.
    notifier.Clear();
    // "zz" brings the notifier message and is then taken as 0, which the clamp raises to 0x400.
    auto &v = Open(0x400, 0xFFFF);
    v.addressText = "zz";
    v.UpdateDisplayButtonClick();
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"zz is not a valid number. Entry Ignored"});
    EXPECT_EQ(v.addressText, "$00000400");
    // A malformed "$" entry shows the framework's text and leaves the display alone.
    notifier.Clear();
    // Unlike "zz", this failure comes as an Error-kind entry and the address box is not
    // reformatted.
    v.addressText = "$1G";
    v.NextButtonClick();
    ASSERT_EQ(notifier.entries.size(), 1u);
    EXPECT_EQ(notifier.entries[0].kind, RecordingNotifier::Kind::Error);
    EXPECT_EQ(notifier.entries[0].text, "'$1G' is not a valid integer value");
    v.addressText = "$1000";
    v.NextButtonClick();  // not left busy by the failure
    EXPECT_EQ(v.addressText, "$00001100");
    EXPECT_EQ(v.lines.size(), 16u);
}

TEST_F(ReadMemoryView, PageKeysPageUnlessExactlyOneModifierIsHeld)
{
    using Key = ReadMemoryController::Key;
    struct Case {
        Key key;
        ReadMemoryController::Modifiers mods;
        bool taken;
        std::string shown;
    };
    // Modifiers are three flags. PageDown acts as Next (0x2000 + 0x100) and PageUp as Previous. A
    // key held with exactly one modifier, or Other, is not taken, and the entry stays unformatted
    // as "$2000".
    const Case cases[] = {
        {Key::PageDown, {}, true, "$00002100"},
        {Key::PageUp, {}, true, "$00001F00"},
        {Key::PageDown, {false, false, true}, false, "$2000"},
        {Key::PageDown, {true, false, false}, false, "$2000"},
        {Key::PageUp, {false, true, false}, false, "$2000"},
        {Key::PageDown, {true, false, true}, true, "$00002100"},
        {Key::PageUp, {true, true, true}, true, "$00001F00"},
        {Key::Other, {}, false, "$2000"},
    };
    for (const Case &c : cases) {
        auto &v = Open(0, 0x1FFFFF);
        v.addressText = "$2000";
        EXPECT_EQ(v.ProcessKeyDown(c.key, c.mods), c.taken);
        EXPECT_EQ(v.addressText, c.shown);
    }
}

TEST_F(ReadMemoryView, FailedReadsKeepTheLinesAlreadyShown)
{
    // The second block lies past the end of the flash: the bus answers error 17.
    auto &v = Open(0, 0x2FFFFF);
    // The first 128 bytes, 8 lines, lie below 0x200000. The next block errors, which gives the
    // error report and then "Send Failed", while the 8 lines already shown stay.
    v.addressText = "$1FFF80";
    v.FormShow();
    EXPECT_EQ(notifier.Texts(),
              (std::vector<std::string>{"Target Communications Error: " + ErrorText(17), "Send Failed"}));
    EXPECT_EQ(v.lines.size(), 8u);

    // No reply at all.
    notifier.Clear();
    // The read's reply stays pending for good, so the whole display fails and no lines are left.
    sim.set("PendingTime", "forever");
    sim.set("PendingReplies", "1");
    v.addressText = "$0";
    v.UpdateDisplayButtonClick();
    EXPECT_EQ(notifier.Texts(), (std::vector<std::string>{"No response from Target", "Send Failed"}));
    EXPECT_TRUE(v.lines.empty());
    // Finishing the pending reply and clearing the faults lets the next read answer normally.
    sim.complete_pending();
    sim.clear_faults();

    // The display works again afterwards.
    notifier.Clear();
    v.UpdateDisplayButtonClick();
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    EXPECT_EQ(v.lines.size(), 16u);
}

TEST_F(ReadMemoryView, WideAddressesOnTheMips64Board)
{
    // The mips64 board with CPU type 94 needs wide addresses, which print as 16 hex digits.
    ASSERT_EQ(sim.reset((std::string(ROMWRITE_BIN_DIR) + "/boards/mips64.ini").c_str()), 0) << sim.last_error();
    sim.set("TimeScale", "0");
    Bring(94);
    Put(0xFFFFFFFFBFC00010ull, {0xCA, 0xFE});
    ReadMemoryController::Target t;
    t.wide = true;
    t.start = 0xFFFFFFFFBFC00000ull;
    t.upper = 0xFFFFFFFFBFFFFFFFull;
    t.accessSize = 2;
    auto &v = Open(t);
    v.FormShow();
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    EXPECT_EQ(v.addressText, "$FFFFFFFFBFC00000");
    ASSERT_EQ(v.lines.size(), 16u);
    EXPECT_EQ(v.lines[1], "FFFFFFFFBFC00010: CAFE FFFF FFFF FFFF FFFF FFFF FFFF FFFF");
    v.NextButtonClick();
    v.NextButtonClick();
    // Near the top of the window the clamp applies to 64-bit values: upper 0xFFFFFFFFBFFFFFFF
    // minus 0xFF gives $FFFFFFFFBFFFFF00.
    v.addressText = "$FFFFFFFFBFFFFFF0";
    v.UpdateDisplayButtonClick();
    EXPECT_EQ(v.addressText, "$FFFFFFFFBFFFFF00");
}

} // namespace
