/*
 * Checks the catalogs and SetupController's CPU selection and page logic without any widgets. Each
 * test builds a ConfigWorld from the fixture texts or an edited copy of them. It then picks nodes
 * through PickCpu or PickFlash, or writes cell texts straight into the model's grids before
 * calling an exit or page-change method. Results are read from model fields, the catalogs and the
 * recording notifier's messages. Edits to a text use replace with the exact length of the searched
 * text, so only that spot changes.
 */
#include "ConfigFixture.h"

#include <gtest/gtest.h>

TEST(CpuCatalog, BuildsVendorsChipsAndTheManufacturerList)
{
    ConfigWorld w;
    ASSERT_EQ(w.cpuCatalog.vendors.size(), 6u);
    EXPECT_EQ(w.cpuCatalog.VendorCount(), 7);
    const VendorEntry &intel = w.cpuCatalog.Vendor(2);
    ASSERT_EQ(intel.devices.size(), 2u); // keys 1, 2, 4: the gap ends the list
    EXPECT_EQ(intel.devices[0].name, "IXP425");
    EXPECT_EQ(intel.devices[0].cpuType, 61);
    EXPECT_EQ(w.manufacturers, (std::vector<std::string>{"Unknown", "Intel", "Arm", "Freescale", "MIPS"}));
    // Lookups count from 1 and return 0 for no match: the second chip of vendor 2 is found at 2,
    // while a lower-case vendor name is not found.
    EXPECT_EQ(w.cpuCatalog.FindVendor("intel"), 0); // case-sensitive
    EXPECT_EQ(w.cpuCatalog.FindDevice(2, "80321"), 2);
}

TEST(CpuCatalog, OnlyTheFirst199ChipsCanBeSelectedAnd1000AreHeld)
{
    std::string text = "[VENDORS]\n1=Big\n[Big]\n";
    // This makes 1002 chips, two more than the 1000 the catalog keeps.
    for (int d = 1; d <= 1002; ++d)
        text += std::to_string(d) + "=C" + std::to_string(d) + "\n";
    ConfigWorld w(text);
    EXPECT_EQ(w.cpuCatalog.Vendor(1).devices.size(), 1000u);
    EXPECT_FALSE(w.notifier.entries.empty()); // the limit is reported
    // Only the first 199 chips are found by name, so C199 gives 199 and C200, though held, gives
    // 0.
    EXPECT_EQ(w.cpuCatalog.FindDevice(1, "C199"), 199);
    EXPECT_EQ(w.cpuCatalog.FindDevice(1, "C200"), 0);
}

TEST(CpuCatalog, AChipWithABadCpuTypeIsLeftOutAndNamed)
{
    std::string cpu = kFixtureCpuIni;
    // 19 is the length of the searched text, so only this chip's CpuType becomes zz.
    cpu.replace(cpu.find("[IXP425]\nCpuType=61"), 19, "[IXP425]\nCpuType=zz");
    ConfigWorld w(cpu);
    ASSERT_EQ(w.notifier.entries.size(), 1u);
    const std::string text = w.notifier.Last();
    // The one report names the section, the key and the bad value.
    for (const char *part : {"[IXP425]", "CpuType", "'zz' is not a valid integer value"})
        EXPECT_NE(text.find(part), std::string::npos) << text;
    const VendorEntry &intel = w.cpuCatalog.Vendor(2);
    ASSERT_EQ(intel.devices.size(), 1u);
    EXPECT_EQ(intel.devices[0].name, "80321");
    EXPECT_EQ(w.cpuCatalog.vendors.size(), 6u);  // the vendors after it are all there
    // The remaining chip of that vendor can still be selected, with its own type code.
    w.PickCpu("Intel", "80321");
    EXPECT_EQ(w.model.cpuTypeCode, 60);
}

TEST(CpuSelection, EndianChoices)
{
    ConfigWorld w;
    w.PickCpu("Intel", "IXP425");
    // A BOTH chip offers both orders with DefaultEndian preselected. A chip with a single order
    // clears the choices and takes that order.
    EXPECT_EQ(w.model.endianChoices, (std::vector<std::string>{"BIG", "LITTLE"}));
    EXPECT_EQ(w.model.cpuEndian, "LITTLE");
    w.PickCpu("Intel", "80321");
    EXPECT_TRUE(w.model.endianChoices.empty());
    EXPECT_EQ(w.model.cpuEndian, "LITTLE");
    w.PickCpu("Motorola", "MPC860");
    EXPECT_EQ(w.model.cpuEndian, "BIG");
}

TEST(CpuSelection, SimRegistersAndGrid)
{
    ConfigWorld w;
    w.PickCpu("Motorola", "MPC860");
    ASSERT_EQ(w.model.simRegisters.size(), 3u);
    const SimRegister &r = w.model.simRegisters[0];
    EXPECT_EQ(r.name, "R1");
    EXPECT_EQ(r.address, 0xFFF00004u);
    // The Sim entry's width of 32 bits gives a size of 4, and the value starts equal to the
    // default.
    EXPECT_EQ(r.size, 4);
    EXPECT_EQ(r.defaultValue, 0xFFFFFF88u);
    EXPECT_EQ(r.value, r.defaultValue);
    EXPECT_EQ(r.kind, 0);
    EXPECT_TRUE(r.alwaysWrite);
    // Each grid row holds the name, default and value texts, the last two identical until edited.
    EXPECT_EQ(w.model.simGrid[0], (SimGridRow{"R1", "$FFFFFF88", "$FFFFFF88"}));
    EXPECT_EQ(w.model.simGrid[1], (SimGridRow{"SYPCR", "$FF00", "$FF00"}));
    EXPECT_EQ(w.model.simRegisters[2].kind, 4);
    EXPECT_EQ(w.model.simLabel, "MPC860 SIU");
    EXPECT_EQ(w.model.cpuTypeText, "MPC860");
    EXPECT_EQ(w.model.cpuTypeCode, 2);
}

TEST(CpuSelection, BadAccessCodeIsReportedAndTheRestApplied)
{
    std::string cpu = kFixtureCpuIni;
    // Only the access code of the third Sim entry becomes ZZ.
    cpu.replace(cpu.find("$1:ROB"), 6, "$1:ZZ");
    ConfigWorld w(cpu);
    w.PickCpu("Motorola", "MPC860");
    // The bad code is reported by register name, but the register is still added with its default
    // of $1.
    EXPECT_EQ(w.notifier.Last(), "ZZ is not a valid sim register access type for BYTE");
    EXPECT_EQ(w.model.simRegisters.size(), 3u);
    EXPECT_EQ(w.model.simRegisters[2].defaultValue, 1u);
}

TEST(CpuSelection, VendorNodesAndMultiTargetBox)
{
    ConfigWorld w;
    // An empty chip name stands for the vendor node alone, which sets no CPU: code -1 and empty
    // text.
    w.PickCpu("Intel", "");
    EXPECT_EQ(w.model.cpuTypeCode, -1);
    EXPECT_TRUE(w.model.cpuTypeText.empty());
    w.PickCpu("IBM", "PPC440");
    EXPECT_FALSE(w.model.multiTargetEnabled);
    w.PickCpu("Intel", "IXP425");
    EXPECT_TRUE(w.model.multiTargetEnabled);
}

TEST(CpuSelection, UnresolvableNamesNameTheConfigurationFile)
{
    ConfigWorld w;
    // Unresolvable names are reported against configDialogFileName, together with the key that
    // failed, CpuVendor or CpuChip.
    w.controller.configDialogFileName = "/x/a.crv";
    w.PickCpu("Nobody", "X");
    EXPECT_EQ(w.notifier.Last(), "/x/a.crv is not a valid configuration file: CpuVendor");
    EXPECT_EQ(w.model.cpuTypeText, "X");
    // NotListed sits after the gap in its vendor's keys, so it is not in the catalog and the code
    // stays -1.
    w.PickCpu("Intel", "NotListed");
    EXPECT_EQ(w.notifier.Last(), "/x/a.crv is not a valid configuration file: CpuChip");
    EXPECT_EQ(w.model.cpuTypeCode, -1);
}

TEST(CpuSelection, TypeDependentControls)
{
    ConfigWorld w;
    w.model.flashEndAddress = 0x00800000;
    w.model.flashStartsAtText = "0";
    w.PickCpu("Intel", "IXP425");
    EXPECT_TRUE(w.model.miniIcacheVisible);
    // With the flash starting at 0 and ending at $00800000, the expected mini icache address is
    // $1000 past the flash end.
    EXPECT_EQ(w.model.miniIcacheAddress, 0x00801000u);
    EXPECT_EQ(w.model.miniIcacheText, "$00801000");
    EXPECT_FALSE(w.model.tlbPageVisible);

    w.PickCpu("Arm", "ARM1136");
    EXPECT_FALSE(w.model.miniIcacheVisible);
    EXPECT_EQ(w.model.miniIcacheText, " ");
    // A chip without a mini icache shows a single space and the kNoMiniIcache address.
    EXPECT_EQ(w.model.miniIcacheAddress, SetupModel::kNoMiniIcache);
    EXPECT_TRUE(w.model.tlbPageVisible);
    for (auto [vendor, chip, visible] : {std::tuple{"Freescale", "MPC8548", true}, {"IBM", "PPC440", true},
                                         {"Motorola", "MPC8540", false}}) {
        w.PickCpu(vendor, chip);
        EXPECT_EQ(w.model.tlbPageVisible, visible) << chip;
    }

    // With this flash vendor set, the chip picked next disables the fill and flash-id controls.
    w.model.flashManufacturerName = "MotCMF";
    w.PickCpu("Motorola", "MPC860");
    EXPECT_FALSE(w.model.fillEnabled);
    EXPECT_FALSE(w.model.flashIdEnabled);
}

TEST(CpuSelection, NewCpuEmptiesTheMemoryListAndTheTlbTableToSet)
{
    ConfigWorld w;
    w.PickCpu("Arm", "ARM1136");
    w.model.memoryGrid[0] = {"$1000", "$12", "8", "0"};
    w.model.tlbSetGrid[0] = {"1", "$0000", "$0", "$0000", "$0000"};
    w.controller.CPUPageExit();
    w.controller.TLBPageExit();
    ASSERT_EQ(w.model.memoryList.size(), 1u);
    ASSERT_EQ(w.model.tlbToSet.size(), 1u);
    // Picking even the same chip again empties both lists and the first grid rows.
    w.PickCpu("Arm", "ARM1136");
    EXPECT_TRUE(w.model.memoryList.empty());
    EXPECT_TRUE(w.model.memoryGrid[0][0].empty());
    EXPECT_TRUE(w.model.tlbToSet.empty());
    EXPECT_TRUE(w.model.tlbSetGrid[0][0].empty());
}

TEST(CpuPage, ExitCommitsSimValuesAndMemoryRows)
{
    ConfigWorld w;
    w.PickCpu("Motorola", "MPC860");
    w.model.simGrid[1][2] = "$1234";
    // A row may start with a prefix (WAIT or DCR here) before the address; a plain address gives
    // the name " ".
    w.model.memoryGrid[0] = {"WAIT100", "********", "8", "1"};
    w.model.memoryGrid[1] = {"DCR$10", "$55", "32", ""};
    w.model.memoryGrid[2] = {"$2000", "$1234", "16", "0"};
    w.model.memoryGrid[4] = {"$9999", "$1", "8", "0"}; // after an empty row: not taken
    w.controller.CPUPageExit();
    EXPECT_EQ(w.model.simRegisters[1].value, 0x1234u);
    ASSERT_EQ(w.model.memoryList.size(), 3u);
    // WAIT100 becomes name WAIT at decimal 100, the starred value counts as 0, and the last field
    // comes from the row's Write/Read column.
    EXPECT_EQ(w.model.memoryList[0], (MemoryAction{"WAIT", 100, 8, 0, 1}));
    EXPECT_EQ(w.model.memoryList[1], (MemoryAction{"DCR", 0x10, 32, 0x55, 0}));
    // A blank Write/Read cell is committed as 0 and written back to the grid as "0".
    EXPECT_EQ(w.model.memoryGrid[1][3], "0");
    EXPECT_EQ(w.model.memoryList[2], (MemoryAction{" ", 0x2000, 16, 0x1234, 0}));
}

TEST(CpuPage, PageCheckMessages)
{
    // Each refusal names the cell it stopped at, so the page can show it.
    using Grid = SetupController::GridCell::Grid;
    // Limits follow the Sim widths: SYPCR (16 bits) tops out at $FFFF, BYTE (8 bits) at $FF, and
    // R1 (32 bits) accepts $FFFFFFFF.
    struct Case {
        int simRow;
        const char *simValue;
        int memoryRow;
        MemoryGridRow memory;
        bool allowed;
        const char *message;
        SetupController::GridCell cell;
    } cases[] = {
        {1, "$10000", 0, {}, false, "SYPCR value must be less than or equal to $FFFF", {Grid::SimRegisters, 1, 2}},
        {2, "$100", 0, {}, false, "BYTE value must be less than or equal to $FF", {Grid::SimRegisters, 2, 2}},
        {0, "$FFFFFFFF", 0, {}, true, "", {}},
        {-1, "", 0, {"$2000", "$1", "24", "0"}, false, "Memory Location Size must be 8,16,32 or 64", {Grid::Memory, 0, 2}},
        {-1, "", 3, {"$2000", "$100", "8", "0"}, false, "value at $2000 must be less than or equal to $FF",
         {Grid::Memory, 3, 1}},
        {-1, "", 0, {"$2000", "$10000", "16", "0"}, false, "value at $2000 must be less than or equal to $FFFF",
         {Grid::Memory, 0, 1}},
        {-1, "", 7, {"$2000", "$1", "8", "2"}, false, "Write/Read Memory value at $2000 must be either 0 or 1",
         {Grid::Memory, 7, 3}},
        {-1, "", 0, {"$2000", "junk", "8", "1"}, true, "", {}}, // a read row's value is not checked
        {-1, "", 0, {"$2000", "junk", "8", "0"}, false, "junk is not a valid number. Entry Ignored", {Grid::Memory, 0, 1}},
        {-1, "", 5, {"SPRjunk", "$1", "8", "0"}, false, "junk is not a valid number. Entry Ignored", {Grid::Memory, 5, 0}},
        {1, "$XYZ", 0, {}, false, "'$XYZ' is not a valid integer value", {Grid::SimRegisters, 1, 2}},
    };
    // Each case uses a fresh world and clears the notifier after picking, so Last returns only
    // this check's message, which is empty when the check passes.
    for (const Case &c : cases) {
        ConfigWorld w;
        w.PickCpu("Motorola", "MPC860");
        w.notifier.Clear();
        if (c.simRow >= 0)
            w.model.simGrid[c.simRow][2] = c.simValue;
        w.model.memoryGrid[c.memoryRow] = c.memory;
        EXPECT_EQ(w.controller.PageChanging(SetupController::Page::Cpu), c.allowed) << c.message;
        EXPECT_EQ(w.notifier.Last(), c.message);
        const SetupController::GridCell &cell = w.controller.RefusedCell();
        EXPECT_EQ(cell.grid, c.cell.grid) << c.message;
        EXPECT_EQ(cell.row, c.cell.row) << c.message;
        EXPECT_EQ(cell.column, c.cell.column) << c.message;
        // After a refusal, a check of the flash page passes and resets RefusedCell to None.
        EXPECT_TRUE(w.controller.PageChanging(SetupController::Page::Flash));
        EXPECT_EQ(w.controller.RefusedCell().grid, Grid::None);
    }
}

TEST(CpuPage, TargetRamAddressMustEndInZero)
{
    ConfigWorld w;
    w.PickCpu("Motorola", "MPC860");
    w.model.targetRamStartText = "$1004";
    w.controller.TargetRamStartEditExit();
    // $1004 ends in 4, so it is reported and reset to $0000, while 0x2000 passes unchanged.
    EXPECT_EQ(w.notifier.Last(), "Last Digit of Target RAM Starts at address MUST be a zero");
    EXPECT_EQ(w.model.targetRamStartText, "$0000");
    w.notifier.Clear();
    w.model.targetRamStartText = "0x2000";
    w.controller.TargetRamStartEditExit();
    EXPECT_TRUE(w.notifier.entries.empty());
    EXPECT_EQ(w.model.targetRamStartText, "0x2000");

    w.PickCpu("MIPS", "MIPS64");
    w.model.targetRamStartText = "$FFFFFFFF00000008";
    w.controller.TargetRamStartEditExit();
    // For this chip the reset text has eight digits, $00000000.
    EXPECT_EQ(w.model.targetRamStartText, "$00000000");

    w.PickCpu("Intel", "IXP425");
    w.model.miniIcacheText = "$00402000";
    w.controller.edMiniIcacheExit();
    EXPECT_EQ(w.model.miniIcacheAddress, 0x402000u);
}

TEST(HexPrefix, RedisplaysAddressesSectorsAndSimGrid)
{
    ConfigWorld w;
    w.PickCpu("Motorola", "MPC860");
    w.model.flashStartsAtText = "$01000000";
    w.PickFlash("AMD", "Am29LV160");
    w.model.targetRamStartText = "$2000";
    w.model.flashStartText = "$01000000";
    w.numbers.SetHexPrefixDollar(false);
    w.controller.HexPrefixChanged();
    // With the dollar prefix off, texts are redisplayed with 0x: $2000 becomes the eight-digit
    // 0x00002000, and the 16-bit SYPCR shows 0xFF00.
    EXPECT_EQ(w.model.targetRamStartText, "0x00002000");
    EXPECT_EQ(w.model.flashStartText, "0x01000000");
    EXPECT_EQ(w.model.flashStartsAtText, "0x01000000");
    // The second sector starts 8K ($2000) past $01000000, now shown as 0x01002000.
    EXPECT_EQ(w.model.sectorGrid[1][2], "0x01002000");
    EXPECT_EQ(w.model.simGrid[1], (SimGridRow{"SYPCR", "0xFF00", "0xFF00"}));
}
