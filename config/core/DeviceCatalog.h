#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Notifier;
class TLargeIniFile;

// Vendors and their devices as listed by a description file. Vendor v is
// vendors[v - 1] and device d of a vendor is devices[d - 1] (numbers start at 1).
struct CatalogDevice {
    std::string name;          // at most 40 characters
    std::int32_t cpuType = 0;  // CPU catalog only
    std::string commandType;   // flash catalog only, at most 20 characters
};

struct VendorEntry {
    std::string name;          // at most 40 characters
    std::vector<CatalogDevice> devices;
};

struct DeviceCatalog {
    static constexpr int kMaxVendors = 200;
    static constexpr int kMaxDevices = 1000;
    static constexpr int kSelectableDevices = 199; // only devices 1 .. 199 can be selected

    std::vector<VendorEntry> vendors;

    // Vendor count as stored: the number of vendors read plus one.
    int VendorCount() const { return static_cast<int>(vendors.size()) + 1; }
    const VendorEntry &Vendor(int v) const { return vendors.at(v - 1); }
    // First vendor number (below the count) whose name equals `name`, case-sensitive; 0 if none.
    int FindVendor(const std::string &name) const;
    // First device number 1 .. 199 of vendor v named `name`; 0 if none.
    int FindDevice(int v, const std::string &name) const;
};

// Vendors whose CPUs are never part of a JTAG scan chain.
bool IsSingleTargetVendor(const std::string &vendor);

// Fills the CPU catalog from cpu.ini; returns the scan chain page's manufacturer
// list ("Unknown" followed by every vendor not in the single-target list).
// More than 200 vendors or 1000 chips of one vendor are refused with a message;
// the entries read up to the limit are kept. A chip whose CpuType is not a
// number is left out with a message naming the file, section and key.
std::vector<std::string> BuildCpuDeviceList(const TLargeIniFile &cpuIni, DeviceCatalog &catalog, Notifier &notifier);

// Fills the flash catalog from flash.ini. A device without a command type, or
// whose command type lacks ResetSequence, shows "Invalid Flash Chip : vendor:d"
// and stops reading; the devices before it stay. Returns false when it stopped.
bool BuildFlashDeviceList(const TLargeIniFile &flashIni, DeviceCatalog &catalog, Notifier &notifier);

// The CPU vendors and chips of cpu.ini's vendor section, keys 1, 2, ... up to the first empty one.
std::vector<std::string> ChipsOfVendor(const TLargeIniFile &cpuIni, const std::string &vendor);
