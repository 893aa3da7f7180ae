#pragma once
// A setup from the CPU and flash catalogs (cpu.ini, flash.ini) without a setup
// file, as the CPU and Flash tabs build one, and the catalogs as lists.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

struct DeviceCatalog;
class TLargeIniFile;

struct CatalogEntry {
    std::string vendor, name;
    int cpuType = 0;  // CPUs only
};

// The entry named `text` ("NAME" or "VENDOR:NAME", any case). False with the
// reason (and the nearest name) when there is none or the name is not unique.
bool FindCatalogEntry(const DeviceCatalog &catalog, const std::string &text, const std::string &what,
                      CatalogEntry &entry, std::string &why);

struct CatalogSetup {
    CatalogEntry cpu, flash;
    std::uint64_t ram = 0, flashBase = 0;
    std::string width;      // chip width in bits; empty: the device's widest
    std::string chips = "1";
    std::string cpuEndian;  // "big", "little"; empty: the CPU's default
    bool swapped = false;
};

// Checks the choices the devices leave (width, byte order, swap) and fills in
// the defaults; empty when the setup can be built, else why not.
std::string CompleteCatalogSetup(CatalogSetup &setup, const TLargeIniFile &cpuIni, const TLargeIniFile &flashIni);
// The setup file (*.crv) text for a completed setup.
std::string SetupFileText(const CatalogSetup &setup, bool wideAddresses);

// The catalog entries whose vendor or name contains `word` (any case): CPUs with
// their type, byte order and bus width; flash devices with their command type,
// chip widths, size and sector count.
nlohmann::json ListCpus(const DeviceCatalog &catalog, const TLargeIniFile &cpuIni, const std::string &word);
nlohmann::json ListFlashes(const DeviceCatalog &catalog, const TLargeIniFile &flashIni, const std::string &word);
// One line of text for an entry of either list.
std::string ListLine(const nlohmann::json &entry);
