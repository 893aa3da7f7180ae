// Configuration files (*.crv, section SETUP): loading and saving a whole setup.
#include "ConversionError.h"
#include "DeviceCatalog.h"
#include "IniFile.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "PlainInteger.h"
#include "SetupController.h"
#include "Settings.h"
#include "TLargeIniFile.h"

#include <cstdio>
#include <filesystem>

namespace {

// Every key this file reads or writes lives in this one INI section.
constexpr const char *kSection = "SETUP";
// This prefix is joined with the setup file's base name to form the window title after a load or a
// save.
constexpr const char *kTitle = "Corvane Flash Memory Programmer - ";
// This bounds how many TLB lines a load reads, so a huge TLBCount cannot grow the list without
// limit.
constexpr std::size_t kMaxTlbEntries = 1000;

// Maps a bare number found in ScanChainCpuN to the vendor and chip names the loader stores
// instead.
struct OldCode {
    int code;
    const char *vendor;
    const char *chip;
};
// Scan chain devices as older configuration files number them.
const OldCode kOldCodes[] = {
    {0, "Motorola", "CPU32"},        {2, "Motorola", "MPC860"},          {7, "Motorola", "MPC603"},
    {8, "Motorola", "MPC8260"},      {9, "Motorola", "MPC8240"},         {12, "Arm", "ARM7TMDI"},
    {21, "Arm", "ARM920T"},          {22, "Sharp", "Sharp ARM9"},        {23, "Arm", "ARM1136"},
    {24, "NetSilicon", "NS9750"},    {40, "AdvancedMicroDevices", "SC520"}, {60, "Intel", "80321"},
    {61, "Intel", "IXP425"},         {62, "Intel", "IQ80315"},           {64, "Intel", "Xscale-Core3"},
    {76, "Inovasic", "FidoA"},       {82, "Motorola", "MPC740"},         {83, "Motorola", "MPC745"},
    {84, "Motorola", "MPC8245"},     {86, "Motorola", "MPC8540"},        {87, "Motorola", "MPC5554"},
    {90, "MIPS", "MIPS32_4KC"},      {93, "MIPS", "MIPS32364"},          {98, "MIPS", "MIPS32_4KE"},
    {99, "Phillips", "PR1900"},      {100, "IBM", "401Gx"},              {130, "NetSilicon", "NET+ARM15"},
    {135, "Alchemy/AMD", "AU1000"},
};

// Produces upper-case hex, zero-padded to at least `digits` and never cut shorter. Hex(0xA, 4)
// gives "000A", and Hex(0x1234, 2) gives "1234". Even 16 digits of a 64-bit value fit the buffer.
std::string Hex(std::uint64_t value, int digits)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(value));
    return buf;
}

// Both separators count, so "C:\\cfg\\board.crv" and "/cfg/board.crv" both give "board.crv". A
// name with no separator is returned whole.
std::string BaseName(const std::string &path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Splits at ":"; `terminated` tells whether each field was closed by a ":".
std::vector<std::string> SplitColons(const std::string &text, std::vector<bool> *terminated = nullptr)
{
    // There is always at least one field, and the last is whatever follows the final colon,
    // possibly empty. "a:b:" gives {"a", "b", ""} with terminated {true, true, false}. "" gives
    // {""} with {false}.
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t colon = text.find(':', pos);
        if (colon == std::string::npos) {
            fields.push_back(text.substr(pos));
            if (terminated)
                terminated->push_back(false);
            return fields;
        }
        fields.push_back(text.substr(pos, colon - pos));
        if (terminated)
            terminated->push_back(true);
        pos = colon + 1;
    }
}

// For these flash vendors the load below leaves Fill disabled.
bool IsCmfVendor(const std::string &v) { return v == "MotCMF" || v == "MotC3F" || v == "MotCMFI"; }

} // namespace

// A plain address is stored with the name " " and shown with no prefix. A WAIT, DCR or SPR entry
// gets its name in front. The digit count is sizeBits / 4, so a 32-bit entry shows 8 digits.
std::string SetupController::MemoryCell0(const MemoryAction &a) const
{
    const std::string name = a.name == " " ? std::string() : a.name;
    return name + numbers_.FormatHex(a.sizeBits / 4, static_cast<std::int64_t>(a.address));
}

void SetupController::ShowMemoryList()
{
    SetupModel &m = model_;
    // The grid is reset to kMemoryGridRows empty rows first. Entries beyond that count are never
    // shown, and rows without an entry stay blank.
    m.memoryGrid.assign(SetupModel::kMemoryGridRows, MemoryGridRow{});
    for (std::size_t i = 0; i < m.memoryList.size() && i < m.memoryGrid.size(); ++i) {
        const MemoryAction &a = m.memoryList[i];
        // Each row holds the address cell, the value, the size in bits and the direction. A row
        // with direction 1 shows "********" in place of its value.
        m.memoryGrid[i] = {MemoryCell0(a),
                           a.direction == 1 ? "********"
                                            : numbers_.FormatHex(a.sizeBits / 4, static_cast<std::int64_t>(a.value)),
                           std::to_string(a.sizeBits), std::to_string(a.direction)};
    }
}

// A ConversionError from the part of the load outside the inner try ends up here: a "$" address in
// the flash keys, or a description-file integer. It is shown as an error, the view is refreshed,
// and the load reports false.
bool SetupController::ReadConfigFile(const std::string &fileName)
{
    try {
        return ReadConfigFileSteps(fileName);
    } catch (const ConversionError &e) {
        // Before the strict part (a "$" address or a description-file integer):
        // shown like any conversion error; the load ends here.
        notifier_.Error(e.what());
        Changed();
        return false;
    }
}

// Reads the scan chain, then the CPU, then the flash, then the remaining keys. The order matters
// because the CPU chosen here sets the type code, registers and address width that later keys are
// checked against. A refused key returns false at once, and each return calls Changed first. The
// model may by then hold the part of the file already read.
bool SetupController::ReadConfigFileSteps(const std::string &fileName)
{
    SetupModel &m = model_;
    const std::string &f = fileName;
    // The chain lists are emptied before anything is read, so a failed load never mixes in devices
    // from the previous setup.
    m.scanChainLines.clear();
    m.scanChainChecked.clear();
    m.scanChain.clear();
    IniFile ini(fileName);
    // The name is remembered for the file dialog even when the read fails below.
    configDialogFileName = fileName;
    // A FIFO, a device, a folder or a huge file named as a setup is not read.
    if (const std::string problem = ini.ReadProblem(); !problem.empty()) {
        notifier_.Message(f + " cannot be read as a configuration file: " + problem +
                          (problem.rfind("larger than", 0) == 0 ? " (setup files are kilobytes)" : ""));
        Changed();
        return false;
    }
    const auto str = [&](const std::string &key, const std::string &def) { return ini.ReadString(kSection, key, def); };
    const auto integer = [&](const std::string &key, std::int32_t def) { return ini.ReadInteger(kSection, key, def); };
    // Names the offending key, refreshes the view and returns false, so a call site can simply
    // write "return invalid(...)".
    const auto invalid = [&](const std::string &what) {
        notifier_.Message(f + " is not a valid configuration file: " + what);
        Changed();
        return false;
    };

    // Scan chain.
    const std::int32_t chainCount = integer("ScanChainCount", 0);
    std::int32_t active = integer("ScanChainActiveCpu", 0);
    // Any chain shows its page. Multi-target is switched off only when there is no chain, and
    // switched on again at the end of a complete load that has one.
    if (chainCount < 1) {
        m.scanChainPageVisible = false;
        m.multiTargetChecked = false;
    } else {
        m.scanChainPageVisible = true;
    }
    // A count above kMaxScanChain is refused before any entry is read. A zero or negative count
    // reads none.
    if (chainCount > SetupModel::kMaxScanChain)
        return invalid("ScanChainCount");
    for (std::int32_t i = 0; i < chainCount; ++i) {
        const std::string n = std::to_string(i);
        std::string cpu = str("ScanChainCpu" + n, "");
        if (cpu.empty())
            return invalid("ScanChainCpu" + n);
        ScanChainEntry e;
        std::string line;
        // An "Unknown" or "255" device carries its own lengths. It is stored as "Unknown" so that
        // a save writes that name and the two lengths back.
        if (cpu == "Unknown" || cpu == "255") {
            // The probe takes the lengths as 16-bit numbers and refuses 0.
            e.irLength = integer("ScanChainIRLength" + n, 0);
            if (!IsValidChainLength(e.irLength))
                return invalid("ScanChainIrLength" + n);
            e.bypassLength = integer("ScanChainBypassLength" + n, 0);
            if (!IsValidChainLength(e.bypassLength))
                return invalid("ScanChainBypassLength" + n);
            e.cpu = "Unknown";
            line = "Unknown CPU " + std::to_string(e.irLength) + "/" + std::to_string(e.bypassLength);
        } else if (cpu.find(':') != std::string::npos) {
            const std::size_t colon = cpu.find(':');
            e.cpu = cpu;
            line = cpu.substr(0, colon) + " - " + cpu.substr(colon + 1, 20);
        } else {
            // A number listed in kOldCodes takes that entry's vendor and chip. Any other text
            // keeps vendor "Unknown" with the text as the chip, so "5" is stored as "Unknown:5".
            std::string vendor = "Unknown", chip = cpu;
            std::int32_t code = -1;
            if (TryPlainStrToInt(cpu, code))
                for (const OldCode &c : kOldCodes)
                    if (c.code == code) {
                        vendor = c.vendor;
                        chip = c.chip;
                    }
            e.cpu = vendor + ":" + chip;
            line = vendor + " - " + chip;
        }
        m.scanChain.push_back(e);
        m.scanChainLines.push_back(line);
        m.scanChainChecked.push_back(false);
    }
    if (chainCount > 0) {
        // An index outside the chain falls back to the first device. ScanChainActiveCpu=3 with two
        // devices selects device 0. Only that device is checked.
        if (active < 0 || active >= chainCount)
            active = 0;
        m.activeDevice = active;
        m.scanChainChecked[active] = true;
        m.scanChainSelected = active;
        m.editedDevice = active;
        ShowDeviceProperties(active);
        m.useToProgramChecked = true;
        // Removing a device is allowed only while at least two remain.
        m.removeEnabled = chainCount >= 2;
    } else {
        m.activeDevice = 0;
        m.editedDevice = -1;
        m.scanChainSelected = -1;
    }

    // CPU.
    const std::string cpuVendor = str("CpuVendor", "");
    const std::string cpuChip = str("CpuChip", "");
    // An unresolvable CPU ends the load; no message is added here.
    if (!ResolveCpu(cpuVendor, cpuChip, true)) {
        Changed();
        return false;
    }
    // The CPU is applied before any key that depends on it, such as the type code, the Sim
    // registers or the TLB, is read below.
    NewCpu();
    SelectCpuNode(cpuVendor, cpuChip);
    CPUOutlineClick();
    m.multiTargetEnabled = !IsSingleTargetVendor(cpuVendor);
    const std::string cpuEndian = str("CpuEndian", "");
    // CpuEndian is applied only when present. It is applied once more after the second NewCpu
    // below.
    if (!cpuEndian.empty())
        m.cpuEndian = cpuEndian;

    // Flash.
    const std::string flashVendor = str("FlashVendor", "");
    const int fv = flashCatalog_.FindVendor(flashVendor);
    // A result of 0 means the vendor is not in the catalog. Then neither the chip nor anything
    // after it is read.
    if (fv == 0)
        return invalid("FlashVendor");
    const std::string flashChip = str("FlashChip", "");
    // A ConversionError from ParseAddress here is outside the inner try, so ReadConfigFile catches
    // it.
    m.flashStartsAtText = FormatAddress(static_cast<std::uint64_t>(ParseAddress(str("FlashAddress", ""))));
    if (flashCatalog_.FindDevice(fv, flashChip) == 0)
        return invalid("FlashChip");

    // complete turns false only when a conversion error stops the block below. Every other refusal
    // returns false directly.
    bool complete = true;
    try {
        m.targetRamStartText = FormatAddress(static_cast<std::uint64_t>(ParseAddress(str("RamAddress", ""))));
        m.flashStartText = FormatAddress(static_cast<std::uint64_t>(ParseAddress(str("FlashAddress", ""))));
        m.cpuTypeText = cpuChip;
        m.flashDeviceText = flashChip;

        m.flashChipsText = str("FlashChipsPerSector", "1");
        // Chips side by side come in ones, twos and fours; any other count would
        // multiply every sector size by it.
        std::int32_t chipsPerWord = 0;
        // Text that is not an integer is refused along with other counts, so "3" and "x" both end
        // the load.
        if (!TryPlainStrToInt(m.flashChipsText, chipsPerWord) ||
            (chipsPerWord != 1 && chipsPerWord != 2 && chipsPerWord != 4))
            return invalid("FlashChipsPerSector");
        // Both width texts come from one key, and "8" is taken when it is missing.
        m.flashWidthText = m.flashWidthMainText = str("FlashWidth", "8");
        m.flashChipsMainText = m.flashChipsText;

        const int type = m.cpuTypeCode;
        // Only type codes 60 to 63 read XmonAddress, and only while xscaleUseRam is off.
        if (type >= 60 && type <= 63 && !m.xscaleUseRam) {
            const std::string xmon = str("XmonAddress", "");
            if (xmon.empty()) {
                // An empty XmonAddress stores the kNoMiniIcache marker instead of an address.
                m.miniIcacheAddress = SetupModel::kNoMiniIcache;
            } else {
                m.miniIcacheAddress = static_cast<std::uint32_t>(numbers_.ParseNumber(xmon));
                m.miniIcacheText = numbers_.FormatHex(8, m.miniIcacheAddress);
            }
        }

        m.resetDelayTime = integer("ResetDelayTime", 0);
        m.unlockDelayTime = integer("UnlockDelayTime", 0);
        // A missing key counts as "NONE" and turns the write off. Otherwise the fields are
        // ADDR:VALUE:SIZE. A value or size counts only when its field is closed by a colon.
        // "1000:55:" gives address 1000, value 55 and an empty size text.
        const std::string war = str("WriteAfterReset", "NONE");
        if (war == "NONE") {
            m.writeAfterResetOn = false;
            m.writeAfterResetAddress = 0;
            m.writeAfterResetValue = 0;
            m.writeAfterResetSize = 0;
        } else {
            std::vector<bool> closed;
            const std::vector<std::string> fields = SplitColons(war, &closed);
            const auto field = [&](std::size_t i) {
                return i < fields.size() && closed[i] ? fields[i] : std::string();
            };
            m.writeAfterResetOn = true;
            // Field 0 always exists and is parsed whether or not a colon closes it.
            m.writeAfterResetAddress = static_cast<std::uint64_t>(ParseAddress(fields[0]));
            m.writeAfterResetValue = static_cast<std::uint32_t>(numbers_.ParseNumber(field(1)));
            m.writeAfterResetSize = static_cast<std::uint32_t>(numbers_.ParseNumber(field(2)));
        }

        m.afterResetJtagSpeed = integer("AfterResetJtagSpeed", 0);
        m.armHardReset = integer("ArmHardReset", 0);
        m.armResetLength = integer("ArmResetLength", 0);
        m.armSettleLength = integer("ArmSettleLength", 0);
        m.setPPC32 = integer("SetPPC32", 0);
        // A zero or negative RAMScrub turns scrubbing off and stores 0.
        const std::int32_t scrub = integer("RAMScrub", 0);
        m.ramScrubOn = scrub > 0;
        m.ramScrub = scrub > 0 ? scrub : 0;
        m.bootLow = integer("BootLow", 0) > 0;
        m.xscaleUseRam = integer("XScaleUseRAM", 0) > 0;

        SelectFlashNode(flashVendor, flashChip);
        FlashOutlineClick();
        // Decided on the width the device really offers (the file's width may
        // not be one of them), so that a save gives back the same file.
        std::int32_t width = 0;
        // A width above 8 bits enables Endian Changed, and LittleEndian=1 checks it. FlashWidth 16
        // with LittleEndian 1 is checked. FlashWidth 8, or a width that is not an integer, leaves
        // the box off whatever LittleEndian says.
        if (TryPlainStrToInt(m.flashWidthText, width) && width > 8) {
            m.endianChangedEnabled = true;
            m.endianChangedChecked = integer("LittleEndian", 0) == 1;
        } else {
            m.endianChangedEnabled = false;
            m.endianChangedChecked = false;
        }
        m.endianChanged = m.endianChangedChecked;
        NewCpu();

        // Each SimN line, from 1 up, is "NAME:VALUE". The name must be one of the current CPU's
        // registers, or the load stops. A line with no colon gives an empty value text. At most
        // 100 characters after the colon are used.
        const std::int32_t simCount = integer("SimCount", 0);
        for (std::int32_t n = 1; n <= simCount; ++n) {
            const std::string sim = str("Sim" + std::to_string(n), "");
            const std::size_t colon = sim.find(':');
            const std::string name = sim.substr(0, colon);
            const std::string valueText = colon == std::string::npos ? std::string() : sim.substr(colon + 1, 100);
            std::size_t r = 0;
            while (r < m.simRegisters.size() && m.simRegisters[r].name != name)
                ++r;
            if (r == m.simRegisters.size()) {
                notifier_.Message(f + " contains invalid register name : " + name);
                Changed();
                return false;
            }
            m.simRegisters[r].value = static_cast<std::uint32_t>(numbers_.ParseNumber(valueText));
            // The grid's third cell is rewritten with two hex digits per unit of the register's
            // size, but only when the grid has that row.
            if (r < m.simGrid.size())
                m.simGrid[r][2] = numbers_.FormatHex(2 * m.simRegisters[r].size, m.simRegisters[r].value);
        }
        if (!cpuEndian.empty())
            m.cpuEndian = cpuEndian;

        std::int32_t memCount = integer("MemoryCount", 0);
        // A larger MemoryCount is cut to the grid's row count with a message, not refused.
        if (memCount > SetupModel::kMemoryGridRows) {
            notifier_.Message(f + " lists " + std::to_string(memCount) + " memory locations; only the first " +
                              std::to_string(SetupModel::kMemoryGridRows) + " are used");
            memCount = SetupModel::kMemoryGridRows;
        }
        // The address width is decided once, after the CPU has been applied, for every entry in
        // the loop.
        const bool wide = WideAddresses();
        m.memoryList.clear();
        for (std::int32_t n = 1; n <= memCount; ++n) {
            // Each MemN line is WHERE:VALUE:SIZE:DIRECTION. WHERE is "WAIT<n>", "DCR<n>", "SPR<n>"
            // or an address.
            const std::vector<std::string> fields = SplitColons(str("Mem" + std::to_string(n), ""));
            const auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
            MemoryAction a;
            // SplitColons always returns at least one field, so fields[0] exists even for an empty
            // line.
            const std::string &where = fields[0];
            if (where.rfind("WAIT", 0) == 0) {
                a.name = "WAIT";
                a.address = static_cast<std::uint32_t>(numbers_.ParseNumber(where.substr(4)));
            } else if (where.rfind("DCR", 0) == 0 || where.rfind("SPR", 0) == 0) {
                a.name = where.substr(0, 3);
                a.address = static_cast<std::uint32_t>(numbers_.ParseNumber(where.substr(3)));
            } else {
                // The " " name marks a plain address. MemoryCell0 and the save both test for it.
                a.name = " ";
                a.address = static_cast<std::uint64_t>(ParseAddress(where));
            }
            a.value = wide ? static_cast<std::uint64_t>(numbers_.ParseNumber64(field(1)))
                           : static_cast<std::uint32_t>(numbers_.ParseNumber(field(1)));
            a.sizeBits = PlainStrToInt(field(2));
            // A missing direction means 0.
            a.direction = field(3).empty() ? 0 : PlainStrToInt(field(3));
            // Only these sizes exist; any other would be shown and saved with a
            // width taken from it (a huge one builds cells of millions of digits).
            if (a.name != "WAIT" && a.sizeBits != 8 && a.sizeBits != 16 && a.sizeBits != 32 && a.sizeBits != 64)
                return invalid("Mem" + std::to_string(n));
            // A WAIT is normalized to value 0, size 8 and direction 0, which is how the save
            // writes it (":$0:8:0").
            if (a.name == "WAIT") {
                a.value = 0;
                a.sizeBits = 8;
                a.direction = 0;
            }
            m.memoryList.push_back(a);
        }
        ShowMemoryList();

        const std::int32_t tlbCount = integer("TLBCount", 0);
        std::vector<TlbEntry> tlb;
        if (tlbCount > static_cast<std::int32_t>(kMaxTlbEntries))
            notifier_.Message(f + " lists " + std::to_string(tlbCount) + " TLB entries; only the first " +
                              std::to_string(kMaxTlbEntries) + " are used");
        // The loop stops at kMaxTlbEntries even when TLBCount is larger. The message above names
        // the count in the file.
        for (std::int32_t n = 1; n <= tlbCount && tlb.size() < kMaxTlbEntries; ++n) {
            const std::vector<std::string> fields = SplitColons(str("TLB" + std::to_string(n), ""));
            const auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
            TlbEntry e;
            e.entry = numbers_.ParseNumber(field(0));
            e.word1 = static_cast<std::uint32_t>(numbers_.ParseNumber(field(1)));
            // Only the low 8 bits are kept, so 300 becomes 44.
            e.tid = static_cast<std::uint8_t>(PlainStrToInt(field(2)));
            e.word2 = static_cast<std::uint32_t>(PlainStrToInt(field(3)));
            e.word3 = static_cast<std::uint32_t>(PlainStrToInt(field(4)));
            tlb.push_back(e);
        }
        // Type 86 keeps its whole list, up to 1000 entries, outside any grid. Every other type is
        // cut to the grid's rows with a message.
        if (m.cpuTypeCode == 86) {
            m.tlbType86 = std::move(tlb);
        } else {
            if (tlb.size() > static_cast<std::size_t>(SetupModel::kTlbSetGridRows)) {
                notifier_.Message(f + " lists " + std::to_string(tlb.size()) + " TLB entries; only the first " +
                                  std::to_string(SetupModel::kTlbSetGridRows) + " are used");
                tlb.resize(SetupModel::kTlbSetGridRows);
            }
            m.tlbToSet = std::move(tlb);
            ShowTlbSetGrid();
        }

        // Caption and title change only when this block runs to the end.
        m.configCaption = fileName;
        m.windowTitle = kTitle + BaseName(fileName);
        m.operationsEnabled = true;
        // Fill follows the flash vendor, and Verify is switched off for type code 76.
        m.fillEnabled = !IsCmfVendor(m.flashManufacturerName);
        m.verifyEnabled = m.cpuTypeCode != 76;
        if (chainCount > 0)
            m.multiTargetChecked = true;
    } catch (const ConversionError &) {
        notifier_.Message("Invalid configuration file.");
        complete = false;
    }

    // These titles are set even after an incomplete load. Other type codes keep the titles they
    // had.
    if (m.cpuTypeCode == 104 || m.cpuTypeCode == 105)
        m.tlbTitles = {"TLB Entry #", "Word 1", "TID", "Word 2", "Word 3"};
    else if (m.cpuTypeCode == 23)
        m.tlbTitles = {"TLB Entry #", "Virtual Addr", "<not used>", "Physical Addr", "Attributes"};
    Changed();
    return complete;
}

// The file must exist. It is then read twice: the first pass makes its CPU current, the tree is
// pointed at that CPU, and the second pass applies the file again. Only the second result counts.
bool SetupController::OpenConfigFile(const std::string &fileName, Settings *settings)
{
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) {
        notifier_.Message(fileName + " does not exist, open aborted");
        return false;
    }
    // The result of the first pass is not used.
    ReadConfigFile(fileName);
    // The CPU tree shows the CPU now current, then the file is applied once more.
    if (model_.cpuVendor > 0)
        SelectCpuNode(model_.cpuVendorName, model_.cpuChipName);
    const bool ok = ReadConfigFile(fileName);
    // Only a setup that loaded is remembered: the next start would otherwise
    // greet the user with this file's error and forget the last good setup.
    if (ok && settings && !settings->WriteConfigurationFile(fileName))
        notifier_.Error(settings->LastError());
    return ok;
}

// A setup never saved keeps the caption "NewConfiguration", so the dialog offers the "*.crv"
// pattern instead of a name.
std::string SetupController::SaveDialogFileName() const
{
    return model_.configCaption == "NewConfiguration" ? std::string("*.crv") : model_.configCaption;
}

// Checks each address text with a separate NumberEntry over a RecordingNotifier, so its messages
// never reach the user. A throw, or LastEntryValid turning false, counts as invalid. The first bad
// field is reported and ends the check.
bool SetupController::EntriesLoadBack(const std::string &fileName)
{
    // The loader reads these texts back as numbers; one it would refuse is not
    // saved (the user sees it on screen and is told which one to correct).
    const SetupModel &m = model_;
    // text refers into the model, which is enough because fields lives only for this call.
    struct Field {
        const char *label;
        const std::string &text;
        bool check;
        bool wide;  // read back as a 64-bit address
    } fields[] = {
        {"Target RAM Starts at", m.targetRamStartText, true, WideAddresses()},
        {"Flash Starts at", m.flashStartText, true, WideAddresses()},
        {"MiniIcache Address", m.miniIcacheText,
         m.cpuTypeCode >= 60 && m.cpuTypeCode <= 63 && !m.miniIcacheText.empty(), false},
    };
    RecordingNotifier quiet;
    NumberEntry probe(quiet);
    // The MiniIcache field is checked only for types 60 to 63 with a non-empty text. An empty one
    // is saved as it is and loads back as kNoMiniIcache.
    for (const Field &f : fields) {
        if (!f.check)
            continue;
        bool valid = false;
        try {
            if (f.wide)
                probe.ParseNumber64(f.text);
            else
                probe.ParseNumber(f.text);
            valid = probe.LastEntryValid();
        } catch (const ConversionError &) {
        }
        if (!valid) {
            notifier_.Message(fileName + " was not saved: the " + f.label + " entry \"" + f.text +
                              "\" is not a valid number. Correct it and save again.");
            return false;
        }
    }
    return true;
}

// The order is fixed: the CPU page's check, the page exits, the entry check, then the writes
// inside one Batch. Caption, title and the settings entry change only after the written file
// reports no error.
bool SetupController::SaveConfigFile(const std::string &fileName, Settings *settings)
{
    SetupModel &m = model_;
    // Nothing the loader would refuse is written: the CPU page's grids are checked
    // as on leaving the page (its message says what is wrong), then the entries.
    if (!PageChanging(Page::Cpu)) {
        notifier_.Message(fileName + " was not saved: correct the CPU page first.");
        return false;
    }
    CPUPageExit();
    TLBPageExit();
    FlashEEPROMPageExit();
    if (!EntriesLoadBack(fileName)) {
        Changed();
        return false;
    }

    IniFile ini(fileName);
    bool ok = true;
    {
        // The Batch ends at the closing brace, before LastError is read below, so the check sees
        // the result of all the writes.
        IniFile::Batch batch(ini);

        const auto put = [&](const std::string &key, const std::string &value) { ini.WriteString(kSection, key, value); };
        const auto putInt = [&](const std::string &key, std::int64_t value) { ini.WriteInteger(kSection, key, value); };
        const bool wide = WideAddresses();
        put("CpuVendor", m.cpuVendorName);
        put("CpuChip", m.cpuChipName);
        put("CpuEndian", m.cpuEndian);
        put("FlashVendor", m.flashManufacturerName);
        put("FlashChip", m.flashDeviceName);
        put("RamAddress", m.targetRamStartText);
        put("FlashAddress", m.flashStartText);
        put("FlashWidth", m.flashWidthText);
        put("FlashChipsPerSector", m.flashChipsText);
        // 1 is written only when the box is both enabled and checked. An 8-bit flash therefore
        // always saves 0, which the loader ignores for that width anyway.
        putInt("LittleEndian", m.endianChangedEnabled && m.endianChangedChecked ? 1 : 0);
        // XmonAddress is written even when empty for types 60 to 63; on load an empty value means
        // kNoMiniIcache.
        if (m.cpuTypeCode >= 60 && m.cpuTypeCode <= 63)
            put("XmonAddress", m.miniIcacheText);
        // Only registers that differ from their default are written, numbered from 1 without gaps.
        // If 3 of 10 registers differ, Sim1 to Sim3 are written and SimCount is 3.
        int sims = 0;
        for (const SimRegister &r : m.simRegisters)
            if (r.value != r.defaultValue)
                put("Sim" + std::to_string(++sims), r.name + ":$" + Hex(r.value, 2 * r.size));
        putInt("SimCount", sims);
        putInt("MemoryCount", static_cast<std::int64_t>(m.memoryList.size()));
        int n = 0;
        // A plain address gets 16 hex digits when addresses are wide and 8 otherwise; DCR and SPR
        // always get 8. The value gets sizeBits / 4 digits. A narrow 32-bit write of 0x55AA to
        // 0x1000 with direction 0 is saved as "$00001000:$000055AA:32:0".
        for (const MemoryAction &a : m.memoryList) {
            std::string text;
            // A WAIT of 3000000000 exceeds 0x7FFFFFFF, so it is written as "WAIT$B2D05E00:$0:8:0".
            if (a.name == "WAIT")
                // Decimal as always; a time beyond the signed decimal range goes in
                // hex, which the loader reads back, rather than a number it refuses.
                text = "WAIT" + (a.address <= 0x7FFFFFFFu ? std::to_string(a.address) : "$" + Hex(a.address, 8)) +
                       ":$0:8:0";
            else
                text = (a.name == " " ? std::string() : a.name) + "$" +
                       Hex(a.address, wide && a.name == " " ? 16 : 8) + ":$" + Hex(a.value, a.sizeBits / 4) + ":" +
                       std::to_string(a.sizeBits) + ":" + std::to_string(a.direction);
            put("Mem" + std::to_string(++n), text);
        }
        // Type 86 keeps its entries in a table of its own that no page shows; save that one
        // so that a loaded setup does not lose them.
        const std::vector<TlbEntry> &tlb = m.cpuTypeCode == 86 ? m.tlbType86 : m.tlbToSet;
        putInt("TLBCount", static_cast<std::int64_t>(tlb.size()));
        n = 0;
        // The entry number is written in decimal. The four other fields are written as "$" hex
        // with at least the digits given.
        for (const TlbEntry &e : tlb)
            put("TLB" + std::to_string(++n), std::to_string(e.entry) + ":$" + Hex(e.word1, 4) + ":$" + Hex(e.tid, 1) +
                                                 ":$" + Hex(e.word2, 4) + ":$" + Hex(e.word3, 4));
        // The count comes from the list lines. Entries are written only as far as scanChain also
        // reaches.
        const int chain = static_cast<int>(m.scanChainLines.size());
        putInt("ScanChainCount", chain);
        if (chain > 0) {
            putInt("ScanChainActiveCpu", m.activeDevice);
            for (int i = 0; i < chain && i < static_cast<int>(m.scanChain.size()); ++i) {
                const ScanChainEntry &e = m.scanChain[i];
                put("ScanChainCpu" + std::to_string(i), e.cpu);
                // Only "Unknown" devices need their lengths written, matching what the loader
                // requires for them.
                if (e.cpu == "Unknown") {
                    putInt("ScanChainIRLength" + std::to_string(i), e.irLength);
                    putInt("ScanChainBypassLength" + std::to_string(i), e.bypassLength);
                }
            }
            // The callback runs inside the Batch, so it fires before the write is known to have
            // succeeded.
            if (onActiveDeviceSaved)
                onActiveDeviceSaved(m.activeDevice);
        }
        // These keys are written only when they differ from what the loader takes when they are
        // missing.
        if (m.afterResetJtagSpeed > 1)
            putInt("AfterResetJTAGSpeed", m.afterResetJtagSpeed);
        if (m.resetDelayTime > 0)
            putInt("ResetDelayTime", m.resetDelayTime);
        if (m.armHardReset > 0)
            putInt("ArmHardReset", m.armHardReset);
        if (m.armResetLength > 0)
            putInt("ArmResetLength", m.armResetLength);
        if (m.armSettleLength > 0)
            putInt("ArmSettleLength", m.armSettleLength);
        if (m.ramScrubOn)
            putInt("RAMScrub", m.ramScrub);
        if (m.bootLow)
            putInt("BootLow", 1);
        if (m.xscaleUseRam)
            putInt("XScaleUseRAM", 1);
        if (m.unlockDelayTime > 0)
            putInt("UnlockDelayTime", m.unlockDelayTime);
    }
    // A write error leaves caption, title and settings unchanged.
    ok = ini.LastError().empty();
    if (!ok) {
        // Neither the title nor the settings name a file that was not written.
        notifier_.Error("Unable to save " + fileName + ": " + ini.LastError());
        Changed();
        return false;
    }
    m.configCaption = fileName;
    m.windowTitle = kTitle + BaseName(fileName);
    if (settings && !settings->WriteConfigurationFile(fileName))
        notifier_.Error(settings->LastError());
    Changed();
    return true;
}

// Returns the folder part of the stored name. An empty name, or one without a separator such as
// "a.crv", gives the program folder instead.
std::string ConfigDialogFolder(const std::string &programFolder, const std::string &stored)
{
    // Names stored on Windows use "\"; both separators count.
    const auto slash = stored.find_last_of("/\\");
    if (stored.empty() || slash == std::string::npos)
        return programFolder;
    return stored.substr(0, slash);
}
