// The description files and demo setup that ship in data/.
#include "ConfigFixture.h"

#include <gtest/gtest.h>

namespace {
// Data files are read from the source tree, so these tests check the shipped files rather than the
// fixture texts.
const std::string kData = std::string(ROMWRITE_SOURCE_DIR) + "/data/";

// Builds the same fixture from the shipped cpu.ini and flash.ini.
struct ShippedWorld : ConfigWorld {
    ShippedWorld() : ConfigWorld(ReadWhole(kData + "cpu.ini"), ReadWhole(kData + "flash.ini")) {}
};
} // namespace

TEST(ShippedFiles, CatalogsBuildWithoutComplaint)
{
    ShippedWorld w;
    // Any notice while building the catalogs fails the test, and the last one is printed.
    EXPECT_TRUE(w.notifier.entries.empty()) << w.notifier.Last();
    EXPECT_GT(w.cpuCatalog.vendors.size(), 3u);
    EXPECT_GT(w.flashCatalog.vendors.size(), 3u);
    EXPECT_EQ(w.manufacturers.front(), "Unknown");
}

TEST(ShippedFiles, EveryCpuAndEveryFlashDeviceCanBePicked)
{
    ShippedWorld w;
    // Sets the start once so each flash pick lays out its table from address 0.
    w.model.flashStartsAtText = "$0";
    for (const VendorEntry &v : w.cpuCatalog.vendors)
        for (const CatalogDevice &d : v.devices) {
            w.notifier.Clear();
            w.PickCpu(v.name, d.name);
            EXPECT_TRUE(w.notifier.entries.empty()) << v.name << ":" << d.name << ": " << w.notifier.Last();
            EXPECT_EQ(w.model.cpuChipName, d.name);
            // Each CPU must give one SIM grid row per register.
            EXPECT_EQ(w.model.simGrid.size(), w.model.simRegisters.size());
        }
    // One fixed CPU is picked so every flash device is laid out for the same target.
    w.PickCpu("Arm", "ARM920T");
    for (const VendorEntry &v : w.flashCatalog.vendors)
        for (const CatalogDevice &d : v.devices) {
            w.notifier.Clear();
            w.PickFlash(v.name, d.name);
            EXPECT_TRUE(w.notifier.entries.empty()) << v.name << ":" << d.name << ": " << w.notifier.Last();
            EXPECT_EQ(w.model.flashDeviceName, d.name);
            EXPECT_FALSE(w.model.sectorGrid.empty()) << d.name;
            EXPECT_FALSE(w.model.flashWidthText.empty()) << d.name;
        }
}

TEST(ShippedFiles, DemoSetupLoadsAndSurvivesASaveAndLoad)
{
    TempDir dir("shipped");
    ShippedWorld w;
    ASSERT_TRUE(w.controller.ReadConfigFile(kData + "demo.crv")) << w.notifier.Last();
    EXPECT_TRUE(w.notifier.entries.empty()) << w.notifier.Last();
    EXPECT_EQ(w.model.cpuTypeText, "ARM920T");
    EXPECT_EQ(w.model.flashDeviceText, "AM29LV160DB");
    EXPECT_EQ(w.model.cpuEndian, "LITTLE");
    // The window title follows the name of the loaded file.
    EXPECT_EQ(w.model.windowTitle, "Corvane Flash Memory Programmer - demo.crv");

    // Change a SIM register where the CPU has any, then save and load again.
    if (!w.model.simGrid.empty())
        w.model.simGrid[0][2] = "$1";
    const std::string file = dir.Name("mine.crv");
    ASSERT_TRUE(w.controller.SaveConfigFile(file, nullptr));
    // A fresh world reading the saved file must give the same register values and the same sector
    // grid.
    ShippedWorld r;
    ASSERT_TRUE(r.controller.ReadConfigFile(file)) << r.notifier.Last();
    EXPECT_EQ(r.model.simRegisters.size(), w.model.simRegisters.size());
    for (std::size_t i = 0; i < r.model.simRegisters.size(); ++i)
        EXPECT_EQ(r.model.simRegisters[i].value, w.model.simRegisters[i].value);
    EXPECT_EQ(r.model.sectorGrid, w.model.sectorGrid);
    EXPECT_EQ(r.model.windowTitle, "Corvane Flash Memory Programmer - mine.crv");
}

// The setups of the QEMU boards: each loads without a message, and the sector table
// ends where the board's flash file ends (QEMU refuses a file of another size).
TEST(ShippedFiles, QemuBoardSetupsLoadAndSpanTheBoardsFlash)
{
    // Each row names the setup file, the CPU and flash device it should select, and the board's
    // flash base and size in bytes.
    const struct {
        const char *file, *cpu, *flash;
        std::uint64_t base, size;
    } setups[] = {
        {"qemu-vexpress-a9.crv", "Cortex-A9", "StrataFlash J3 vexpress-a9", 0x40000000, 64u << 20},
        {"qemu-musicpal.crv", "ARM926EJ-S", "SST39VF6401B musicpal", 0xFE000000, 8u << 20},
        {"qemu-malta-be.crv", "MIPS32_24K", "CFI01 x16 malta", 0xBE000000, 4u << 20},
        {"qemu-malta-le.crv", "MIPS32_24K", "CFI01 x16 malta", 0xBE000000, 4u << 20},
        {"qemu-virtex-ml507.crv", "PPC440x5", "CFI01 x8 virtex-ml507", 0xFC000000, 16u << 20},
    };
    for (const auto &s : setups) {
        SCOPED_TRACE(s.file);
        ShippedWorld w;
        ASSERT_TRUE(w.controller.ReadConfigFile(kData + s.file)) << w.notifier.Last();
        EXPECT_TRUE(w.notifier.entries.empty()) << w.notifier.Last();
        EXPECT_EQ(w.model.cpuTypeText, s.cpu);
        EXPECT_EQ(w.model.flashDeviceText, s.flash);
        // The 32-bit end must equal base plus size; for musicpal, 0xFE000000 + 8 MiB = 0xFE800000.
        EXPECT_EQ(w.model.flashEndAddress, s.base + s.size);
    }
}
