// The driver stand-ins driven by hand through the raw probe interface, the way the programmer
// drives them: download the driver into the work area, load a flash.ini sequence into the
// preamble table, put data into the buffer, set the family's registers, run, wait for the stop
// and read the results back from the registers.
#include "Notifier.h"
#include "DriverTestSupport.h"
#include "ProbeSession.h"
#include "TLargeIniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWorkArea = 0x20000000;  // demo board RAM
constexpr std::uint32_t kPreamble = kWorkArea + 0x3D0, kBuffer = kWorkArea + 0x400;
constexpr unsigned kUnit = 2;                     // one 16-bit chip


// ARM register image: probe registers 1-16 are r0-r15.
enum Arm { R0 = 0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, R13, R14, PC };

class DemoBoardDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!probe.Loaded())
            GTEST_SKIP() << "probe library not built: " << probe.LoadError();
        state = fs::path(ROMWRITE_TEST_TMP) / ("driver-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(state);
        fs::create_directories(state);
        probe.ResetBoard("", state.string());
        probe.Set("TimeScale", "0");
        flash = std::make_unique<TLargeIniFile>(TLargeIniFile::FromText(ReadAll(BinFile("flash.ini")), quiet));
        probe.Open(21);
        ASSERT_EQ(probe.Error(), 0);
        ArmHaltWatchpoint(probe);
        probe.Download(BinFile("armle_half.mcs"), kWorkArea);
        // Start the driver as the programmer does and check it is alive.
        auto r = Image();
        for (int i : {R1, R2, R7, R9, R10})
            r[i] = 0;
        r[PC] = kWorkArea;
        RunJob(r);
        r = Image();
        ASSERT_EQ(r[R1], 0xD1u);
        ASSERT_EQ(r[R2], 0xD2u);
        ASSERT_EQ(r[R8], 0xA1u);
        ASSERT_EQ(r[R9], 0xA2u);
    }
    void TearDown() override
    {
        if (!state.empty())
            probe.DropState(state.string());
    }

    std::vector<std::uint64_t> Image() { return probe.ReadRegisters(1, 16); }

    void RunJob(std::vector<std::uint64_t> r)
    {
        r[PC] = kWorkArea;
        probe.WriteRegisters(1, r);
        probe.Run();
        ASSERT_TRUE(probe.WaitStopped()) << "driver did not stop";
    }

    // The device's sequence as the operation dialogs build it: word offsets scaled by the bus
    // width, "WRITE" the sector start plus one bus word; loaded into the preamble table.
    unsigned LoadPreamble(const std::string &name, std::uint32_t sectorStart = 0)
    {
        const std::string type = "AMD:LV8/16";
        int steps = flash->ReadInteger(type, name + "Sequence", 0);
        std::vector<std::uint8_t> table;
        for (int n = 1; n <= steps; ++n) {
            std::string a = flash->ReadString(type, "16" + name + std::to_string(n) + "A", "");
            std::uint32_t d = static_cast<std::uint32_t>(
                flash->ReadInteger(type, "16" + name + std::to_string(n) + "D", 0)) & 0xFFFF;
            std::uint32_t address = a == "WRITE" ? sectorStart + kUnit
                                                 : static_cast<std::uint32_t>(std::stoul(a.substr(1), nullptr, 16)) * kUnit;
            for (std::uint32_t word : {address, d})
                for (int k = 0; k < 4; ++k)  // little-endian target
                    table.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
        }
        probe.WriteBlock(kPreamble, table);
        return static_cast<unsigned>(steps);
    }

    // A program (or, with no data, erase) job in the ARM registers.
    std::vector<std::uint64_t> Program(std::uint32_t address, const std::vector<std::uint8_t> &data,
                                       unsigned steps, std::uint32_t checksum)
    {
        if (!data.empty())
            probe.WriteBlock(kBuffer, data);
        auto r = Image();
        r[R2] = r[R6] = kUnit;
        r[R3] = data.size() / kUnit;
        r[R4] = steps;
        r[R5] = checksum;
        r[R7] = 3;  // JEDEC algorithm class
        r[R10] = kBuffer;
        r[R11] = address;
        r[R12] = kPreamble;
        RunJob(r);
        return Image();
    }

    std::vector<std::uint64_t> Compare(std::uint32_t address, const std::vector<std::uint8_t> &data)
    {
        probe.WriteBlock(kBuffer, data);
        auto r = Image();
        r[R7] = 4;
        r[R11] = address;
        r[R3] = data.size();
        r[R5] = Sum(data);
        RunJob(r);
        return Image();
    }

    std::vector<std::uint64_t> Range(std::uint32_t op, std::uint32_t start, std::uint32_t length)
    {
        auto r = Image();
        r[R7] = op;
        r[R11] = start;
        r[R3] = length;
        r[R0] = r[R5] = 0;
        RunJob(r);
        return Image();
    }

    ProbeSession probe;
    RecordingNotifier quiet;
    std::unique_ptr<TLargeIniFile> flash;
    fs::path state;
};

TEST_F(DemoBoardDriver, ProgramsABlockByHandAndACompareThenMatches)
{
    auto block = Pattern(1024, 0x11);
    unsigned steps = LoadPreamble("Program");
    ASSERT_EQ(steps, 3u);
    auto r = Program(0x4000, block, steps, Sum(block));
    EXPECT_EQ(r[R5], 0u);
    EXPECT_EQ(probe.Peek(0x4000, block.size()), block);
    EXPECT_EQ(probe.Peek(0x3FFE, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));

    r = Compare(0x4000, block);
    EXPECT_EQ(r[R5], 0u);
}

TEST_F(DemoBoardDriver, CompareReportsTheFirstMismatch)
{
    auto block = Pattern(256, 0x22);
    Program(0x8000, block, LoadPreamble("Program"), Sum(block));
    auto other = block;
    other[100] ^= 0x5A;
    auto r = Compare(0x8000, other);
    EXPECT_EQ(r[R5] & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(r[R11] - 1, 0x8000u + 100);
    EXPECT_EQ(r[R2], other[100]);
    EXPECT_EQ(r[R1], block[100]);
}

TEST_F(DemoBoardDriver, ErasesOneSectorWithTheDevicesOwnSequence)
{
    // Sectors 2 and 3 are the 8K sectors at 0x4000 and 0x6000.
    probe.Poke(0x3FF0, Pattern(0x4020, 0x33));
    unsigned steps = LoadPreamble("SectorErase", 0x4000);
    ASSERT_EQ(steps, 6u);
    auto r = Program(0x4000, {}, steps, 0);
    EXPECT_EQ(r[R5], 0u);
    auto after = probe.Peek(0x3FF0, 0x4020);
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin(), after.begin() + 0x10), Pattern(0x10, 0x33));
    for (std::size_t i = 0x10; i < 0x2010; ++i)
        ASSERT_EQ(after[i], 0xFF) << "at " << i;
    EXPECT_NE(after[0x2010], 0xFF);  // the next sector keeps its data
}

TEST_F(DemoBoardDriver, ChipEraseClearsEverySector)
{
    probe.Poke(0x0000, Pattern(64, 1));
    probe.Poke(0x1F0000, Pattern(64, 2));
    auto r = Program(0, {}, LoadPreamble("ChipErase"), 0);
    EXPECT_EQ(r[R5], 0u);
    for (std::uint32_t at : {0x0u, 0x1F0000u})
        EXPECT_EQ(probe.Peek(at, 64), std::vector<std::uint8_t>(64, 0xFF));
}

TEST_F(DemoBoardDriver, BlankCheckFindsTheFirstProgrammedByte)
{
    auto r = Range(2, 0x10000, 0x10000);
    EXPECT_EQ(r[R5], 0u) << "an erased chip is blank";
    probe.Poke(0x12345, {0x7E});
    r = Range(2, 0x10000, 0x10000);
    EXPECT_NE(r[R5], 0u);
    EXPECT_EQ(r[R11] - 1, 0x12345u);
    EXPECT_EQ(r[R0], 0x7Eu);
}

TEST_F(DemoBoardDriver, ChecksumIsTheSumOfTheBytes)
{
    auto bytes = Pattern(3000, 0x44);
    probe.Poke(0x20000, bytes);
    auto r = Range(1, 0x20000, 3000);
    EXPECT_EQ(r[R5], 0u);
    EXPECT_EQ(r[R0], Sum(bytes));
    // An erased range sums its 0xFF bytes.
    r = Range(1, 0x30000, 16);
    EXPECT_EQ(r[R0], 16u * 0xFF);
}

TEST_F(DemoBoardDriver, StuckBitIsAFlashFailureAtItsAddress)
{
    probe.Set("StuckBits", "0x4010:0x01");
    std::vector<std::uint8_t> block(64, 0xA5);  // bit 0 set everywhere
    auto r = Program(0x4000, block, LoadPreamble("Program"), Sum(block));
    EXPECT_EQ(r[R5] & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(r[R11], 0x4010u);
}

TEST_F(DemoBoardDriver, ADamagedDataBufferInterruptsTheJob)
{
    auto block = Pattern(128, 0x55);
    auto r = Program(0x4000, block, LoadPreamble("Program"), Sum(block) + 1);
    EXPECT_NE(r[R5], 0u);
    EXPECT_NE(r[R5] & 0xFFFF, 0xFFFFu) << "not a flash failure: the target stopped for another reason";
    EXPECT_EQ(probe.Peek(0x4000, 4), std::vector<std::uint8_t>(4, 0xFF)) << "nothing written";
    EXPECT_EQ(r[R11] - 1, 0x4000u) << "an interrupted job's address sits one above in R11";
}

TEST_F(DemoBoardDriver, CodeThatIsNoDriverNeverStops)
{
    probe.WriteBlock(kWorkArea + 0x100, std::vector<std::uint8_t>(64, 0xEA));
    auto r = Image();
    r[PC] = kWorkArea + 0x100;
    probe.WriteRegisters(1, r);
    probe.Run();
    EXPECT_FALSE(probe.WaitStopped(50));
    probe.Stop();
    EXPECT_TRUE(probe.WaitStopped());
}

// Lengths in the job registers far beyond the work area and the flash end as a real CPU's job
// does: a bus error where the buffer or the flash runs out, an interruption for the programmer.
// Run with the address space capped, so a job that sized a buffer from a register fails.
TEST_F(DemoBoardDriver, HugeJobLengthsEndInABusErrorWithoutAllocatingThem)
{
    struct Case {
        const char *what;
        std::uint32_t op, start, length;
    } cases[] = {
        {"compare", 4, 0x4000, 0xFFFFFF00u},
        {"program", 3, 0x4000, 0x7FFFFFF0u},
        {"checksum", 1, 0, 0xFFFFFFFFu},
    };
    unsigned steps = LoadPreamble("Program");
    auto capped = [&] {
            std::ifstream status("/proc/self/status");
            std::string line;
            std::uint64_t kib = 0;
            while (std::getline(status, line))
                if (line.rfind("VmSize:", 0) == 0)
                    kib = std::stoull(line.substr(7));
            rlimit cap{(kib + 256 * 1024) * 1024, (kib + 256 * 1024) * 1024};
            setrlimit(RLIMIT_AS, &cap);
            int bad = 0;
            for (const auto &c : cases) {
                auto r = Image();
                r[R7] = c.op;
                r[R11] = c.start;
                r[R3] = c.length;
                r[R2] = r[R6] = kUnit;
                r[R4] = steps;
                r[R5] = 0;
                r[R10] = kBuffer;
                r[R12] = kPreamble;
                r[PC] = kWorkArea;
                probe.WriteRegisters(1, r);
                probe.Run();
                const std::uint64_t st = probe.WaitStopped() ? Image()[R5] : 0;
                if (st == 0 || (st & 0xFFFF) == 0xFFFF) {
                    std::fprintf(stderr, "%s: status %llx\n", c.what, static_cast<unsigned long long>(st));
                    ++bad;
                }
            }
            std::_Exit(bad);
    };
    EXPECT_EXIT(capped(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// The same jobs, in order, with their result registers and the flash they leave behind.
struct JobTrace {
    std::vector<std::vector<std::uint64_t>> results;
    std::vector<std::uint8_t> flash;
};

}  // namespace

class DemoBoardJobs : public DemoBoardDriver {
protected:
    JobTrace RunJobs()
    {
        JobTrace trace;
        // Status and address for every job, the value for sums and blank checks, expected and
        // actual for compares; the other registers are the driver's own business.
        auto keep = [&](const std::vector<std::uint64_t> &r, std::initializer_list<int> more = {}) {
            std::vector<std::uint64_t> v = {r[R5], r[R11]};
            for (int i : more)
                v.push_back(r[i]);
            trace.results.push_back(v);
        };
        auto block = Pattern(1024, 0x5D);
        probe.Poke(0x6000, Pattern(64, 0x21));
        keep(Program(0x6000, {}, LoadPreamble("SectorErase", 0x6000), 0));
        keep(Program(0x6000, block, LoadPreamble("Program"), Sum(block)));
        keep(Compare(0x6000, block));
        auto other = block;
        other[513] ^= 0x44;
        keep(Compare(0x6000, other), {R1, R2});
        keep(Range(2, 0x5FF0, 0x100), {R0});
        keep(Range(1, 0x6000, 0x400), {R0});
        keep(Program(0x6800, block, LoadPreamble("Program"), Sum(block) + 3));
        probe.Set("StuckBits", "0x6C10:0x02");
        keep(Program(0x6C00, Pattern(64, 0x08), LoadPreamble("Program"), Sum(Pattern(64, 0x08))));
        probe.Set("StuckBits", "");
        keep(Program(0x7000, Pattern(64, 0x09), LoadPreamble("Program"), Sum(Pattern(64, 0x09))));
        trace.flash = probe.Peek(0x4000, 0x4000);
        return trace;
    }

    // A fresh board with the native stand-in of the ARM family in the work area.
    void UseStandIn()
    {
        fs::remove_all(state);
        fs::create_directories(state);
        probe.ResetBoard("", state.string());
        probe.Set("TimeScale", "0");
        probe.Open(21);
        ASSERT_EQ(probe.Error(), 0);
        std::vector<std::uint8_t> header = {'R', 'W', 'D', 'R', 'I', 'V', 'E', 'R', 'L', 1, 0, 5, 0, 0, 0, 16};
        probe.WriteBlock(kWorkArea, header);
    }
};

// The machine code on the emulated CPU and the simulator's native stand-in of the same driver
// give the same results and leave the same flash.
TEST_F(DemoBoardJobs, MachineCodeAndNativeStandInAgree)
{
    JobTrace real = RunJobs();
    UseStandIn();
    JobTrace native = RunJobs();
    ASSERT_EQ(real.results.size(), native.results.size());
    for (std::size_t i = 0; i < real.results.size(); ++i)
        EXPECT_EQ(real.results[i], native.results[i]) << "job " << i;
    EXPECT_EQ(real.flash, native.flash);
    EXPECT_EQ(real.results[7][0], 0xFFFFu) << "the stuck bit fails the program job";
    EXPECT_EQ(real.results[8][0], 0u) << "and the chip is back in read mode for the next one";
}

// ARM7/ARM9 drivers halt only through the watchpoint the programmer arms; without it the code
// runs on until it is stopped (on the ARM920T, bkpt is no instruction).
TEST_F(DemoBoardDriver, WithoutTheHaltWatchpointTheArm9DriverNeverStops)
{
    probe.WriteRegisters(0x38, {0});  // watchpoint 0 disabled
    auto r = Image();
    r[R7] = 1;
    r[R11] = 0;
    r[R3] = 16;
    r[PC] = kWorkArea;
    probe.WriteRegisters(1, r);
    probe.Run();
    EXPECT_FALSE(probe.WaitStopped(50));
    probe.Stop();
    EXPECT_TRUE(probe.WaitStopped());
}
