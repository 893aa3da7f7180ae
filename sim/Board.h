// Board description: what the simulated probe has behind it. Read from an INI
// board file (keys in sim/README.md) or built in as the demo board.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tremlets {

// Device index meaning "the chain device that is the board's CPU".
inline constexpr unsigned kBoardCpu = ~0u;

enum class FlashKind { Amd, Intel, PageWrite, Cmf, Sam7 };

struct FlashSpec {
    std::string section;            // INI section name, also names the backing file
    FlashKind kind = FlashKind::Amd;
    std::uint64_t base = 0;
    unsigned chipWidth = 16;        // bits: 8, 16 or 32
    unsigned chips = 1;             // side by side on the data bus: 1, 2 or 4
    std::uint64_t chipSize = 0;     // bytes per chip
    std::vector<std::uint64_t> sectors;  // sector sizes in bytes, per chip, bottom up
    std::uint32_t manufacturerId = 0x01;
    std::vector<std::uint32_t> deviceIds;  // at identifier offsets 1 (then 0x0E, 0x0F)
    std::vector<unsigned> protectedSectors;
    bool swapped = false;           // wired in the other byte order than the CPU
    std::uint64_t programNs = 11'000;
    std::uint64_t sectorEraseNs = 700'000'000;
    std::uint64_t chipEraseNs = 25'000'000'000ULL;
    // Datasheet maximum times (0: the typical time); the ChipTiming option picks between them.
    std::uint64_t programMaxNs = 0;
    std::uint64_t sectorEraseMaxNs = 0;
    std::uint64_t chipEraseMaxNs = 0;
    // AMD: programming a 0 back to 1 ends with DQ5 set, instead of seeming to succeed with the
    // old bits left (both happen on real chips; only a read-back catches the second).
    bool raiseBitsDq5 = false;
    // Intel boot block and P30/W30 families: every block locked at power-up and after a reset.
    bool lockedAtReset = false;
    unsigned writeBuffer = 32;      // Intel: write buffer bytes per chip (an aligned window)
    // Start offsets (bytes per chip) of the banks or partitions after the first: status reads
    // back only from the bank that is busy, the others read array data.
    std::vector<std::uint64_t> banks;
    // What a write narrower than the bus does to the chips of the bank:
    //   All: one write enable: every chip sees the cycle, lanes not driven carry 00h;
    //   Lanes: write enables per byte lane: a chip sees the cycle when one of its lanes is driven
    //          (the rest of its word carries 00h);
    //   Replicate: the CPU repeats the narrow data over the whole bus, every chip sees it.
    enum class NarrowWrites { All, Lanes, Replicate };
    NarrowWrites narrowWrites = NarrowWrites::All;
    unsigned pageSize = 128;        // page-write chips
    bool lockAll = true;            // Intel: 60/D0 clears every lock bit (else one block)
    std::uint64_t controlBase = 0;  // on-chip module: control register block address
    unsigned unlockMask = 0x7FF;    // address bits the chip decodes for unlock cycles
    std::uint32_t unlock1 = 0x555;  // word addresses of the unlock cycles
    std::uint32_t unlock2 = 0x2AA;
    unsigned idShift = 0;           // 1: identifier offsets count in bytes of a x16 chip in byte mode
    unsigned device = kBoardCpu;    // chain device whose bus holds the chip
};

struct RamSpec {
    std::string section;
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    unsigned device = kBoardCpu;
};

struct ChainDeviceSpec {
    std::string name;
    int cpuType = 255;        // 255: a device the probe only bypasses
    unsigned irLength = 4;
};

struct BoardSpec {
    std::string name = "demo";
    std::string file;               // empty for the built-in demo board
    int cpuType = 21;
    bool bigEndian = false;
    std::string cpuName = "ARM920T";
    std::vector<int> acceptedCpuTypes;  // besides cpuType, for InitializeTarget
    std::vector<RamSpec> rams;
    std::vector<FlashSpec> flashes;
    std::vector<ChainDeviceSpec> chain;  // empty: a single target
    unsigned chainTarget = 0;       // index of the board CPU in the chain
    std::uint8_t probeType = 0x02;
    std::uint16_t driverVersion = 0x24;
    std::uint8_t probeInfo = 0x01;
    std::vector<int> portIds;       // empty: every valid port id connects
    std::string ipAddress;          // empty: any
    std::string ipPort;
    std::map<unsigned, std::uint64_t> registers;  // [Registers]: values after every reset
    std::map<std::string, std::string> timing;  // [Timing] keys
    std::map<std::string, std::string> faults;  // [Faults] keys
};

// The built-in demo board: ARM920T (type 21), little-endian, 64 KiB RAM at
// 0x20000000, one 16-bit AMD-style 2 MiB bottom boot flash at 0.
BoardSpec DemoBoard();

// Reads a board file. Throws std::runtime_error with a readable text on errors.
BoardSpec LoadBoardFile(const std::string &path);

// Shared number and duration parsing of board files and control keys.
// Numbers: decimal, 0x.. or $.. hex. Durations: a number with ns, us, ms or s
// (no unit: microseconds). Both throw std::invalid_argument on bad text.
std::uint64_t ParseNumber(const std::string &text);
std::uint64_t ParseDuration(const std::string &text);
double ParseReal(const std::string &text);
std::vector<std::string> SplitList(const std::string &text, char separator);
std::string Trim(const std::string &text);

// The bottom-boot layout of the demo chip (Am29LV160DB): 16K, 8K, 8K, 32K, 31 x 64K.
std::vector<std::uint64_t> ParseSectorList(const std::string &text);

}  // namespace tremlets
