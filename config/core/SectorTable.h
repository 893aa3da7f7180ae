#pragma once
#include "SetupModel.h"

#include <cstdint>
#include <string>
#include <vector>

class NumberEntry;
class TLargeIniFile;

struct Sector {
    std::uint64_t size = 0;   // bytes of the whole bus word (all chips together)
    std::uint64_t start = 0;  // CPU bus address
};

struct SectorLayout {
    std::vector<Sector> sectors;   // sector k is sectors[k - 1]
    std::uint64_t endAddress = 0;  // address just past the last sector (saturated)
    bool tooMany = false;          // SectorCount above kMaxSectors: nothing computed
};

// Largest SectorCount the sector table accepts.
constexpr int kMaxSectors = 65536;

// Sector sizes and starts of a flash.ini device: SectorCount sectors, the first
// of SectorSize bytes, SectorSize{k} (when not 0) changing the size from sector k
// on, every size multiplied by the chips per word, laid one after the other from
// `start`. Addresses saturate at the top of the address space (32 or 64 bits)
// instead of wrapping around. Raises ConversionError for a malformed integer key.
SectorLayout ComputeSectorTable(const TLargeIniFile &flashIni, const std::string &device, std::int64_t chipsPerWord,
                                std::uint64_t start, bool wideAddresses);

// Grid rows: number, size ("512", "8K"), start in hex with the prefix (8 or 16 digits).
std::vector<SectorGridRow> SectorGridRows(const SectorLayout &layout, const NumberEntry &numbers, bool wideAddresses);

// Size column text: size / 1024 followed by "K" from 1024 bytes on, else decimal.
std::string SectorSizeText(std::uint64_t size);
