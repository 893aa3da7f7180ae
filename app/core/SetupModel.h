#pragma once
#include <cstdint>
#include <string>

// The current setup as plain data: what the CPU, Flash, Scan Chain and TLB pages
// edit, what configuration files save and load, and what target set-up and the
// operations read. Widgets copy between their controls and this model.
// Extended by the configuration subsystem; keep it plain data.
struct SetupModel {
    // "Program" tab: current configuration box.
    std::string cpuTypeText;        // CPU type box (name of the chosen CPU); empty when none
    std::string flashDeviceText;    // flash device box; empty when none
    std::string targetRamStartText; // "Target RAM Starts at" entry, as typed/shown
    std::string flashStartText;     // flash start address entry on the Program tab
    std::string miniIcacheText;     // mini instruction-cache address (CPU types 60-63)

    // Chosen CPU and flash (filled by the catalogs).
    int cpuTypeCode = -1;                 // CPU type code of the chosen CPU, -1 when none
    std::string flashManufacturerName;    // chosen flash manufacturer entry, e.g. "MotCMF"
};
