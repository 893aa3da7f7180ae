// The AT91SAM7 embedded flash controller: pages through the latch buffer, lock
// regions, key and command checks, erase all.
#include "SimFixture.h"

namespace {

constexpr std::uint64_t kFlash = 0x100000, kFmr = 0xFFFFFF60, kFcr = 0xFFFFFF64, kFsr = 0xFFFFFF68;
constexpr std::uint32_t kFrdy = 0x01, kLocke = 0x04, kProge = 0x08;

class Sam7Flash : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        UseBoard("[Board]\nCpuType=12\nEndian=LITTLE\n[Ram]\nBase=0x200000\nSize=0x10000\n"
                 "[Flash]\nType=SAM7\nBase=0x100000\nChipWidth=32\nSectors=16*0x4000\n"
                 "ProgramTime=3ms\nChipEraseTime=10ms\n");
        Bringup(12);
    }
    void Fcr(std::uint32_t command, std::uint32_t page, std::uint32_t key = 0x5A)
    {
        BusWrite(kFcr, 4, (key << 24) | (page << 8) | command, false);
    }
    std::uint32_t Fsr() { return static_cast<std::uint32_t>(BusRead(kFsr, 4, false)); }
    // Fills the latch with one page of `value` words, through any page's addresses.
    void Latch(std::uint64_t at, std::uint32_t value)
    {
        for (unsigned i = 0; i < 256; i += 4)
            BusWrite(at + i, 4, value, false);
    }
    void Wait() { tremlets_control_advance(20'000'000); }
};

TEST_F(Sam7Flash, WritePageProgramsTheLatchedPageAndShowsBusyUntilDone)
{
    Poke(kFlash + 0x200, Bytes(256, 0x00));  // the page is erased before programming
    Latch(kFlash, 0x11223344);               // latch offsets come from the address within a page
    BusWrite(kFlash + 4, 4, 0xA5A5A5A5, false);
    Fcr(0x1, 2);
    EXPECT_EQ(0u, Fsr() & kFrdy);
    Wait();
    EXPECT_EQ(kFrdy, Fsr() & (kFrdy | kLocke | kProge));
    EXPECT_EQ(Bytes({0x44, 0x33, 0x22, 0x11, 0xA5, 0xA5, 0xA5, 0xA5, 0x44}), Peek(kFlash + 0x200, 9));
    EXPECT_EQ(Bytes({0xFF, 0xFF}), Peek(kFlash, 2));  // only the named page changes

    // No erase before programming: bits only go from 1 to 0, and the latch starts over as FF.
    BusWrite(kFmr, 4, 0x80, false);
    BusWrite(kFlash + 0x200, 4, 0x0F0F0F0F, false);
    Fcr(0x1, 2);
    Wait();
    EXPECT_EQ(Bytes({0x04, 0x03, 0x02, 0x01, 0xA5}), Peek(kFlash + 0x200, 5));
}

TEST_F(Sam7Flash, LockedRegionsRefuseAndErrorBitsClearWhenRead)
{
    Fcr(0x2, 64);  // set the lock bit of region 1 (pages 64-127)
    Wait();
    EXPECT_EQ(0x2u << 16, Fsr() & 0xFFFF0000);
    Latch(kFlash, 0);
    Fcr(0x1, 70);
    EXPECT_EQ(kFrdy | kLocke, Fsr() & (kFrdy | kLocke | kProge));
    EXPECT_EQ(0u, Fsr() & kLocke);
    EXPECT_EQ(Bytes(4, 0xFF), Peek(kFlash + 70 * 256, 4));

    Fcr(0x8, 0);  // erase all refuses while a region is locked
    EXPECT_EQ(kLocke, Fsr() & kLocke);

    Fcr(0x1, 3, 0x55);  // wrong key
    EXPECT_EQ(kProge, Fsr() & kProge);
    Fcr(0x6, 3);        // no such command
    EXPECT_EQ(kProge, Fsr() & kProge);

    Fcr(0x4, 100);  // clear the lock bit again
    Wait();
    Fcr(0x1, 70);
    Wait();
    EXPECT_EQ(Bytes(4, 0x00), Peek(kFlash + 70 * 256, 4));
    Fcr(0x8, 0);
    Wait();
    EXPECT_EQ(Bytes(4, 0xFF), Peek(kFlash + 70 * 256, 4));
    EXPECT_EQ(kFrdy, Fsr() & (kFrdy | kLocke | kProge));
}

TEST_F(Sam7Flash, ProtectedFaultLocksTheRegionHoldingTheAddress)
{
    Set("Protected", "0x108000");
    EXPECT_EQ(0x4u << 16, Fsr() & 0xFFFF0000);
}

}  // namespace
