// The description files and demo setup that ship in data/.
#include "ConfigFixture.h"

#include <gtest/gtest.h>

namespace {
const std::string kData = std::string(ROMWRITE_SOURCE_DIR) + "/data/";

struct ShippedWorld : ConfigWorld {
    ShippedWorld() : ConfigWorld(ReadWhole(kData + "cpu.ini"), ReadWhole(kData + "flash.ini")) {}
};
} // namespace

TEST(ShippedFiles, CatalogsBuildWithoutComplaint)
{
    ShippedWorld w;
    EXPECT_TRUE(w.notifier.entries.empty()) << w.notifier.Last();
    EXPECT_GT(w.cpuCatalog.vendors.size(), 3u);
    EXPECT_GT(w.flashCatalog.vendors.size(), 3u);
    EXPECT_EQ(w.manufacturers.front(), "Unknown");
}

TEST(ShippedFiles, EveryCpuAndEveryFlashDeviceCanBePicked)
{
    ShippedWorld w;
    w.model.flashStartsAtText = "$0";
    for (const VendorEntry &v : w.cpuCatalog.vendors)
        for (const CatalogDevice &d : v.devices) {
            w.notifier.Clear();
            w.PickCpu(v.name, d.name);
            EXPECT_TRUE(w.notifier.entries.empty()) << v.name << ":" << d.name << ": " << w.notifier.Last();
            EXPECT_EQ(w.model.cpuChipName, d.name);
            EXPECT_EQ(w.model.simGrid.size(), w.model.simRegisters.size());
        }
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
    EXPECT_EQ(w.model.windowTitle, "Corvane Flash Memory Programmer - demo.crv");

    // Change a SIM register where the CPU has any, then save and load again.
    if (!w.model.simGrid.empty())
        w.model.simGrid[0][2] = "$1";
    const std::string file = dir.Name("mine.crv");
    ASSERT_TRUE(w.controller.SaveConfigFile(file, nullptr));
    ShippedWorld r;
    ASSERT_TRUE(r.controller.ReadConfigFile(file)) << r.notifier.Last();
    EXPECT_EQ(r.model.simRegisters.size(), w.model.simRegisters.size());
    for (std::size_t i = 0; i < r.model.simRegisters.size(); ++i)
        EXPECT_EQ(r.model.simRegisters[i].value, w.model.simRegisters[i].value);
    EXPECT_EQ(r.model.sectorGrid, w.model.sectorGrid);
    EXPECT_EQ(r.model.windowTitle, "Corvane Flash Memory Programmer - mine.crv");
}
