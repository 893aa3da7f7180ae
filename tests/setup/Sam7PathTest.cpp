// "ATMEL:SAM7": set-up downloads the SAM7 code onto the AT91SAM7S256 sample board and the
// engine's jobs program and erase the on-chip flash through its flash controller.
#include "SetupFixture.h"

namespace {

class Sam7Path : public SetupTest {
protected:
    void SetUp() override
    {
        SetupTest::SetUp();
        UseBoard("sam7");
        loader = world->flashIni.ReadString(model().flashCommandType, "ProgramEraseLoadFile", "");
        ASSERT_EQ(model().flashCommandType, "ATMEL:SAM7");
        ASSERT_TRUE(Run(loader)) << Messages();
    }
    // The device's sequence step as the operations hand it to the engine: its address in
    // bus words from the flash start, its value per chip.
    void Preamble(const char *sequence)
    {
        const std::string a = world->flashIni.ReadString("ATMEL:SAM7", std::string("32") + sequence + "1A", "");
        const std::string d = world->flashIni.ReadString("ATMEL:SAM7", std::string("32") + sequence + "1D", "");
        PreambleStep step;
        step.address = static_cast<std::uint32_t>(kFlash + 4 * std::stoul(a.substr(1), nullptr, 16));
        step.value = static_cast<std::uint32_t>(std::stoul(d.substr(1), nullptr, 16));
        ASSERT_TRUE(flash->LoadPreamble(1, &step)) << flash->LastError();
    }
    bool Job(std::uint32_t address, const Bytes &data, std::uint32_t firstSector, std::uint32_t lastSector,
             std::uint32_t &failAddress)
    {
        if (!flash->ProgramBlock(address, static_cast<std::uint32_t>(data.size()), data.data(), "ATMEL:SAM7", 0,
                                 firstSector, lastSector, 0, 0, 1, 4))
            return false;
        return WaitStopped() && flash->ProgramResult(failAddress);
    }
    Bytes Flash(std::uint32_t address, std::size_t n)
    {
        Bytes out(n);
        sim.read_memory(0, address, out.data(), n);
        return out;
    }
    static constexpr std::uint32_t kFlash = 0x100000;
    std::string loader;
};

TEST_F(Sam7Path, ProgramsPagesAndErasesSectors)
{
    EXPECT_EQ(loader, "sam7.mcs");
    Bytes data(600);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::uint32_t fail = 0;
    Preamble("Program");
    ASSERT_TRUE(Job(kFlash + 0x4100, data, 1, 1, fail)) << flash->LastError();
    EXPECT_EQ(Flash(kFlash + 0x4100, data.size()), data);
    EXPECT_EQ(Flash(kFlash + 0x40FC, 4), Bytes(4, 0xFF));  // the rest of the first page stays erased

    Preamble("SectorErase");
    ASSERT_TRUE(Job(kFlash + 0x4000, {}, 1, 1, fail)) << flash->LastError();
    EXPECT_EQ(Flash(kFlash + 0x4100, 16), Bytes(16, 0xFF));
}

TEST_F(Sam7Path, LockedRegionFailsTheJobAtItsAddress)
{
    sim.set("Protected", "0x108000");  // lock region 2
    Preamble("Program");
    std::uint32_t fail = 0;
    EXPECT_FALSE(Job(kFlash + 0x8000, Bytes(256, 0x00), 2, 2, fail));
    EXPECT_EQ(fail, kFlash + 0x8000);
    EXPECT_EQ(Flash(kFlash + 0x8000, 4), Bytes(4, 0xFF));
}

}  // namespace
