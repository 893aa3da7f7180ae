// Driver stand-ins of every register family on boards of their own, through the raw probe
// interface: the registers are set exactly as the family's conventions say, the sequences come
// from flash.ini, and the results are read back from the family's result registers.
#include "Notifier.h"
#include "DriverTestSupport.h"
#include "FamilyConventions.h"
#include "ProbeSession.h"
#include "TLargeIniFile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Case {
    const char *name;
    const char *board;
    int cpuType;
    bool bigEndian;
    const char *driver;
    Convention conv;
    const char *commandType;
    unsigned chipWidth, chips;
    std::uint64_t flashBase, workArea;
    std::uint32_t sector2;  // start of the second sector (bus bytes)
    // Family id of the simulator's native stand-in that the image's machine code is checked
    // against (0: the image is itself the stand-in).
    std::uint16_t standIn = 0;
    // Families whose program/erase loader is a file of its own: the loader for checksum and
    // blank check (cpu.ini's LoadFile), `driver` being the program/erase loader.
    const char *readDriver = nullptr;
};

// Family ids of the native stand-ins (sim/drivers/README.md).
constexpr std::uint16_t kCpu32StandIn = 1, kFidoAStandIn = 2, kColdFireStandIn = 3, kPpcStandIn = 4,
                        kArmStandIn = 5, kMips32StandIn = 6, kMips64StandIn = 7,
                        kSc520StandIn = 9;

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

class FamilyDriver : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        const Case &c = GetParam();
        if (!probe.Loaded())
            GTEST_SKIP() << "probe library not built: " << probe.LoadError();
        state = fs::path(ROMWRITE_TEST_TMP) /
                ("family-" + std::to_string(getpid()) + "-" + c.name + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        Boot(false);
    }
    // A fresh board with the driver in the work area: the image, or the family's native stand-in.
    void Boot(bool standIn)
    {
        const Case &c = GetParam();
        fs::remove_all(state);
        fs::create_directories(state);
        probe.ResetBoard(BoardFile(c.board), state.string());
        probe.Set("TimeScale", "0");
        flash = std::make_unique<TLargeIniFile>(TLargeIniFile::FromText(ReadAll(BinFile("flash.ini")), quiet));
        unit = c.chipWidth / 8 * c.chips;
        probe.Open(c.cpuType);
        ASSERT_EQ(probe.Error(), 0);
        if (c.cpuType == 12 || c.cpuType == 21 || c.cpuType == 22 || c.cpuType == 24 || c.cpuType == 130)
            ArmHaltWatchpoint(probe);
        if (c.cpuType == 76)
            ArmFidoBreakpoint(probe, c.workArea);
        if (standIn) {
            const std::uint8_t order = c.bigEndian ? 'B' : 'L';
            probe.WriteBlock(c.workArea, {'R', 'W', 'D', 'R', 'I', 'V', 'E', 'R', order, 1,
                                          static_cast<std::uint8_t>(c.standIn >> 8),
                                          static_cast<std::uint8_t>(c.standIn), 0, 0, 0,
                                          static_cast<std::uint8_t>(unit * 8)});
        } else {
            probe.Download(BinFile(c.driver), static_cast<std::uint32_t>(c.workArea));
        }
        native = standIn;
        loaded = c.driver;
        if (c.cpuType == 40)
            ArmSc520Breakpoint(probe, c.workArea);

        for (int i : c.conv.cleared)
            Set(i, 0);
        Start();
        EXPECT_EQ(Get(c.conv.d1), 0xD1u);
        EXPECT_EQ(Get(c.conv.d2), 0xD2u);
        EXPECT_EQ(Get(c.conv.a1), 0xA1u);
        EXPECT_EQ(Get(c.conv.a2), 0xA2u);
    }
    void TearDown() override
    {
        if (!state.empty())
            probe.DropState(state.string());
    }

    // The driver for the next job in the work area (the stand-in serves every job).
    void Use(const char *driver)
    {
        if (native || loaded == driver)
            return;
        probe.Download(BinFile(driver), static_cast<std::uint32_t>(GetParam().workArea));
        loaded = driver;
    }

    const Convention &Conv() const { return GetParam().conv; }
    std::uint64_t Get(int index)
    {
        unsigned n = Conv().reg(static_cast<unsigned>(index));
        return probe.ReadRegisters(n, n, Conv().regBytes)[0];
    }
    void Set(int index, std::uint64_t value)
    {
        if (index != kNone)
            probe.WriteRegisters(Conv().reg(static_cast<unsigned>(index)), {value}, Conv().regBytes);
    }
    void Start()
    {
        probe.WriteRegisters(Conv().pc, {GetParam().workArea + Conv().entry}, Conv().regBytes);
        probe.Run();
        ASSERT_TRUE(probe.WaitStopped()) << "driver did not stop";
    }

    void Put32(std::vector<std::uint8_t> &out, std::uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<std::uint8_t>(GetParam().bigEndian ? v >> (24 - 8 * k) : v >> (8 * k)));
    }

    // A sequence built the way the operation dialogs build it, loaded into the preamble table.
    unsigned LoadPreamble(const std::string &name, std::uint64_t sectorStart)
    {
        const Case &c = GetParam();
        const std::string w = std::to_string(c.chipWidth);
        int steps = flash->ReadInteger(c.commandType, name + "Sequence", 0);
        std::vector<std::uint8_t> table;
        for (int n = 1; n <= steps; ++n) {
            std::string a = flash->ReadString(c.commandType, w + name + std::to_string(n) + "A", "");
            std::string d = flash->ReadString(c.commandType, w + name + std::to_string(n) + "D", "");
            std::uint64_t address = a == "WRITE" ? sectorStart + unit
                                                 : std::stoull(a.substr(1), nullptr, 16) * (unit > 1 ? unit : 1) + c.flashBase;
            std::uint32_t v = d == "COUNT" ? 0 : static_cast<std::uint32_t>(flash->ReadInteger(c.commandType, w + name + std::to_string(n) + "D", 0));
            v &= c.chipWidth == 8 ? 0xFF : 0xFFFF;
            std::uint32_t masked = v;
            for (unsigned k = 1; k < c.chips; ++k)
                v = masked | v << c.chipWidth;
            Put32(table, static_cast<std::uint32_t>(address));
            Put32(table, v);
        }
        probe.WriteBlock(static_cast<std::uint32_t>(c.workArea + 0x3D0), table);
        return static_cast<unsigned>(steps);
    }

    std::uint32_t BusyMask() const
    {
        const Case &c = GetParam();
        int m = flash->ReadInteger(c.commandType, std::to_string(c.chipWidth) + "StatusBusyMask", 128);
        if (unit == 1)
            return m;
        if (unit == 2)
            return c.chips == 1 ? m : m * 0x101;
        if (unit == 4)
            return c.chips == 2 ? m * 0x10001 : m * 0x01010101;
        return 0;
    }

    void RunProgram(std::uint64_t address, const std::vector<std::uint8_t> &data, unsigned steps, std::uint32_t sum,
                    bool wait = true)
    {
        const Convention &v = Conv();
        const Case &c = GetParam();
        Use(c.driver);
        if (!data.empty())
            probe.WriteBlock(static_cast<std::uint32_t>(c.workArea + 0x400), data);
        Set(v.unit, unit);
        Set(v.unit2, unit);
        Set(v.count, v.countInBytes ? data.size() : data.size() / unit);
        Set(v.preambleCount, steps);
        Set(v.checksum, v.noChecksum ? 0xFFFF : sum);
        Set(v.op, std::string(c.commandType).rfind("INTEL", 0) == 0 ? 6 : 3);
        Set(v.dataBuffer, c.workArea + 0x400);
        Set(v.flash, address);
        Set(v.preambleTable, c.workArea + 0x3D0);
        if (std::string(c.commandType).rfind("INTEL", 0) == 0)
            Set(v.busy, BusyMask());
        for (int i : v.programZero)
            Set(i, 0);
        Set(v.programLength, data.size());
        if (wait) {
            Start();
        } else {
            probe.WriteRegisters(Conv().pc, {c.workArea + Conv().entry}, Conv().regBytes);
            probe.Run();
        }
    }

    void RunRange(std::uint32_t op, std::uint64_t start, std::uint64_t length)
    {
        Use(GetParam().readDriver ? GetParam().readDriver : GetParam().driver);
        Set(Conv().value, 0);  // before the job code: the SC520 keeps both in slot 0
        Set(Conv().op, op);
        Set(Conv().rangeStart, start);
        Set(Conv().rangeLength, length);
        Set(Conv().status, Conv().noChecksum ? 0xFFFF : 0);
        Start();
    }

    void RunCompare(std::uint64_t address, const std::vector<std::uint8_t> &data)
    {
        const Case &c = GetParam();
        probe.WriteBlock(static_cast<std::uint32_t>(c.workArea + 0x400), data);
        Set(Conv().op, 4);
        Set(Conv().compareFlash, address);
        Set(Conv().compareLength, data.size());
        Set(Conv().compareSum, Sum(data));
        Set(Conv().compareBuffer, c.workArea + 0x400);
        if (Conv().noChecksum)
            Set(Conv().status, 0xFFFF);
        Start();
    }

    ProbeSession probe;
    RecordingNotifier quiet;
    std::unique_ptr<TLargeIniFile> flash;
    fs::path state;
    unsigned unit = 0;
    bool native = false;
    const char *loaded = nullptr;
};

TEST_P(FamilyDriver, ProgramsAndComparesABlock)
{
    const Case &c = GetParam();
    auto block = Pattern(512, 0x21);
    const std::uint64_t at = c.flashBase + c.sector2;
    RunProgram(at, block, LoadPreamble("Program", c.flashBase), Sum(block));
    EXPECT_EQ(Get(Conv().status), 0u);
    EXPECT_EQ(probe.Peek(at, block.size()), block);

    RunCompare(at, block);
    EXPECT_EQ(Get(Conv().status), 0u);

    auto other = block;
    other[77] ^= 0x81;
    RunCompare(at, other);
    EXPECT_EQ(Get(Conv().status) & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(Get(Conv().compareAddress) - (Conv().compareMinusOne ? 1 : 0), at + 77);
    EXPECT_EQ(Get(Conv().expected), other[77]);
    EXPECT_EQ(Get(Conv().actual), block[77]);
}

TEST_P(FamilyDriver, ErasesASectorAndChecksBlankAndSums)
{
    const Case &c = GetParam();
    const std::uint64_t at = c.flashBase + c.sector2;
    auto data = Pattern(256, 0x42);
    probe.Poke(at, data);
    probe.Poke(at - 16, Pattern(16, 3));

    RunRange(1, at, data.size());
    EXPECT_EQ(Get(Conv().status), 0u);
    EXPECT_EQ(Get(Conv().value), Sum(data));

    RunRange(2, at - 16, 64);
    EXPECT_NE(Get(Conv().status), 0u);
    EXPECT_EQ(Get(Conv().blankAddress) - (Conv().blankMinusOne ? 1 : 0), at - 16);
    EXPECT_EQ(Get(Conv().value), Pattern(1, 3)[0]);

    RunProgram(at, {}, LoadPreamble("SectorErase", at), 0);
    EXPECT_EQ(Get(Conv().status), 0u);
    EXPECT_EQ(probe.Peek(at, data.size()), std::vector<std::uint8_t>(data.size(), 0xFF));
    EXPECT_EQ(probe.Peek(at - 16, 16), Pattern(16, 3)) << "the sector before keeps its data";

    RunRange(2, at, 0x1000);
    EXPECT_EQ(Get(Conv().status), 0u);
}

TEST_P(FamilyDriver, StuckBitFailsWithTheFlashFailureStatus)
{
    const Case &c = GetParam();
    const std::uint64_t at = c.flashBase + c.sector2;
    std::ostringstream key;
    key << "0x" << std::hex << at + 8 << ":0x80";
    probe.Set("StuckBits", key.str());
    std::vector<std::uint8_t> block(32, 0xC3);
    RunProgram(at, block, LoadPreamble("Program", c.flashBase), Sum(block));
    EXPECT_EQ(Get(Conv().status) & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(Get(Conv().failAddress) & ~std::uint64_t(unit - 1), at + 8 - (at + 8) % unit);
}

TEST_P(FamilyDriver, ChipEraseRunsTheDevicesChipEraseSequence)
{
    const Case &c = GetParam();
    if (flash->ReadInteger(c.commandType, "ChipEraseSequence", 0) < 1)
        GTEST_SKIP() << c.commandType << " erases sector by sector";
    probe.Poke(c.flashBase, Pattern(32, 5));
    probe.Poke(c.flashBase + 3 * c.sector2, Pattern(32, 6));
    RunProgram(c.flashBase, {}, LoadPreamble("ChipErase", c.flashBase), 0);
    EXPECT_EQ(Get(Conv().status), 0u);
    EXPECT_EQ(probe.Peek(c.flashBase, 32), std::vector<std::uint8_t>(32, 0xFF));
    EXPECT_EQ(probe.Peek(c.flashBase + 3 * c.sector2, 32), std::vector<std::uint8_t>(32, 0xFF));
}

// A byte programmed next to one programmed before in the same bus word: the file holds only the
// new byte, so the unit carries 0xFF padding over the old one, which programs nothing and keeps
// what the cell held. The read-back checks the bytes the block holds, on the machine code and the
// stand-in alike; an erase still checks that its cells read all ones.
TEST_P(FamilyDriver, ProgramsAByteNextToAProgrammedByteOfTheSameBusWord)
{
    const Case &c = GetParam();
    if (unit == 1)
        GTEST_SKIP() << "a byte-wide bus has no neighbour in the word";
    const std::uint64_t at = c.flashBase + c.sector2;
    for (bool standIn : {false, true}) {
        if (standIn && c.standIn == 0)
            break;
        if (standIn)
            Boot(true);
        const unsigned steps = LoadPreamble("Program", c.flashBase);
        std::vector<std::uint8_t> expected(2 * unit, 0xFF);
        for (unsigned k = 0; k < unit; ++k) {
            // byte k of the first unit, and byte k of the second with the rest of the first
            std::vector<std::uint8_t> block(2 * unit, 0xFF);
            block[k] = static_cast<std::uint8_t>(0x10 + k);
            block[unit + k] = static_cast<std::uint8_t>(0x40 + k);
            expected[k] = block[k];
            expected[unit + k] = block[unit + k];
            RunProgram(at, block, steps, Sum(block));
            EXPECT_EQ(Get(Conv().status), 0u) << (standIn ? "stand-in" : "machine code") << ", byte " << k;
            EXPECT_EQ(probe.Peek(at, 2 * unit), expected) << (standIn ? "stand-in" : "machine code") << ", byte " << k;
        }
        // A byte the file holds that the flash cannot take (a 0 back to 1) still fails.
        std::vector<std::uint8_t> raise(2 * unit, 0xFF);
        raise[1] = 0x7F;
        RunProgram(at, raise, steps, Sum(raise));
        EXPECT_EQ(Get(Conv().status) & 0xFFFF, 0xFFFFu) << (standIn ? "stand-in" : "machine code");
        RunProgram(at, {}, LoadPreamble("SectorErase", at), 0);
        EXPECT_EQ(Get(Conv().status), 0u);
        EXPECT_EQ(probe.Peek(at, 2 * unit), std::vector<std::uint8_t>(2 * unit, 0xFF));
    }
}

// A job that faults on the bus stops for another reason than a flash failure.
TEST_P(FamilyDriver, ABusErrorInterruptsTheJob)
{
    std::vector<std::uint8_t> block(16, 0x12);
    RunProgram(0x7FF00000, block, LoadPreamble("Program", GetParam().flashBase), Sum(block));
    std::uint64_t status = Get(Conv().status);
    EXPECT_NE(status, 0u);
    EXPECT_NE(status & 0xFFFF, 0xFFFFu);
}

// The stand-ins' timeouts hold against the chips' datasheet maximum times.
TEST_P(FamilyDriver, ErasesAndProgramsWithTheChipsWorstCaseTimes)
{
    const Case &c = GetParam();
    const std::uint64_t at = c.flashBase + c.sector2;
    probe.Set("ChipTiming", "MAXIMUM");
    probe.Poke(at, Pattern(64, 0x19));
    RunProgram(at, {}, LoadPreamble("SectorErase", at), 0);
    EXPECT_EQ(Get(Conv().status), 0u);
    auto block = Pattern(128, 0x47);
    RunProgram(at, block, LoadPreamble("Program", c.flashBase), Sum(block));
    EXPECT_EQ(Get(Conv().status), 0u);
    EXPECT_EQ(probe.Peek(at, block.size()), block);
}

// A job takes the chips' time; halting the CPU part way leaves the flash as far as the job got
// and the status of an interrupted job, as on a real target.
TEST_P(FamilyDriver, StopTargetHaltsAProgramJobWhereItIs)
{
    const Case &c = GetParam();
    const std::uint64_t at = c.flashBase + c.sector2;
    auto block = Pattern(256, 0x35);
    probe.Set("ManualClock", "1");
    const unsigned steps = LoadPreamble("Program", c.flashBase);

    RunProgram(at, block, steps, Sum(block), false);
    probe.Send({0x55, 0x00, 0x00});
    EXPECT_EQ(probe.Status(), 0x00) << "running while the chips program";
    probe.Advance(1'000'000'000);
    ASSERT_TRUE(probe.WaitStopped(1));
    EXPECT_EQ(Get(Conv().status), 0u);
    EXPECT_EQ(probe.Peek(at, block.size()), block);

    const std::uint64_t next = at + 0x1000;
    RunProgram(next, block, steps, Sum(block), false);
    // Let the job get part of the way, then stop the CPU.
    for (int i = 0; i < 10000 && probe.Peek(next + block.size() / 2, 1)[0] == 0xFF; ++i)
        probe.Advance(20'000);
    probe.Stop();
    EXPECT_EQ(probe.Status(), 0x04);
    probe.Advance(1'000'000'000);  // nothing goes on after the halt

    const std::uint64_t status = Get(Conv().status);
    EXPECT_NE(status, 0u);
    EXPECT_NE(status & 0xFFFF, 0xFFFFu) << "an interruption, not a flash failure";
    // Programmed up to a word, erased after it.
    auto flash = probe.Peek(next, block.size());
    const auto done = static_cast<std::size_t>(std::mismatch(flash.begin(), flash.end(), block.begin()).first -
                                               flash.begin()) / unit * unit;
    EXPECT_GE(done, block.size() / 2);
    EXPECT_LT(done, block.size());
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin() + static_cast<std::ptrdiff_t>(done + unit), flash.end()),
              std::vector<std::uint8_t>(block.size() - done - unit, 0xFF));
    if (c.conv.reg != Ppc) {  // PowerPC gives no address for an interrupted job
        // ARM keeps the address under work plus one in r11, as for a compare.
        const std::uint64_t stoppedAt = Get(Conv().failAddress) - (Conv().compareMinusOne ? 1 : 0);
        EXPECT_GE(stoppedAt + unit, next + done);
        EXPECT_LE(stoppedAt, next + done);
    }
}

// The machine code on the emulated CPU and the simulator's native stand-in of the family give the
// same results and leave the same flash, job for job.
TEST_P(FamilyDriver, MachineCodeAndTheStandInAgree)
{
    const Case &c = GetParam();
    if (c.standIn == 0)
        GTEST_SKIP() << c.driver << " is the stand-in itself";
    const std::uint64_t at = c.flashBase + c.sector2;
    auto jobs = [&] {
        std::vector<std::vector<std::uint64_t>> results;
        auto keep = [&](std::initializer_list<int> regs) {
            std::vector<std::uint64_t> v;
            for (int i : regs)
                v.push_back(i == kNone ? 0 : Get(i));
            results.push_back(v);
        };
        const Convention &v = Conv();
        auto block = Pattern(1024, 0x5D);
        probe.Poke(at, Pattern(64, 0x21));
        RunProgram(at, {}, LoadPreamble("SectorErase", at), 0);
        keep({v.status, v.failAddress});
        RunProgram(at, block, LoadPreamble("Program", c.flashBase), Sum(block));
        keep({v.status, v.failAddress});
        RunCompare(at, block);
        keep({v.status});
        auto other = block;
        other[513] ^= 0x44;
        RunCompare(at, other);
        keep({v.status, v.compareAddress, v.expected, v.actual});
        RunRange(2, at - 16, 0x100);
        keep({v.status, v.blankAddress, v.value});
        RunRange(1, at, 0x400);
        keep({v.status, v.value});
        RunProgram(at + 0x800, block, LoadPreamble("Program", c.flashBase), Sum(block) + 3);
        keep({v.status});
        std::ostringstream stuck;
        stuck << "0x" << std::hex << at + 0xC10 << ":0x02";
        probe.Set("StuckBits", stuck.str());
        RunProgram(at + 0xC00, Pattern(64, 0x08), LoadPreamble("Program", c.flashBase), Sum(Pattern(64, 0x08)));
        keep({v.status, v.failAddress});
        probe.Set("StuckBits", "");
        RunProgram(at + 0x1000, Pattern(64, 0x09), LoadPreamble("Program", c.flashBase), Sum(Pattern(64, 0x09)));
        keep({v.status, v.failAddress});
        return std::make_pair(results, probe.Peek(at - 0x10, 0x1100));
    };
    const auto real = jobs();
    Boot(true);
    const auto native = jobs();
    ASSERT_EQ(real.first.size(), native.first.size());
    for (std::size_t i = 0; i < real.first.size(); ++i)
        EXPECT_EQ(real.first[i], native.first[i]) << "job " << i;
    EXPECT_EQ(real.second, native.second);
    EXPECT_EQ(real.first[7][0] & 0xFFFF, 0xFFFFu) << "the stuck bit fails the program job";
    EXPECT_EQ(real.first[8][0], 0u) << "and the chip is back in read mode for the next one";
}

// The CRC-32 job of the ARM, PowerPC and MIPS read-only loaders (cpu.ini's LoadFile): zlib's CRC of the
// flash over ranges with odd starts and lengths, across whole bus words and at their ends, on each
// bus width and byte order of the cases; the stand-in gives the same. The start job says the loader has
// the job; the program/erase images, which have no room for it, say nothing.
TEST_P(FamilyDriver, CrcJobOfTheReadOnlyLoadersMatchesZlib)
{
    const Case &c = GetParam();
    const std::string driver = c.driver;
    const bool mips = c.conv.pc == 536;
    const char *loader = c.conv.reg == ArmR && driver.rfind("xscale", 0) != 0 ? (c.bigEndian ? "armbe.mcs" : "armle.mcs")
                         : c.conv.reg == Ppc                                   ? c.readDriver
                         : mips                                                ? (c.bigEndian ? "mips32be.mcs" : "mips32le.mcs")
                                                                               : nullptr;
    if (!loader)
        GTEST_SKIP() << "the CRC job is in the ARM, PowerPC and MIPS read-only loaders";
    const std::uint64_t at = c.flashBase + c.sector2;
    auto block = Pattern(1024, 0x6B);
    RunProgram(at, block, LoadPreamble("Program", c.flashBase), Sum(block));
    ASSERT_EQ(Get(Conv().status), 0u);
    // The check value of CRC-32: "123456789" gives CBF43926 (padded to whole bus words with
    // erased bytes).
    const std::string digits = "123456789";
    std::vector<std::uint8_t> check(digits.begin(), digits.end());
    check.resize((check.size() + unit - 1) / unit * unit, 0xFF);
    RunProgram(at + 0x800, check, LoadPreamble("Program", c.flashBase), Sum(check));
    ASSERT_EQ(Get(Conv().status), 0u);
    Set(Conv().op, 0);
    Start();
    EXPECT_EQ(Get(Conv().op), 0u) << c.driver << " has no CRC job and says nothing";

    struct Range {
        std::uint64_t offset, length;
    };
    const Range ranges[] = {{0, 1024}, {1, 1023}, {3, 8}, {2, 1}, {5, 0}, {1021, 0x400}, {0x7FF, 1}, {0x800, 9}};
    auto crcs = [&] {
        std::vector<std::uint64_t> got;
        Use(loader);
        Set(Conv().op, 0);
        Start();
        EXPECT_EQ(Get(Conv().op), 0xC1u) << "the loader's start offers the CRC job";
        for (const Range &r : ranges) {
            Set(Conv().op, 8);
            Set(Conv().rangeStart, at + r.offset);
            Set(Conv().rangeLength, r.length);
            Set(mips ? 2 : 6, unit);
            Set(Conv().status, 0xFFFF);
            Start();
            EXPECT_EQ(Get(Conv().status), 0u) << r.offset << "+" << r.length;
            got.push_back(Get(Conv().value) & 0xFFFFFFFF);  // MIPS64 shows it sign-extended
        }
        return got;
    };
    const auto real = crcs();
    for (std::size_t i = 0; i < std::size(ranges); ++i) {
        const auto bytes = probe.Peek(at + ranges[i].offset, ranges[i].length);
        EXPECT_EQ(real[i], crc32(0L, bytes.data(), uInt(bytes.size()))) << ranges[i].offset << "+" << ranges[i].length;
    }
    EXPECT_EQ(real.back(), 0xCBF43926u);
    Boot(true);
    RunProgram(at, block, LoadPreamble("Program", c.flashBase), Sum(block));
    RunProgram(at + 0x800, check, LoadPreamble("Program", c.flashBase), Sum(check));
    EXPECT_EQ(crcs(), real) << "the stand-in";
}

// A program/erase image per bus width (the "*" completion in cpu.ini): the MIPS images refuse a
// job for another width instead of running it with the wrong bus cycles, and so do the SC520's.
TEST_P(FamilyDriver, MachineCodeRefusesAnotherBusWidth)
{
    const Case &c = GetParam();
    if (c.conv.pc != 536 && c.cpuType != 40)
        GTEST_SKIP() << "only the MIPS and SC520 images check the unit";
    auto block = Pattern(16, 0x31);
    const unsigned built = unit;
    unit = built == 4 ? 2 : 4;
    RunProgram(c.flashBase + c.sector2, block, LoadPreamble("Program", c.flashBase), Sum(block));
    unit = built;
    EXPECT_EQ(Get(Conv().status), 2u);
    EXPECT_EQ(probe.Peek(c.flashBase + c.sector2, block.size()), std::vector<std::uint8_t>(block.size(), 0xFF));
}

// The SC520 machine code: 8-bit JEDEC, 16-bit JEDEC, and Intel 2 x 16 with the work area at FF00h
// (its 32-bit code above 64K).
// Two 8-bit AMD chips side by side on a 16-bit bus, and one 8-bit chip: the C core's program
// loop on ARM.
const Case kArmBe{"armbe", "armbe.ini", 21, true, "armbe_half.mcs", kArm, "AMD:LV8", 8, 2, 0x0, 0x40000000, 0x20000,
                  kArmStandIn};
const Case kArm7{"arm7", "../../../sim/boards/arm7.ini", 12, false, "armle_byte.mcs", kArm, "AMD:LV8", 8, 1,
                 0x01000000, 0x00300000, 0x10000, kArmStandIn};
const Case kSc520Byte{"sc520", "sc520.ini", 40, false, "sc520_byte.mcs", kSc520, "AMD:LV8", 8, 1, 0x2000000, 0x1000,
                      0x10000, kSc520StandIn};
const Case kSc520Half{"sc520half", "sc520-half.ini", 40, false, "sc520_half.mcs", kSc520, "AMD:LV8/16", 16, 1,
                      0x3000000, 0xF800, 0x4000, kSc520StandIn};
const Case kSc520Long{"sc520intel", "sc520-intel.ini", 40, false, "sc520_long.mcs", kSc520, "INTEL:STRATAFLASH", 16,
                      2, 0x10000000, 0xFF00, 0x40000, kSc520StandIn};

INSTANTIATE_TEST_SUITE_P(
    Families, FamilyDriver,
    ::testing::Values(
        Case{"cpu32", "cpu32.ini", 0, true, "cpu32_half.mcs", kCpu32, "AMD:LV8", 8, 2, 0x0, 0x100000, 0x20000,
             kCpu32StandIn},
        Case{"fidoa", "fidoa.ini", 76, true, "fidoa_half.mcs", Fidoa(), "AMD:LV8", 8, 2, 0x0, 0x100000, 0x20000,
             kFidoAStandIn},
        Case{"coldfire", "coldfire.ini", 4, true, "coldfire_half.mcs", ColdFire(), "AMD:LV8", 8, 2, 0x0, 0x100000,
             0x20000, kColdFireStandIn},
        // One 8-bit chip (the byte-wide image) and the status-register class on a 32-bit ColdFire V4.
        Case{"cpu32_byte", "cpu32-byte.ini", 0, true, "cpu32_byte.mcs", kCpu32, "AMD:LV8", 8, 1, 0x400000,
             0x100000, 0x10000, kCpu32StandIn},
        Case{"mcf5407", "mcf5407.ini", 70, true, "coldfire_long.mcs", ColdFire(), "INTEL:STRATAFLASH", 16, 2,
             0xFF000000, 0x20000000, 0x40000, kColdFireStandIn},
        // PowerPC: the program/erase loader of the bus width, the read-only loader for sums
        // and blank checks. MPC860 with 2 x16 Intel chips, MPC603 with one x8 AMD chip, Book E
        // with one x16 Intel chip.
        Case{"ppc", "ppc.ini", 2, true, "ppc_long.mcs", kPpc, "INTEL:STRATAFLASH", 16, 2, 0xFF000000, 0x10000,
             0x40000, kPpcStandIn, "ppc.mcs"},
        Case{"ppc603", "ppc603.ini", 7, true, "ppc_byte.mcs", kPpc, "AMD:LV8", 8, 1, 0xFFF80000, 0x4000, 0x10000,
             kPpcStandIn, "ppc.mcs"},
        Case{"ppc440", "ppc440.ini", 104, true, "ppc_half.mcs", kPpc, "INTEL:STRATAFLASH", 16, 1, 0xFE000000,
             0x1000, 0x20000, kPpcStandIn, "ppc.mcs"},
        kArmBe,
        // The simulator's ARM7 sample board itself: 8-bit AMD chip, the byte-wide machine code.
        kArm7,
        Case{"arm1136", "arm1136.ini", 23, false, "armle_long.mcs", kArm, "INTEL:STRATAFLASH", 16, 2, 0x10000000,
             0x80000000, 0x40000, kArmStandIn},
        // XScale from RAM: one image for every bus width, both byte orders.
        Case{"xscaleram", "../../../sim/boards/xscale-ram.ini", 64, false, "xscalecore3.mcs", kArm, "INTEL:STRATAFLASH",
             16, 1, 0xF0000000, 0x1000, 0x20000, kArmStandIn},
        Case{"xscalebe32", "xscalebe.ini", 64, true, "xscalecore3be.mcs", kArm, "AMD:LV8", 8, 4, 0x40000000, 0x100000,
             0x40000, kArmStandIn},
        Case{"xscalebe8", "xscalebe8.ini", 64, true, "xscalecore3be.mcs", kArm, "AMD:LV8", 8, 1, 0x40000000, 0x100000,
             0x10000, kArmStandIn},
        kSc520Byte, kSc520Half, kSc520Long,
        Case{"mips32", "mips32.ini", 90, true, "mips32be_half.mcs", kMips, "AMD:LV8/16", 16, 1, 0x1FC00000, 0x200000,
             0x4000, kMips32StandIn},
        Case{"mips64", "mips64.ini", 94, false, "mips32le_long.mcs", Mips64(), "INTEL:STRATAFLASH", 16, 2,
             0x1E000000, 0x200000, 0x40000, kMips64StandIn},
        // Little-endian MIPS32 24K (its own emulated core), one 8-bit chip.
        Case{"mips24k", "mips24k.ini", 141, false, "mips32le_byte.mcs", kMips, "AMD:LV8", 8, 1, 0x1FC00000, 0x200000,
             0x10000, kMips32StandIn}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// What the SC520 machine code shows beyond the family cases.
class Sc520Driver : public FamilyDriver {};

// A chip that fails, on the hand-written SC520 code and the C core's ARM code.
class FailingChip : public FamilyDriver {};

// A failed program or erase leaves the chips in read mode: a JEDEC chip that gave up (DQ5) gets
// the read/reset command, status-register chips with an error bit get clear-status and read-array;
// otherwise the next job would read status instead of data.
TEST_P(FailingChip, AFailedOperationLeavesTheChipsReadyForTheNextJob)
{
    const Case &c = GetParam();
    const std::uint64_t at = c.flashBase + c.sector2;
    struct Fault {
        const char *key;   // WeakBits: never programs; StuckBits: never erases
        bool erase;
    };
    for (const Fault f : {Fault{"WeakBits", false}, Fault{"StuckBits", true}}) {
        SCOPED_TRACE(f.key);
        std::ostringstream where;
        where << "0x" << std::hex << at + (f.erase ? 0x10 : 0x110) << ":0xFF";
        probe.Poke(at, Pattern(64, 0x44));
        probe.Set(f.key, where.str());
        auto block = Pattern(64, 0x08);
        if (f.erase)
            RunProgram(at, {}, LoadPreamble("SectorErase", at), 0);
        else
            RunProgram(at + 0x100, block, LoadPreamble("Program", c.flashBase), Sum(block));
        EXPECT_EQ(Get(Conv().status), 0xFFFFu);
        if (!f.erase)
            EXPECT_EQ(Get(Conv().failAddress), at + 0x110);
        probe.Set(f.key, "");
        block = Pattern(64, 0x09);
        RunProgram(at + 0x200, block, LoadPreamble("Program", c.flashBase), Sum(block));
        EXPECT_EQ(Get(Conv().status), 0u);
        EXPECT_EQ(probe.Peek(at + 0x200, block.size()), block);
    }
}

// The code stops only where the programmer's breakpoint 0 catches it: without it the CPU sits in
// the halt loop, running, until it is stopped. Armed afterwards on the same code (already run
// once), the breakpoint stops the next job.
TEST_P(Sc520Driver, WithoutBreakpointZeroTheDriverNeverStops)
{
    const auto start = [&] {
        Set(Conv().op, 1);
        Set(Conv().rangeStart, GetParam().flashBase);
        Set(Conv().rangeLength, 16);
        for (unsigned segment = 12; segment <= 17; ++segment)
            probe.WriteRegisters(segment, {0});
        probe.WriteRegisters(Conv().pc, {GetParam().workArea + Conv().entry});
        probe.Run();
    };
    probe.WriteRegisters(60, {0});
    start();
    EXPECT_FALSE(probe.WaitStopped(50));
    probe.Stop();
    EXPECT_TRUE(probe.WaitStopped());

    ArmSc520Breakpoint(probe, GetParam().workArea);
    start();
    EXPECT_TRUE(probe.WaitStopped()) << "the breakpoint armed on code that ran before";
    EXPECT_EQ(Get(Conv().status), 0u);
}

INSTANTIATE_TEST_SUITE_P(MachineCode, Sc520Driver, ::testing::Values(kSc520Byte, kSc520Long),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(MachineCode, FailingChip, ::testing::Values(kSc520Byte, kSc520Long, kArmBe, kArm7),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
