// The simulated clock of a driver run on the emulated CPU, against figures worked out by hand
// from the board's timing: every instruction one RAM cycle (RamCycle clocks) to fetch, every flash
// cycle one clock plus the clocks that cover FlashAccessTime, and the chip's own time. And at
// TimeScale=1 the clock keeps to the wall clock.
#include "SimFixture.h"

#include "DriverHook.h"

#include <chrono>
#include <cstring>

namespace {

// ARM1136 (halts at bkpt by itself), 100 MHz: 10 ns a clock, so an instruction fetched from RAM
// costs 3 clocks = 30 ns and a flash cycle 1 + ceil(25 / 10) = 4 clocks = 40 ns.
const char *kBoard = "[Board]\nCpuType=23\nEndian=LITTLE\n[Ram]\nBase=0x20000000\nSize=0x1000\n"
                     "[Flash]\nType=AMD\nBase=0\nChipWidth=16\nSectors=4*0x4000\nProgramTime=8us\n"
                     "[Timing]\nTimeScale=0\nCommandTime=0\nCpuClock=100MHz\nRamCycle=3\nFlashAccessTime=25ns\n";
constexpr std::uint32_t kCode = 0x20000000;

Bytes Words(std::initializer_list<std::uint32_t> words)
{
    Bytes b;
    for (std::uint32_t w : words)
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
    return b;
}

class Clock : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        UseBoard(kBoard);
        Bringup(23);
    }
    // Runs the code at kCode to its halt; the simulated time it took.
    std::uint64_t Run(const Bytes &code)
    {
        WriteBlock(kCode, 4, code);
        WriteRegister(16, kCode);
        const std::uint64_t before = tremlets_control_now();
        Send({0x55, 0x20});
        EXPECT_EQ(0, Error());
        Send({0x55, 0x00, 0x00});
        EXPECT_EQ(0x04, Status()) << "the code halts at its bkpt";
        return tremlets_control_now() - before;
    }
};

// Ten ARM no-ops and the bkpt: 11 instructions of 4 bytes, 11 x 30 ns.
TEST_F(Clock, EachArmInstructionTakesOneRamCycle)
{
    Bytes code;
    for (int i = 0; i < 10; ++i) {
        Bytes nop = Words({0xE1A00000});  // mov r0, r0
        code.insert(code.end(), nop.begin(), nop.end());
    }
    Bytes bkpt = Words({0xE1200070});
    code.insert(code.end(), bkpt.begin(), bkpt.end());
    EXPECT_EQ(Run(code), 11u * 30);
}

// Into Thumb state, ten Thumb no-ops and the Thumb bkpt: 2 ARM and 11 Thumb instructions (2
// bytes each, not counted as 4), 13 x 30 ns.
TEST_F(Clock, ThumbInstructionsAreCountedAtTheirTwoBytes)
{
    Bytes code = Words({0xE28F0001, 0xE12FFF10});  // add r0, pc, #1; bx r0
    for (int i = 0; i < 10; ++i) {
        code.push_back(0xC0);  // mov r8, r8
        code.push_back(0x46);
    }
    code.push_back(0x00);  // bkpt #0
    code.push_back(0xBE);
    EXPECT_EQ(Run(code), 13u * 30);
}

// A word programmed with the JEDEC cycles, then toggle polling (two reads, compare, branch). The
// chip takes 8 us; polls that find it busy fast-forward 2 us, 2.5 us, 3.125 us ... but never past
// the moment it is ready, so the first poll after that sees the end, as a CPU polling without
// pause would. By hand: the first block (4 stores, 2 loads, cmp, bne: 8 instructions) costs
// 240 ns, the 4 writes 160 ns: the program starts at 400 ns, ready at 8400 ns. Read 1 at 440 (busy,
// +2000), read 2 at 2480 (busy, +2500 -> 4980); the loop block (4 instructions) 120 -> 5100, read 1
// at 5140 (busy, +3125 -> 8265), read 2 at 8305 (busy, clipped +95 -> 8400); the loop block again
// 8520, reads at 8560 and 8600 find the word, the bkpt block 30: 8630 ns. Unclipped the polls went
// on to 11.5 us.
TEST_F(Clock, PollingSeesTheChipsEndWithinOnePoll)
{
    WriteRegister(2, 0x100);    // r1: the word
    WriteRegister(3, 0x1234);   // r2: its value
    WriteRegister(6, 0xAA);     // r5..r7: the unlock and program commands
    WriteRegister(7, 0x55);
    WriteRegister(8, 0xA0);
    WriteRegister(9, 0xAAA);    // r8, r9: the unlock addresses 555h and 2AAh of the x16 chip
    WriteRegister(10, 0x554);
    const Bytes code = Words({
        0xE1C850B0,  // strh r5, [r8]
        0xE1C960B0,  // strh r6, [r9]
        0xE1C870B0,  // strh r7, [r8]
        0xE1C120B0,  // strh r2, [r1]
        0xE1D130B0,  // 1: ldrh r3, [r1]
        0xE1D140B0,  //    ldrh r4, [r1]
        0xE1530004,  //    cmp r3, r4
        0x1AFFFFFB,  //    bne 1b
        0xE1200070,  // bkpt
    });
    EXPECT_EQ(Run(code), 8630u);
    EXPECT_EQ(Peek(0x100, 2), Bytes({0x34, 0x12}));
}

// The same word through the native ARM stand-in (a program job of one unit): its polls wait 1, 2,
// 4, 8 us ... but never past the chip's end, so the job takes the chip's 8 us and the stand-in's
// few dozen instructions and bus cycles. Unclipped the fourth poll came at 15 us.
TEST_F(Clock, StandInPollingSeesTheChipsEndWithinOnePoll)
{
    constexpr std::uint16_t kArmStandIn = 5;
    Bytes image(tremlets::kDriverHeaderSize, 0);
    std::memcpy(image.data(), "RWDRIVER", 8);
    image[8] = 'L';
    image[9] = tremlets::kDriverFormatVersion;
    image[10] = kArmStandIn >> 8;
    image[11] = kArmStandIn & 0xFF;
    WriteBlock(kCode + 0x3D0, 4, Words({0xAAA, 0xAA, 0x554, 0x55, 0xAAA, 0xA0}));  // the preamble
    WriteBlock(kCode + 0x400, 4, Words({0x1234}));                                 // the data
    const std::pair<unsigned, std::uint32_t> job[] = {
        {3, 2}, {7, 2}, {4, 1}, {5, 3}, {6, 0x34 + 0x12}, {8, 3},  // r2 = r6 = unit, r3 units, r4 steps, r5 sum, r7 class
        {11, kCode + 0x400}, {12, 0x100}, {13, kCode + 0x3D0},    // r10 data, r11 flash, r12 preamble
    };
    for (const auto &[n, v] : job)
        WriteRegister(n, v);
    const std::uint64_t took = Run(image);
    EXPECT_EQ(0u, ReadRegister(6)) << "r5: the job's status";
    EXPECT_EQ(Peek(0x100, 2), Bytes({0x34, 0x12}));
    EXPECT_GE(took, 8000u);
    EXPECT_LT(took, 9500u) << "the end of the chip's 8 us is seen within one poll";
}

// The on-chip flash module's stand-in (MPC555) polls the module's busy bit the same way: one
// word of a 100 us program is seen done within one poll (the doubling wait overshot to 127 us).
TEST_F(Clock, ModuleStandInSeesTheModulesEndWithinOnePoll)
{
    UseBoard("[Board]\nCpuType=2\nCpuName=MPC555\n[Ram]\nBase=0x3F9800\nSize=0x2000\n"
             "[Flash]\nType=CMF\nBase=0\nChipWidth=32\nSectors=8*0x4000\nControlBase=0x2FC800\n"
             "ProgramTime=100us\n[Timing]\nTimeScale=0\nCommandTime=0\n");
    Bringup(2);
    constexpr std::uint32_t kWork = 0x3F9800;
    Bytes image(tremlets::kDriverHeaderSize, 0);
    std::memcpy(image.data(), "RWDRIVER", 8);
    image[8] = 'B';
    image[9] = tremlets::kDriverFormatVersion;
    image[11] = 4;                    // PowerPC
    image[13] = 1;                    // the on-chip module job, 32 bits
    image[15] = 32;
    for (std::uint32_t v : {1u, 0u, 0x2FC800u})  // one bank: its base and control block
        for (std::uint8_t b : Be(v, 4))
            image.push_back(b);
    WriteBlock(kWork, 4, image);
    WriteBlock(kWork + 0x400, 4, {0x12, 0x34, 0x56, 0x78});
    const std::pair<unsigned, std::uint32_t> job[] = {
        {3, 4}, {4, 0}, {5, 0x12 + 0x34 + 0x56 + 0x78}, {7, 7},  // length, program, data sum, class
        {8, kWork + 0x400}, {9, 0x100}, {10, 0},                  // data, flash, bank base
    };
    for (const auto &[n, v] : job)
        WriteRegister(2048 + n, v);
    WriteRegister(2147, kWork);
    const std::uint64_t before = tremlets_control_now();
    Send({0x55, 0x20});
    Send({0x55, 0x00, 0x00});
    ASSERT_EQ(0x04, Status());
    const std::uint64_t took = tremlets_control_now() - before;
    EXPECT_EQ(0u, ReadRegister(2048 + 5)) << "r5: the job's status";
    EXPECT_EQ(Peek(0x100, 4), Bytes({0x12, 0x34, 0x56, 0x78}));
    EXPECT_GE(took, 100'000u);
    EXPECT_LT(took, 110'000u);
}

// At TimeScale=1 a command takes the wall time it took: the simulated clock never runs ahead of
// the wall clock however fast commands come (a fixed 50 us per command ran it ahead).
TEST_F(Clock, AtTimeScaleOneTheClockNeverRunsAheadOfTheWall)
{
    Set("TimeScale", "1");
    Set("CommandTime", "50us");
    const auto wallStart = std::chrono::steady_clock::now();
    Send({0x55, 0x00, 0x00});  // the clock's reading of the wall now lies after wallStart
    const std::uint64_t start = tremlets_control_now();
    for (int i = 0; i < 2000; ++i)
        Send({0x55, 0x00, 0x00});
    const std::uint64_t simulated = tremlets_control_now() - start;
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wallStart);
    EXPECT_LE(simulated, static_cast<std::uint64_t>(wall.count()));
    EXPECT_GT(simulated, 0u);
}

}  // namespace
