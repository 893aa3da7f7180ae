// The frame every operation shares: limits kept as time, the guarded tick, the
// loader search of the operation buttons, and the sequences and sector table the
// dialogs build from flash.ini.
#include "ConversionError.h"
#include "FlashWork.h"
#include "NumberEntry.h"
#include "OperationSession.h"
#include "SetupModel.h"
#include "TLargeIniFile.h"
#include "TimeLimit.h"

#include <gtest/gtest.h>


using namespace std::chrono_literals;

TEST(TimeLimitTest, TickCountsKeepTheirMeaningAsTime)
{
    // Each tick is 15.625 ms and the result is cut to whole milliseconds: 1001 × 15.625 = 15640.6,
    // kept as 15640 ms; 70 ticks give 1093.75, kept as 1093.
    EXPECT_EQ(TicksAsTime(1001), 15640ms);   // one sector
    EXPECT_EQ(TicksAsTime(5001), 78140ms);   // a whole chip
    EXPECT_EQ(TicksAsTime(3001), 46890ms);   // a program or erase run
    EXPECT_EQ(TicksAsTime(70), 1093ms);

    ManualOperationClock clock;
    // The limit expires exactly when the converted span has passed: at 15639 ms it still runs, and
    // one more millisecond ends it.
    TimeLimit limit(clock, 1001);
    limit.Start();
    clock.Advance(15639ms);
    EXPECT_FALSE(limit.Expired());
    clock.Advance(1ms);
    EXPECT_TRUE(limit.Expired());
    // Start again restarts the span from the clock's present time, so an expired limit becomes
    // live again.
    limit.Start();
    EXPECT_FALSE(limit.Expired());
}

// The search order is the flash type's own ProgramEraseLoadFile, then the CPU's
// ProgramEraseLoadFile, then the CPU's endian-specific ProgramEraseLoadFileBE, and last LoadFileLE
// or LoadFileBE by endian.
TEST(LoaderSearchTest, FallsBackFromCommandTypeToCpuToEndianVariants)
{
    RecordingNotifier n;
    struct Case {
        const char *flashType;
        const char *cpu;
        const char *endian;
        const char *programErase;
        const char *chosen;
    } cases[] = {
        {"[T]\nProgramEraseLoadFile=own.mcs\n", "[C]\nLoadFileLE=le.mcs\n", "LITTLE", "own.mcs", "own.mcs"},
        {"[T]\n", "[C]\nProgramEraseLoadFile=cpu.mcs\nLoadFileLE=le.mcs\n", "LITTLE", "cpu.mcs", "cpu.mcs"},
        {"[T]\n", "[C]\nProgramEraseLoadFileBE=pbe.mcs\nLoadFileBE=be.mcs\n", "BIG", "pbe.mcs", "pbe.mcs"},
        {"[T]\n", "[C]\nLoadFileLE=le.mcs\nLoadFileBE=be.mcs\n", "LITTLE", "le.mcs", "le.mcs"},
        {"[T]\n", "[C]\nLoadFileLE=le.mcs\nLoadFileBE=be.mcs\n", "BIG", "be.mcs", "be.mcs"},
        // A buffered sequence with its loader chooses the buffered loader.
        {"[T]\nBuffProgSequence=3\n", "[C]\nLoadFileBE=be.mcs\nBuffProgLoadFileBE=buf.mcs\n", "BIG", "be.mcs",
         "buf.mcs"},
        // A buffered loader without a buffered sequence is not used.
        {"[T]\nBuffProgLoadFile=buf.mcs\nProgramEraseLoadFile=p.mcs\n", "[C]\n", "BIG", "p.mcs", "p.mcs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cpu);
        // The device section [D] names CommandType=T, which is what ties the device to the [T]
        // section holding the type's keys.
        const auto flash = TLargeIniFile::FromText(std::string(c.flashType) + "[D]\nCommandType=T\n", n);
        const auto cpu = TLargeIniFile::FromText(c.cpu, n);
        SetupModel setup;
        setup.cpuChipName = "C";
        setup.cpuEndian = c.endian;
        setup.flashCommandType = "T";
        setup.flashDeviceName = "D";
        const LoaderFiles f = FindLoaderFiles(cpu, flash, setup);
        EXPECT_EQ(f.programErase, c.programErase);
        EXPECT_EQ(f.Chosen(), c.chosen);
        // None of these files sets 2ndChipStartAddress, and the second chip comes out as the text
        // NONE.
        EXPECT_EQ(f.secondChip, "NONE");
        // The verify loader ignores every program/erase key and takes LoadFileLE or LoadFileBE by
        // endian alone.
        EXPECT_EQ(VerifyLoaderFile(cpu, setup), std::string(c.endian) == "LITTLE" ? cpu.ReadString("C", "LoadFileLE", "")
                                                                               : cpu.ReadString("C", "LoadFileBE", ""));
    }
}

namespace {

FlashSetup Flash(std::uint32_t widthBytes, std::uint32_t chips, std::uint64_t start = 0x10000000)
{
    FlashSetup f;
    f.commandType = "T";
    f.width = widthBytes;
    f.chips = chips;
    // The unit is the bytes of one bus word across all chips, e.g. 2-byte chips × 4 = 8.
    f.unit = widthBytes * chips;
    f.start = start;
    f.secondChip = "NONE";
    return f;
}

} // namespace

TEST(SequenceBuildTest, AddressesAndDataFollowTheBusGeometry)
{
    RecordingNotifier n;
    const auto ini = TLargeIniFile::FromText("[T]\n"
                                             "8SectorErase1A=$555\n8SectorErase1D=$AA\n"
                                             "8SectorErase2A=WRITE\n8SectorErase2D=$30\n"
                                             "16SectorErase1A=$555\n16SectorErase1D=$AA\n"
                                             "16SectorErase2A=WRITE\n16SectorErase2D=$1030\n"
                                             "16Program1A=$555\n16Program1D=$A0\n16Program2A=0\n16Program2D=COUNT\n",
                                             n);
    // The key prefix is the chip width in bits (8 or 16). Each address offset is scaled by the
    // unit: 0x555 × 4 = 0x1554 for 2 × 2. Data is repeated once per chip, but only up to 32 bits,
    // so 2 × 4 still gives 0x00AA00AA.
    struct Case {
        std::uint32_t width, chips;
        std::uint64_t firstAddress;
        std::uint32_t firstData, secondData;
    } cases[] = {
        {1, 1, 0x10000555, 0xAA, 0x30},
        {1, 2, 0x10000AAA, 0xAAAA, 0x3030},
        {1, 4, 0x10001554, 0xAAAAAAAA, 0x30303030},
        {2, 1, 0x10000AAA, 0xAA, 0x1030},
        {2, 2, 0x10001554, 0x00AA00AA, 0x10301030},
        {2, 4, 0x10002AA8, 0x00AA00AA, 0x10301030},  // unit 8: offsets scale by 8
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.chips);
        const FlashSetup f = Flash(c.width, c.chips);
        const BuiltSequence s = BuildSequence(f, ini, "SectorErase", 2, 0x10004000);
        ASSERT_EQ(s.error, "");
        ASSERT_EQ(s.steps.size(), 2u);
        EXPECT_EQ(s.steps[0].address, c.firstAddress);
        EXPECT_EQ(s.steps[0].data, c.firstData);
        // A WRITE address is the sector start plus one bus word, so it does not depend on any INI
        // offset.
        EXPECT_EQ(s.steps[1].address, 0x10004000u + f.unit);  // WRITE: sector start + one bus word
        EXPECT_EQ(s.steps[1].data, c.secondData);
    }

    // With the last argument true, a COUNT data value marks that step, index 1 counted from 0, to
    // be filled in at run time.
    const BuiltSequence program = BuildSequence(Flash(2, 1), ini, "Program", 2, 0, true);
    EXPECT_EQ(program.countStep, 1);
    EXPECT_EQ(program.runtimeSteps, std::vector<int>{1});

    // Asking for more steps than the INI holds gives an error string naming the first missing key,
    // without the width prefix.
    const BuiltSequence missing = BuildSequence(Flash(2, 1), ini, "Program", 3, 0);
    EXPECT_EQ(missing.error, "Invalid Flash INI file : Program3A");

    // Data that cannot be read as a number throws instead of filling the error string.
    const auto bad = TLargeIniFile::FromText("[T]\n8ChipErase1A=$55\n8ChipErase1D=1F'\n", n);
    EXPECT_THROW(BuildSequence(Flash(1, 1), bad, "ChipErase", 1, 0), ConversionError);
}

TEST(SequenceBuildTest, SecondChipOffsetAimsEveryStepAtTheSecondChip)
{
    FlashSetup f = Flash(2, 1, 0);
    f.secondChip = "$200000";
    f.end = 0x400000;
    f.sectors = {{0, 0x200000}, {0x200000, 0x200000}};
    std::vector<FlashStep> low{{0xAAA, 0xAA}, {0x554, 0x55}};
    // The target 0x1F0000 lies in the first chip, so the steps keep their addresses.
    ApplySecondChipOffset(f, low, 0x1F0000);
    EXPECT_EQ(low[0].address, 0xAAAu);
    EXPECT_EQ(low[1].address, 0x554u);
    // Every step in the first chip moves; a "WRITE" step already in the second chip stays.
    std::vector<FlashStep> high{{0xAAA, 0xAA}, {0x554, 0x55}, {0x210002, 0x30}};
    // For a target in the second chip, 0x200000 is added to the steps that lie below it; the step
    // at 0x210002 is already there.
    ApplySecondChipOffset(f, high, 0x210000);
    EXPECT_EQ(high[0].address, 0x200AAAu);
    EXPECT_EQ(high[1].address, 0x200554u);
    EXPECT_EQ(high[2].address, 0x210002u);

    // A 0x400-byte block from 0x1FFE00 crosses the chip boundary after 0x200 bytes. Blocks that
    // end before the boundary or start past it report their full size.
    EXPECT_EQ(BytesBeforeSecondChip(f, 0x1FFE00, 0x400), 0x200u);
    EXPECT_EQ(BytesBeforeSecondChip(f, 0x1FF000, 0x400), 0x400u);
    EXPECT_EQ(BytesBeforeSecondChip(f, 0x200000, 0x400), 0x400u);
}

TEST(FlashSetupTest, SectorTableWithOnChipBanks)
{
    RecordingNotifier n;
    NumberEntry numbers(n);
    const auto ini = TLargeIniFile::FromText("[M]\nCommandType=MOTOROLA:CMF\nSectorCount=4\nSectorSize=$8000\n"
                                             "CmfBankCount=2\nCmfBankSectorCount1=3\nCmfBankBaseAddress1=0\n"
                                             "CmfBankSectorCount2=1\nCmfBankBaseAddress2=$40000\n"
                                             "2ndChipStartAddress=$100\n",
                                             n);
    SetupModel setup;
    setup.flashDeviceName = "M";
    setup.flashCommandType = "MOTOROLA:CMF";
    setup.flashManufacturerName = "MotCMF";
    // The width text is in bits: 32 bits × 1 chip gives a unit of 4 bytes.
    setup.flashWidthMainText = "32";
    setup.flashChipsMainText = "1";
    setup.flashStartText = "0";
    setup.cpuTypeCode = 2;
    // Four sectors of 0x8000 end the flash at 0x20000. The bank counts 3 and 1 split those sectors
    // between the two bank bases.
    const FlashSetup f = ReadFlashSetup(ini, setup, numbers);
    EXPECT_EQ(f.group, FlashGroup::Cmf);
    EXPECT_EQ(f.unit, 4u);
    EXPECT_EQ(f.secondChip, "$100");
    ASSERT_EQ(f.sectors.size(), 4u);
    EXPECT_EQ(f.end, 0x20000u);
    EXPECT_EQ(f.sectors[2].bankBase, 0u);
    // Sector index 2 is the third of bank 1's three sectors.
    EXPECT_EQ(f.sectors[2].bankSector, 3u) << "numbered from 1 within the bank";
    EXPECT_EQ(f.sectors[3].start, 0x18000u);
    EXPECT_EQ(f.sectors[3].bankBase, 0x40000u);
    EXPECT_EQ(f.sectors[3].bankSector, 1u);
    // SectorOf numbers sectors from 1: 0x17FFF falls in the third sector, which starts at 0x10000.
    // An address at or past the end gives 0.
    EXPECT_EQ(f.SectorOf(0x17FFF), 3);
    EXPECT_EQ(f.SectorOf(0x20000), 0);
}

