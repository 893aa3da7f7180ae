// Flash selection and the Flash page: device click, width, chips, start address.
#include "DeviceCatalog.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "PlainInteger.h"
#include "SectorTable.h"
#include "SetupController.h"
#include "TLargeIniFile.h"

// Only records the tree selection. FlashOutlineClick reads these two fields next, so the node has
// to be set here before that click is handled.
void SetupController::SelectFlashNode(const std::string &vendor, const std::string &device)
{
    model_.flashTreeVendor = vendor;
    model_.flashTreeDevice = device;
}

// Warns when SectorCount exceeds kMaxSectors. In that case the layout has no sectors and the end
// address equals start, so the grid is emptied. The hex column width follows WideAddresses.
std::uint64_t SetupController::FillSectorGrid(const std::string &device, std::int64_t chips, std::uint64_t start)
{
    const bool wide = WideAddresses();
    const SectorLayout layout = ComputeSectorTable(flashIni_, device, chips, start, wide);
    if (layout.tooMany)
        notifier_.Message(device + " has more sectors than the sector table can hold (" + std::to_string(kMaxSectors) +
                          ")");
    model_.sectorGrid = SectorGridRows(layout, numbers_, wide);
    return layout.endAddress;
}

void SetupController::UpdateProtectButton()
{
    // A missing GetProtectionSequence key reads as 0, which leaves Protect disabled even when a
    // device is chosen.
    model_.protectEnabled =
        model_.flashDevice > 0 && flashIni_.ReadInteger(model_.flashCommandType, "GetProtectionSequence", 0) != 0;
}

void SetupController::FlashOutlineClick()
{
    SetupModel &m = model_;
    // A vendor node without a device only refreshes the protect button and leaves the device
    // fields as they were. With neither node selected, the click does nothing.
    if (m.flashTreeDevice.empty()) {
        if (!m.flashTreeVendor.empty()) {
            UpdateProtectButton();
            Changed();
        }
        return;
    }
    const std::string device = m.flashTreeDevice;
    const std::string vendor = m.flashTreeVendor;
    // ParseAddress is signed, and the conversion takes a negative result to its value modulo 2^64.
    const std::uint64_t start = static_cast<std::uint64_t>(ParseAddress(m.flashStartsAtText));

    m.flashDeviceText = device;
    m.flashDeviceId = flashIni_.ReadInteger(device, "DeviceId", 0);
    m.flashManufacturersCode = flashIni_.ReadInteger(device, "ManufacturersCode", 0);

    // The previous width is kept when the new device offers it; otherwise the last listed width is
    // taken. Example: with "16" chosen, choices "8","16" keep "16", while choices "8","32" give
    // "32".
    const std::string remembered = m.flashWidthText;
    m.flashWidthChoices.clear();
    const std::int32_t widthCount = flashIni_.ReadInteger(device, "ChipWidthCount", 0);
    // At most 64 ChipWidth keys are read, whatever ChipWidthCount says. A missing key adds an
    // empty choice.
    for (std::int32_t k = 1; k <= widthCount && k <= 64; ++k)
        m.flashWidthChoices.push_back(flashIni_.ReadString(device, "ChipWidth" + std::to_string(k), ""));
    m.flashWidthText.clear();
    for (const std::string &w : m.flashWidthChoices)
        if (w == remembered) {
            m.flashWidthText = w;
            break;
        }
    if (m.flashWidthText.empty() && !m.flashWidthChoices.empty())
        m.flashWidthText = m.flashWidthChoices.back();

    // Raises ConversionError for non-numeric text, before anything from the sector grid on is
    // updated. The counts 1, 2 and 4 are rewritten in decimal, so "x4" becomes "4". Other numbers
    // stay as typed but are still used as the multiplier.
    const std::int32_t chips = PlainStrToInt(m.flashChipsText);
    if (chips == 1 || chips == 2 || chips == 4)
        m.flashChipsText = std::to_string(chips);

    const std::uint64_t end = FillSectorGrid(device, chips, start);
    // The 32-bit end address stays 0 for the 64-bit CPU types, which use the 64-bit copy.
    m.flashEndAddress = WideAddresses() ? 0 : static_cast<std::uint32_t>(end);
    m.flashEndAddress64 = end;

    // The lookups come after the grid and end address are filled. An unknown vendor or device
    // therefore leaves the new grid showing, while flashVendor, flashDevice, the names and the
    // command type keep their old values.
    const int v = flashCatalog_.FindVendor(vendor);
    if (v == 0) {
        notifier_.Message(configDialogFileName + " is not a valid configuration file: FlashVendor");
        Changed();
        return;
    }
    const int d = flashCatalog_.FindDevice(v, device);
    if (d == 0) {
        notifier_.Message(configDialogFileName + " is not a valid configuration file: FlashChip");
        Changed();
        return;
    }
    m.flashVendor = v;
    m.flashDevice = d;
    m.flashManufacturerName = flashCatalog_.Vendor(v).name;
    m.flashDeviceName = flashCatalog_.Vendor(v).devices[d - 1].name;
    // The command type stored here is what UpdateProtectButton reads just below.
    m.flashCommandType = flashCatalog_.Vendor(v).devices[d - 1].commandType;
    UpdateProtectButton();
    Changed();
}

void SetupController::FlashWidthComboBoxChange()
{
    std::int32_t width = 0;
    TryPlainStrToInt(model_.flashWidthText, width);
    // Widths of 9 and above enable the endian option. Any width change clears both the checkbox
    // and the applied endianChanged flag, so the user must choose again.
    model_.endianChangedEnabled = width >= 9;
    model_.endianChangedChecked = false;
    model_.endianChanged = false;
    Changed();
}

void SetupController::FlashChipsPerSectorComboBoxChange()
{
    SetupModel &m = model_;
    // The chip count goes through NumberEntry here, not PlainStrToInt. The device is
    // flashDeviceName, the catalog name set by the last outline click that found the device.
    const std::int32_t chips = numbers_.ParseNumber(m.flashChipsText);
    const std::uint64_t start = static_cast<std::uint64_t>(ParseAddress(m.flashStartsAtText));
    // Saturates at the top of the address space like the other two handlers.
    const std::uint64_t end = FillSectorGrid(m.flashDeviceName, chips, start);
    m.flashEndAddress = WideAddresses() ? 0 : static_cast<std::uint32_t>(end);
    m.flashEndAddress64 = end;
    Changed();
}

void SetupController::FlashStartsAtEditExit()
{
    SetupModel &m = model_;
    const std::int32_t chips = numbers_.ParseNumber(m.flashChipsText);
    const std::uint64_t start = static_cast<std::uint64_t>(ParseAddress(m.flashStartsAtText));
    const std::uint64_t end = FillSectorGrid(m.flashDeviceName, chips, start);
    // For wide CPU types only the 64-bit copy changes and flashEndAddress keeps its old value,
    // unlike the chips handler, which sets it to 0.
    if (WideAddresses())
        m.flashEndAddress64 = end;
    else {
        m.flashEndAddress = static_cast<std::uint32_t>(end);
        m.flashEndAddress64 = end;
    }
    Changed();
}

void SetupController::FlashEEPROMPageExit()
{
    SetupModel &m = model_;
    // Leaving the page copies its entries to the main fields. The start text is parsed and
    // formatted again, so it comes back in the current number style. Only now does endianChanged
    // take the checkbox.
    m.flashWidthMainText = m.flashWidthText;
    m.flashChipsMainText = m.flashChipsText;
    m.flashStartText = FormatAddress(static_cast<std::uint64_t>(ParseAddress(m.flashStartsAtText)));
    m.endianChanged = m.endianChangedChecked;
    Changed();
}
