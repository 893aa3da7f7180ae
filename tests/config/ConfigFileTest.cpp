/*
 * Tests for saving and loading setup files through a ConfigWorld fixture, which holds a model, a
 * controller and a recording notifier. Each test builds a setup or writes a file, then calls
 * SaveConfigFile, ReadConfigFile or OpenConfigFile. It then checks three things: the saved text
 * key by key, the fields restored into the model, and the exact messages recorded.
 * BuildMpc860Setup fills a complete setup that several tests share, and Line pulls one "key=value"
 * line out of saved text. Each case gets its own temporary directory, and the failure paths are
 * driven by read-only permissions, a FIFO, a folder and an oversized file.
 */
#include "ConfigFixture.h"
#include "IniFile.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

// A complete setup on the 32-bit MPC860 with a flash, memory list and options.
void BuildMpc860Setup(ConfigWorld &w)
{
    // The CPU and flash are picked before any text or grid is filled. The expected lines in
    // SaveWritesEveryKeyInItsFormat depend on exactly this content.
    w.PickCpu("Motorola", "MPC860");
    w.model.flashStartsAtText = "$01000000";
    w.model.flashWidthText = "16";
    w.PickFlash("AMD", "Am29LV160");
    w.model.flashChipsText = "2";
    // Setting a text field does not run its change handler, so both handlers are called here to
    // make the controller act on the new chip count and width as a user edit would.
    w.controller.FlashChipsPerSectorComboBoxChange();
    w.controller.FlashWidthComboBoxChange();
    w.model.endianChangedChecked = true;
    w.model.targetRamStartText = "$00400000";
    // Only this one SIM cell is set, which is why the save writes SimCount=1 and a single Sim1
    // line.
    w.model.simGrid[1][2] = "$1234";
    // Memory grid columns are address, value, size and direction. On save, addresses are padded to
    // eight hex digits unless written with a space prefix, and the value keeps its text.
    w.model.memoryGrid[0] = {"$2000", "$1234", "16", "0"};
    // A wait row is saved as "WAIT100:$0:8:0", which drops its value and its direction. On reload
    // it shows as "WAIT$64", because 100 decimal is $64.
    w.model.memoryGrid[1] = {"WAIT100", "********", "8", "1"};
    w.model.memoryGrid[2] = {"SPR$110", "$DEADBEEF", "32", "0"};
    // A starred value is saved as $00000000. After reload, the grid shows the stars again next to
    // the padded address $00003000.
    w.model.memoryGrid[3] = {"$3000", "********", "32", "1"};
    // Every reset and scrub number is distinct, so each saved key can be matched to its own field.
    w.model.afterResetJtagSpeed = 3;
    w.model.resetDelayTime = 250;
    w.model.unlockDelayTime = 20;
    w.model.armHardReset = 1;
    w.model.armResetLength = 5;
    w.model.armSettleLength = 6;
    w.model.ramScrubOn = true;
    w.model.ramScrub = 7;
    w.model.bootLow = true;
}

// Returns the whole "key=value" line for key, or "<absent>". Callers prepend "\n" to the file text
// so that the first line can be found as well.
std::string Line(const std::string &text, const std::string &key)
{
    // The leading newline anchors the match at the start of a line, so "Mem1" cannot match inside
    // a longer key that ends in those letters.
    const std::size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return "<absent>";
    // The line ends at the first CR or LF, so CRLF files work too. If neither is found, end is
    // npos and substr takes the rest of the text. Example: for "\nA=1\nB=2" and key B, at is 4,
    // and substr(5) gives "B=2".
    const std::size_t end = text.find_first_of("\r\n", at + 1);
    return text.substr(at + 1, end - at - 1);
}

} // namespace

// Checks each key's exact saved line. "<absent>" marks keys this setup must not write.
TEST(ConfigFile, SaveWritesEveryKeyInItsFormat)
{
    TempDir dir("cfgsave");
    ConfigWorld w;
    BuildMpc860Setup(w);
    const std::string file = dir.Name("a.crv");
    ASSERT_TRUE(w.controller.SaveConfigFile(file, nullptr));
    // The "\n" lets Line find the key on the file's first line.
    const std::string text = "\n" + ReadWhole(file);
    EXPECT_NE(text.find("[SETUP]"), std::string::npos);
    // Expected formats: addresses are padded to eight hex digits with "$", a SIM entry is written
    // as name:value, a wait row loses its value and direction, and a starred value becomes zero.
    const std::pair<const char *, const char *> expected[] = {
        {"CpuVendor", "CpuVendor=Motorola"},
        {"CpuChip", "CpuChip=MPC860"},
        {"CpuEndian", "CpuEndian=BIG"},
        {"FlashVendor", "FlashVendor=AMD"},
        {"FlashChip", "FlashChip=Am29LV160"},
        {"RamAddress", "RamAddress=$00400000"},
        {"FlashAddress", "FlashAddress=$01000000"},
        {"FlashWidth", "FlashWidth=16"},
        {"FlashChipsPerSector", "FlashChipsPerSector=2"},
        {"LittleEndian", "LittleEndian=1"},
        {"XmonAddress", "<absent>"},
        {"SimCount", "SimCount=1"},
        {"Sim1", "Sim1=SYPCR:$1234"},
        {"MemoryCount", "MemoryCount=4"},
        {"Mem1", "Mem1=$00002000:$1234:16:0"},
        {"Mem2", "Mem2=WAIT100:$0:8:0"},
        {"Mem3", "Mem3=SPR$00000110:$DEADBEEF:32:0"},
        {"Mem4", "Mem4=$00003000:$00000000:32:1"},
        {"TLBCount", "TLBCount=0"},
        {"ScanChainCount", "ScanChainCount=0"},
        {"ScanChainActiveCpu", "<absent>"},
        {"AfterResetJTAGSpeed", "AfterResetJTAGSpeed=3"},
        {"ResetDelayTime", "ResetDelayTime=250"},
        {"ArmHardReset", "ArmHardReset=1"},
        {"ArmResetLength", "ArmResetLength=5"},
        {"ArmSettleLength", "ArmSettleLength=6"},
        {"RAMScrub", "RAMScrub=7"},
        {"BootLow", "BootLow=1"},
        {"XScaleUseRAM", "<absent>"},
        {"UnlockDelayTime", "UnlockDelayTime=20"},
        {"WriteAfterReset", "<absent>"},
        {"SetPPC32", "<absent>"},
    };
    // Checking each key separately shows every wrong line in one run, instead of failing on a
    // whole-file compare.
    for (const auto &[key, line] : expected)
        EXPECT_EQ(Line(text, key), line);
    // Keys in the documented order.
    EXPECT_LT(text.find("CpuVendor="), text.find("FlashVendor="));
    EXPECT_LT(text.find("LittleEndian="), text.find("Sim1="));
    // A SIM count is written after its entries, not before them.
    EXPECT_LT(text.find("Sim1="), text.find("SimCount="));
    EXPECT_LT(text.find("ScanChainCount="), text.find("AfterResetJTAGSpeed="));
    EXPECT_LT(text.find("BootLow="), text.find("UnlockDelayTime="));
    // On success, the caption holds the full path while the title shows only the file name.
    EXPECT_EQ(w.model.configCaption, file);
    EXPECT_EQ(w.model.windowTitle, "Corvane Flash Memory Programmer - a.crv");
}

// Saves a full setup, reads it into a fresh world, compares the fields, and checks that re-saving
// gives the same bytes.
TEST(ConfigFile, SaveThenLoadRestoresTheWholeSetup)
{
    TempDir dir("cfgtrip");
    ConfigWorld saved;
    BuildMpc860Setup(saved);
    const std::string file = dir.Name("trip.crv");
    ASSERT_TRUE(saved.controller.SaveConfigFile(file, nullptr));

    ConfigWorld w;
    // The notifier is emptied so that any message raised while reading fails the check below.
    w.notifier.Clear();
    ASSERT_TRUE(w.controller.ReadConfigFile(file));
    EXPECT_TRUE(w.notifier.entries.empty()) << w.notifier.Last();
    const SetupModel &a = saved.model, &b = w.model;
    EXPECT_EQ(b.cpuTypeText, "MPC860");
    EXPECT_EQ(b.cpuTypeCode, 2);
    EXPECT_EQ(b.flashDeviceText, "Am29LV160");
    EXPECT_EQ(b.flashDeviceName, a.flashDeviceName);
    EXPECT_EQ(b.targetRamStartText, "$00400000");
    EXPECT_EQ(b.flashStartText, "$01000000");
    // Loading fills both text fields for each of the flash start, width and chip count.
    EXPECT_EQ(b.flashStartsAtText, "$01000000");
    EXPECT_EQ(b.flashWidthText, "16");
    EXPECT_EQ(b.flashWidthMainText, "16");
    EXPECT_EQ(b.flashChipsText, "2");
    EXPECT_EQ(b.flashChipsMainText, "2");
    EXPECT_TRUE(b.endianChanged);
    EXPECT_TRUE(b.endianChangedEnabled);
    EXPECT_EQ(b.flashEndAddress, a.flashEndAddress);
    EXPECT_EQ(b.sectorGrid, a.sectorGrid);
    // This CPU has three SIM registers, and the grid cell set in BuildMpc860Setup maps to index 1.
    ASSERT_EQ(b.simRegisters.size(), 3u);
    EXPECT_EQ(b.simRegisters[1].value, 0x1234u);
    EXPECT_EQ(b.simGrid[1][2], "$1234");
    std::vector<MemoryAction> expectedList = a.memoryList;
    // The wait entry's direction is set to 0 because its saved line drops the direction, as noted
    // on the right.
    expectedList[1].direction = 0; // a wait is always saved as ":$0:8:0"
    EXPECT_EQ(b.memoryList, expectedList);
    EXPECT_EQ(b.memoryGrid[0], (MemoryGridRow{"$2000", "$1234", "16", "0"}));
    // The wait amount is shown again in hex, and its value as "$00".
    EXPECT_EQ(b.memoryGrid[1], (MemoryGridRow{"WAIT$64", "$00", "8", "0"}));
    EXPECT_EQ(b.memoryGrid[3], (MemoryGridRow{"$00003000", "********", "32", "1"}));
    EXPECT_EQ(b.afterResetJtagSpeed, 3);
    EXPECT_EQ(b.resetDelayTime, 250);
    EXPECT_EQ(b.unlockDelayTime, 20);
    EXPECT_EQ(b.armHardReset, 1);
    EXPECT_EQ(b.armResetLength, 5);
    EXPECT_EQ(b.armSettleLength, 6);
    EXPECT_TRUE(b.ramScrubOn);
    EXPECT_EQ(b.ramScrub, 7);
    EXPECT_TRUE(b.bootLow);
    EXPECT_FALSE(b.xscaleUseRam);
    EXPECT_EQ(b.configCaption, file);
    EXPECT_EQ(b.windowTitle, "Corvane Flash Memory Programmer - trip.crv");
    // A successful load enables the operation controls.
    EXPECT_TRUE(b.operationsEnabled);
    EXPECT_TRUE(b.verifyEnabled);
    EXPECT_TRUE(b.fillEnabled);

    // Saving the loaded setup gives the same file.
    const std::string again = dir.Name("again.crv");
    ASSERT_TRUE(w.controller.SaveConfigFile(again, nullptr));
    // A byte-identical re-save shows that load followed by save changes nothing.
    EXPECT_EQ(ReadWhole(again), ReadWhole(file));
}

TEST(ConfigFile, ChainTlbAndMiniIcacheRoundTrip)
{
    TempDir dir("cfgchain");
    ConfigWorld saved;
    saved.PickCpu("Arm", "ARM1136");
    saved.PickFlash("Intel", "28F128J3");
    // Multi-target is turned on, an unknown device with IR length 5 and bypass 1 is added, and
    // xbProgramClick(false) leaves it unused for programming. This matches scanChainChecked
    // {true,false} after the reload.
    saved.controller.xbMultiTargetClick(true);
    saved.model.manufacturerText = "Unknown";
    saved.controller.cbManufacturerChange();
    saved.model.irLengthText = "5";
    saved.model.bypassLengthText = "1";
    saved.controller.xbProgramClick(false);
    saved.controller.btnAddClick();
    // The save normalises TLB fields: "$0000F000" becomes "$F000", plain "20" is read as decimal
    // and written as "$0014", "0" becomes "$0", and the first field stays a plain number.
    saved.model.tlbSetGrid[0] = {"0", "$0000F000", "$5", "$00001234", "$00000300"};
    saved.model.tlbSetGrid[1] = {"7", "$10", "0", "20", "$30"};
    const std::string file = dir.Name("chain.crv");
    ASSERT_TRUE(saved.controller.SaveConfigFile(file, nullptr));
    const std::string text = "\n" + ReadWhole(file);
    EXPECT_EQ(Line(text, "TLB1"), "TLB1=0:$F000:$5:$1234:$0300");
    EXPECT_EQ(Line(text, "TLB2"), "TLB2=7:$0010:$0:$0014:$0030");
    // A known device is saved as vendor:chip. Only an unknown device gets IR and bypass length
    // keys, so ScanChainIRLength0 is absent.
    EXPECT_EQ(Line(text, "ScanChainCpu0"), "ScanChainCpu0=Arm:ARM1136");
    EXPECT_EQ(Line(text, "ScanChainCpu1"), "ScanChainCpu1=Unknown");
    EXPECT_EQ(Line(text, "ScanChainIRLength1"), "ScanChainIRLength1=5");
    EXPECT_EQ(Line(text, "ScanChainBypassLength1"), "ScanChainBypassLength1=1");
    EXPECT_EQ(Line(text, "ScanChainIRLength0"), "<absent>");

    ConfigWorld w;
    ASSERT_TRUE(w.controller.ReadConfigFile(file));
    EXPECT_EQ(w.model.tlbToSet, saved.model.tlbToSet);
    EXPECT_EQ(w.model.tlbSetGrid[0], (TlbGridRow{"0", "$F000", "$5", "$1234", "$0300"}));
    // After loading, the TLB grid's column titles show "Virtual Addr" for column 1 and "<not
    // used>" for column 2.
    EXPECT_EQ(w.model.tlbTitles[1], "Virtual Addr");
    EXPECT_EQ(w.model.tlbTitles[2], "<not used>");
    EXPECT_EQ(w.model.scanChain, saved.model.scanChain);
    // The list shows a known device as "vendor - chip" and an unknown one as "Unknown CPU
    // ir/bypass".
    EXPECT_EQ(w.model.scanChainLines, (std::vector<std::string>{"Arm - ARM1136", "Unknown CPU 5/1"}));
    EXPECT_EQ(w.model.scanChainChecked, (std::vector<bool>{true, false}));
    EXPECT_TRUE(w.model.multiTargetChecked);
    EXPECT_TRUE(w.model.scanChainPageVisible);
    EXPECT_TRUE(w.model.useToProgramChecked);
    // After loading, the manufacturer box shows device 0's vendor, not the "Unknown" set before
    // the save.
    EXPECT_EQ(w.model.manufacturerText, "Arm");

    // XScale mini instruction cache address (type 61) and a second save of an older file.
    TempDir dir2("cfgxmon");
    // This file has an XmonAddress key. Reading it sets the mini instruction cache address, shows
    // it padded, and makes its field visible.
    const std::string x = dir2.File("x.crv", "[SETUP]\nCpuVendor=Intel\nCpuChip=IXP425\nFlashVendor=AMD\nFlashChip=Am29F040\n"
                                             "RamAddress=$1000\nFlashAddress=0\nXmonAddress=$00402000\n");
    ConfigWorld xs;
    ASSERT_TRUE(xs.controller.ReadConfigFile(x));
    EXPECT_EQ(xs.model.miniIcacheAddress, 0x402000u);
    EXPECT_EQ(xs.model.miniIcacheText, "$00402000");
    EXPECT_TRUE(xs.model.miniIcacheVisible);
}

// Saving over an existing file rewrites only the keys the save writes. Other keys and the leading
// comment line stay as they were.
TEST(ConfigFile, SavingOverAnOlderFileLeavesUnwrittenKeys)
{
    TempDir dir("cfgover");
    // The WriteAfterReset line ends in a trailing ":", which is the form read back below as
    // address $100, value 5 and size 32.
    const std::string file = dir.File("old.crv", "; my board\n[SETUP]\nBootLow=1\nSim2=X:$1\nMem9=$0:$0:8:0\n"
                                                 "ArmHardReset=4\nWriteAfterReset=$100:$5:32:\n");
    ConfigWorld w;
    w.PickCpu("Motorola", "MPC860");
    w.PickFlash("AMD", "Am29F040");
    ASSERT_TRUE(w.controller.SaveConfigFile(file, nullptr));
    const std::string text = "\n" + ReadWhole(file);
    EXPECT_EQ(Line(text, "BootLow"), "BootLow=1");
    EXPECT_EQ(Line(text, "Sim2"), "Sim2=X:$1");
    EXPECT_EQ(Line(text, "Mem9"), "Mem9=$0:$0:8:0");
    EXPECT_EQ(Line(text, "ArmHardReset"), "ArmHardReset=4");
    // SimCount is still rewritten, here as 0, even though the old file had a Sim2 line.
    EXPECT_EQ(Line(text, "SimCount"), "SimCount=0");
    EXPECT_NE(text.find("; my board"), std::string::npos);

    // And the kept keys are read back.
    ConfigWorld r;
    // Keys left from the old file are read like any others, so bootLow and armHardReset come from
    // the old text.
    EXPECT_TRUE(r.controller.ReadConfigFile(file));
    EXPECT_TRUE(r.model.bootLow);
    EXPECT_EQ(r.model.armHardReset, 4);
    EXPECT_TRUE(r.model.writeAfterResetOn);
    EXPECT_EQ(r.model.writeAfterResetAddress, 0x100u);
    EXPECT_EQ(r.model.writeAfterResetValue, 5u);
    EXPECT_EQ(r.model.writeAfterResetSize, 32u);
}

// Older files work with any key or section case, CRLF line ends, "0x" hex, and numeric device
// codes in the scan chain.
TEST(ConfigFile, OldStyleFiles)
{
    TempDir dir("cfgold");
    const std::string file = dir.File("old.crv",
                                      "[setup]\r\ncpuvendor=Intel\r\nCPUCHIP=IXP425\r\nflashvendor=AMD\r\nflashchip=Am29F040\r\n"
                                      "ramaddress=0x2000\r\nflashaddress=$0\r\nscanchaincount=0x3\r\nScanChainActiveCpu=2\r\n"
                                      "ScanChainCpu0=61\r\nScanChainCpu1=255\r\nScanChainIRLength1=0x5\r\n"
                                      "ScanChainBypassLength1=1\r\nScanChainCpu2=17\r\nAfterResetJtagSpeed=3\r\n"
                                      "memorycount=1\r\nmem1=DCR$10:$FF:8\r\nWriteAfterReset=$100:$5:32\r\n");
    ConfigWorld w;
    EXPECT_TRUE(w.controller.ReadConfigFile(file));
    // Device 0's numeric code is replaced by the chosen CPU's vendor:chip.
    EXPECT_EQ(w.model.scanChain[0].cpu, "Intel:IXP425");
    // Code 255 reads as an unknown device with its lengths. Code 17 is listed as "Unknown - 17".
    EXPECT_EQ(w.model.scanChainLines, (std::vector<std::string>{"Intel - IXP425", "Unknown CPU 5/1", "Unknown - 17"}));
    EXPECT_EQ(w.model.scanChain[1], (ScanChainEntry{"Unknown", 5, 1}));
    EXPECT_EQ(w.model.activeDevice, 2);
    // ScanChainActiveCpu=2 checks only the third device.
    EXPECT_EQ(w.model.scanChainChecked, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(w.model.afterResetJtagSpeed, 3);
    // "0x2000" is accepted and shown as "$00002000".
    EXPECT_EQ(w.model.targetRamStartText, "$00002000");
    EXPECT_EQ(w.model.cpuTypeCode, 61);
    ASSERT_EQ(w.model.memoryList.size(), 1u);
    // A memory line with three fields gets direction 0. The fields are space, address, size, value
    // and direction, so "DCR$10:$FF:8" gives DCR, 0x10, size 8, value 0xFF.
    EXPECT_EQ(w.model.memoryList[0], (MemoryAction{"DCR", 0x10, 8, 0xFF, 0}));
    // A size without its closing ":" is blank.
    EXPECT_EQ(w.model.writeAfterResetSize, 0u);
    // The blank size produces this message, and the read still succeeds.
    EXPECT_EQ(w.notifier.Last(), "Field is Blank. Entry Ignored");
}

// Each case makes the read fail partway through. The checks show the message and whether the CPU
// had already been applied.
TEST(ConfigFile, EveryEarlyEnd)
{
    // The minimal set of keys that loads without error, used to reach checks made later in the
    // read.
    const std::string good = "CpuVendor=Motorola\nCpuChip=MPC860\nFlashVendor=AMD\nFlashChip=Am29F040\n"
                             "RamAddress=$1000\nFlashAddress=$0\n";
    struct Case {
        std::string body;
        std::string message; // after the file name, or whole when starting with '!'
        // True when the failing check comes after the CPU has been set. Scan chain and CPU checks
        // come before it; flash, SIM, memory and TLB checks come after.
        bool cpuApplied;
    } cases[] = {
        {"ScanChainCount=2\nScanChainCpu0=Intel:IXP425\n" + good, " is not a valid configuration file: ScanChainCpu1", false},
        {"ScanChainCount=1\nScanChainCpu0=Unknown\nScanChainIRLength0=0\n" + good,
         " is not a valid configuration file: ScanChainIrLength0", false},
        {"ScanChainCount=1\nScanChainCpu0=Unknown\nScanChainIRLength0=4\n" + good,
         " is not a valid configuration file: ScanChainBypassLength0", false},
        {"CpuVendor=Nobody\nCpuChip=MPC860\n", " is not a valid configuration file: CpuVendor", false},
        {"CpuVendor=Motorola\nCpuChip=Nothing\n", " is not a valid configuration file: CpuChip", false},
        {"CpuVendor=Motorola\nCpuChip=MPC860\nFlashVendor=Nobody\n", " is not a valid configuration file: FlashVendor", true},
        {"CpuVendor=Motorola\nCpuChip=MPC860\nFlashVendor=AMD\nFlashChip=Nothing\nFlashAddress=$0\n",
         " is not a valid configuration file: FlashChip", true},
        {good + "SimCount=1\nSim1=NOPE:$1\n", " contains invalid register name : NOPE", true},
        {good + "MemoryCount=1\nMem1=$100:$1:sixteen:0\n", "!Invalid configuration file.", true},
        {good + "MemoryCount=1\nMem1=$100:$1:16:x\n", "!Invalid configuration file.", true},
        {good + "TLBCount=1\nTLB1=1:$1:zz:$1:$1\n", "!Invalid configuration file.", true},
        {good + "TLBCount=1\nTLB1=1:$1:1:$1:q\n", "!Invalid configuration file.", true},
        {"RamAddress=$XYZ\n" + good, "!Invalid configuration file.", true},
        // Values nothing sensible can be built from are refused by key.
        {good + "MemoryCount=1\nMem1=$2000:$1:2000000000:0\n", " is not a valid configuration file: Mem1", true},
        {good + "MemoryCount=2\nMem1=$2000:$1:8:0\nMem2=$2000:$1:-8:0\n", " is not a valid configuration file: Mem2",
         true},
        {good + "FlashChipsPerSector=3\n", " is not a valid configuration file: FlashChipsPerSector", true},
        {"ScanChainCount=1\nScanChainCpu0=Unknown\nScanChainIRLength0=-5\nScanChainBypassLength0=1\n" + good,
         " is not a valid configuration file: ScanChainIrLength0", false},
        {"ScanChainCount=1\nScanChainCpu0=255\nScanChainIRLength0=4\nScanChainBypassLength0=65536\n" + good,
         " is not a valid configuration file: ScanChainBypassLength0", false},
        // A bad "$" flash address comes before the strict part: the framework's text.
        {"CpuVendor=Motorola\nCpuChip=MPC860\nFlashVendor=AMD\nFlashAddress=$XYZ\n", "!'$XYZ' is not a valid integer value",
         true},
    };
    // A fresh directory and world for each case keeps files and model state from leaking between
    // cases.
    for (const Case &c : cases) {
        TempDir dir("cfgend");
        const std::string file = dir.File("e.crv", "[SETUP]\n" + c.body);
        ConfigWorld w;
        EXPECT_FALSE(w.controller.ReadConfigFile(file)) << c.message;
        // Strips the "!" marker, or puts the file name in front of the message.
        const std::string expected = c.message[0] == '!' ? c.message.substr(1) : file + c.message;
        EXPECT_EQ(w.notifier.Last(), expected);
        EXPECT_EQ(w.model.cpuTypeText == "MPC860", c.cpuApplied) << c.message;
        // A failed read never sets the caption.
        EXPECT_TRUE(w.model.configCaption.empty());
    }
}

// A folder, a FIFO or megabytes named as a setup are not read (a FIFO never
// stalls the reading): one message says why, and the setup stays as it was.
TEST(ConfigFile, WhatIsNoSetupFileIsRefusedWithOneMessage)
{
    TempDir dir("cfgkinds");
    const std::string folder = (dir.path / "folder.crv").string(), fifo = (dir.path / "fifo.crv").string();
    std::filesystem::create_directory(folder);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir.File("big.crv", "[SETUP]\nCpuVendor=Motorola\nCpuChip=MPC860\n");
    // resize_file pads with zero bytes up to one byte over the size limit, so only the size check
    // can refuse this file.
    std::filesystem::resize_file(big, IniFile::kMaxBytes + 1);
    const std::pair<std::string, std::string> cases[] = {
        {folder, "a folder, not a file"},
        {fifo, "not a regular file"},
        {big, "larger than 1 MiB (setup files are kilobytes)"},
    };
    for (const auto &[file, why] : cases) {
        ConfigWorld w;
        EXPECT_FALSE(w.controller.ReadConfigFile(file));
        // Exactly one message is recorded, giving the path and the reason.
        EXPECT_EQ(w.notifier.Texts(), std::vector<std::string>{file + " cannot be read as a configuration file: " + why});
        // The CPU text stays empty, so nothing from the file was applied.
        EXPECT_EQ(w.model.cpuTypeText, "");
    }
}

TEST(ConfigFile, EveryAcceptedValueSurvivesASave)
{
    // Load, save, load again: the same setup and, saved once more, the same file.
    const std::string head = "[SETUP]\nCpuVendor=Motorola\nCpuChip=MPC860\nFlashVendor=AMD\nFlashChip=Am29F040\n"
                             "RamAddress=$1000\nFlashAddress=$0\n";
    // These are edge values: 64-bit sizes in the DCR and SPR spaces, wait amounts at the top of
    // the 32-bit range, and a flash width the device does not list.
    const std::string bodies[] = {
        "MemoryCount=2\nMem1=DCR$1234:$12345678:64:0\nMem2=SPR$10:$1:64:1\n",
        "MemoryCount=2\nMem1=WAIT$80000000:$0:8:0\nMem2=WAIT$FFFFFFFF:$0:8:0\n",
        "FlashWidth=16\nLittleEndian=1\n",  // a width the device does not offer
    };
    for (const std::string &body : bodies) {
        TempDir dir("cfgsurvive");
        const std::string file = dir.File("a.crv", head + body);
        ConfigWorld first;
        ASSERT_TRUE(first.controller.ReadConfigFile(file)) << body;
        ASSERT_TRUE(first.controller.SaveConfigFile(dir.Name("b.crv"), nullptr)) << body;
        ConfigWorld second;
        ASSERT_TRUE(second.controller.ReadConfigFile(dir.Name("b.crv"))) << body;
        // Comparing first and second checks that nothing is lost on the way through a save.
        EXPECT_EQ(second.model.memoryList, first.model.memoryList) << body;
        EXPECT_EQ(second.model.endianChanged, first.model.endianChanged) << body;
        ASSERT_TRUE(second.controller.SaveConfigFile(dir.Name("c.crv"), nullptr)) << body;
        // The second save must match the first byte for byte.
        EXPECT_EQ(ReadWhole(dir.Name("c.crv")), ReadWhole(dir.Name("b.crv"))) << body;
        // No messages may come from either load or from the save.
        EXPECT_TRUE(first.notifier.entries.empty() && second.notifier.entries.empty())
            << body << first.notifier.Last() << second.notifier.Last();
    }
}

TEST(ConfigFile, Type86TlbEntriesBeyondTheLimitAreReported)
{
    TempDir dir("cfg86max");
    std::string text = "[SETUP]\nCpuVendor=Motorola\nCpuChip=MPC8540\nFlashVendor=AMD\nFlashChip=Am29F040\n"
                       "RamAddress=0\nFlashAddress=0\nTLBCount=1001\n";
    // The TLB entry index n is also the first field. For this CPU, these entries go to tlbType86.
    for (int n = 1; n <= 1001; ++n)
        text += "TLB" + std::to_string(n) + "=" + std::to_string(n) + ":$1:$2:$3:$4\n";
    const std::string file = dir.File("t.crv", text);
    ConfigWorld w;
    EXPECT_TRUE(w.controller.ReadConfigFile(file));
    // Only the first 1000 entries are kept, the read still succeeds, and one message gives the
    // count.
    EXPECT_EQ(w.model.tlbType86.size(), 1000u);
    EXPECT_EQ(w.notifier.Texts(),
              std::vector<std::string>{file + " lists 1001 TLB entries; only the first 1000 are used"});
}

TEST(ConfigFile, SaveWritesNothingTheLoaderWouldRefuse)
{
    // An entry left invalid on screen refuses the save and names the field; a grid the
    // CPU page would refuse does too. Nothing is written, nothing is remembered.
    struct Case {
        // Damages the model after the full setup is built, so only one field is invalid.
        std::function<void(ConfigWorld &)> spoil;
        std::string message;  // after the file name
    } cases[] = {
        {[](ConfigWorld &w) { w.model.targetRamStartText = "zz"; },
         " was not saved: the Target RAM Starts at entry \"zz\" is not a valid number. Correct it and save again."},
        {[](ConfigWorld &w) { w.model.targetRamStartText = "$1G"; },
         " was not saved: the Target RAM Starts at entry \"$1G\" is not a valid number. Correct it and save again."},
        {[](ConfigWorld &w) { w.model.memoryGrid[4] = {"$4000", "$1", "200", "0"}; },
         " was not saved: correct the CPU page first."},
    };
    for (const Case &c : cases) {
        TempDir dir("cfgrefuse");
        // A settings file in the temp directory shows whether the save was remembered.
        Settings settings(dir.Name("burnmate.ini"));
        ConfigWorld w;
        BuildMpc860Setup(w);
        c.spoil(w);
        w.notifier.Clear();
        const std::string file = dir.Name("s.crv");
        EXPECT_FALSE(w.controller.SaveConfigFile(file, &settings));
        EXPECT_EQ(w.notifier.Last(), file + c.message);
        // The refused save never creates the file.
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(settings.ReadConfigurationFile(), "");
        EXPECT_TRUE(w.model.configCaption.empty());
    }
}

TEST(ConfigFile, AFailedSaveIsNotRemembered)
{
    // A save that cannot be written (here: a read-only file) leaves the settings and
    // the title on the setup saved before; a failed settings write is reported.
    TempDir dir("cfgfail");
    Settings settings(dir.Name("burnmate.ini"));
    ConfigWorld w;
    BuildMpc860Setup(w);
    const std::string first = dir.Name("first.crv");
    ASSERT_TRUE(w.controller.SaveConfigFile(first, &settings));
    const std::string locked = dir.File("locked.crv", "[SETUP]\n");
    ::chmod(locked.c_str(), 0444);
    w.notifier.Clear();
    EXPECT_FALSE(w.controller.SaveConfigFile(locked, &settings));
    ASSERT_EQ(w.notifier.entries.size(), 1u);
    // The failed write gives a single message, of kind Error.
    EXPECT_EQ(w.notifier.entries[0].kind, RecordingNotifier::Kind::Error);
    EXPECT_EQ(settings.ReadConfigurationFile(), first);
    EXPECT_EQ(w.model.configCaption, first);
    // The locked file's old contents are unchanged.
    EXPECT_EQ(ReadWhole(locked), "[SETUP]\n");

    // burnmate.ini itself read-only: the save succeeds and the settings failure is shown.
    ::chmod(dir.Name("burnmate.ini").c_str(), 0444);
    w.notifier.Clear();
    const std::string second = dir.Name("second.crv");
    // A settings write failure does not fail the save, and the caption still moves to the new
    // file.
    EXPECT_TRUE(w.controller.SaveConfigFile(second, &settings));
    ASSERT_EQ(w.notifier.entries.size(), 1u);
    EXPECT_NE(w.notifier.Last().find("burnmate.ini"), std::string::npos) << w.notifier.Last();
    EXPECT_EQ(w.model.configCaption, second);
    // And on open.
    w.notifier.Clear();
    // Opening also reports the settings failure and still returns true.
    EXPECT_TRUE(w.controller.OpenConfigFile(first, &settings));
    EXPECT_NE(w.notifier.Last().find("burnmate.ini"), std::string::npos) << w.notifier.Last();
}

// For this CPU, TLB entries fill tlbType86 instead of tlbToSet, and they survive a save.
TEST(ConfigFile, Type86TlbEntriesGoToTheirOwnTable)
{
    TempDir dir("cfg86");
    const std::string file = dir.File("t.crv", "[SETUP]\nCpuVendor=Motorola\nCpuChip=MPC8540\nFlashVendor=AMD\n"
                                               "FlashChip=Am29F040\nRamAddress=0\nFlashAddress=0\nTLBCount=1\n"
                                               "TLB1=3:$1:$2:$3:$4\n");
    ConfigWorld w;
    EXPECT_TRUE(w.controller.ReadConfigFile(file));
    EXPECT_TRUE(w.model.tlbToSet.empty());
    ASSERT_EQ(w.model.tlbType86.size(), 1u);
    // "3:$1:$2:$3:$4" becomes the five numbers 3, 1, 2, 3, 4.
    EXPECT_EQ(w.model.tlbType86[0], (TlbEntry{3, 1, 2, 3, 4}));

    // Saving keeps them.
    const std::string again = dir.Name("again.crv");
    ASSERT_TRUE(w.controller.SaveConfigFile(again, nullptr));
    ConfigWorld r;
    EXPECT_TRUE(r.controller.ReadConfigFile(again));
    EXPECT_EQ(r.model.tlbType86, w.model.tlbType86);
}

TEST(ConfigFile, OpenChecksExistenceLoadsTwiceAndRemembersTheName)
{
    TempDir dir("cfgopen");
    ConfigWorld w;
    Settings settings(dir.Name("burnmate.ini"));
    // A missing file is refused before any read, with its own message, and is not remembered.
    EXPECT_FALSE(w.controller.OpenConfigFile(dir.Name("none.crv"), &settings));
    EXPECT_EQ(w.notifier.Last(), dir.Name("none.crv") + " does not exist, open aborted");
    EXPECT_EQ(settings.ReadConfigurationFile(), "");

    // A file that does not load is reported and not remembered; a good one is.
    const std::string good = dir.File("good.crv", "[SETUP]\nCpuVendor=Motorola\nCpuChip=MPC860\nFlashVendor=AMD\n"
                                                  "FlashChip=Am29F040\nRamAddress=$1000\nFlashAddress=$0\n");
    EXPECT_TRUE(w.controller.OpenConfigFile(good, &settings));
    EXPECT_EQ(Settings(dir.Name("burnmate.ini")).ReadConfigurationFile(), good);
    // One body has an unknown vendor and the other is not in key=value form at all. Both fail on
    // the first required key.
    for (const char *text : {"[SETUP]\nCpuVendor=Nobody\n", "S00600004844521B\nS9030000FC\n"}) {
        const std::string bad = dir.File("bad.crv", text);
        w.notifier.Clear();
        EXPECT_FALSE(w.controller.OpenConfigFile(bad, &settings));
        // Two identical messages are recorded because Open loads the file twice.
        EXPECT_EQ(w.notifier.Texts(), (std::vector<std::string>(2, bad + " is not a valid configuration file: CpuVendor")));
        // The remembered name stays on the last good file.
        EXPECT_EQ(Settings(dir.Name("burnmate.ini")).ReadConfigurationFile(), good);
    }

    // An empty (missing) configuration named at start-up gives the CpuVendor message.
    ConfigWorld s;
    // ReadConfigFile does not check that the file exists, so a missing file reads as having no
    // keys and fails on CpuVendor.
    EXPECT_FALSE(s.controller.ReadConfigFile(dir.Name("gone.crv")));
    EXPECT_EQ(s.notifier.Last(), dir.Name("gone.crv") + " is not a valid configuration file: CpuVendor");
}
