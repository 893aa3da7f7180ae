#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The current setup as plain data: what the CPU, Flash, Scan Chain and TLB pages
// edit, what configuration files save and load, and what target set-up and the
// operations read. Widgets copy between their controls and this model.
// Grid and edit texts are kept as the user typed them (they are validated when a
// page is left); the committed values sit next to them.

// One System Integration Module register of the current CPU (from cpu.ini).
struct SimRegister {
    std::string name;            // at most 20 characters
    std::uint32_t address = 0;
    int size = 0;                // bytes (Bits / 8)
    std::uint32_t defaultValue = 0;
    std::uint32_t value = 0;     // committed value, starts equal to the default
    int kind = 0;                // 0 M, 1 MOB, 2 MO, 3 R, 4 ROB, 5 IO
    bool alwaysWrite = false;
};

// One row of the write/read memory list on the CPU page.
struct MemoryAction {
    std::string name = " ";      // "DCR", "SPR", "WAIT" or " " for a memory address
    std::uint64_t address = 0;   // 64-bit only for the CPU types 94, 95 and 140
    int sizeBits = 0;            // 8, 16, 32 or 64
    std::uint64_t value = 0;
    int direction = 0;           // 0 write, 1 read
    bool operator==(const MemoryAction &) const = default;
};

struct TlbEntry {
    std::int32_t entry = 0;      // TLB slot
    std::uint32_t word1 = 0;
    std::uint8_t tid = 0;
    std::uint32_t word2 = 0;
    std::uint32_t word3 = 0;
    bool operator==(const TlbEntry &) const = default;
};

struct ScanChainEntry {
    std::string cpu;             // "Vendor:Chip" or "Unknown"
    std::int32_t irLength = 0;   // unknown devices only
    std::int32_t bypassLength = 0;
    bool operator==(const ScanChainEntry &) const = default;
};

using SimGridRow = std::array<std::string, 3>;     // Register, Default, Value
using MemoryGridRow = std::array<std::string, 4>;  // Address, Value, Size, Write(0) / Read(1)
using TlbGridRow = std::array<std::string, 5>;     // TLB Entry #, Word 1, TID, Word 2, Word 3
using SectorGridRow = std::array<std::string, 3>;  // Sector, Size, Starts At

struct SetupModel {
    static constexpr std::uint32_t kNoMiniIcache = 0xFFFFFFFFu;
    static constexpr int kMemoryGridRows = 400;
    static constexpr int kTlbSetGridRows = 64;
    static constexpr int kMaxScanChain = 201;

    // ---- "Program" tab: current configuration box ----
    std::string cpuTypeText;        // CPU type box (name of the chosen CPU); empty when none
    std::string flashDeviceText;    // flash device box; empty when none
    std::string targetRamStartText = "$0000"; // "Target RAM Starts at" entry, as typed/shown
    std::string flashStartText;     // flash start address entry on the Program tab
    std::string miniIcacheText;     // mini instruction-cache address (CPU types 60-63)
    std::string flashWidthMainText; // width copy on the Program tab
    std::string flashChipsMainText; // chips-per-word copy on the Program tab
    bool miniIcacheVisible = false; // true: mini icache label/edit shown, RAM label/edit hidden
    std::uint32_t miniIcacheAddress = kNoMiniIcache;
    std::string configCaption;      // current-configuration box caption (full file name)
    std::string windowTitle;        // empty: the main window keeps its own title

    // ---- Tree selections (vendor node when the chip/device is empty; none when both are) ----
    std::string cpuTreeVendor, cpuTreeChip;
    std::string flashTreeVendor, flashTreeDevice;

    // ---- Chosen CPU (catalog numbers start at 1; 0 = none yet) ----
    int cpuTypeCode = -1;           // CPU type code of the chosen CPU, -1 when none
    int cpuVendor = 0;
    int cpuDevice = 0;
    std::string cpuVendorName;
    std::string cpuChipName;
    int maxDataBusWidth = 4;
    std::uint32_t simStartRegisterMask = 0x80000001u;
    std::int32_t simStartRegisterShift = 0;
    std::uint32_t moduleBase = 0;   // computed by target set-up
    std::string simLabel;           // caption above the SIM grid
    std::vector<SimRegister> simRegisters;       // register n is simRegisters[n-1]
    std::vector<SimGridRow> simGrid;             // one row per register (titles not included)
    std::vector<MemoryAction> memoryList;        // committed memory list
    std::vector<MemoryGridRow> memoryGrid = std::vector<MemoryGridRow>(kMemoryGridRows);
    std::vector<std::string> endianChoices;      // "BIG", "LITTLE" when the CPU offers both
    std::string cpuEndian;                       // endian selector text
    bool multiTargetChecked = false;             // "Multiple Targets On Scan Chain"
    bool multiTargetEnabled = false;

    // ---- Chosen flash ----
    std::string flashManufacturerName;  // chosen flash vendor name, e.g. "MotCMF"
    int flashVendor = 0;
    int flashDevice = 0;
    std::string flashDeviceName;        // device section of flash.ini
    std::string flashCommandType;       // command-type section of flash.ini
    std::int32_t flashDeviceId = 0;
    std::int32_t flashManufacturersCode = 0;
    std::vector<std::string> flashWidthChoices;  // width selector entries
    std::string flashWidthText;                  // width selector text
    std::string flashChipsText = "1";            // chips selector text: "1", "2" or "4"
    std::string flashStartsAtText = "0";         // Flash page "Starts at" edit
    std::uint32_t flashEndAddress = 0;
    std::uint64_t flashEndAddress64 = 0;
    bool endianChanged = false;                  // committed flag
    bool endianChangedChecked = false;           // "Endian Changed" box
    bool endianChangedEnabled = false;
    std::vector<SectorGridRow> sectorGrid;       // one row per sector

    // ---- Buttons of the "Program" tab and page visibility ----
    bool fillEnabled = true;
    bool flashIdEnabled = true;
    bool protectEnabled = false;
    bool verifyEnabled = false;
    bool operationsEnabled = false;  // Erase, Checksum, Blank Check, Target Memory, Reset, Program, Upload
    bool tlbPageVisible = false;
    bool scanChainPageVisible = false;

    // ---- Reset and target-specific options ----
    std::int32_t afterResetJtagSpeed = 0;
    std::int32_t resetDelayTime = 0;
    std::int32_t unlockDelayTime = 0;       // ms after each unprotected sector
    std::int32_t armHardReset = 0;
    std::int32_t armResetLength = 0;
    std::int32_t armSettleLength = 0;
    std::int32_t setPPC32 = 0;
    bool ramScrubOn = false;
    std::int32_t ramScrub = 0;
    bool bootLow = false;
    bool xscaleUseRam = false;
    bool writeAfterResetOn = false;         // false: "NONE"
    std::uint64_t writeAfterResetAddress = 0;
    std::uint32_t writeAfterResetValue = 0;
    std::uint32_t writeAfterResetSize = 0;

    // ---- JTAG scan chain ----
    std::vector<ScanChainEntry> scanChain;       // entry 0 is the first line
    std::vector<std::string> scanChainLines;     // list texts
    std::vector<bool> scanChainChecked;          // check marks, one per line
    int scanChainSelected = -1;                  // selected line
    int activeDevice = 0;                        // device used to program the flash
    int editedDevice = -1;                       // device shown in "Device Properties"
    bool chainAdding = false;
    bool chainInserting = false;
    bool programBoxTouched = false;
    // "Device Properties" box
    std::vector<std::string> manufacturerChoices; // "Unknown" + multi-target vendors
    std::string manufacturerText;
    std::vector<std::string> chipChoices;
    std::string chipText;
    bool chipEnabled = false;
    std::string irLengthText;
    std::string bypassLengthText;
    bool lengthsEnabled = false;
    bool useToProgramChecked = false;
    bool useToProgramEnabled = false;
    bool removeEnabled = false;

    // ---- TLB tables ----
    std::vector<TlbEntry> tlbCurrent;            // read from the target
    std::vector<TlbEntry> tlbToSet;              // written by target set-up
    std::vector<TlbEntry> tlbType86;             // CPU type 86, from configuration files only
    std::vector<TlbGridRow> tlbCurrentGrid;      // rows shown in the upper grid
    std::vector<TlbGridRow> tlbSetGrid = std::vector<TlbGridRow>(kTlbSetGridRows);
    TlbGridRow tlbTitles = {"TLB Entry #", "Word 1", "TID", "Word 2", "Word 3"};
};
