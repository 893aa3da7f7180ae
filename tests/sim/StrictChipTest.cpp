// Command sequences a wrong flash driver sends, refused as the chips' datasheets say, next to
// the right sequences that still work.
#include "SimFixture.h"

#include "DriverHook.h"

#include <cstring>

namespace {


class Strict : public SimTest {
protected:
    // Probe commands here stand for the CPU's own bus cycles, so they take next to no time.
    // Every board starts erased, under a name of its own.
    void Board(const std::string &flash)
    {
        UseBoard("[Board]\nName=strict" + std::to_string(++boards_) +
                 "\nCpuType=21\n[Ram]\nBase=0x20000000\nSize=0x1000\n[Flash]\n" + flash);
        ASSERT_EQ(0, tremlets_control_factory_reset(nullptr));
        Set("CommandTime", "100ns");
        Bringup(21);
    }
    int boards_ = 0;
    // 16-bit little-endian bus at 0 (one chip unless the board says otherwise).
    void W16(std::uint32_t word, std::uint16_t v) { BusWrite(word * 2ull, 2, v, false); }
    std::uint16_t R16(std::uint32_t word) { return static_cast<std::uint16_t>(BusRead(word * 2ull, 2, false)); }
    void Unlock()
    {
        W16(0x555, 0xAA);
        W16(0x2AA, 0x55);
    }
    void SectorErase(std::uint32_t word)
    {
        Unlock();
        W16(0x555, 0x80);
        Unlock();
        W16(word, 0x30);
    }
    bool Toggling(std::uint32_t word) { return ((R16(word) ^ R16(word)) & 0x40) != 0; }
};

// AMD: a 0 cannot be programmed back to 1. Either the chip times out with DQ5, or (the
// default) it seems to finish and only a read-back shows the old bits.
TEST_F(Strict, ProgrammingZeroBackToOneIsCaughtOnlyAsTheBoardSays)
{
    for (const char *option : {"", "RaiseBits=DQ5\n"}) {
        Board(std::string("Type=AMD\nBase=0\nChipWidth=16\nSectors=4*0x4000\n") + option);
        Unlock();
        W16(0x555, 0xA0);
        W16(0x10, 0x1234);
        tremlets_control_advance(1'000'000);
        Unlock();
        W16(0x555, 0xA0);
        W16(0x10, 0xABCD);
        tremlets_control_advance(1'000'000);
        const std::uint16_t status = R16(0x10);
        if (*option) {
            EXPECT_EQ(0x20, status & 0x20) << "DQ5: the program timed out";
            EXPECT_TRUE(Toggling(0x10));
            W16(0, 0xF0);
        } else {
            EXPECT_FALSE(Toggling(0x10)) << "polling says done";
            EXPECT_EQ(0x1234 & 0xABCD, status) << "the read-back shows the old bits";
        }
        EXPECT_EQ(0x1234 & 0xABCD, R16(0x10));
    }
}

// AMD sector erase: during the 50 us window only bare 30h cycles add sectors. A driver that
// repeats the whole six-cycle sequence per sector aborts the erase and erases nothing.
TEST_F(Strict, OnlyBare30hCyclesAddSectorsDuringTheEraseWindow)
{
    struct Case {
        const char *what;
        bool fullSequenceAgain;
        bool erased;
    } cases[] = {{"bare 30h", false, true}, {"six cycles again", true, false}};
    for (const auto &c : cases) {
        Board("Type=AMD\nBase=0\nChipWidth=16\nSectors=4*0x4000\n");
        Poke(0x4000, {0, 0});
        Poke(0x8000, {0, 0});
        SectorErase(0x2000);
        if (c.fullSequenceAgain) SectorErase(0x4000);
        else W16(0x4000, 0x30);
        tremlets_control_advance(5'000'000'000);
        EXPECT_EQ(c.erased, Peek(0x4000, 2) == Bytes({0xFF, 0xFF})) << c.what;
        EXPECT_EQ(c.erased, Peek(0x8000, 2) == Bytes({0xFF, 0xFF})) << c.what;
        EXPECT_FALSE(Toggling(0x2000)) << c.what << ": the chip reads its array again";
    }
}

// A driver that does CPU work between the sector cycles (here it checks a 2 KiB RAM buffer:
// 512 word reads with a few instructions each) misses the erase window on a slow CPU, as it
// would on the bench; a faster clock gets the second sector in.
TEST_F(Strict, SlowDriverWorkMissesTheEraseWindow)
{
    static const tremlets::DriverRegistration reg{0x7F21, "test-erase-two", [](tremlets::DriverContext &ctx) {
        auto w = [&](std::uint64_t word, std::uint64_t v) { ctx.write(word * 2, 2, v); };
        w(0x555, 0xAA);
        w(0x2AA, 0x55);
        w(0x555, 0x80);
        w(0x555, 0xAA);
        w(0x2AA, 0x55);
        w(0x2000, 0x30);
        std::uint64_t v = 0;
        for (unsigned i = 0; i < 512; ++i) {
            ctx.read(0x20000800 + 4 * (i % 128), 4, v);
            ctx.chargeInstructions(5);
        }
        w(0x4000, 0x30);
        ctx.advance(5'000'000'000);
        return tremlets::DriverOutcome::Halted;
    }};
    struct Case {
        const char *clock;
        bool secondErased;
    } cases[] = {{"50MHz", false}, {"200MHz", true}};
    for (const auto &c : cases) {
        Board("Type=AMD\nBase=0\nChipWidth=16\nSectors=4*0x4000\n");
        Set("CpuClock", c.clock);
        Poke(0x4000, {0, 0});
        Poke(0x8000, {0, 0});
        Bytes image(16, 0);
        std::memcpy(image.data(), "RWDRIVER", 8);
        image[8] = 'L';
        image[9] = 1;
        image[10] = 0x7F;
        image[11] = 0x21;
        WriteBlock(0x20000000, 4, image);
        Send({0x55, 0x21, 0x20, 0x00, 0x00, 0x00});
        Send({0x55, 0x00, 0x00});
        ASSERT_EQ(0x04, Status());
        EXPECT_EQ(Bytes({0xFF, 0xFF}), Peek(0x4000, 2)) << c.clock;
        EXPECT_EQ(c.secondErased, Peek(0x8000, 2) == Bytes({0xFF, 0xFF})) << c.clock;
    }
}

// Intel boot block and P30/W30 parts come out of power-up and every reset with all blocks
// locked; a driver that never unlocks fails there, on StrataFlash (lock bits kept) it does not.
TEST_F(Strict, IntelBlocksLockedAtPowerUpAndResetWhereTheFamilyDoesSo)
{
    for (bool relocks : {true, false}) {
        Board(std::string("Type=INTEL\nBase=0\nChipWidth=16\nSectors=8*0x2000\nLockModel=BLOCK\n") +
              (relocks ? "LockedAtReset=1\n" : ""));
        auto program = [&](std::uint32_t word, std::uint16_t v) {
            W16(word, 0x40);
            W16(word, v);
            tremlets_control_advance(1'000'000);
            std::uint16_t status = R16(word);
            W16(0, 0x50);
            W16(0, 0xFF);
            return status;
        };
        EXPECT_EQ(relocks ? 0x92 : 0x80, program(0x1000, 0x1234)) << "power-up";
        W16(0x1000, 0x60);
        W16(0x1000, 0xD0);
        tremlets_control_advance(1'000'000);
        EXPECT_EQ(0x80, program(0x1000, 0x1234)) << "after the unlock";
        Send({0x55, 0x24});  // reset
        EXPECT_EQ(relocks ? 0x92 : 0x80, program(0x1001, 0x5678)) << "after a reset";
    }
}

// Per-block lock bits change at once: a host unlocking block after block with its commands a
// fraction of a microsecond apart leaves every block unlocked (the PPC440GP board's erase of a
// programmed block failed "Failed to Erase" when set-up's unlocks came faster than 20 µs apart).
// StrataFlash clears its lock bits in the state machine and takes commands only when done.
TEST_F(Strict, IntelBlockUnlocksTakeEffectAtOnceAndStrataFlashClearsAllInItsOwnTime)
{
    struct Case {
        const char *model;
        bool laterCommandsTaken;  // the commands sent straight after the first unlock
    } cases[] = {{"BLOCK", true}, {"ALL", false}};
    for (const auto &c : cases) {
        Board(std::string("Type=INTEL\nBase=0\nChipWidth=16\nSectors=8*0x2000\nLockedAtReset=1\nLockModel=") +
              c.model + "\n");
        for (std::uint32_t block : {0x2000u, 0x4000u}) {
            W16(block, 0x60);
            W16(block, 0xD0);
        }
        W16(0x6000, 0x60);  // and lock a third block again
        W16(0x6000, 0x01);
        W16(0, 0xFF);
        tremlets_control_advance(1'000'000);
        for (std::uint32_t block : {0x2000u, 0x4000u, 0x6000u}) {
            W16(block, 0x40);
            W16(block, 0x1234);
            tremlets_control_advance(1'000'000);
            W16(0, 0x50);
            W16(0, 0xFF);
        }
        // StrataFlash: the first 60/D0 cleared every bit, the rest came while it was busy.
        EXPECT_EQ(0x1234, R16(0x2000)) << c.model;
        EXPECT_EQ(0x1234, R16(0x4000)) << c.model;
        EXPECT_EQ(c.laterCommandsTaken ? 0xFFFF : 0x1234, R16(0x6000)) << c.model << ": the lock after them";
    }
}

// Intel write-to-buffer: after E8h the driver must read the extended status and see the buffer
// free before the count, and a buffer load must stay inside one aligned 32-byte window.
TEST_F(Strict, IntelBufferLoadNeedsTheReadyBitAndOneAlignedWindow)
{
    struct Case {
        const char *what;
        bool pollsReady;
        std::uint32_t firstWord;  // four words from here
        bool programmed;
    } cases[] = {
        {"right", true, 0x40, true},
        {"count without reading the buffer status", false, 0x40, false},
        {"load across a 32-byte window", true, 0x4E, false},
    };
    for (const auto &c : cases) {
        Board("Type=INTEL\nBase=0\nChipWidth=16\nSectors=8*0x20000\n");
        W16(0, 0xE8);
        if (c.pollsReady) EXPECT_EQ(0x80, R16(0) & 0x80) << c.what;
        W16(0, 3);
        for (unsigned i = 0; i < 4; ++i) W16(c.firstWord + i, static_cast<std::uint16_t>(0x1100 + i));
        W16(0, 0xD0);
        tremlets_control_advance(10'000'000);
        EXPECT_EQ(c.programmed ? 0x80 : 0xB0, R16(0)) << c.what;
        W16(0, 0x50);
        W16(0, 0xFF);
        EXPECT_EQ(c.programmed ? 0x1100 : 0xFFFF, R16(c.firstWord)) << c.what;
    }
}

// Dual-bank (AMD) and partitioned (Intel) chips show status only in the bank at work; a driver
// polling another address reads array data there and never sees the operation.
TEST_F(Strict, StatusReadsBackOnlyFromTheBusyBank)
{
    Board("Type=AMD\nBase=0\nChipWidth=16\nSectors=8*0x4000\nBanks=0x10000\nProgramTime=100us\n");
    Poke(0x20, {0x34, 0x12});
    Unlock();
    W16(0x555, 0xA0);
    W16(0x9000, 0x00FF);  // bank 1
    EXPECT_EQ(0x1234, R16(0x10)) << "bank 0 reads its array";
    EXPECT_FALSE(Toggling(0x10));
    EXPECT_TRUE(Toggling(0x9000)) << "bank 1 shows the status";
    tremlets_control_advance(1'000'000);
    EXPECT_EQ(0x00FF, R16(0x9000));

    Board("Type=INTEL\nBase=0\nChipWidth=16\nSectors=8*0x4000\nBanks=0x10000\nProgramTime=100us\n");
    Poke(0x20, {0x34, 0x12});
    W16(0x9000, 0x40);
    W16(0x9000, 0x00FF);
    EXPECT_EQ(0x1234, R16(0x10)) << "partition 0 reads its array";
    EXPECT_EQ(0x00, R16(0x9000) & 0x80) << "partition 1: status, busy";
    tremlets_control_advance(1'000'000);
    EXPECT_EQ(0x80, R16(0x9000));
    EXPECT_EQ(0x1234, R16(0x10));
}

// Writes narrower than the bus: what reaches the chips depends on how the board wires its
// write enables; the default (one write enable, undriven lanes undefined) is the strict one.
TEST_F(Strict, NarrowWritesReachTheChipsAsTheBoardIsWired)
{
    struct Case {
        const char *wiring;
        std::uint16_t byteProgrammed;  // a byte write of 5Ah after A0 to a 16-bit chip
        bool perChipCommands;          // 2 x 8-bit chips, command cycles to each chip alone
    } cases[] = {
        {"", 0x005A, false},
        {"NarrowWrites=ALL\n", 0x005A, false},
        {"NarrowWrites=LANES\n", 0x005A, true},
        {"NarrowWrites=REPLICATE\n", 0x5A5A, false},
    };
    for (const auto &c : cases) {
        Board(std::string("Type=AMD\nBase=0\nChipWidth=16\nSectors=4*0x4000\n") + c.wiring);
        Unlock();
        W16(0x555, 0xA0);
        WriteBlock(0x40, 1, {0x5A});  // byte-wise programming of a 16-bit chip
        tremlets_control_advance(1'000'000);
        EXPECT_EQ(c.byteProgrammed, R16(0x20)) << c.wiring;

        Board(std::string("Type=AMD\nBase=0\nChipWidth=8\nChips=2\nSectors=4*0x4000\n") + c.wiring);
        for (std::uint8_t cmd : {0xAA, 0x55, 0xA0}) {
            std::uint32_t word = cmd == 0x55 ? 0x2AA : 0x555;
            for (unsigned chip = 0; chip < 2; ++chip) WriteBlock(word * 2 + chip, 1, {cmd});
        }
        W16(0x20, 0x1234);
        tremlets_control_advance(1'000'000);
        W16(0, 0xF0F0);
        EXPECT_EQ(c.perChipCommands, R16(0x20) == 0x1234) << c.wiring;
    }
}

// Chips take their typical time unless told otherwise; a driver whose timeout is tuned to the
// typical time fails against the chip's maximum, and random times stay between the two.
TEST_F(Strict, ChipsTakeTheirMaximumOrARandomTimeWhenAsked)
{
    const std::string chip = "Type=AMD\nBase=0\nChipWidth=16\nSectors=4*0x4000\n"
                             "SectorEraseTime=500ms\nSectorEraseTimeMax=10s\n";
    struct Case {
        const char *timing;
        bool doneAfterTwiceTypical;
        bool doneAfterMaximum;
    } cases[] = {{"TYPICAL", true, true}, {"MAXIMUM", false, true}};
    for (const auto &c : cases) {
        Board(chip);
        Set("ChipTiming", c.timing);
        SectorErase(0x2000);
        tremlets_control_advance(1'000'000'000);
        EXPECT_EQ(c.doneAfterTwiceTypical, !Toggling(0x2000)) << c.timing;
        tremlets_control_advance(9'100'000'000);
        EXPECT_EQ(c.doneAfterMaximum, !Toggling(0x2000)) << c.timing;
    }
    // Random: each erase somewhere between 0.5 s and 10 s, not always the same.
    Board(chip);
    Set("ChipTiming", "RANDOM");
    Set("RandomSeed", "7");
    std::vector<std::uint64_t> took;
    for (int i = 0; i < 4; ++i) {
        SectorErase(0x2000);
        std::uint64_t t = 50'000;
        while (Toggling(0x2000) && t < 20'000'000'000ULL) {
            tremlets_control_advance(100'000'000);
            t += 100'000'000;
        }
        EXPECT_GE(t, 500'000'000u);
        EXPECT_LE(t, 10'200'000'000u);
        took.push_back(t);
    }
    EXPECT_NE(took.front(), took.back());
}

}  // namespace
