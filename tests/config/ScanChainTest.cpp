#include "ConfigFixture.h"
#include "ConversionError.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;
using Marks = std::vector<bool>;

namespace {
// Fills the fields for an unknown device and appends it; the manufacturer change comes first so
// the length fields are enabled when they are filled.
void AddUnknown(ConfigWorld &w, const char *ir, const char *bypass, bool program)
{
    w.model.manufacturerText = "Unknown";
    w.controller.cbManufacturerChange();
    w.model.irLengthText = ir;
    w.model.bypassLengthText = bypass;
    w.controller.xbProgramClick(program);
    w.controller.btnAddClick();
}
// Only sets the fields for a known CPU; the caller decides whether to add, insert or modify.
void SetKnown(ConfigWorld &w, const char *vendor, const char *chip, bool program)
{
    w.model.manufacturerText = vendor;
    w.controller.cbManufacturerChange();
    w.model.chipText = chip;
    w.controller.xbProgramClick(program);
}
} // namespace

TEST(ScanChain, TurningOnMultipleTargets)
{
    ConfigWorld w;
    w.controller.xbMultiTargetClick(true);
    // Without a primary CPU the tick is refused with a message.
    EXPECT_EQ(w.notifier.Last(), "Please select a target type for your primary target on the scan chain and try again.");

    w.PickCpu("IBM", "PPC440");
    // PPC440 does not open the scan chain page, and no chain is started.
    w.controller.xbMultiTargetClick(true);
    EXPECT_FALSE(w.model.scanChainPageVisible);
    EXPECT_TRUE(w.model.scanChain.empty());

    w.PickCpu("Intel", "IXP425");
    w.controller.xbMultiTargetClick(true);
    EXPECT_TRUE(w.model.scanChainPageVisible);
    EXPECT_EQ(w.model.scanChainLines, (Lines{"Intel - IXP425"}));
    EXPECT_EQ(w.model.scanChainChecked, (Marks{true}));
    EXPECT_EQ(w.model.scanChain[0], (ScanChainEntry{"Intel:IXP425", 0, 0}));
    EXPECT_EQ(w.model.manufacturerText, "Intel");
    EXPECT_EQ(w.model.chipText, "IXP425");
    EXPECT_TRUE(w.model.useToProgramChecked);
    EXPECT_EQ(w.model.editedDevice, 0);
    // Clearing the box goes back to a single target; ticking it again starts a new chain.
    w.controller.xbMultiTargetClick(false);
    EXPECT_FALSE(w.model.scanChainPageVisible);
    EXPECT_TRUE(w.model.scanChain.empty());
    EXPECT_TRUE(w.model.scanChainLines.empty());
    w.controller.xbMultiTargetClick(true);
    EXPECT_EQ(w.model.scanChainLines, (Lines{"Intel - IXP425"}));
}

TEST(ScanChain, ManufacturerChoiceSwitchesTheProperties)
{
    ConfigWorld w;
    w.model.manufacturerText = "Intel";
    w.controller.cbManufacturerChange();
    EXPECT_EQ(w.model.chipChoices, (Lines{"IXP425", "80321"}));
    EXPECT_EQ(w.model.chipText, "IXP425");
    EXPECT_TRUE(w.model.chipEnabled);
    EXPECT_FALSE(w.model.lengthsEnabled);
    w.model.manufacturerText = "Unknown";
    w.controller.cbManufacturerChange();
    EXPECT_TRUE(w.model.chipChoices.empty());
    EXPECT_FALSE(w.model.chipEnabled);
    EXPECT_TRUE(w.model.lengthsEnabled);
}

TEST(ScanChain, EditingSequence)
{
    ConfigWorld w;
    w.PickCpu("Intel", "IXP425");
    w.controller.xbMultiTargetClick(true);

    // An unknown device, not for programming: appended unchecked, active stays.
    AddUnknown(w, "5", "1", false);
    EXPECT_EQ(w.model.scanChainLines, (Lines{"Intel - IXP425", "Unknown CPU 5/1"}));
    EXPECT_EQ(w.model.scanChainChecked, (Marks{true, false}));
    EXPECT_EQ(w.model.activeDevice, 0);
    // Unknown devices keep their typed lengths and show them as IR/bypass in the line text.
    EXPECT_EQ(w.model.scanChain[1], (ScanChainEntry{"Unknown", 5, 1}));
    EXPECT_TRUE(w.model.removeEnabled);

    // A known CPU for programming: the mark moves and the CPU page follows.
    SetKnown(w, "Arm", "ARM1136", true);
    w.controller.btnAddClick();
    EXPECT_EQ(w.model.scanChainLines[2], "Arm - ARM1136");
    EXPECT_EQ(w.model.scanChainChecked, (Marks{false, false, true}));
    EXPECT_EQ(w.model.activeDevice, 2);
    EXPECT_EQ(w.model.cpuTypeText, "ARM1136");
    // The CPU page takes over the new active CPU, whose type code here is 23.
    EXPECT_EQ(w.model.cpuTypeCode, 23);

    // Clicking another line's check mark leaves the marks unchanged.
    w.controller.lbScanChainDevicesClickCheck(0);
    EXPECT_EQ(w.model.scanChainChecked, (Marks{false, false, true}));
    EXPECT_EQ(w.model.editedDevice, 0);
    EXPECT_FALSE(w.model.useToProgramChecked);

    // Insert an unknown device before line 0; the active device follows its line.
    w.model.manufacturerText = "Unknown";
    w.controller.cbManufacturerChange();
    w.model.irLengthText = "8";
    w.model.bypassLengthText = "2";
    w.controller.btnInsertClick();
    EXPECT_EQ(w.model.scanChainLines, (Lines{"Unknown CPU 8/2", "Intel - IXP425", "Unknown CPU 5/1", "Arm - ARM1136"}));
    EXPECT_EQ(w.model.scanChainChecked, (Marks{false, false, false, true}));
    EXPECT_EQ(w.model.activeDevice, 3);

    // Modify line 2 into a known CPU without touching "Use To Program Flash".
    w.controller.lbScanChainDevices2Click(2);
    EXPECT_EQ(w.model.irLengthText, "5");
    SetKnown(w, "Intel", "80321", false);
    // With programBoxTouched cleared, Modify keeps the active device where it is.
    w.model.programBoxTouched = false;
    w.controller.btnModifyClick();
    EXPECT_EQ(w.model.scanChain[2].cpu, "Intel:80321");
    EXPECT_EQ(w.model.scanChainLines[2], "Intel - 80321");
    EXPECT_EQ(w.model.activeDevice, 3);

    // Remove a line before the active one.
    w.controller.lbScanChainDevices2Click(1);
    w.controller.btnRemoveClick();
    EXPECT_EQ(w.model.scanChainLines, (Lines{"Unknown CPU 8/2", "Intel - 80321", "Arm - ARM1136"}));
    EXPECT_EQ(w.model.scanChainChecked, (Marks{false, false, true}));
    EXPECT_EQ(w.model.activeDevice, 2);
    EXPECT_EQ(w.model.editedDevice, 0);

    // Remove the active line: line 0 becomes active.
    w.controller.lbScanChainDevices2Click(2);
    w.controller.btnRemoveClick();
    EXPECT_EQ(w.model.scanChainChecked, (Marks{true, false}));
    EXPECT_EQ(w.model.activeDevice, 0);
    // This removal leaves one line, so Remove is disabled; calling it anyway only raises the
    // message below.
    w.controller.btnRemoveClick();
    EXPECT_EQ(w.model.scanChainLines.size(), 1u);
    EXPECT_FALSE(w.model.removeEnabled);
    w.controller.btnRemoveClick();
    EXPECT_EQ(w.notifier.Last(), "Can not remove primary scan chain target this way. Please use the CPU page to make a "
                                 "new target type selection.");
}

TEST(ScanChain, RefusesBadLengthsAndAFullChain)
{
    ConfigWorld w;
    w.PickCpu("Intel", "IXP425");
    w.controller.xbMultiTargetClick(true);
    w.model.manufacturerText = "Unknown";
    w.controller.cbManufacturerChange();
    w.model.irLengthText = "five";
    w.model.bypassLengthText = "1";
    // A length that is not an integer throws ConversionError before either list changes.
    EXPECT_THROW(w.controller.btnAddClick(), ConversionError);
    EXPECT_EQ(w.model.scanChainLines.size(), 1u);
    EXPECT_EQ(w.model.scanChain.size(), 1u);

    w.model.irLengthText = "4";
    // Adding kMaxScanChain - 1 devices after the primary fills the chain, and the sizes checked
    // below show that the limit is 201.
    for (int i = 1; i < SetupModel::kMaxScanChain; ++i)
        w.controller.btnAddClick();
    EXPECT_EQ(w.model.scanChainLines.size(), 201u);
    w.notifier.Clear();
    // Add and Insert on a full chain each raise the same message and add nothing.
    w.controller.btnAddClick();
    w.controller.btnInsertClick();
    EXPECT_EQ(w.model.scanChainLines.size(), 201u);
    EXPECT_EQ(w.notifier.Texts(), (Lines(2, "The scan chain can hold at most 201 devices.")));
}

TEST(ScanChain, TypeBytesForTheProbe)
{
    ConfigWorld w;
    w.model.scanChain = {{"Intel:IXP425", 0, 0}, {"Unknown", 5, 1}, {"Arm:ARM1136", 0, 0}, {"Acme:Widget", 0, 0},
                         {"NoColon", 0, 0}};
    // Known CPUs map to their type codes, while an unknown vendor or chip, the Unknown entry and a
    // name without a colon all map to 0xFF.
    EXPECT_EQ(w.controller.ScanChainTypeBytes(), (std::vector<std::uint8_t>{61, 0xFF, 23, 0xFF, 0xFF}));
}
