// Program, Verify and Erase end to end on the simulated boards: the real
// controllers, engine, set-up and probe link, with the ticks driven here.
#include "EraseController.h"
#include "FlashOperationsFixture.h"
#include "OperationSession.h"
#include "ProgramController.h"
#include "SkipUnchanged.h"
#include "TLargeIniFile.h"
#include "TTargetComm.h"
#include "VerifyController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace std::chrono_literals;

namespace {

struct ProgramCase {
    const char *board;
    std::uint32_t fileAddress;   // where the file's data lies
    std::uint64_t flashAddress;  // where it is programmed
    std::size_t size;
    bool erase;
};

std::string Describe(const testing::TestParamInfo<ProgramCase> &info)
{
    char at[24];
    std::snprintf(at, sizeof at, "_at%llX", static_cast<unsigned long long>(info.param.flashAddress & 0xFFFFFFFF));
    return std::string(info.param.board) + (info.param.erase ? "_erase" : "_blank") + at;
}

} // namespace

class ProgramAndVerify : public FlashOperations, public testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramAndVerify, WritesExactlyTheFileAndVerifiesIt)
{
    const ProgramCase &c = GetParam();
    Use(Board(c.board));
    const std::vector<std::uint8_t> data = Pattern(c.size, 3);
    const std::string file = WriteS19("image.s19", c.fileAddress, data);
    if (c.erase) {
        // Old contents where the file goes: only an erase lets the new data in.
        Poke(c.flashAddress, std::vector<std::uint8_t>(c.size, 0x00));
    }
    EXPECT_EQ(Program(file, c.flashAddress, c.erase), "Program/Verify Complete") << notifier.Last();
    EXPECT_EQ(Peek(c.flashAddress, c.size), data);
    // Bytes just past the image keep their erased state.
    EXPECT_EQ(Peek(c.flashAddress + c.size, 16), std::vector<std::uint8_t>(16, 0xFF));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();

    EXPECT_EQ(Verify(file, c.flashAddress), "Flash Content Matches File") << notifier.Last();
}

INSTANTIATE_TEST_SUITE_P(
    Boards, ProgramAndVerify,
    testing::Values(
        // word flash: 1, 2 and 4 chips, little- and big-endian CPUs, 64-bit addresses
        ProgramCase{"demo", 0x0, 0x10000, 5000, false}, ProgramCase{"demo", 0x0, 0x10000, 5000, true},
        ProgramCase{"mpc860", 0x0, 0xFFC20000, 4096, false}, ProgramCase{"mpc860", 0x0, 0xFFC20000, 4096, true},
        ProgramCase{"mpc603", 0xFFE10000, 0xFFE10000, 3000, true},
        ProgramCase{"mips64", 0x0, 0xFFFFFFFFBFC10000, 2048, true},
        // the second chip of a device with 2ndChipStartAddress, and across the two chips
        ProgramCase{"mips64", 0x0, 0xFFFFFFFFBFE10000, 2048, false},
        ProgramCase{"mips64", 0x0, 0xFFFFFFFFBFE10000, 2048, true},
        ProgramCase{"mips64", 0x0, 0xFFFFFFFFBFDFFE00, 2048, true},
        // buffered programming, the sequence addressed to each block's sector at run time
        ProgramCase{"mips64strata", 0x0, 0xFFFFFFFFB001F800, 4096, false},
        ProgramCase{"mips64strata", 0x0, 0xFFFFFFFFB001F800, 4096, true},
        // page flash and an on-chip module
        ProgramCase{"sc520", 0x02000010, 0x02000010, 300, false},
        ProgramCase{"mpc555", 0x0, 0x8000, 1024, false}),
    Describe);

TEST_F(FlashOperations, VerifyReportsTheFirstMismatch)
{
    Use(Board("demo"));
    const std::vector<std::uint8_t> data = Pattern(3000, 5);
    const std::string file = WriteS19("image.s19", 0x4000, data);
    Poke(0x4000, data);
    Poke(0x4000 + 0x602, {0x00});

    VerifyController verify(*env);
    verify.fileName = file;
    ASSERT_TRUE(Prepare(VerifyLoaderFile(env->cpuIni, env->setup))) << notifier.Last();
    verify.FormShow();
    verify.VerifyClick();
    RunTicks(verify);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Verify Mismatch at: 00004602 Expected : %02X Actual : 00", data[0x602]);
    EXPECT_EQ(verify.Label(), expected);
    EXPECT_EQ(verify.Percent(), 0);
    EXPECT_TRUE(verify.Enabled(Control::Action));
}

// Verify on target code with the CRC job (the demo CPU's verify loader) and without it (its
// program loader): a file over two sectors at an odd address matches, and a changed byte in the
// second sector is reported at its exact address, the same either way.
TEST_F(FlashOperations, VerifyByCrcFindsWhatTheCompareJobsFind)
{
    Use(Board("demo"));
    const std::uint64_t at = 0x10003;  // sectors 5 (from 0x10000) and 6 (from 0x20000)
    const std::vector<std::uint8_t> data = Pattern(0x12000, 7);
    const std::string file = WriteS19("image.s19", std::uint32_t(at), data);
    Poke(at, data);
    const struct {
        const char *what;
        std::string loader;
        bool crc;
    } loaders[] = {{"with the CRC job", VerifyLoaderFile(env->cpuIni, env->setup), true},
                   {"without it", FindLoaderFiles(env->cpuIni, env->flashIni, env->setup).Chosen(), false}};
    auto verify = [&](const std::string &loader, bool crc) {
        VerifyController v(*env);
        v.fileName = file;
        EXPECT_TRUE(Prepare(loader)) << notifier.Last();
        EXPECT_EQ(env->flash.OffersCrc(), crc);
        v.FormShow();
        v.VerifyClick();
        RunTicks(v);
        StopTargetChecked(*env);
        env->comm.Disconnect();
        return v.Label();
    };
    for (const auto &l : loaders)
        EXPECT_EQ(verify(l.loader, l.crc), "Flash Content Matches File") << l.what;
    const std::size_t changed = 0x10555;
    Poke(at + changed, {std::uint8_t(data[changed] ^ 0x24)});
    char expected[80];
    std::snprintf(expected, sizeof expected, "Verify Mismatch at: %08llX Expected : %02X Actual : %02X",
                  static_cast<unsigned long long>(at + changed), data[changed], data[changed] ^ 0x24);
    for (const auto &l : loaders)
        EXPECT_EQ(verify(l.loader, l.crc), expected) << l.what;
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

// Skip-unchanged by CRC: of the three sectors an image covers, only the one with a changed byte
// is reprogrammed; the flash then holds the file, and the other sectors were never erased (a byte
// outside the file that only an erase would clear is still there). Without the CRC job (the
// program loader in the verify loader's place) the plan is the same.
TEST_F(FlashOperations, SkipUnchangedByCrcReprogramsOnlyTheChangedSector)
{
    Use(Board("demo"));
    const std::uint64_t at = 0x10000;  // sectors 5, 6 and 7 (64 KiB each)
    std::vector<std::uint8_t> data = Pattern(0x30000 - 0x100, 11);
    const std::string file = WriteS19("image.s19", std::uint32_t(at), data);
    Poke(at, data);
    Poke(at + 0x30000 - 0x10, {0x00});  // sector 7, behind the file's last byte
    const std::size_t changed = 0x1ABCD;    // sector 6
    Poke(at + changed, {std::uint8_t(data[changed] ^ 0xFF)});

    for (const bool crc : {true, false}) {
        SCOPED_TRACE(crc ? "by CRC" : "by sum and compare");
        const auto setupChip = env->setupChip;
        const std::string programLoader = FindLoaderFiles(env->cpuIni, env->flashIni, env->setup).Chosen();
        if (!crc)
            env->setupChip = [&](const std::string &) { return setupChip(programLoader); };
        SkipUnchangedPlan plan;
        EXPECT_TRUE(PlanSkipUnchanged(*env, file, false, plan)) << plan.error << notifier.Last();
        env->setupChip = setupChip;
        EXPECT_EQ(plan.touched, (std::vector<int>{5, 6, 7}));
        EXPECT_EQ(plan.changed, (std::vector<int>{6}));
        EXPECT_EQ(plan.unchanged, (std::vector<int>{5, 7}));
    }

    const std::string changedFile = (std::filesystem::path(file).parent_path() / "changed.s19").string();
    std::string error;
    ASSERT_TRUE(WriteSectorsOfFile(*env, file, {6}, changedFile, error)) << error;
    EXPECT_EQ(Program(changedFile, at + 0x10000, true), "Program/Verify Complete") << notifier.Last();
    EXPECT_EQ(Peek(at, data.size()), data);
    EXPECT_EQ(Peek(at + 0x30000 - 0x10, 1), std::vector<std::uint8_t>{0x00});
}

// A chip wired in the other byte order ("Endian Changed", the mips32 sample board): Program
// writes every group of 4 bytes reversed, and Verify compares against the bytes as written,
// so a file Program completed matches, and a byte changed on the board afterwards is found
// at its own address.
TEST_F(FlashOperations, EndianChangedVerifyComparesWhatProgramWrote)
{
    Use(Board("mips32"));
    const std::uint64_t base = 0xBFC10000;
    const std::vector<std::uint8_t> data = Pattern(3000, 9);
    const std::string file = WriteS19("image.s19", 0x0, data);
    ASSERT_EQ(Program(file, base, true), "Program/Verify Complete") << notifier.Last();
    // As the chip sees it, each 4-byte group of the file reversed.
    std::vector<std::uint8_t> written = data;
    for (std::size_t i = 0; i + 4 <= written.size(); i += 4)
        std::reverse(written.begin() + long(i), written.begin() + long(i) + 4);
    EXPECT_EQ(Peek(base, data.size()), written);
    EXPECT_EQ(Verify(file, base), "Flash Content Matches File") << notifier.Last();
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();

    // One byte changed inside the image (not on a group's first byte).
    const std::size_t at = 0x605;
    Poke(base + at, {std::uint8_t(~written[at])});
    char expected[80];
    std::snprintf(expected, sizeof expected, "Verify Mismatch at: BFC10605 Expected : %02X Actual : %02X",
                  written[at], std::uint8_t(~written[at]));
    EXPECT_EQ(Verify(file, base), expected);
}

TEST_F(FlashOperations, ProgramRefusesAnImageOutsideTheFlash)
{
    Use(Board("demo"));
    const std::string file = WriteS19("image.s19", 0x1FF000, Pattern(0x2000));
    ProgramController program(*env, FindLoaderFiles(env->cpuIni, env->flashIni, env->setup));
    program.fileName = file;
    ASSERT_TRUE(Prepare(FindLoaderFiles(env->cpuIni, env->flashIni, env->setup).Chosen()));
    program.FormShow();
    program.ProgramClick();
    EXPECT_EQ(notifier.Last(), "0x001FF000 - 0x00200FFF is not within flash address range");
    EXPECT_FALSE(program.Running());
}

TEST_F(FlashOperations, ScanRefusesRecordsOffTheBusWidthAndEmptyFiles)
{
    Use(Board("demo"));
    // Intel hex data at an odd address on a 16-bit bus.
    std::ofstream(File("odd.hex")) << ":0300010001020377\n:00000001FF\n";
    ProgramController program(*env, FindLoaderFiles(env->cpuIni, env->flashIni, env->setup));
    program.fileName = File("odd.hex");
    program.FormShow();
    EXPECT_EQ(notifier.Last(),
              "odd.hex Contains a Record That Starts at an Address (00000001) NOT Divisible by the Flash Width (2)");
    EXPECT_FALSE(program.Enabled(Control::Action));
    EXPECT_EQ(program.loadStartText, "0x00000000");

    // An ELF64 file yields no data for the reader: never a complete program.
    Use(Board("mips64"));
    std::vector<std::uint8_t> elf(64 + 56 + 16, 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 2, 1};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    elf[17] = 2;            // executable
    elf[32 + 7] = 64;       // program headers at 64
    elf[54 + 1] = 56;       // entry size
    elf[56 + 1] = 1;        // one entry
    elf[64 + 3] = 1;        // PT_LOAD
    elf[64 + 8 + 7] = 120;  // file offset
    elf[64 + 32 + 7] = 16;  // file size
    elf[64 + 40 + 7] = 16;  // memory size
    std::ofstream(File("image.elf"), std::ios::binary).write(reinterpret_cast<const char *>(elf.data()), long(elf.size()));
    notifier.Clear();
    ProgramController wide(*env, FindLoaderFiles(env->cpuIni, env->flashIni, env->setup));
    wide.fileName = File("image.elf");
    wide.FormShow();
    EXPECT_FALSE(wide.Enabled(Control::Action));
    wide.ProgramClick();
    EXPECT_NE(wide.Label(), "Program/Verify Complete");
    EXPECT_FALSE(wide.Running());
}

// ---- Erase ----

class EraseTest : public FlashOperations {
protected:
    // Set-up, the dialog shown, `choose` picks the method and range, then the erase runs.
    std::string Erase(EraseController &erase, const std::function<void()> &choose = {},
                      const std::function<void()> &eachTick = {})
    {
        EXPECT_TRUE(Prepare(FindLoaderFiles(env->cpuIni, env->flashIni, env->setup).programErase)) << notifier.Last();
        erase.FormShow();
        if (choose)
            choose();
        return Run(erase, eachTick);
    }
    std::string Run(EraseController &erase, const std::function<void()> &eachTick = {})
    {
        erase.EraseClick();
        RunTicks(erase, 200000, eachTick);
        return erase.Label();
    }
    // "Erase Specific Sectors" from..to as the user picks them in the two lists.
    static void Pick(EraseController &erase, int from, int to)
    {
        erase.specificSectors = true;
        erase.EraseMethodClick();
        erase.ToEnter();
        erase.FromEnter();
        erase.range.fromIndex = from - 1;
        erase.ToEnter();
        erase.range.toIndex = to - from;
    }
};

TEST_F(EraseTest, ChipRangeAndSingleSector)
{
    Use(Board("demo"));
    Poke(0, Pattern(0x40000));
    EraseController erase(*env);
    ASSERT_TRUE(Prepare(FindLoaderFiles(env->cpuIni, env->flashIni, env->setup).programErase));
    erase.FormShow();
    ASSERT_EQ(erase.range.fromItems.size(), 35u);

    // Sector 3 only (0x6000 - 0x7FFF).
    Pick(erase, 3, 3);
    EXPECT_EQ(erase.range.toItems.front(), 3);
    EXPECT_EQ(erase.range.toItems.back(), 35);
    EXPECT_EQ(erase.range.toItems.size(), 33u);
    EXPECT_EQ(Run(erase), "Erasure of Sector 3 Complete") << notifier.Last();
    EXPECT_EQ(Peek(0x6000, 0x2000), std::vector<std::uint8_t>(0x2000, 0xFF));
    const std::vector<std::uint8_t> old = Pattern(0x40000);
    EXPECT_EQ(Peek(0x5FF0, 16), std::vector<std::uint8_t>(old.begin() + 0x5FF0, old.begin() + 0x6000));
    EXPECT_NE(Peek(0x8000, 16), std::vector<std::uint8_t>(16, 0xFF));

    // Sectors 4 and 5.
    Pick(erase, 4, 5);
    EXPECT_EQ(Run(erase), "Erasure of Sectors 4 to 5 Complete");
    EXPECT_EQ(Peek(0x8000, 0x18000), std::vector<std::uint8_t>(0x18000, 0xFF));
    EXPECT_NE(Peek(0x20000, 16), std::vector<std::uint8_t>(16, 0xFF));

    // The whole chip with its chip-erase command; the chip reads as data again after it.
    erase.specificSectors = false;
    EXPECT_EQ(Run(erase), "Chip Erase Complete");
    EXPECT_EQ(Peek(0x20000, 0x20000), std::vector<std::uint8_t>(0x20000, 0xFF));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

// A chip wired in the other byte order ("Endian Changed", the mips32 sample board) takes its
// erase commands per chip reversed; sent as the description gives them they would reach its
// data lines the wrong way round and erase nothing.
TEST_F(EraseTest, AChipWiredInTheOtherByteOrderTakesItsCommands)
{
    Use(Board("mips32"));
    Poke(0xBFC04000, Pattern(0x4000));
    EraseController erase(*env);
    EXPECT_EQ(Erase(erase, [&] { Pick(erase, 2, 2); }), "Erasure of Sector 2 Complete") << notifier.Last();
    EXPECT_EQ(Peek(0xBFC04000, 0x2000), std::vector<std::uint8_t>(0x2000, 0xFF));
    EXPECT_NE(Peek(0xBFC06000, 16), std::vector<std::uint8_t>(16, 0xFF)) << "sector 3 keeps its data";
    erase.specificSectors = false;
    EXPECT_EQ(Run(erase), "Chip Erase Complete") << notifier.Last();
    EXPECT_EQ(Peek(0xBFC06000, 0x2000), std::vector<std::uint8_t>(0x2000, 0xFF));
}

TEST_F(EraseTest, WholeChipSectorBySectorWithoutAChipEraseCommand)
{
    Use(Board("xscale"));
    Poke(0xF0000000, Pattern(64));
    Poke(0xF0FE0000, Pattern(64));
    EraseController erase(*env);
    EXPECT_EQ(Erase(erase), "Chip Erase Complete") << notifier.Last();
    EXPECT_EQ(Peek(0xF0000000, 64), std::vector<std::uint8_t>(64, 0xFF));
    EXPECT_EQ(Peek(0xF0FE0000, 64), std::vector<std::uint8_t>(64, 0xFF));
}

// The MPC555's two on-chip modules (8 and 6 blocks of 32 KiB): a sector erase selects that
// sector's block of its module and no other, the first and last block of each module included;
// a whole-chip erase selects every block of both modules.
TEST_F(EraseTest, OnChipModulesEraseTheChosenBlockOnly)
{
    Use(Board("mpc555"));
    constexpr std::uint32_t kSector = 0x8000, kFlash = 14 * kSector;
    const std::vector<std::uint8_t> old = Pattern(kFlash);
    Poke(0, old);
    const std::vector<std::uint8_t> blank(kSector, 0xFF);
    auto sector = [&](int n) { return Peek(std::uint64_t(n - 1) * kSector, kSector); };
    auto oldSector = [&](int n) {
        return std::vector<std::uint8_t>(old.begin() + (n - 1) * kSector, old.begin() + n * kSector);
    };
    EraseController erase(*env);
    ASSERT_TRUE(Prepare(FindLoaderFiles(env->cpuIni, env->flashIni, env->setup).programErase)) << notifier.Last();
    erase.FormShow();
    ASSERT_EQ(erase.range.fromItems.size(), 14u);
    std::vector<int> erased;
    for (int n : {3, 1, 8, 9, 14}) {
        Pick(erase, n, n);
        EXPECT_EQ(Run(erase), "Erasure of Sector " + std::to_string(n) + " Complete") << notifier.Last();
        erased.push_back(n);
        for (int k = 1; k <= 14; ++k) {
            const bool gone = std::find(erased.begin(), erased.end(), k) != erased.end();
            EXPECT_EQ(sector(k), gone ? blank : oldSector(k)) << "sector " << k << " after erasing " << n;
        }
    }
    erase.specificSectors = false;
    EXPECT_EQ(Run(erase), "Chip Erase Complete") << notifier.Last();
    EXPECT_EQ(Peek(0, kFlash), std::vector<std::uint8_t>(kFlash, 0xFF));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

// A device with a second chip (2ndChipStartAddress, the mips64 board: two chips of 35 sectors):
// every step of an erase for a sector of the second chip reaches that chip, and a chip erase
// erases both chips.
TEST_F(EraseTest, TheSecondChipIsErasedToo)
{
    Use(Board("mips64"));
    constexpr std::uint64_t kFlash = 0xFFFFFFFFBFC00000, kChip2 = kFlash + 0x200000;
    const std::vector<std::uint8_t> old = Pattern(0x10000);
    for (std::uint64_t at : {kChip2 - 0x10000, kChip2, kChip2 + 0x1E0000, kChip2 + 0x1F0000})
        Poke(at, old);
    const std::vector<std::uint8_t> blank(0x10000, 0xFF);
    EraseController erase(*env);
    // Sector 70, the last of the second chip; sector 69 and the first chip keep their data.
    EXPECT_EQ(Erase(erase, [&] { Pick(erase, 70, 70); }), "Erasure of Sector 70 Complete") << notifier.Last();
    EXPECT_EQ(Peek(kChip2 + 0x1F0000, 0x10000), blank);
    EXPECT_EQ(Peek(kChip2 + 0x1E0000, 0x10000), old);
    EXPECT_EQ(Peek(kChip2 - 0x10000, 0x10000), old);
    // Sector 36, the first of the second chip (16 KiB).
    Pick(erase, 36, 36);
    EXPECT_EQ(Run(erase), "Erasure of Sector 36 Complete") << notifier.Last();
    EXPECT_EQ(Peek(kChip2, 0x4000), std::vector<std::uint8_t>(0x4000, 0xFF));
    EXPECT_EQ(Peek(kChip2 + 0x4000, 16), std::vector<std::uint8_t>(old.begin() + 0x4000, old.begin() + 0x4010));
    // The whole device: both chips.
    erase.specificSectors = false;
    EXPECT_EQ(Run(erase), "Chip Erase Complete") << notifier.Last();
    for (std::uint64_t at : {kChip2 - 0x10000, kChip2, kChip2 + 0x1E0000})
        EXPECT_EQ(Peek(at, 0x10000), blank) << std::hex << at;
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

// A protected sector of an AMD chip ignores the erase and the chip goes back to read mode, so a
// driver that only polls the chip sees "done" (as after a chip erase, which it does not read
// back). The check on the target after the erase finds the sector that kept its data: no erase,
// chip erase or erase before programming reports success. The demo board runs a stand-in
// loader; the mpc860 board (two 16-bit chips) the PowerPC machine-code program/erase loader.
TEST_F(EraseTest, ASectorThatKeepsItsDataIsNeverReportedErased)
{
    struct Case {
        const char *board;
        std::uint64_t flash, sector2, sector3, sector4;
    } cases[] = {{"demo", 0x0, 0x4000, 0x6000, 0x8000}, {"mpc860", 0xFFC00000, 0xFFC08000, 0xFFC0C000, 0xFFC10000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.board);
        Use(Board(c.board));
        const std::size_t size3 = std::size_t(c.sector4 - c.sector3);
        const std::vector<std::uint8_t> old = Pattern(size3);
        Poke(c.sector2, std::vector<std::uint8_t>(16, 0));
        Poke(c.sector3, old);
        Set("Protected", std::to_string(c.sector3));
        const std::string label = "Sector 3 was not erased; it may be protected";
        EraseController erase(*env);
        const std::string range = Erase(erase, [&] { Pick(erase, 2, 4); });
        EXPECT_TRUE(range == label || range.find("Failed to Erase") != std::string::npos) << range;
        EXPECT_EQ(Peek(c.sector2, 16), std::vector<std::uint8_t>(16, 0xFF));
        EXPECT_EQ(Peek(c.sector3, size3), old);
        erase.specificSectors = false;
        EXPECT_EQ(Run(erase), label) << notifier.Last();
        EXPECT_EQ(erase.Percent(), 0);
        EXPECT_TRUE(erase.Enabled(Control::Action));
        EXPECT_EQ(Peek(c.sector3, size3), old);

        // Program with erase first stops before it writes anything.
        const std::string file = WriteS19("image.s19", 0x0, Pattern(0x100, 9));
        const std::string program = Program(file, c.sector3 - 0x80, true);
        EXPECT_TRUE(program == label || program.find("Failed to Erase") != std::string::npos) << program;
        EXPECT_EQ(Peek(c.sector3 - 0x80, 0x80), std::vector<std::uint8_t>(0x80, 0xFF)) << "nothing programmed";

        // Unprotected again, the erase completes.
        Set("Protected", "");
        Set("UnprotectAll", "1");
        EraseController again(*env);
        EXPECT_EQ(Erase(again, [&] { Pick(again, 2, 4); }), "Erasure of Sectors 2 to 4 Complete") << notifier.Last();
        EXPECT_EQ(Peek(c.sector3, size3), std::vector<std::uint8_t>(size3, 0xFF));
        EXPECT_EQ(notifier.entries.size(), 0u) << notifier.Last();
        notifier.Clear();
    }
}

TEST_F(EraseTest, SlowButWorkingErasesSucceed)
{
    // A sector erase of 10 s and a chip erase of 60 s of the chip's time,
    // compressed a thousand times.
    Use(Board("demo"));
    Set("TimeScale", "0.001");
    Set("EraseSlowdown", "14.3");  // 700 ms typical sector erase
    EraseController sector(*env);
    EXPECT_EQ(Erase(sector, [&] { Pick(sector, 6, 6); }), "Erasure of Sector 6 Complete") << notifier.Last();
    Set("EraseSlowdown", "2.4");   // 25 s typical chip erase
    EraseController chip(*env);
    EXPECT_EQ(Erase(chip), "Chip Erase Complete") << notifier.Last();
}

TEST_F(EraseTest, ATargetThatNeverFinishesIsStoppedAfterTheLimit)
{
    Use(Board("demo"));
    UseManualClock();
    Set("TimeScale", "1");
    Set("EraseSlowdown", "10000");
    EraseController erase(*env);
    const std::string label = Erase(erase, [&] { Pick(erase, 1, 1); }, [&] { manual.Advance(1s); });
    EXPECT_EQ(label, "Sequence Aborted");
    EXPECT_EQ(notifier.Last(), "Unable to Erase Target Flash : Sequence Aborted");
    // Not before the limit: a sector gets 15.6 s.
    std::uint8_t error = 0;
    EXPECT_EQ(env->comm.ReadStatus(error), 4);
}

TEST_F(EraseTest, FailuresEndWithTheirTexts)
{
    Use(Board("demo"));
    // A bit that never erases: the chip reports the failure.
    Set("StuckBits", "0x6004:0x01");
    EraseController erase(*env);
    const std::string failed = Erase(erase, [&] { Pick(erase, 3, 3); });
    EXPECT_EQ(failed.rfind("Address: 0x0000", 0), 0u) << failed;
    EXPECT_NE(failed.find(" Failed to Erase"), std::string::npos) << failed;
    EXPECT_TRUE(erase.Enabled(Control::Action));

    // An error byte in a reply ends the erase.
    Set("StuckBits", "");
    Set("ErrorOn", "00:17:1");
    EXPECT_EQ(Run(erase), "Sequence Aborted");
    EXPECT_FALSE(erase.Running());
    EXPECT_FALSE(notifier.entries.empty());
}

TEST_F(FlashOperations, ProgramFailureAndAbortedRun)
{
    Use(Board("demo"));
    Set("WeakBits", "0x100:0x80");
    const std::string file = WriteS19("image.s19", 0x0, std::vector<std::uint8_t>(0x800, 0x00));
    ProgramController program(*env, FindLoaderFiles(env->cpuIni, env->flashIni, env->setup));
    program.fileName = file;
    ASSERT_TRUE(Prepare(FindLoaderFiles(env->cpuIni, env->flashIni, env->setup).Chosen()));
    program.FormShow();
    program.ProgramClick();
    RunTicks(program);
    EXPECT_EQ(program.Label().rfind("Location: 0x0000", 0), 0u) << program.Label();
    EXPECT_NE(program.Label().find(" Failed to Program"), std::string::npos);
    EXPECT_TRUE(program.Enabled(Control::Action));
}

TEST_F(FlashOperations, CloseEndsARunningVerifyAndTheTargetIsStopped)
{
    // A compare has no time limit: Close is the way out, and the session stops
    // the target behind it.
    Use(Board("demo"));
    const std::string file = WriteS19("image.s19", 0x0, Pattern(0x10000));
    Poke(0x0, Pattern(0x10000));
    VerifyController verify(*env);
    verify.fileName = file;
    SequenceHost host;
    const bool ran = RunOperation(*env, host, VerifyLoaderFile(env->cpuIni, env->setup), verify, [&] {
        Set("TimeScale", "1000");  // every compare takes a long while
        verify.FormShow();
        verify.VerifyClick();
        RunTicks(verify, 3);
        EXPECT_TRUE(verify.Running()) << verify.Label() << " / " << notifier.Last();
        ClearLog();
        verify.Cancel();
        verify.FormClose();
    });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(verify.Running());
    EXPECT_EQ(verify.Label(), "");
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    // Stop, then Disconnect.
    EXPECT_EQ(LoggedCodes(), (std::vector<std::uint8_t>{0x22, 0x1C}));
}

// Close clicked once the work is done but before the tick that ends the run
// (the label tells the outcome already): the run ends with that outcome, not
// as cancelled.
TEST_F(EraseTest, CloseAfterTheWorkIsDoneKeepsTheOutcome)
{
    Use(Board("demo"));
    Poke(0x0, Pattern(0x100));
    const std::string file = WriteS19("image.s19", 0x0, Pattern(0x100));
    EraseController erase(*env);
    VerifyController verify(*env);
    verify.fileName = file;
    struct Case {
        OperationController &c;
        std::function<void()> start;
        std::string shown, outcome;
    } cases[] = {
        {erase,
         [&] {
             ASSERT_TRUE(Prepare(FindLoaderFiles(env->cpuIni, env->flashIni, env->setup).programErase));
             erase.FormShow();
             Pick(erase, 2, 2);
             erase.EraseClick();
         },
         "Erasure of Sector 2 Complete", "Erasure of Sector 2 Complete"},
        {verify,
         [&] {
             ASSERT_TRUE(Prepare(VerifyLoaderFile(env->cpuIni, env->setup)));
             verify.FormShow();
             verify.VerifyClick();
         },
         "Verify Complete", "Flash Content Matches File"},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.outcome);
        std::vector<std::string> lines;
        k.c.ended = [&](const std::string &line) { lines.push_back(line); };
        k.start();
        for (int i = 0; i < 200000 && k.c.Running() && k.c.Label() != k.shown; ++i)
            RunTicks(k.c, 1);
        ASSERT_TRUE(k.c.Running());
        ASSERT_EQ(k.c.Label(), k.shown);
        k.c.Cancel();
        k.c.FormClose();
        EXPECT_FALSE(k.c.Running());
        // The line may go on with what the run did (" \u2014 file, range, bytes ..."), never "stopped".
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, lines[0].find(" \u2014 ")), k.outcome);
        EXPECT_EQ(lines[0].find("stopped"), std::string::npos) << lines[0];
        EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    }
    EXPECT_EQ(Peek(0x4000, 16), std::vector<std::uint8_t>(16, 0xFF));
}

TEST_F(EraseTest, SectorEraseWaitTimeHoldsADoneSectorForItsTime)
{
    // SectorEraseWaitTime=5: a sector that reports done is accepted only once
    // 5 ticks of the 64 Hz clock (78 ms) have passed since its erase started.
    Use(Board("demo"));
    std::ifstream in(File("flash.ini"));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string from = "[AMD:LV8/16]\n";
    text.replace(text.find(from), from.size(), from + "SectorEraseWaitTime=5\n");
    const TLargeIniFile flashIni = TLargeIniFile::FromText(text, notifier);
    OperationEnv waiting{env->notifier, env->sleeper, env->numbers, env->setup, env->cpuIni, flashIni, env->comm,
                         env->reader, env->flash, manual, env->settings, env->programFolder, env->defaultFileType};
    EraseController erase(waiting);
    ASSERT_TRUE(Prepare(FindLoaderFiles(env->cpuIni, env->flashIni, env->setup).programErase));
    erase.FormShow();
    Pick(erase, 3, 3);
    erase.EraseClick();
    for (int i = 0; i < 20; ++i) {
        std::uint8_t error = 0;
        const std::uint8_t status = env->comm.ReadStatus(error);
        erase.Tick(error, status);
    }
    EXPECT_TRUE(erase.Running());
    EXPECT_EQ(erase.Label(), "Erasing Sector 3");
    manual.Advance(79ms);
    RunTicks(erase, 10);
    EXPECT_EQ(erase.Label(), "Erasure of Sector 3 Complete");
}

// Nobody reads "Sector n Erased" on the command line: programming starts as soon as the erase is
// over (here the operation clock stands still, so a pause would never end), and the file's first
// block is written once after the erase, not twice.
TEST_F(FlashOperations, ProgramAfterEraseGoesOnAtOnceAndWritesTheFirstBlockOnce)
{
    Use(Board("demo"));
    const std::vector<std::uint8_t> data = Pattern(2048, 5);
    const std::string file = WriteS19("image.s19", 0, data);
    auto runs = [&] {
        const std::vector<std::uint8_t> codes = LoggedCodes();
        return std::count(codes.begin(), codes.end(), std::uint8_t(0x20));  // RunTargetFromPC
    };
    ClearLog();
    EXPECT_EQ(Program(file, 0x10000, false), "Program/Verify Complete") << notifier.Last();
    const auto plain = runs();

    UseManualClock();
    env->pauseForReader = false;
    Poke(0x10000, std::vector<std::uint8_t>(data.size(), 0x00));
    ClearLog();
    EXPECT_EQ(Program(file, 0x10000, true), "Program/Verify Complete") << notifier.Last();
    EXPECT_EQ(runs(), plain + 2) << "the sector's erase and its blank check, then every block once";
    EXPECT_EQ(Peek(0x10000, data.size()), data);
}

// The blank check after an erase that the target stopped before its end found nothing: the erase
// says so, naming no sector and claiming no success.
TEST_F(EraseTest, AnInterruptedCheckAfterTheEraseIsNoResult)
{
    for (const char *board : {"demo", "mpc860"}) {
        SCOPED_TRACE(board);
        Use(Board(board));
        EraseController erase(*env);
        bool set = false;
        // The last sector's erase is under way: the next driver run, the check, is interrupted.
        const std::string label = Erase(erase, [&] { Pick(erase, 2, 3); }, [&] {
            if (!set && erase.Label() == "Erasing Sector 3")
                Set("InterruptRuns", "1"), set = true;
        });
        EXPECT_EQ(label, "Operation interrupted by target processor") << notifier.Last();
        EXPECT_EQ(erase.Percent(), 0);
        notifier.Clear();
    }
}
