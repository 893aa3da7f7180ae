#include "FlashSequence.h"

#include "NumberEntry.h"
#include "PlainInteger.h"
#include "TLargeIniFile.h"

namespace {

enum class SwapRule { Never, Always, UnlessLittle, OnlyLittle };

struct SwapRow {
    SwapRule twoBytes, wider;
};

SwapRow SwapRuleFor(std::uint8_t cpuType)
{
    switch (cpuType) {
    case 0: case 2: case 3: case 4: case 8: case 9: case 70: case 76: case 82: case 83: case 84:
    case 85: case 86: case 88: case 100: case 104: case 105:
    // Type 7 is a big-endian PowerPC like its single-step sibling 84.
    case 7:
        return {SwapRule::Always, SwapRule::Always};
    case 12: case 21: case 22: case 23: case 24: case 90: case 93: case 98: case 130:
    // The XScale CPUs run in either byte order too (the IXP4xx boards mostly big-endian): a
    // command or preamble word must reach the bus in the CPU's order, or the chips and the
    // driver read it byte-reversed.
    case 60: case 61: case 62: case 63: case 64:
        return {SwapRule::UnlessLittle, SwapRule::UnlessLittle};
    case 99: case 135: case 141:
        // The PR1900, the Au1000 and the MIPS32 24K run in either byte order like the other
        // MIPS32 cores: a fixed rule sent every command word byte-reversed in one of the two
        // orders (QEMU's big-endian malta read 90h as 00h, read array).
        return {SwapRule::UnlessLittle, SwapRule::UnlessLittle};
    case 94: case 95: case 140:
        // The 64-bit MIPS CPUs follow their byte order for every size, 2-byte values
        // included: a 16-bit flash command must reach the chip in the CPU's order.
        return {SwapRule::UnlessLittle, SwapRule::UnlessLittle};
    default:
        // Little-endian targets whose order is the host's: the x86 SC520 (40) and any code
        // without a row.
        return {SwapRule::Never, SwapRule::Never};
    }
}

bool Applies(SwapRule rule, bool littleEndian)
{
    switch (rule) {
    case SwapRule::Always: return true;
    case SwapRule::UnlessLittle: return !littleEndian;
    case SwapRule::OnlyLittle: return littleEndian;
    case SwapRule::Never: break;
    }
    return false;
}

std::uint64_t Reverse(std::uint64_t value, unsigned sizeBytes)
{
    std::uint64_t out = 0;
    for (unsigned i = 0; i < sizeBytes; ++i)
        out |= ((value >> (8 * i)) & 0xFF) << (8 * (sizeBytes - 1 - i));
    return out;
}

}  // namespace

bool Is64BitCpu(std::uint8_t cpuType) { return cpuType == 94 || cpuType == 95 || cpuType == 140; }

std::uint64_t SwapForTarget(std::uint64_t value, unsigned sizeBytes, std::uint8_t cpuType, bool littleEndian)
{
    if (sizeBytes != 2 && sizeBytes != 4 && sizeBytes != 8)
        return value;
    const SwapRow row = SwapRuleFor(cpuType);
    const bool swap = Applies(sizeBytes == 2 ? row.twoBytes : row.wider, littleEndian);
    return swap ? Reverse(value, sizeBytes) : value;
}

std::vector<std::uint8_t> TargetBytes(std::uint64_t value, unsigned sizeBytes, std::uint8_t cpuType,
                                      bool littleEndian)
{
    const std::uint64_t v = SwapForTarget(value, sizeBytes, cpuType, littleEndian);
    std::vector<std::uint8_t> bytes(sizeBytes);
    for (unsigned i = 0; i < sizeBytes; ++i)
        bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return bytes;
}

std::vector<std::uint8_t> BusWordBytes(std::uint32_t chipValue, const BusGeometry &g, std::uint8_t cpuType,
                                       bool littleEndian)
{
    const unsigned w = g.chipBits;
    const std::uint64_t v = chipValue;
    std::uint64_t word = 0;
    switch (g.chips) {
    case 1:
        word = v;
        break;
    case 2:
        word = v + (v << w);
        break;
    case 4:
        if (w == 8)
            word = v * 0x01010101ull;
        else if (w == 16) {
            const std::uint64_t half = (v * 0x00010001ull) & 0xFFFFFFFFull;
            word = half | (half << 32);
        } else
            return {};  // four 32-bit chips make no bus word
        break;
    default:
        return {};
    }
    const unsigned busBytes = g.BusBytes();
    if (busBytes < 8)
        word &= (1ull << (8 * busBytes)) - 1;
    return TargetBytes(word, busBytes, cpuType, littleEndian);
}

std::string SequenceStepKey(unsigned chipBits, const std::string &name, int step, char part)
{
    return std::to_string(chipBits) + name + std::to_string(step) + part;
}

SequenceStep ParseSequenceStep(const std::string &addressText, const std::string &dataText, AddressSyntax syntax,
                               NumberEntry &numbers)
{
    SequenceStep step;
    if (syntax == AddressSyntax::Plain)
        step.offset = static_cast<std::uint32_t>(PlainStrToInt(addressText));
    else
        step.offset = static_cast<std::uint64_t>(numbers.ParseNumber64(addressText));
    ParseStepData(dataText, step);
    return step;
}

void ParseStepData(const std::string &dataText, SequenceStep &step)
{
    if (dataText == "READ") {
        step.kind = StepKind::Read;
    } else {
        step.kind = StepKind::Write;
        step.value = static_cast<std::uint32_t>(PlainStrToInt(dataText));
    }
}

bool ReadFlashSequence(const TLargeIniFile &flashIni, const std::string &commandSection, const std::string &name,
                       const std::string &countKey, unsigned chipBits, AddressSyntax syntax, NumberEntry &numbers,
                       FlashSequence &out, std::string &missingKey)
{
    static const std::string kMissing = "INVALID";
    out = FlashSequence{};
    out.name = name;
    out.stepCount = flashIni.ReadInteger(commandSection, countKey, 0);
    for (int n = 1; n <= out.stepCount; ++n) {
        const std::string aKey = SequenceStepKey(chipBits, name, n, 'A');
        const std::string dKey = SequenceStepKey(chipBits, name, n, 'D');
        const std::string a = flashIni.ReadString(commandSection, aKey, kMissing);
        if (a == kMissing) {
            missingKey = aKey;
            return false;
        }
        const std::string d = flashIni.ReadString(commandSection, dKey, kMissing);
        if (d == kMissing) {
            missingKey = dKey;
            return false;
        }
        out.steps.push_back(ParseSequenceStep(a, d, syntax, numbers));
    }
    return true;
}
