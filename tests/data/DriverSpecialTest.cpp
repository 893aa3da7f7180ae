// Driver stand-ins with conventions of their own: page-write flash, the SC520 register slots,
// the XScale mini instruction cache jobs, the on-chip flash modules and buffered programming.
#include "DriverTestSupport.h"
#include "ProbeSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void PutWord(std::vector<std::uint8_t> &out, std::uint64_t v, bool big, unsigned bytes = 4)
{
    for (unsigned k = 0; k < bytes; ++k)
        out.push_back(static_cast<std::uint8_t>(big ? v >> (8 * (bytes - 1 - k)) : v >> (8 * k)));
}

class SpecialDriver : public ::testing::Test {
protected:
    void Board(const std::string &file, int cpuType)
    {
        ASSERT_TRUE(probe.Loaded()) << probe.LoadError();
        state = fs::path(ROMWRITE_TEST_TMP) / ("special-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(state);
        fs::create_directories(state);
        probe.ResetBoard(BoardFile(file), state.string());
        probe.Set("TimeScale", "0");
        probe.Open(cpuType);
        ASSERT_EQ(probe.Error(), 0);
    }
    void TearDown() override
    {
        if (!state.empty())
            probe.DropState(state.string());
    }
    std::uint64_t Reg(unsigned n, unsigned bytes = 4) { return probe.ReadRegisters(n, n, bytes)[0]; }
    void SetReg(unsigned n, std::uint64_t v, unsigned bytes = 4) { probe.WriteRegisters(n, {v}, bytes); }
    void Go(unsigned pc, std::uint64_t at, unsigned bytes = 4)
    {
        SetReg(pc, at, bytes);
        probe.Run();
        ASSERT_TRUE(probe.WaitStopped()) << "driver did not stop";
    }

    ProbeSession probe;
    fs::path state;
};

// ARM: r0-r15 are probe registers 1-16; PowerPC: r0-r31 are 2048-2079.
unsigned ArmR(unsigned n) { return n + 1; }
unsigned PpcR(unsigned n) { return 2048 + n; }
unsigned DirectR(unsigned n) { return n; }  // CPU32: D0-D7, A0-A7 are 0-15; MIPS: $0-$31 are 0-31

// A page-write chip on the families whose drivers are machine code: the register of each job
// field, the program counter and where the work area lies.
struct PageCase {
    const char *board;
    int cpuType;
    const char *driver;
    bool big;
    unsigned (*reg)(unsigned);
    unsigned pc;
    std::uint32_t workArea;
    unsigned dataBuffer, flash, preambleTable;  // the other fields sit in r2-r7 in both
};

// The page-write class on the byte-wide machine code of each family that has it: one unlock,
// the whole page, one write cycle, every byte read back.
TEST_F(SpecialDriver, PageWriteFlashTakesAWholePage)
{
    const PageCase cases[] = {
        {"page.ini", 21, "armle_byte.mcs", false, ArmR, 16, 0x20000000, 10, 11, 12},
        {"page-ppc.ini", 7, "ppc_byte.mcs", true, PpcR, 2147, 0x1000, 8, 9, 15},
        // XScale from RAM: the image for every bus width
        {"page-xscale.ini", 64, "xscalecore3.mcs", false, ArmR, 16, 0x20000000, 10, 11, 12},
        {"page-cpu32.ini", 0, "cpu32_byte.mcs", true, DirectR, 16, 0x100000, 11, 12, 13},
        // MIPS: $3 holds the length in bytes, one unit here
        {"page-mips.ini", 90, "mips32be_byte.mcs", true, DirectR, 536, 0x200000, 8, 9, 10},
    };
    for (const PageCase &c : cases) {
        SCOPED_TRACE(c.driver);
        Board(c.board, c.cpuType);
        const std::uint32_t w = c.workArea, flash = 0x10000000, page = flash + 0x40 * 5;
        if (c.cpuType == 21)
            ArmHaltWatchpoint(probe);
        probe.Download(BinFile(c.driver), w);
        // Unlock and page-write command of the device's Program sequence (5555/AA, 2AAA/55, 5555/A0).
        std::vector<std::uint8_t> table;
        for (auto [a, d] : {std::pair{0x5555u, 0xAAu}, {0x2AAAu, 0x55u}, {0x5555u, 0xA0u}}) {
            PutWord(table, flash + a, c.big);
            PutWord(table, d, c.big);
        }
        probe.WriteBlock(w + 0x3D0, table);
        auto data = Pattern(64, 9);
        probe.WriteBlock(w + 0x400, data);
        SetReg(c.reg(2), 1);
        SetReg(c.reg(6), 1);
        SetReg(c.reg(3), 64);
        SetReg(c.reg(4), 3);
        SetReg(c.reg(5), 0);  // no checksum for page writes
        SetReg(c.reg(7), 5);
        SetReg(c.reg(c.dataBuffer), w + 0x400);
        SetReg(c.reg(c.flash), page);
        SetReg(c.reg(c.preambleTable), w + 0x3D0);
        Go(c.pc, w);
        EXPECT_EQ(Reg(c.reg(5)), 0u);
        EXPECT_EQ(probe.Peek(page, 64), data);

        // Erasing a page is writing it full of 0xFF.
        probe.WriteBlock(w + 0x400, std::vector<std::uint8_t>(64, 0xFF));
        Go(c.pc, w);
        EXPECT_EQ(Reg(c.reg(5)), 0u);
        EXPECT_EQ(probe.Peek(page, 64), std::vector<std::uint8_t>(64, 0xFF));

        // A byte the chip does not take fails the job at that byte, found by the read-back.
        probe.Set("StuckBits", "0x10000150:0x01");
        probe.WriteBlock(w + 0x400, Pattern(64, 0x31));
        SetReg(c.reg(c.flash), 0x10000140);
        Go(c.pc, w);
        EXPECT_EQ(Reg(c.reg(5)) & 0xFFFF, 0xFFFFu);
        if (c.cpuType == 0)  // m68k: the failing address in A4
            EXPECT_EQ(Reg(c.reg(c.flash)), 0x10000150u);
        probe.Set("StuckBits", "");
    }
}

// The PowerPC program/erase loaders are built per bus width: a job for another width is refused
// (status 2) before any bus cycle, and the flash keeps its data.
TEST_F(SpecialDriver, PowerPcProgramLoaderRefusesAnotherBusWidth)
{
    Board("page-ppc.ini", 7);
    const std::uint32_t w = 0x1000, at = 0x10000100;
    probe.Download(BinFile("ppc_half.mcs"), w);
    const auto before = probe.Peek(at, 16);
    probe.WriteBlock(w + 0x400, Pattern(16, 1));
    for (unsigned r : {2u, 6u})
        SetReg(PpcR(r), 1);
    SetReg(PpcR(3), 16);
    SetReg(PpcR(4), 0);
    SetReg(PpcR(5), Sum(Pattern(16, 1)));
    SetReg(PpcR(7), 3);
    SetReg(PpcR(8), w + 0x400);
    SetReg(PpcR(9), at);
    SetReg(PpcR(15), w + 0x3D0);
    Go(2147, w);
    EXPECT_EQ(Reg(PpcR(5)), 2u);
    EXPECT_EQ(probe.Peek(at, 16), before);
}

// FidoA has no background mode: its driver stops only where hardware breakpoint 0 is armed, at
// the end the programmer and the driver agree on (W + 0x38), and runs on without it.
TEST_F(SpecialDriver, FidoADriverStopsOnlyAtTheArmedBreakpoint)
{
    Board("fidoa.ini", 76);
    const std::uint32_t w = 0x100000;
    probe.Download(BinFile("fidoa_half.mcs"), w);
    auto start = [&] {
        SetReg(0x8007, 0);
        SetReg(0x8001, 0);
        SetReg(0x8011, w);
        probe.Run();
        return probe.WaitStopped(50);
    };
    for (std::uint32_t armedAt : {0u, w + 0x3C}) {
        if (armedAt)
            ArmFidoBreakpoint(probe, armedAt - 0x38);
        EXPECT_FALSE(start()) << "breakpoint at " << armedAt;
        probe.Stop();
        ASSERT_TRUE(probe.WaitStopped());
    }
    ArmFidoBreakpoint(probe, w);
    EXPECT_TRUE(start());
    EXPECT_EQ(Reg(0x8001), 0xD1u);
    EXPECT_EQ(Reg(0x8011), w + 0x38);
}

// The m68k drivers keep their stack in the register block below the preamble table (plus one
// return address), as the build counts it against the code area: no job writes any other RAM.
TEST_F(SpecialDriver, M68kDriversWriteNoRamBesideTheirRegisterBlock)
{
    struct Cpu {
        const char *board, *driver;
        int cpuType;
        unsigned base, pc;
    };
    const Cpu cpus[] = {{"cpu32.ini", "cpu32_half.mcs", 0, 0, 16},
                        {"fidoa.ini", "fidoa_half.mcs", 76, 0x8000, 0x8011},
                        {"coldfire.ini", "coldfire_half.mcs", 4, 0, 21}};
    const std::uint32_t ram = 0x100000, w = ram + 0x800, at = 0x20000;
    for (const Cpu &c : cpus) {
        SCOPED_TRACE(c.driver);
        Board(c.board, c.cpuType);
        if (c.cpuType == 76)
            ArmFidoBreakpoint(probe, w);
        probe.Download(BinFile(c.driver), w);
        // Two x8 AMD chips: unlock and program command in both lanes.
        std::vector<std::uint8_t> table;
        for (auto [a, d] : {std::pair{0xAAAu, 0xAAAAu}, {0x554u, 0x5555u}, {0xAAAu, 0xA0A0u}}) {
            PutWord(table, a, true);
            PutWord(table, d, true);
        }
        probe.WriteBlock(w + 0x3D0, table);
        const auto data = Pattern(1024, 0x17);
        probe.WriteBlock(w + 0x400, data);
        const auto before = probe.Peek(ram, 0x10000);
        auto go = [&](std::initializer_list<std::pair<unsigned, std::uint64_t>> regs) {
            for (auto [n, v] : regs)
                SetReg(c.base + n, v);
            Go(c.pc, w);
            EXPECT_EQ(Reg(c.base + 5), 0u);
        };
        go({{2, 2}, {6, 2}, {3, 512}, {4, 3}, {5, Sum(data)}, {7, 3}, {11, w + 0x400}, {12, at}, {13, w + 0x3D0}, {14, 0}});
        go({{7, 4}, {11, at}, {3, 1024}, {5, Sum(data)}});
        go({{7, 1}, {11, at}, {3, 1024}, {5, 0}});
        go({{7, 2}, {11, at + 1024}, {3, 1024}, {5, 0}});
        const auto after = probe.Peek(ram, 0x10000);
        for (std::size_t i = 0; i < after.size(); ++i)
            if (before[i] != after[i] && (ram + i < w + 0x3D0 - 64 || ram + i >= w + 0x3D0)) {
                ADD_FAILURE() << "RAM at " << std::hex << ram + i << " written";
                break;
            }
    }
}

// SC520 slots 0-13 are registers 4-17, slot 14 register 22, slot 15 register 49.
unsigned Slot(unsigned s) { return s < 14 ? 4 + s : s == 14 ? 22 : 49; }

TEST_F(SpecialDriver, Sc520RunsFromItsEntryPointWithTheSlotConventions)
{
    Board("sc520.ini", 40);
    const std::uint32_t w = 0x1000, flash = 0x2000000;
    probe.Download(BinFile("sc520_byte.mcs"), w);
    ArmSc520Breakpoint(probe, w);
    for (unsigned s : {0u, 1u, 2u, 3u, 8u, 9u, 10u, 11u, 12u, 15u})
        SetReg(Slot(s), 0);
    Go(22, w + 0x23);
    EXPECT_EQ(Reg(Slot(0)), 0xA1u);
    EXPECT_EQ(Reg(Slot(1)), 0xD1u);
    EXPECT_EQ(Reg(Slot(2)), 0xD2u);
    EXPECT_EQ(Reg(Slot(3)), 0xA2u);

    // Program: slot 0 class, 1 unit count, 2 flash address, 3 unit, 4 preamble count, 7 checksum.
    std::vector<std::uint8_t> table;
    for (auto [a, d] : {std::pair{0x555u, 0xAAu}, {0x2AAu, 0x55u}, {0x555u, 0xA0u}}) {
        PutWord(table, flash + a, false);
        PutWord(table, d, false);
    }
    probe.WriteBlock(w + 0x3D0, table);
    auto data = Pattern(200, 0x31);
    probe.WriteBlock(w + 0x400, data);
    SetReg(Slot(0), 3);
    SetReg(Slot(1), data.size());
    SetReg(Slot(2), flash + 0x100);
    SetReg(Slot(3), 1);
    SetReg(Slot(4), 3);
    SetReg(Slot(7), Sum(data));
    SetReg(Slot(6), 0xFFFF);
    Go(22, w + 0x23);
    EXPECT_EQ(Reg(Slot(6)), 0u);
    EXPECT_EQ(probe.Peek(flash + 0x100, data.size()), data);

    SetReg(Slot(0), 1);
    SetReg(Slot(1), data.size());
    SetReg(Slot(2), flash + 0x100);
    SetReg(Slot(6), 0xFFFF);
    Go(22, w + 0x23);
    EXPECT_EQ(Reg(Slot(6)), 0u);
    EXPECT_EQ(Reg(Slot(0)), Sum(data));

    auto other = data;
    other[5] = 0x00;
    probe.WriteBlock(w + 0x400, other);
    SetReg(Slot(0), 4);
    SetReg(Slot(1), other.size());
    SetReg(Slot(2), flash + 0x100);
    SetReg(Slot(6), 0xFFFF);
    Go(22, w + 0x23);
    EXPECT_EQ(Reg(Slot(6)) & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(Reg(Slot(5)), flash + 0x105);
    EXPECT_EQ(Reg(Slot(3)), 0x00u);
    EXPECT_EQ(Reg(Slot(0)), data[5]);
}

class MiniICache : public SpecialDriver {
protected:
    void Command(const std::vector<std::uint32_t> &words, const std::vector<std::uint8_t> &data)
    {
        std::vector<std::uint8_t> payload = {0, 0, 0, 8};
        for (std::size_t i = 0; i < 11; ++i)
            PutWord(payload, i < words.size() ? words[i] : 0, false);
        PutWord(payload, data.size(), false);
        payload.insert(payload.end(), data.begin(), data.end());
        std::vector<std::uint8_t> c = {0x55, 0xE0, static_cast<std::uint8_t>(payload.size() >> 8),
                                       static_cast<std::uint8_t>(payload.size())};
        c.insert(c.end(), payload.begin(), payload.end());
        probe.Send(c);
        ASSERT_EQ(probe.Error(), 0);
    }
    void Download(const std::string &file)
    {
        // The image goes into the cache in 32-byte lines.
        std::vector<std::uint8_t> image;
        std::ifstream in(BinFile(file));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("S1", 0) == 0)
                for (std::size_t i = 8; i + 2 < line.size(); i += 2)
                    image.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        std::vector<std::uint8_t> payload = {0, 0, 0, 7, static_cast<std::uint8_t>((image.size() + 31) / 32), 0, 0, 0};
        payload.insert(payload.end(), image.begin(), image.end());
        std::vector<std::uint8_t> c = {0x55, 0xE0, static_cast<std::uint8_t>(payload.size() >> 8),
                                       static_cast<std::uint8_t>(payload.size())};
        c.insert(c.end(), payload.begin(), payload.end());
        probe.Send(c);
        ASSERT_EQ(probe.Error(), 0);
    }
};

TEST_F(MiniICache, JobsTravelInTheCommandBlockAndResultsInRegisters58And59)
{
    Board("xscale.ini", 61);
    Download("xscale_half.mcs");
    Command({}, {});
    EXPECT_EQ(Reg(58), 0u);
    EXPECT_EQ(Reg(59), 0xD1u);

    // Program with the Intel program command (one step, 40h at the flash base) and busy mask 80h.
    const std::uint32_t at = 0x20000;
    auto data = Pattern(128, 0x5C);
    Command({6, at, 0x0000 | 1, static_cast<std::uint32_t>(data.size() / 2), (0u << 16) | 0x40, 0, 0, 0, 0, 0, 0x80},
            data);
    EXPECT_EQ(Reg(58), 0u);
    EXPECT_EQ(probe.Peek(at, data.size()), data);

    Command({1, at, static_cast<std::uint32_t>(data.size())}, {});
    EXPECT_EQ(Reg(58), 0u);
    EXPECT_EQ(Reg(59), Sum(data));

    auto other = data;
    other[10] ^= 1;
    Command({4, at, static_cast<std::uint32_t>(other.size())}, other);
    EXPECT_NE(Reg(58), 0u);
    EXPECT_EQ(Reg(59) - 1, at + 10);

    probe.Set("StuckBits", "0x30004:0x80");
    std::vector<std::uint8_t> ones(16, 0x80);
    Command({6, 0x30000, 1, 8, 0x40, 0, 0, 0, 0, 0, 0x80}, ones);
    EXPECT_EQ(Reg(58), 255u) << "255 marks a flash failure";
    EXPECT_EQ(Reg(59) - 1, 0x30004u);
}

// MPC555 on-chip modules: the parameter block of the module path in the PowerPC registers.
TEST_F(SpecialDriver, OnChipModuleErasesABlockAndProgramsThroughItsControlRegister)
{
    Board("cmf.ini", 2);
    const std::uint32_t w = 0x3FA000;
    auto r = [](unsigned n) { return 2048 + n; };
    probe.Download(BinFile("cmf555.mcs"), w);
    for (unsigned n : {1u, 2u, 3u, 4u, 7u})
        SetReg(r(n), 0);
    Go(2147, w);
    EXPECT_EQ(Reg(r(1)), 0xD1u);
    EXPECT_EQ(Reg(r(3)), 0xA1u);

    probe.Poke(0x0, Pattern(64, 3));
    probe.Poke(0x8000, Pattern(64, 1));
    probe.Poke(0x10000, Pattern(64, 2));
    auto job = [&](std::uint32_t flash, std::uint32_t bankBase, std::uint32_t select, bool erase,
                   const std::vector<std::uint8_t> &data) {
        probe.WriteBlock(w + 0x400, data);
        SetReg(r(0), 0);
        SetReg(r(1), 0);
        SetReg(r(2), 0);
        SetReg(r(3), data.size());
        SetReg(r(4), erase ? 4 : 0);
        SetReg(r(5), Sum(data));
        SetReg(r(6), select);
        SetReg(r(7), 7);
        SetReg(r(8), w + 0x400);
        SetReg(r(9), flash);
        SetReg(r(10), bankBase);
        SetReg(r(13), 850);
        SetReg(r(16), data.size());
        Go(2147, w);
        return Reg(r(5));
    };
    const std::vector<std::uint8_t> ff(256, 0xFF);
    // A select of no block erases nothing, as on the module.
    job(0x0, 0, 0, true, ff);
    EXPECT_EQ(probe.Peek(0x0, 64), Pattern(64, 3));
    EXPECT_EQ(probe.Peek(0x8000, 64), Pattern(64, 1));
    EXPECT_EQ(probe.Peek(0x10000, 64), Pattern(64, 2));

    // Erase the second block of module A, 0x8000 >> 1 (the erase run carries 256 bytes of 0xFF).
    EXPECT_EQ(job(0x8000, 0, 0x4000, true, ff), 0u);
    EXPECT_EQ(probe.Peek(0x8000, 64), std::vector<std::uint8_t>(64, 0xFF));
    EXPECT_EQ(probe.Peek(0x10000, 64), Pattern(64, 2)) << "the third block untouched";
    // Several bits select several blocks.
    probe.Poke(0x8000, Pattern(64, 1));
    EXPECT_EQ(job(0x0, 0, 0x6000, true, ff), 0u);
    EXPECT_EQ(probe.Peek(0x8000, 64), std::vector<std::uint8_t>(64, 0xFF));
    EXPECT_EQ(probe.Peek(0x10000, 64), std::vector<std::uint8_t>(64, 0xFF));
    EXPECT_EQ(probe.Peek(0x0, 64), Pattern(64, 3)) << "the first block untouched";

    // Program 64 bytes into the second block of module B.
    auto data = Pattern(64, 0x77);
    EXPECT_EQ(job(0x48000, 0x40000, 0x4000, false, data), 0u);
    EXPECT_EQ(probe.Peek(0x48000, 64), data);
}

// MIPS64 buffered programming: preamble count minus one steps before the data, the confirm
// step after them, R15 the buffer size minus one.
TEST_F(SpecialDriver, BufferedProgrammingLoadsTheWriteBuffer)
{
    Board("mips64.ini", 94);
    const std::uint64_t w = 0x200000, sector = 0x1E080000;
    probe.Download(BinFile("mips64bufle_long.mcs"), static_cast<std::uint32_t>(w));
    std::vector<std::uint8_t> table;
    // E8 (write to buffer), COUNT, D0 (confirm) at the sector start; two 16-bit chips.
    for (std::uint32_t d : {0x00E800E8u, 0u, 0x00D000D0u}) {
        PutWord(table, sector, false);
        PutWord(table, d, false);
    }
    probe.WriteBlock(static_cast<std::uint32_t>(w + 0x3D0), table);
    auto data = Pattern(512, 0x1D);
    probe.WriteBlock(static_cast<std::uint32_t>(w + 0x400), data);
    SetReg(2, 4, 8);
    SetReg(3, data.size(), 8);
    SetReg(4, 2, 8);  // three steps, one of them after the data
    SetReg(5, 0xFFFF, 8);
    SetReg(6, 0x00800080, 8);
    SetReg(7, 6, 8);
    SetReg(8, w + 0x400, 8);
    SetReg(9, sector + 0x104, 8);  // not on a buffer boundary: the first load is shorter
    SetReg(10, w + 0x3D0, 8);
    SetReg(15, 16 * 4 - 1, 8);
    Go(536, w, 8);
    EXPECT_EQ(Reg(5, 8), 0u);
    EXPECT_EQ(probe.Peek(sector + 0x104, data.size()), data);
    EXPECT_EQ(probe.Peek(sector + 0x100, 4), std::vector<std::uint8_t>(4, 0xFF));
}

}  // namespace
