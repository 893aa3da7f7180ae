#pragma once
// Flash command sequences as flash.ini describes them, the bus geometry they are
// replayed on, and the byte order values travel in to the target.
#include <cstdint>
#include <string>
#include <vector>

class NumberEntry;
class TLargeIniFile;

enum class StepKind { Write, Read };

struct SequenceStep {
    std::uint64_t offset = 0;  // in bus words from the base
    StepKind kind = StepKind::Write;
    std::uint32_t value = 0;   // the value one chip must see (writes only)
};

struct FlashSequence {
    std::string name;            // "Reset", "GetMC", "Program" ...
    std::int32_t stepCount = 0;
    std::vector<SequenceStep> steps;  // steps[0] is step 1
};

// Chip width and chips side by side on the data bus.
struct BusGeometry {
    unsigned chipBits = 8;  // W: 8, 16 or 32
    unsigned chips = 1;     // C: 1, 2 or 4
    unsigned ChipBytes() const { return chipBits / 8; }
    unsigned BusBytes() const { return chipBits / 8 * chips; }
};

// The CPU types with 64-bit addresses.
bool Is64BitCpu(std::uint8_t cpuType);

// Converts a 2-, 4- or 8-byte value into the order the probe expects for the CPU:
// either unchanged or with its bytes reversed. Other sizes are returned unchanged.
std::uint64_t SwapForTarget(std::uint64_t value, unsigned sizeBytes, std::uint8_t cpuType, bool littleEndian);

// The bytes handed to the probe for a value of 1, 2, 4 or 8 bytes: the converted
// value, least significant byte first.
std::vector<std::uint8_t> TargetBytes(std::uint64_t value, unsigned sizeBytes, std::uint8_t cpuType,
                                      bool littleEndian);

// The bus word of a write step: the per-chip value replicated over the chips and
// converted for the target, BusBytes() long. Empty when the chip count (or the
// chip width with four chips) gives no bus word; such a step writes nothing.
std::vector<std::uint8_t> BusWordBytes(std::uint32_t chipValue, const BusGeometry &geometry, std::uint8_t cpuType,
                                       bool littleEndian);

// "{W}{name}{n}A" or "...D", e.g. "16Reset2A".
std::string SequenceStepKey(unsigned chipBits, const std::string &name, int step, char part);

// How a sequence writes its addresses: the number-entry rules, or the plain
// integer syntax of the protection sequences.
enum class AddressSyntax { NumberEntry, Plain };

// Parses one step from its two key values (the A and D texts). A D value that
// is neither "READ" nor a plain integer raises ConversionError; an address that
// the number-entry rules refuse has been reported by them and counts as 0.
// The D half alone: "READ" makes a read step, a plain integer a write of it.
void ParseStepData(const std::string &dataText, SequenceStep &step);
SequenceStep ParseSequenceStep(const std::string &addressText, const std::string &dataText, AddressSyntax syntax,
                               NumberEntry &numbers);

// Reads a whole sequence from the command-type section: the count key (e.g.
// "GetProtectionSequence", default 0) and the step keys of the chip width.
// Returns false with missingKey set to the whole key name when a step key is
// absent; ConversionError as ParseSequenceStep.
bool ReadFlashSequence(const TLargeIniFile &flashIni, const std::string &commandSection, const std::string &name,
                       const std::string &countKey, unsigned chipBits, AddressSyntax syntax, NumberEntry &numbers,
                       FlashSequence &out, std::string &missingKey);
