#pragma once
// Reading the manufacturer and device codes out of the flash chips by replaying
// the device's identification sequences from the PC, next to the codes flash.ini
// expects for the selected device.
#include "FlashSequence.h"

#include <cstdint>
#include <string>

class Notifier;
class NumberEntry;
class Sleeper;
class TLargeIniFile;
class TTargetComm;

// What a code is shown as when it could not be read or has no meaning.
inline constexpr std::uint64_t kBadCode = 0xBADBAD;

// A per-chip value replicated over the chips side by side: C = 1 the value, C = 2
// two lanes (8-, 16- or 32-bit chips), C = 4 four lanes of 8- or 16-bit chips,
// C = 8 eight lanes of the low byte; any other combination gives kBadCode.
std::uint64_t ReplicateOverChips(std::uint64_t value, unsigned chipBits, unsigned chips);

// A bus word for chips wired in the other byte order than the CPU ("Endian Changed"): the bytes
// of each of the `chips` lanes of `chipBytes` reversed. A command goes out this way so that it
// reaches the chip as its datasheet gives it, and a value read comes back as the chip holds it.
std::uint64_t ReverseEachChip(std::uint64_t value, unsigned chipBytes, unsigned chips);

// Decodes a bus word as the target holds it: `bytes` in target memory order as the
// probe returns them (the inverse of TargetBytes). With the chips wired in the
// other byte order ("Endian Changed"), each chip's bytes are reversed as well.
std::uint64_t BusWordValue(const std::uint8_t *bytes, const BusGeometry &geometry, std::uint8_t cpuType,
                           bool littleEndian, bool endianChanged);

// Everything the identification needs of the current setup.
struct FlashIdSetup {
    std::uint8_t cpuType = 0;
    bool littleEndian = false;
    bool endianChanged = false;
    std::string vendorName;       // flash vendor, for the header
    std::string deviceSection;    // ManufacturersCode, DeviceID
    std::string commandSection;   // the sequences
    std::uint64_t flashBase = 0;  // 64 bits only for the 64-bit CPUs
    BusGeometry geometry;
};

// The four fields and the header of the "Read Flash ID Codes" dialog.
// Why Flash ID cannot run on this geometry, or "" when it can: the codes are read one bus
// word at a time, and a probe memory command carries at most 64 bits (four 32-bit chips side
// by side make a 128-bit word).
std::string FlashIdRefusal(const BusGeometry &geometry);

struct FlashIdResult {
    std::string header;  // "<C> <vendor> <device>"
    std::uint64_t expectedManufacturer = kBadCode, expectedDevice = kBadCode;
    std::uint64_t readManufacturer = kBadCode, readDevice = kBadCode;
    std::string expectedManufacturerText, expectedDeviceText, readManufacturerText, readDeviceText;
};

class FlashIdentification {
public:
    FlashIdentification(TTargetComm &comm, Notifier &notifier, Sleeper &sleeper, NumberEntry &numbers,
                        const TLargeIniFile &flashIni, FlashIdSetup setup);

    // Expected codes, then Reset + GetMC and Reset + GetDID on the target; nothing is sent
    // when FlashIdRefusal names a reason (the caller shows it).
    FlashIdResult Read();

    // Replays the named sequence with `count` steps; the value of its last read
    // step, or kBadCode when no read step ran or the sequence stopped before one.
    std::uint64_t ExecuteSequence(const std::string &name, int count);

    // Transfer byte: 2 for the CPU types 60-64 (mode of writes, space of reads).
    std::uint8_t TransferByte() const;

private:
    std::string Format(std::uint64_t value) const;

    TTargetComm &comm_;
    Notifier &notifier_;
    Sleeper &sleeper_;
    NumberEntry &numbers_;
    const TLargeIniFile &flashIni_;
    FlashIdSetup setup_;
};
