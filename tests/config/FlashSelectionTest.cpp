/*
 * Drives the flash page of the configuration dialog through a ConfigWorld fixture and checks the
 * model fields the controller fills. Picking a device fills the device, width and Protect fields,
 * and lays out the sector grid from the start text and the chips-per-word text. Columns 0, 1 and 2
 * of the grid hold the sector number, size and start. The chips, start and width handlers read the
 * model texts, so each test sets a text before it calls the matching handler.
 */
#include "ConfigFixture.h"
#include "SectorTable.h"

#include <gtest/gtest.h>

namespace {
// Collects column c of every grid row in order, so a whole column can be compared against one
// vector.
std::vector<std::string> Column(const std::vector<SectorGridRow> &rows, int c)
{
    std::vector<std::string> out;
    for (const auto &r : rows)
        out.push_back(r[c]);
    return out;
}
using V = std::vector<std::string>;
} // namespace

TEST(FlashCatalog, InvalidFlashChipStopsReading)
{
    std::string flash = kFixtureFlashIni;
    // The 29 characters replaced are the whole key and value, so the first Intel device gets an
    // unknown command type and reading stops there, leaving AMD complete and Intel empty.
    flash.replace(flash.find("CommandType=INTEL:STRATAFLASH"), 29, "CommandType=NOSUCH");
    ConfigWorld w(kFixtureCpuIni, flash);
    EXPECT_EQ(w.notifier.Last(), "Invalid Flash Chip : Intel:1");
    ASSERT_EQ(w.flashCatalog.vendors.size(), 2u); // AMD and Intel; MotCMF never read
    EXPECT_EQ(w.flashCatalog.Vendor(1).devices.size(), 2u);
    EXPECT_TRUE(w.flashCatalog.Vendor(2).devices.empty());
    EXPECT_EQ(w.flashCatalog.Vendor(1).devices[0].commandType, "AMD:LV8/16");

    std::string noType = kFixtureFlashIni;
    // The search text pins the AMD:LV8/16 key that is followed by ChipWidthCount=1, and its 22
    // characters become an unrelated key, so AMD device 2 has no command type and is reported the
    // same way.
    noType.replace(noType.find("CommandType=AMD:LV8/16\nChipWidthCount=1"), 22, "X=1");
    ConfigWorld w2(kFixtureCpuIni, noType);
    EXPECT_EQ(w2.notifier.Last(), "Invalid Flash Chip : AMD:2");
}

TEST(SectorTable, SizesStartsAndEnd)
{
    ConfigWorld w;
    // Am29LV160 sectors of 8K, 32K, 32K and 32K from $01000000 step the starts by $2000, $8000 and
    // $8000, giving an end of $0101A000.
    w.model.flashStartsAtText = "$01000000";
    w.PickFlash("AMD", "Am29LV160");
    EXPECT_EQ(Column(w.model.sectorGrid, 0), (V{"1", "2", "3", "4"}));
    EXPECT_EQ(Column(w.model.sectorGrid, 1), (V{"8K", "32K", "32K", "32K"}));
    EXPECT_EQ(Column(w.model.sectorGrid, 2), (V{"$01000000", "$01002000", "$0100A000", "$01012000"}));
    EXPECT_EQ(w.model.flashEndAddress, 0x0101A000u);

    w.model.flashChipsText = "2";
    // Two chips per word double every sector, so the starts step by $4000 and then by $10000, and
    // the end moves to $01034000.
    w.controller.FlashChipsPerSectorComboBoxChange();
    EXPECT_EQ(Column(w.model.sectorGrid, 1), (V{"16K", "64K", "64K", "64K"}));
    EXPECT_EQ(Column(w.model.sectorGrid, 2), (V{"$01000000", "$01004000", "$01014000", "$01024000"}));
    EXPECT_EQ(w.model.flashEndAddress, 0x01034000u);

    // A 0x prefix is read as hex too, and the start is shown with eight hex digits.
    w.model.flashStartsAtText = "0x100";
    w.controller.FlashStartsAtEditExit();
    EXPECT_EQ(w.model.sectorGrid[0][2], "$00000100");

    w.PickFlash("MotCMF", "CMF1");
    // With one chip the 512-byte sector is shown without a suffix and the 1536-byte one as 1K.
    EXPECT_EQ(Column(w.model.sectorGrid, 1), (V{"1K", "3K"})); // 512 and 1536 bytes, two chips
    w.model.flashChipsText = "1";
    w.controller.FlashChipsPerSectorComboBoxChange();
    EXPECT_EQ(Column(w.model.sectorGrid, 1), (V{"512", "1K"}));
}

TEST(SectorTable, SaturatesAtTheTopOfTheAddressSpaceInEveryHandler)
{
    ConfigWorld w;
    // The second sector's end reaches the top of the 32-bit space, so the later starts and the end
    // are held at $FFFFFFFF instead of wrapping.
    w.model.flashStartsAtText = "$FFFF0000";
    w.PickFlash("Intel", "28F128J3");
    const V saturated{"$FFFF0000", "$FFFF8000", "$FFFFFFFF", "$FFFFFFFF"};
    EXPECT_EQ(Column(w.model.sectorGrid, 2), saturated);
    EXPECT_EQ(w.model.flashEndAddress, 0xFFFFFFFFu);
    // The chips-per-word handler saturates too instead of wrapping round to 0.
    w.controller.FlashChipsPerSectorComboBoxChange();
    EXPECT_EQ(Column(w.model.sectorGrid, 2), saturated);
    w.controller.FlashStartsAtEditExit();
    EXPECT_EQ(Column(w.model.sectorGrid, 2), saturated);

    RecordingNotifier n;
    const TLargeIniFile ini = TLargeIniFile::FromText("[D]\nSectorCount=2\nSectorSize=$80000000\n", n);
    // The 4 scales the $80000000 sector to $200000000, and $FFFFFFFE00000000 plus that is exactly
    // 2^64, so the 64-bit path clamps to all ones as well.
    const SectorLayout wide = ComputeSectorTable(ini, "D", 4, 0xFFFFFFFE00000000ull, true);
    EXPECT_EQ(wide.sectors[1].start, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(wide.endAddress, 0xFFFFFFFFFFFFFFFFull);
}

TEST(SectorTable, SixtyFourBitCpuShowsSixteenDigits)
{
    ConfigWorld w;
    w.PickCpu("MIPS", "MIPS64");
    // A 64-bit CPU pads starts to sixteen hex digits and fills only flashEndAddress64, leaving the
    // 32-bit end at 0.
    w.model.flashStartsAtText = "$100000000";
    w.PickFlash("AMD", "Am29LV160");
    EXPECT_EQ(w.model.sectorGrid[1][2], "$0000000100002000");
    EXPECT_EQ(w.model.flashEndAddress, 0u);
    EXPECT_EQ(w.model.flashEndAddress64, 0x10001A000ull);
}

TEST(SectorTable, TooManySectorsAreRefused)
{
    std::string flash = kFixtureFlashIni;
    // The 13 characters replaced are SectorCount=8, and 70000 sectors exceed the table, so the
    // grid stays empty and a message is raised.
    flash.replace(flash.find("SectorCount=8"), 13, "SectorCount=70000");
    ConfigWorld w(kFixtureCpuIni, flash);
    w.PickFlash("AMD", "Am29F040");
    EXPECT_TRUE(w.model.sectorGrid.empty());
    EXPECT_NE(w.notifier.Last().find("more sectors than the sector table can hold"), std::string::npos);
}

TEST(FlashSelection, DeviceFieldsWidthAndProtect)
{
    ConfigWorld w;
    w.model.flashWidthText = "16";
    // The width set beforehand is kept because this device lists it among its choices.
    w.PickFlash("AMD", "Am29LV160");
    EXPECT_EQ(w.model.flashDeviceText, "Am29LV160");
    EXPECT_EQ(w.model.flashDeviceId, 0x2249);
    EXPECT_EQ(w.model.flashManufacturersCode, 1);
    EXPECT_EQ(w.model.flashWidthChoices, (V{"8", "16"}));
    EXPECT_EQ(w.model.flashWidthText, "16");
    EXPECT_TRUE(w.model.protectEnabled);
    EXPECT_EQ(w.model.flashCommandType, "AMD:LV8/16");

    w.PickFlash("AMD", "Am29F040");
    EXPECT_EQ(w.model.flashWidthText, "8");
    w.PickFlash("Intel", "28F128J3");
    EXPECT_FALSE(w.model.protectEnabled);
    EXPECT_EQ(w.model.flashWidthText, "8"); // the remembered "8" is offered again
    // A vendor node only refreshes Protect.
    w.PickFlash("AMD", "");
    EXPECT_EQ(w.model.flashDeviceName, "28F128J3");
}

TEST(FlashSelection, WidthChangeControlsEndianChanged)
{
    ConfigWorld w;
    w.model.endianChangedChecked = w.model.endianChanged = true;
    w.model.flashWidthText = "8";
    w.controller.FlashWidthComboBoxChange();
    EXPECT_FALSE(w.model.endianChangedEnabled);
    EXPECT_FALSE(w.model.endianChangedChecked);
    w.model.endianChangedChecked = true;
    // A 16-bit width enables the box again but leaves both it and endianChanged cleared.
    w.model.flashWidthText = "16";
    w.controller.FlashWidthComboBoxChange();
    EXPECT_TRUE(w.model.endianChangedEnabled);
    EXPECT_FALSE(w.model.endianChangedChecked);
    EXPECT_FALSE(w.model.endianChanged);
}

TEST(FlashSelection, UnresolvableNamesKeepTheCurrentDevice)
{
    ConfigWorld w;
    w.PickFlash("AMD", "Am29F040");
    w.controller.configDialogFileName = "c.crv";
    // An unknown vendor is reported with the dialog's file name, and the current device stays
    // selected even though the device text shows the clicked name.
    w.PickFlash("Nobody", "Am29LV160");
    EXPECT_EQ(w.notifier.Last(), "c.crv is not a valid configuration file: FlashVendor");
    EXPECT_EQ(w.model.flashDeviceText, "Am29LV160"); // the field already shows the click
    EXPECT_EQ(w.model.flashDeviceName, "Am29F040");
    // A known vendor without this device is reported against FlashChip instead.
    w.PickFlash("Intel", "Am29LV160");
    EXPECT_EQ(w.notifier.Last(), "c.crv is not a valid configuration file: FlashChip");
}

TEST(FlashSelection, PageExitCopiesToTheProgramTab)
{
    ConfigWorld w;
    // 4096 decimal reaches the program tab as $00001000, copied together with the chips text and
    // the endian check box.
    w.model.flashStartsAtText = "4096";
    w.PickFlash("AMD", "Am29LV160");
    w.model.flashChipsText = "2";
    w.model.endianChangedChecked = true;
    w.controller.FlashEEPROMPageExit();
    EXPECT_EQ(w.model.flashStartText, "$00001000");
    EXPECT_EQ(w.model.flashWidthMainText, "16");
    EXPECT_EQ(w.model.flashChipsMainText, "2");
    EXPECT_TRUE(w.model.endianChanged);
}
