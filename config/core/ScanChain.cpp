// The Scan Chain page: the chain list, the device properties and the buttons.
#include "DeviceCatalog.h"
#include "Notifier.h"
#include "PlainInteger.h"
#include "SetupController.h"
#include "TLargeIniFile.h"

namespace {

// Splits at the first colon only: "V:C1:B" gives vendor "V" and chip "C1:B". Text with no colon,
// such as "Unknown", becomes the vendor with chip "Unknown".
void SplitCpu(const std::string &cpu, std::string &vendor, std::string &chip)
{
    const std::size_t colon = cpu.find(':');
    if (colon == std::string::npos) {
        vendor = cpu;
        chip = "Unknown";
        return;
    }
    vendor = cpu.substr(0, colon);
    chip = cpu.substr(colon + 1);
}

// Limits a chip name to 20 characters, for the chip box and for the second catalog lookup in
// ScanChainTypeBytes.
std::string Cut20(const std::string &s) { return s.size() > 20 ? s.substr(0, 20) : s; }

const char *kChainFull = "The scan chain can hold at most 201 devices.";

} // namespace

void SetupController::ClearChainMarks()
{
    // Leaves the marks exactly as long as the line list, with none checked. Callers that index
    // scanChainChecked rely on this length.
    model_.scanChainChecked.assign(model_.scanChainLines.size(), false);
}

void SetupController::xbMultiTargetClick(bool checked)
{
    SetupModel &m = model_;
    m.multiTargetChecked = checked;
    // Unchecking drops the whole chain and resets every index, so nothing refers to a former
    // device.
    if (!checked) {
        // Back to a single target: the tab goes and the chain with it, so that
        // neither a saved setup nor the next reset still addresses a chain.
        m.scanChainPageVisible = false;
        m.scanChain.clear();
        m.scanChainLines.clear();
        m.scanChainChecked.clear();
        m.activeDevice = 0;
        m.editedDevice = -1;
        m.scanChainSelected = -1;
        m.removeEnabled = false;
        m.chainAdding = m.chainInserting = m.programBoxTouched = false;
        Changed();
        return;
    }
    if (m.cpuTreeVendor.empty() && m.cpuTreeChip.empty()) {
        notifier_.Message("Please select a target type for your primary target on the scan chain and try again.");
        Changed();
        return;
    }
    std::string chip, vendor;
    // Vendor and chip are taken from the tree only when a chip node is selected. A vendor node
    // alone leaves both empty.
    if (!m.cpuTreeChip.empty()) {
        chip = m.cpuTreeChip;
        vendor = m.cpuTreeVendor;
    }
    // For a single-target vendor the page stays hidden while multiTargetChecked stays true, and
    // any existing chain is left untouched.
    if (checked && IsSingleTargetVendor(vendor)) {
        m.scanChainPageVisible = false;
        Changed();
        return;
    }
    if (checked) {
        m.scanChainPageVisible = true;
        // With an existing chain, only the active device is marked and becomes the one edited, so
        // the property box belongs to it.
        if (!m.scanChain.empty()) {
            ClearChainMarks();
            if (m.activeDevice >= 0 && m.activeDevice < static_cast<int>(m.scanChainChecked.size())) {
                m.scanChainChecked[m.activeDevice] = true;
                m.scanChainSelected = m.activeDevice;
            }
            m.irLengthText.clear();
            m.bypassLengthText.clear();
            m.useToProgramChecked = true;
            m.editedDevice = m.activeDevice;
        } else {
            // A new chain starts with the CPU-page chip as device 0, marked active. A named device
            // needs no lengths, so both are 0.
            m.scanChain = {ScanChainEntry{vendor + ":" + chip, 0, 0}};
            m.activeDevice = 0;
            m.scanChainLines = {vendor + " - " + chip};
            m.scanChainChecked = {true};
            m.scanChainSelected = 0;
            m.manufacturerText = vendor;
            m.chipChoices = ChipsOfVendor(cpuIni_, vendor);
            m.chipText = chip;
            m.chipEnabled = true;
            m.irLengthText.clear();
            m.bypassLengthText.clear();
            m.lengthsEnabled = false;
            m.useToProgramChecked = true;
            m.useToProgramEnabled = true;
            m.editedDevice = 0;
        }
    }
    Changed();
}

void SetupController::cbManufacturerChange()
{
    SetupModel &m = model_;
    m.chipChoices.clear();
    // Choosing Unknown switches the box to lengths. The length texts from before are kept and not
    // cleared. Any other manufacturer lists its cpu.ini chips, picks the first, and clears the
    // lengths.
    if (m.manufacturerText != "Unknown") {
        m.chipEnabled = true;
        m.chipChoices = ChipsOfVendor(cpuIni_, m.manufacturerText);
        m.chipText = m.chipChoices.empty() ? std::string() : m.chipChoices.front();
        m.lengthsEnabled = false;
        m.irLengthText.clear();
        m.bypassLengthText.clear();
    } else {
        m.chipEnabled = false;
        m.chipText.clear();
        m.lengthsEnabled = true;
    }
    Changed();
}

void SetupController::ShowDeviceProperties(int i)
{
    SetupModel &m = model_;
    // An index outside the chain leaves the box unchanged.
    if (i < 0 || i >= static_cast<int>(m.scanChain.size()))
        return;
    const ScanChainEntry &e = m.scanChain[i];
    if (e.cpu != "Unknown") {
        std::string vendor, chip;
        SplitCpu(e.cpu, vendor, chip);
        m.manufacturerText = vendor;
        m.chipChoices = ChipsOfVendor(cpuIni_, vendor);
        m.chipText = Cut20(chip);
        m.chipEnabled = true;
        m.irLengthText.clear();
        m.bypassLengthText.clear();
        m.lengthsEnabled = false;
    } else {
        m.manufacturerText = "Unknown";
        m.chipChoices.clear();
        m.chipText.clear();
        m.chipEnabled = false;
        m.irLengthText = std::to_string(e.irLength);
        m.bypassLengthText = std::to_string(e.bypassLength);
        m.lengthsEnabled = true;
    }
    m.useToProgramEnabled = true;
    // The program checkbox shows whether line i is marked. A missing mark counts as unchecked.
    m.useToProgramChecked = i < static_cast<int>(m.scanChainChecked.size()) && m.scanChainChecked[i];
}

// Stores the property box into entry i. Returns true when entry i is to be
// shown as the marked (active) device.
static bool StoreInto(SetupModel &m, int i, ScanChainEntry entry)
{
    // Add passes i equal to the chain size, so the chain grows by one here.
    if (i >= static_cast<int>(m.scanChain.size()))
        m.scanChain.resize(i + 1);
    m.scanChain[i] = std::move(entry);
    // Unless the program checkbox was clicked since the last line click, the marks and the active
    // device stay as they are.
    if (!m.programBoxTouched)
        return false;
    if (m.useToProgramChecked) {
        m.activeDevice = i;
        return true;
    }
    // Unchecking the box on the active device moves the active role to device 0, except during add
    // or insert. It returns true so ShowDeviceLine redraws the marks. Example: active 2, modify
    // device 2 unchecked → active 0.
    if (i == m.activeDevice) {
        if (!m.chainAdding && !m.chainInserting)
            m.activeDevice = 0;
        return true;
    }
    return false;
}

// False, with a message, when the property box does not describe a device the
// probe can take: no manufacturer or chip, or lengths outside 1 to 65535.
bool SetupController::BoxDescribesADevice()
{
    const SetupModel &m = model_;
    // Checks run in this order: manufacturer, then chip for a named device, then IR and bypass
    // lengths for Unknown. A named device's length texts are never looked at.
    if (m.manufacturerText.empty()) {
        notifier_.Message("Please choose a manufacturer for the device, or Unknown for a device given by its lengths.");
        return false;
    }
    if (m.manufacturerText != "Unknown") {
        if (m.chipText.empty()) {
            notifier_.Message("Please choose a chip of " + m.manufacturerText + " for the device.");
            return false;
        }
        return true;
    }
    // Non-numeric lengths raise the conversion error of the plain integer syntax.
    if (!IsValidChainLength(PlainStrToInt(m.irLengthText))) {
        notifier_.Message("IR Length must be from 1 to 65535.");
        return false;
    }
    if (!IsValidChainLength(PlainStrToInt(m.bypassLengthText))) {
        notifier_.Message("Bypass Length must be from 1 to 65535.");
        return false;
    }
    return true;
}

bool SetupController::CheckScanChain()
{
    // Holds one byte per chain entry in the same order, so types[i] belongs to scanChain[i]. The
    // first failing device ends the check.
    const std::vector<std::uint8_t> types = ScanChainTypeBytes();
    for (std::size_t i = 0; i < types.size(); ++i) {
        const ScanChainEntry &e = model_.scanChain[i];
        if (types[i] != 0xFF)
            continue;
        if (e.cpu != "Unknown") {
            // The probe would take it as an unknown device and refuse the lengths it lacks.
            std::string vendor, chip;
            SplitCpu(e.cpu, vendor, chip);
            notifier_.Message("Scan chain device " + std::to_string(i + 1) + " (" + vendor + " - " + chip + ") is not in " +
                              cpuIni_.FileName() + ". Give it as an Unknown device with its IR and bypass lengths, "
                              "or remove it from the scan chain.");
            return false;
        }
        if (!IsValidChainLength(e.irLength) || !IsValidChainLength(e.bypassLength)) {
            notifier_.Message("Scan chain device " + std::to_string(i + 1) +
                              " (Unknown) needs IR and bypass lengths from 1 to 65535.");
            return false;
        }
    }
    return true;
}

static ScanChainEntry EntryFromBox(const SetupModel &m)
{
    // A named device is stored as "manufacturer:chip" with zero lengths, the form SplitCpu takes
    // apart.
    if (m.manufacturerText != "Unknown")
        return {m.manufacturerText + ":" + m.chipText, 0, 0};
    // Raises the conversion error for non-numeric lengths; nothing is stored then.
    return {"Unknown", PlainStrToInt(m.irLengthText), PlainStrToInt(m.bypassLengthText)};
}


void SetupController::ShowDeviceLine(int i, bool marked)
{
    SetupModel &m = model_;
    if (i < 0 || i >= static_cast<int>(m.scanChainLines.size()))
        return;
    const bool known = m.manufacturerText != "Unknown";
    // The line text comes from the property box, not from scanChain[i], so it shows what was just
    // stored.
    m.scanChainLines[i] = known ? m.manufacturerText + " - " + m.chipText
                                : "Unknown CPU " + m.irLengthText + "/" + m.bypassLengthText;
    if (marked) {
        if (m.useToProgramChecked) {
            ClearChainMarks();
            m.scanChainChecked[i] = true;
        } else if (!m.chainAdding && !m.chainInserting) {
            m.scanChainChecked[i] = false;
            m.scanChainChecked[0] = true;
        }
    }
    m.scanChainSelected = i;
    // When a named device becomes the programmed one, the CPU page follows it.
    if (known && marked && m.useToProgramChecked)
        SelectCpuFromChain(m.scanChain[i].cpu);
}

void SetupController::SelectCpuFromChain(const std::string &cpu)
{
    std::string vendor, chip;
    SplitCpu(cpu, vendor, chip);
    // ResolveCpu reports its own failure because report is true. On failure the CPU page stays
    // unchanged.
    if (!ResolveCpu(vendor, chip, true))
        return;
    NewCpu();
    const int v = cpuCatalog_.FindVendor(vendor);
    // The chip node is selected only when the catalog lists it among devices 1 to 199; otherwise
    // the vendor node alone is selected.
    const bool chipInTree = v > 0 && cpuCatalog_.FindDevice(v, chip) > 0;
    SelectCpuNode(vendor, chipInTree ? chip : std::string());
    CPUOutlineClick();
}

void SetupController::btnAddClick()
{
    SetupModel &m = model_;
    // The limit check comes before validation, so a full chain refuses without looking at the box.
    if (m.scanChainLines.size() >= static_cast<std::size_t>(SetupModel::kMaxScanChain)) {
        notifier_.Message(kChainFull);
        return;
    }
    if (!BoxDescribesADevice())
        return;
    m.programBoxTouched = true;
    m.chainAdding = true;
    const int i = static_cast<int>(m.scanChainLines.size());
    // BoxDescribesADevice has already parsed both lengths with the same function, so EntryFromBox
    // does not raise here.
    const ScanChainEntry entry = EntryFromBox(m);
    const bool marked = StoreInto(m, i, entry);
    // The line and mark have to exist before ShowDeviceLine, which ignores an index past the
    // lines.
    m.scanChainLines.push_back(std::string());
    m.scanChainChecked.push_back(false);
    ShowDeviceLine(i, marked);
    ShowDeviceProperties(i);
    m.editedDevice = i;
    m.scanChainSelected = i;
    // Makes scanChain exactly as long as the line list again.
    m.scanChain.resize(m.scanChainLines.size());
    m.removeEnabled = m.scanChainLines.size() >= 2;
    Changed();
}

void SetupController::btnInsertClick()
{
    SetupModel &m = model_;
    if (m.scanChainLines.size() >= static_cast<std::size_t>(SetupModel::kMaxScanChain)) {
        notifier_.Message(kChainFull);
        return;
    }
    if (!BoxDescribesADevice())
        return;
    m.programBoxTouched = true;
    m.chainInserting = true;
    // The new device goes in front of the edited one, clamped to 0 through size. For example,
    // editedDevice -1 inserts at 0, and editedDevice 5 with 2 devices appends at 2.
    const int i = std::max(0, std::min(m.editedDevice, static_cast<int>(m.scanChain.size())));
    const ScanChainEntry entry = EntryFromBox(m);
    // The placeholder goes in first so that the active index can shift before StoreInto possibly
    // points it at i. Example: active 1, insert at 1 → active 2.
    m.scanChain.insert(m.scanChain.begin() + i, ScanChainEntry{});
    // The active device follows its device down the list.
    if (m.activeDevice >= i && m.scanChain.size() > 1)
        ++m.activeDevice;
    const bool marked = StoreInto(m, i, entry);
    m.scanChainLines.insert(m.scanChainLines.begin() + i, std::string());
    m.scanChainChecked.insert(m.scanChainChecked.begin() + i, false);
    ShowDeviceLine(i, marked);
    ShowDeviceProperties(i);
    m.scanChainSelected = i;
    m.editedDevice = i;
    m.removeEnabled = m.scanChainLines.size() >= 2;
    Changed();
}

void SetupController::btnModifyClick()
{
    SetupModel &m = model_;
    const int i = m.editedDevice;
    // Does nothing while no device is being edited (editedDevice -1).
    if (i < 0 || i >= static_cast<int>(m.scanChain.size()))
        return;
    if (!BoxDescribesADevice())
        return;
    const bool marked = StoreInto(m, i, EntryFromBox(m));
    ShowDeviceLine(i, marked);
    Changed();
}

void SetupController::btnRemoveClick()
{
    SetupModel &m = model_;
    const int n = static_cast<int>(m.scanChainLines.size());
    // The primary target can only change from the CPU page, so a chain of one line is never
    // emptied here.
    if (n <= 1) {
        notifier_.Message(n == 1 ? "Can not remove primary scan chain target this way. Please use the CPU page to make "
                                   "a new target type selection."
                                 : "No target to remove.");
        m.removeEnabled = false;
        Changed();
        return;
    }
    const int i = m.editedDevice;
    if (i < 0 || i >= n)
        return;
    // Removing the active device hands that role to device 0 and clears the program checkbox.
    if (i == m.activeDevice) {
        m.activeDevice = 0;
        m.useToProgramChecked = false;
        m.scanChainChecked[i] = false;
        m.scanChainChecked[0] = true;
    } else if (m.activeDevice > i) {
        --m.activeDevice; // follows its device up the list
    }
    m.scanChain.erase(m.scanChain.begin() + i);
    m.scanChainLines.erase(m.scanChainLines.begin() + i);
    m.scanChainChecked.erase(m.scanChainChecked.begin() + i);
    // After the first device is removed, its old mark went with it, so the new first line is
    // marked here.
    if (m.activeDevice == 0 && i == 0)
        m.scanChainChecked[0] = true;
    // After a removal the box always shows device 0.
    m.scanChainSelected = 0;
    m.editedDevice = 0;
    ShowDeviceProperties(0);
    m.removeEnabled = m.scanChainLines.size() >= 2;
    Changed();
}

void SetupController::lbScanChainDevices2Click(int line)
{
    SetupModel &m = model_;
    m.scanChainSelected = line;
    m.editedDevice = line;
    if (line >= 0)
        ShowDeviceProperties(line);
    // Clearing these flags means a later add, insert or modify changes marks only after the
    // program checkbox is clicked again.
    m.chainAdding = m.chainInserting = m.programBoxTouched = false;
    Changed();
}

void SetupController::lbScanChainDevicesClickCheck(int line)
{
    SetupModel &m = model_;
    // A click on a list checkbox does not move the mark. The marks are reset to the active device,
    // then the click is handled as a plain line click.
    ClearChainMarks();
    if (m.activeDevice >= 0 && m.activeDevice < static_cast<int>(m.scanChainChecked.size()))
        m.scanChainChecked[m.activeDevice] = true;
    lbScanChainDevices2Click(line);
}

void SetupController::xbProgramClick(bool checked)
{
    model_.useToProgramChecked = checked;
    // Setting programBoxTouched is what lets StoreInto act on the checkbox at the next add, insert
    // or modify.
    model_.programBoxTouched = true;
    Changed();
}

std::vector<std::uint8_t> SetupController::ScanChainTypeBytes()
{
    std::vector<std::uint8_t> bytes;
    for (const ScanChainEntry &e : model_.scanChain) {
        std::string vendor, chip;
        SplitCpu(e.cpu, vendor, chip);
        std::uint8_t type = 0xFF;
        // Entries with chip "Unknown", including plain "Unknown" entries, keep 0xFF.
        if (chip != "Unknown") {
            // A name the catalog does not know counts as an unknown device.
            const int v = cpuCatalog_.FindVendor(vendor);
            int d = v ? cpuCatalog_.FindDevice(v, chip) : 0;
            // When the full name is not found, the first 20 characters are tried, matching the
            // name Cut20 puts in the chip box.
            if (v && !d)
                d = cpuCatalog_.FindDevice(v, Cut20(chip));
            // The catalog CPU type is cut to its low 8 bits.
            if (v && d)
                type = static_cast<std::uint8_t>(cpuCatalog_.Vendor(v).devices[d - 1].cpuType);
        }
        bytes.push_back(type);
    }
    return bytes;
}
