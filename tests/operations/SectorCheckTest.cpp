// Blank Check and Checksum on the simulated boards: ranges of whole sectors,
// the results the driver computes over what the simulated flash holds, and runs
// that end early; and all four read operations on boards with chips side by side.
#include "ReadOperationsFixture.h"
#include "FillController.h"
#include "SectorCheckController.h"
#include "UploadController.h"
#include "VerifyController.h"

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
    EXPECT_EQ(c->RangeBytes(), 0x200000u);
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

// A driver run that the target stopped before its end (InterruptRuns) leaves
// no result in its registers: the read operations say so and never show what
// the registers hold as a sum, a first byte that is not blank, or a mismatch.
TEST_F(SectorCheck, AnInterruptedRunIsNoResult)
{
    Put(0x4000, {0x12, 0x34});
    const auto file = dir / "two.s19";
    std::ofstream(file) << "S1054000ABCD42\n";  // differs from the flash: a mismatch if read as one
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    Fault("InterruptRuns", "all");
    const std::string interrupted = "Operation interrupted by target processor";
    EXPECT_EQ(Check(Kind::Checksum), interrupted);
    EXPECT_EQ(Check(Kind::BlankCheck), interrupted);
    EXPECT_EQ(Check(Kind::BlankCheck, 2, 2), interrupted);

    VerifyController verify(*env);
    verify.fileName = file.string();
    verify.FormShow();
    ASSERT_TRUE(verify.ScanFile()) << notifier.Last();
    verify.VerifyClick();
    ASSERT_TRUE(RunTicks(verify));
    EXPECT_EQ(verify.Label(), interrupted);
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();

    // The same runs to their end give their findings.
    Fault("InterruptRuns", "");
    EXPECT_EQ(Check(Kind::BlankCheck, 2, 2), "Blank Check Failed At : $00004000 Expected : FF  Actual : 12");
    verify.VerifyClick();
    ASSERT_TRUE(RunTicks(verify));
    EXPECT_EQ(verify.Label(), "Verify Mismatch at: 00004000 Expected : AB Actual : 12");
}

// Each run of an operation tells its host how it ended, once; the window puts
// that line into its message log.
TEST_F(SectorCheck, EachRunTellsItsHostHowItEnded)
{
    std::vector<std::string> lines;
    context->window.log = [&](const std::string &line) { lines.push_back(line); };
    SequenceHost host = context->OperationHost(Operation::Checksum);
    SectorCheckController c(*env, Kind::Checksum);
    const bool ran = RunOperation(*env, host, VerifyLoaderFile(*context->cpuIni, context->setup), c, [&] {
        c.FormShow();
        c.StartClick();
        ASSERT_TRUE(RunTicks(c));
        const std::string sum = c.Label();
        // The same result again is a new run and a new line.
        c.StartClick();
        ASSERT_TRUE(RunTicks(c));
        // A run that fails ends with its label.
        c.StartClick();
        c.Tick(17, 0x04);
        ASSERT_FALSE(c.Running());
        notifier.Clear();
        // Close once the target has finished but before the result is read: the
        // result is read and shown, and the run ends with it.
        c.StartClick();
        while (c.Running() && c.Label() != "Check Sum Complete")
            Tick(c);
        ASSERT_TRUE(c.Running());
        c.Cancel();
        EXPECT_EQ(c.Label(), sum);
        // Close while the target works; closing the dialog afterwards adds nothing.
        Fault("TimeScale", "1000");
        c.StartClick();
        Tick(c);
        ASSERT_TRUE(c.Running());
        c.Cancel();
        c.FormClose();
        Fault("TimeScale", "0");
        const std::vector<std::string> expected{"Checksum: " + sum, "Checksum: " + sum, "Checksum: Sequence Aborted",
                                                "Checksum: " + sum, "Checksum: Cancelled by the user"};
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(sum.rfind("Check Sum = ", 0), 0u) << sum;
    });
    ASSERT_TRUE(ran) << notifier.Last();
    // Only while the host runs it: an operation driven without one tells no one.
    EXPECT_FALSE(c.ended);
    EXPECT_EQ(lines.size(), 5u);
}

} // namespace

namespace {

// Chips side by side: two 16-bit chips on a 32-bit bus (MPC860) and four 8-bit
// chips (MPC603). Blank check, checksum, upload and fill see the bus bytes as
// the CPU does.
struct Arrangement {
    const char *board;
    const char *setup;
    std::uint64_t base;
};

class Arrangements : public SectorCheck, public ::testing::WithParamInterface<Arrangement> {};

TEST_P(Arrangements, ReadOperationsSeeTheBusBytes)
{
    const Arrangement &a = GetParam();
    UseBoard(a.board, a.setup);
    Put(a.base + 0x21, {0x5A, 0xA5, 0x3C});
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    context->numberEntry.SetHexPrefixDollar(true);
    char failed[80];
    std::snprintf(failed, sizeof failed, "Blank Check Failed At : $%08llX Expected : FF  Actual : 5A",
                  static_cast<unsigned long long>(a.base + 0x21));
    EXPECT_EQ(Check(Kind::BlankCheck, 1, 1), failed);
    auto c = Open(Kind::Checksum);
    const std::uint64_t end = c->Flash().sectors[0].start + c->Flash().sectors[0].size;
    const Bytes sector = Peek(a.base, std::size_t(end - a.base));
    char sum[32];
    std::snprintf(sum, sizeof sum, "Check Sum = %08X", std::accumulate(sector.begin(), sector.end(), 0u));
    EXPECT_EQ(Check(Kind::Checksum, 1, 1), sum);

    // Upload of the first 64 bytes: the line holding the three bytes.
    UploadController upload(*env, UploadController::ForSetup(*env));
    upload.fileText = (dir / "out.s19").string();
    char range[2][20];
    std::snprintf(range[0], sizeof range[0], "$%llX", static_cast<unsigned long long>(a.base));
    std::snprintf(range[1], sizeof range[1], "$%llX", static_cast<unsigned long long>(a.base + 0x3F));
    upload.startText = range[0];
    upload.endText = range[1];
    upload.UploadButtonClick();
    ASSERT_TRUE(RunTicks(upload));
    EXPECT_EQ(upload.Label(), "Upload Complete");
    const std::string file = ReadFile(dir / "out.s19");
    char line[20];
    std::snprintf(line, sizeof line, "S325%08llX", static_cast<unsigned long long>(a.base + 0x20));
    EXPECT_EQ(file.rfind(line, 0), 0u) << file;
    EXPECT_NE(file.find("FF5AA53CFF"), std::string::npos) << file;
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();

    // A 32-bit fill across the chips of one bus word and the next.
    ASSERT_TRUE(PrepareForWriting()) << notifier.Last();
    FillController fill(*env);
    fill.FormShow();
    fill.valueText = "$12345678";
    fill.sizeText = "32";
    std::snprintf(range[0], sizeof range[0], "$%llX", static_cast<unsigned long long>(a.base + 0x100));
    std::snprintf(range[1], sizeof range[1], "$%llX", static_cast<unsigned long long>(a.base + 0x107));
    fill.fromText = range[0];
    fill.toText = range[1];
    fill.FillButtonClick();
    ASSERT_TRUE(RunTicks(fill));
    EXPECT_EQ(fill.Label(), "Fill Complete");
    EXPECT_EQ(Peek(a.base + 0x100, 9), (Bytes{0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78, 0xFF}));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

const Arrangement kArrangements[] = {
    {"mpc860",
     "CpuVendor=Motorola\nCpuChip=MPC860\nCpuEndian=BIG\nFlashVendor=AMD\nFlashChip=AM29LV160DB\n"
     "RamAddress=$00001000\nFlashAddress=$FFC00000\nFlashWidth=16\nFlashChipsPerSector=2\n",
     0xFFC00000},
    {"mpc603",
     "CpuVendor=Motorola\nCpuChip=MPC603\nCpuEndian=BIG\nFlashVendor=AMD\nFlashChip=AM29LV040B\n"
     "RamAddress=$00001000\nFlashAddress=$FFE00000\nFlashWidth=8\nFlashChipsPerSector=4\n",
     0xFFE00000},
};
INSTANTIATE_TEST_SUITE_P(Chips, Arrangements, ::testing::ValuesIn(kArrangements),
                         [](const auto &info) { return std::string(info.param.board); });

} // namespace
