// Blank Check and Checksum on the simulated boards: ranges of whole sectors,
// the results the driver computes over what the simulated flash holds, and runs
// that end early.
#include "ReadOperationsFixture.h"
#include "SectorCheckController.h"

#include <numeric>

namespace {

using Kind = SectorCheckController::Kind;

class SectorCheck : public ReadOps {
protected:
    std::unique_ptr<SectorCheckController> Open(Kind kind)
    {
        auto c = std::make_unique<SectorCheckController>(*env, kind);
        c->FormShow();
        return c;
    }
    // Runs a check of sectors first..last (0: the entire chip) and returns the label.
    std::string Check(Kind kind, int first = 0, int last = 0)
    {
        auto c = Open(kind);
        if (first) {
            c->specificSectors = true;
            c->MethodClick();
            c->range.fromIndex = first - 1;
            c->range.toIndex = last - 1;
        }
        c->StartClick();
        EXPECT_TRUE(c->Running()) << notifier.Last();
        EXPECT_TRUE(RunTicks(*c));
        EXPECT_TRUE(c->Enabled(Control::Action));
        return c->Label();
    }
};

TEST_F(SectorCheck, BlankCheckFindsTheFirstProgrammedByteOfTheRange)
{
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    EXPECT_EQ(Check(Kind::BlankCheck), "Blank Check Passed");

    // Demo flash: sectors 16K, 8K, 8K, 32K, 64K ... from 0. Sectors 2 to 3 are 0x4000 .. 0x7FFF.
    Put(0x8000, {0x00});  // first byte of sector 4: outside
    EXPECT_EQ(Check(Kind::BlankCheck, 2, 3), "Blank Check Passed");
    Put(0x7FFF, {0x3C});  // last byte of sector 3: inside
    context->numberEntry.SetHexPrefixDollar(false);  // the "$" stays whatever the prefix
    EXPECT_EQ(Check(Kind::BlankCheck, 2, 3), "Blank Check Failed At : $00007FFF Expected : FF  Actual : 3C");
    EXPECT_EQ(Check(Kind::BlankCheck), "Blank Check Failed At : $00007FFF Expected : FF  Actual : 3C");
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

TEST_F(SectorCheck, AFlashAtTheTopOfTheAddressSpaceIsCheckedToItsLastByte)
{
    UseTopOfAddressSpace();
    Put(0xFFFFFFFF, {0x7E});
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    auto c = Open(Kind::BlankCheck);
    c->StartClick();
    EXPECT_EQ(c->RangeStart(), 0xFFE00000u);
    EXPECT_EQ(c->RangeEnd(), 0u);  // exclusive end, wrapped to 32 bits
    ASSERT_TRUE(RunTicks(*c));
    EXPECT_EQ(c->Label(), "Blank Check Failed At : $FFFFFFFF Expected : FF  Actual : 7E");
}

TEST_F(SectorCheck, ChecksumIsTheSumOfTheBytesTheFlashHolds)
{
    Bytes data(5000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 7 + 3);
    Put(0x3000, data);  // across the end of sector 1
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();

    auto expect = [&](std::uint64_t start, std::uint64_t end) {
        const Bytes flash = Peek(start, std::size_t(end - start));
        const std::uint32_t sum = std::accumulate(flash.begin(), flash.end(), std::uint32_t(0));
        char text[32];
        std::snprintf(text, sizeof text, "Check Sum = %08X", sum);
        return std::string(text);
    };
    EXPECT_EQ(Check(Kind::Checksum), expect(0, 0x200000));
    EXPECT_EQ(Check(Kind::Checksum, 1, 2), expect(0, 0x6000));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();

    // Eight digits, zeros in front: sector 2 summing to 0x1234.
    Bytes sector(0x2000, 0x00);
    std::fill_n(sector.begin(), 18, 0xFF);
    sector[18] = 0x46;
    Put(0x4000, sector);
    EXPECT_EQ(Check(Kind::Checksum, 2, 2), "Check Sum = 00001234");
}

TEST_F(SectorCheck, RangeListsFollowEachOther)
{
    auto c = Open(Kind::Checksum);
    ASSERT_EQ(c->range.fromItems.size(), 35u);
    EXPECT_EQ(c->range.toIndex, 34);
    EXPECT_FALSE(c->Enabled(Control::From));
    c->specificSectors = true;
    c->MethodClick();
    EXPECT_TRUE(c->Enabled(Control::From));
    c->range.fromIndex = 2;  // sector 3
    c->ToEnter();
    EXPECT_EQ(c->range.toItems.front(), 3);
    EXPECT_EQ(c->range.toItems.back(), 35);
    EXPECT_EQ(c->range.toIndex, int(c->range.toItems.size()) - 1);
    c->range.toIndex = 2;  // sector 5
    c->FromEnter();
    EXPECT_EQ(c->range.fromItems, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(c->range.fromIndex, 0);
    // Shown again: the numbers chosen stay.
    c->range.fromIndex = 3;
    c->FormShow();
    EXPECT_EQ(c->range.fromItems.size(), 35u);
    EXPECT_EQ(c->range.fromIndex, 3);
    EXPECT_EQ(c->range.toIndex, 4);
}

TEST_F(SectorCheck, RunsThatEndEarly)
{
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    {
        // A non-zero error byte.
        auto c = Open(Kind::BlankCheck);
        c->StartClick();
        ASSERT_TRUE(c->Running());
        c->Tick(17, 0x04);
        EXPECT_FALSE(c->Running());
        EXPECT_EQ(c->Label(), "Sequence Aborted");
        EXPECT_EQ(c->Percent(), 0);
        EXPECT_TRUE(c->Enabled(Control::Action));
        ASSERT_FALSE(notifier.entries.empty());
        EXPECT_NE(notifier.Last().find("Target Communications Error"), std::string::npos);
    }
    notifier.Clear();
    {
        // A target that does not stop: the check waits without a limit, the bar
        // creeps towards 95, and Close ends it; the target is stopped afterwards.
        Fault("TimeScale", "1000");
        auto c = Open(Kind::Checksum);
        c->StartClick();
        ASSERT_TRUE(c->Running()) << notifier.Last();
        for (int i = 0; i < 200; ++i) {
            clock.Advance(std::chrono::seconds(1));
            Tick(*c);
        }
        EXPECT_TRUE(c->Running());
        EXPECT_GT(c->Percent(), 0);
        EXPECT_LE(c->Percent(), 95);
        c->Cancel();
        EXPECT_FALSE(c->Running());
        EXPECT_TRUE(StopTargetChecked(*env)) << notifier.Last();
        EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    }
}

} // namespace
