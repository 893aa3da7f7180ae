#pragma once
// What the Program, Verify and Erase dialogs (and the other operations) read
// from the setup before they start: bus geometry, the sector table with the
// on-chip module banks, and the erase and program sequences built from the
// command-type section of flash.ini.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class NumberEntry;
class TLargeIniFile;
struct SetupModel;

// The three ways flash is written.
enum class FlashGroup { Word, Page, Cmf };

struct OperationSector {
    std::uint64_t start = 0;     // CPU bus address
    std::uint64_t size = 0;      // bytes of the whole bus (all chips)
    std::uint32_t bankBase = 0;  // on-chip modules: base of the sector's bank
    std::uint32_t bankSector = 0; // on-chip modules: number of the sector within its bank, from 1 (0: none)
};

// The current flash as the operations see it.
struct FlashSetup {
    std::string device;        // device section of flash.ini
    std::string commandType;   // command-type section
    std::string vendor;        // flash vendor name ("MotCMF", ...)
    std::string secondChip;    // "2ndChipStartAddress", "NONE" when absent
    FlashGroup group = FlashGroup::Word;
    bool wide = false;         // 64-bit CPU types (94, 95, 140)
    int cpuType = -1;
    std::uint32_t width = 1;   // bytes per chip
    std::uint32_t chips = 1;
    std::uint32_t unit = 1;    // bus width in bytes
    bool byteReversal = false; // "Endian Changed"
    std::uint64_t start = 0;   // flash start
    std::uint64_t end = 0;     // address just past the last sector (2^32, or 0 in 64 bits, at the top)
    std::vector<OperationSector> sectors; // sector n is sectors[n - 1]

    std::uint32_t Bits() const { return width * 8; }
    // Number (1-based) of the sector holding `address`; 0 when outside every sector.
    int SectorOf(std::uint64_t address) const;
    // Address mask: 32 bits except for the 64-bit CPU types.
    std::uint64_t Mask() const { return wide ? ~std::uint64_t(0) : 0xFFFFFFFFu; }
    // Hex digits of an address in texts: 8, or 16 for the 64-bit CPU types.
    int Digits() const { return wide ? 16 : 8; }
    // Last byte of the flash.
    std::uint64_t Last() const { return (end - 1) & Mask(); }
    // The bytes of sectors first..last (0 when last < first).
    std::uint64_t SectorBytes(int first, int last) const;
};

// Word flash takes a block in whole bus words (the caller has 0xFF after the
// data) and, for chips wired in the other byte order ("Endian Changed"), with
// every group of 4 bytes reversed. The bytes as they go to the chips; Program
// writes them and Verify compares against them. Returns the raised length.
std::uint32_t AsWrittenToWordFlash(const FlashSetup &flash, std::uint8_t *data, std::uint32_t length);
// True when AsWrittenToWordFlash reverses (word flash with "Endian Changed").
bool ReversesWordData(const FlashSetup &flash);

bool IsWideCpuType(int cpuType);
FlashGroup FlashGroupOf(const std::string &commandType, const std::string &vendor);

// Reads the setup model and flash.ini. Raises ConversionError for malformed
// integers in the device section.
FlashSetup ReadFlashSetup(const TLargeIniFile &flashIni, const SetupModel &setup, NumberEntry &numbers);

// The address typed as where a program file goes and the file's own start, in
// the flash's address width. False when an entry is not a number (it has been
// reported): an operation never runs at an address the user did not type.
bool ReadAddresses(const FlashSetup &flash, NumberEntry &numbers, const std::string &startAtText,
                   const std::string &loadStartText, std::uint64_t &startAt, std::uint64_t &loadStart);

// One (address, data) step of a sequence handed to the engine.
struct FlashStep {
    std::uint64_t address = 0;
    std::uint32_t data = 0;
};

struct BuiltSequence {
    std::vector<FlashStep> steps;
    std::string error;          // "Invalid Flash INI file : ..." when a key is missing
    int countStep = -1;         // index of the step whose data is "COUNT"
    std::vector<int> runtimeSteps; // steps whose address is set at run time (buffered, 64-bit)
};

// Sequence `name` ("SectorErase", "ChipErase", "Program", "BuffProg", "Reset")
// with `count` steps from the command-type section. "WRITE" addresses are the
// given sector's start + unit; other addresses are word offsets from the flash
// start. Data is masked to the chip width and repeated over the chips; "COUNT"
// and "READ" are marked. Integers are in the description files' syntax
// (ConversionError otherwise).
BuiltSequence BuildSequence(const FlashSetup &flash, const TLargeIniFile &flashIni, const std::string &name,
                            int count, std::uint64_t sectorStart, bool runtimeZeroAddresses = false,
                            std::vector<bool> *readSteps = nullptr);

// Data of one chip repeated over the chips of a bus word (32-bit arithmetic).
std::uint32_t ReplicateOverChips(std::uint32_t value, std::uint32_t widthBytes, std::uint32_t chips);

// Devices with a second chip ("2ndChipStartAddress", an offset from the flash start): the
// offset when `address` lies in the second chip, else 0 (always 0 for "NONE").
std::uint64_t SecondChipOffsetAt(const FlashSetup &flash, std::uint64_t address);

// Aims a sequence at the chip that holds `address`: for an address in the second chip every
// step addressed in the first chip (flash start up to the second chip) moves up by the offset,
// so the whole command reaches the chip that does the work and the driver polls the chip that
// is busy. Steps elsewhere ("WRITE" steps already in that chip, run-time addresses) stay.
void ApplySecondChipOffset(const FlashSetup &flash, std::vector<FlashStep> &steps, std::uint64_t address);

// The bytes of `length` from `address` that lie before the second chip: `length` unless they
// run from the first chip into the second (a job reaches one chip: such a block is cut there).
std::uint64_t BytesBeforeSecondChip(const FlashSetup &flash, std::uint64_t address, std::uint64_t length);

// A program sequence as built and the copy aimed at the chip being written.
class ChipAimedSequence {
public:
    // Takes the sequence as built (aimed at the first chip).
    void Reset(std::vector<FlashStep> steps);
    // Aims the copy at the chip holding `address`; true when the copy changed (it must be
    // loaded again).
    bool Aim(const FlashSetup &flash, std::uint64_t address);
    std::vector<FlashStep> &Steps() { return steps_; }

private:
    std::vector<FlashStep> built_, steps_;
    std::uint64_t chip_ = 0;
};

// What a sector erase writes: page flash erases by writing a page of 0xFF, an
// on-chip module takes 256 bytes of 0xFF, other chips take none.
std::vector<std::uint8_t> SectorEraseData(const FlashSetup &flash, const OperationSector &sector);
