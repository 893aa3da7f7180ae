/*
 * Builds the CPU and flash catalogs from their INI files and looks up vendors and devices in them
 * by name. Each file lists vendors under numbered keys 1, 2, … in a VENDORS section, and each
 * vendor section lists its chips the same way; a list ends at the first empty entry. Names are cut
 * to 40 characters, and vendor and device counts are capped by kMaxVendors and kMaxDevices.
 * Lookups return 1-based indexes, with 0 meaning not found.
 */
#include "DeviceCatalog.h"

#include "ConversionError.h"
#include "Notifier.h"
#include "TLargeIniFile.h"

#include <array>

namespace {

std::string Cut(const std::string &s, std::size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Matched exactly and case-sensitively by IsSingleTargetVendor.
const std::array<const char *, 8> kSingleTargetVendors = {
    "Motorola", "Phillips", "LSI Logic", "Sharp", "Lexra", "PLX", "AdvancedMicroDevices", "IBM"};

void TooMany(Notifier &notifier, const TLargeIniFile &ini, const std::string &what)
{
    notifier.Error(ini.FileName() + " lists more " + what + " than the program can hold; the rest are ignored");
}

} // namespace

bool IsSingleTargetVendor(const std::string &vendor)
{
    for (const char *v : kSingleTargetVendors)
        if (vendor == v)
            return true;
    return false;
}

int DeviceCatalog::FindVendor(const std::string &name) const
{
    for (int v = 1; v < VendorCount(); ++v)
        if (vendors[v - 1].name == name)
            return v;
    return 0;
}

int DeviceCatalog::FindDevice(int v, const std::string &name) const
{
    if (v < 1 || v >= VendorCount())
        return 0;
    const auto &devices = vendors[v - 1].devices;
    // Only the first kSelectableDevices devices can be found, even when the vendor lists more.
    for (int d = 1; d <= kSelectableDevices && d <= static_cast<int>(devices.size()); ++d)
        if (devices[d - 1].name == name)
            return d;
    return 0;
}

std::vector<std::string> BuildCpuDeviceList(const TLargeIniFile &cpuIni, DeviceCatalog &catalog, Notifier &notifier)
{
    catalog.vendors.clear();
    // The manufacturer list starts with "Unknown", followed by every vendor not on the
    // single-target list, using the uncut name.
    std::vector<std::string> manufacturers{"Unknown"};
    for (int v = 1;; ++v) {
        const std::string vendor = cpuIni.ReadString("VENDORS", std::to_string(v), "");
        if (vendor.empty())
            break;
        // The limit is checked only after a further non-empty entry is read. Exactly kMaxVendors
        // vendors give no message, and entry kMaxVendors+1 reports and stops.
        if (v > DeviceCatalog::kMaxVendors) {
            TooMany(notifier, cpuIni, "vendors");
            break;
        }
        VendorEntry entry{Cut(vendor, 40), {}};
        if (!IsSingleTargetVendor(vendor))
            manufacturers.push_back(vendor);
        for (int d = 1;; ++d) {
            const std::string chip = cpuIni.ReadString(vendor, std::to_string(d), "");
            if (chip.empty())
                break;
            if (d > DeviceCatalog::kMaxDevices) {
                TooMany(notifier, cpuIni, "chips of " + vendor);
                break;
            }
            std::int32_t cpuType = 0;
            try {
                cpuType = cpuIni.ReadInteger(chip, "CpuType", 0);
            } catch (const ConversionError &e) {
                // One broken entry must not cost the whole catalog (and with it the
                // rest of the start-up): the chip is left out and named.
                notifier.Error(cpuIni.FileName() + ", section [" + chip + "], key CpuType: " + e.what() + ". " +
                               chip + " is left out of the CPU list.");
                // A skipped chip still uses its number, so reading goes on with the next key.
                continue;
            }
            entry.devices.push_back({Cut(chip, 40), cpuType, {}});
        }
        catalog.vendors.push_back(std::move(entry));
    }
    return manufacturers;
}

bool BuildFlashDeviceList(const TLargeIniFile &flashIni, DeviceCatalog &catalog, Notifier &notifier)
{
    catalog.vendors.clear();
    for (int v = 1;; ++v) {
        const std::string vendor = flashIni.ReadString("VENDORS", std::to_string(v), "");
        if (vendor.empty())
            return true;
        if (v > DeviceCatalog::kMaxVendors) {
            TooMany(notifier, flashIni, "vendors");
            return true;
        }
        catalog.vendors.push_back({Cut(vendor, 40), {}});
        VendorEntry &entry = catalog.vendors.back();
        for (int d = 1;; ++d) {
            const std::string device = flashIni.ReadString(vendor, std::to_string(d), "");
            if (device.empty())
                break;
            if (d > DeviceCatalog::kMaxDevices) {
                TooMany(notifier, flashIni, "devices of " + vendor);
                break;
            }
            // A device needs a CommandType, and that command type's own section needs a
            // ResetSequence.
            const std::string commandType = Cut(flashIni.ReadString(device, "CommandType", ""), 20);
            const std::string reset = flashIni.ReadString(commandType, "ResetSequence", "");
            if (commandType.empty() || reset.empty()) {
                // The broken device is left out: nothing could be done with it.
                notifier.Message("Invalid Flash Chip : " + vendor + ":" + std::to_string(d));
                // Returns false at once; the vendors and devices read so far stay in the catalog.
                return false;
            }
            entry.devices.push_back({Cut(device, 40), 0, commandType});
        }
    }
}

// Lists every chip of a vendor with no count cap and no name cut.
std::vector<std::string> ChipsOfVendor(const TLargeIniFile &cpuIni, const std::string &vendor)
{
    std::vector<std::string> chips;
    for (int d = 1;; ++d) {
        const std::string chip = cpuIni.ReadString(vendor, std::to_string(d), "");
        if (chip.empty())
            break;
        chips.push_back(chip);
    }
    return chips;
}
