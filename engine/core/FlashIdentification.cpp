/*
 * Reads the flash chips' manufacturer and device codes by replaying flash.ini command sequences
 * over the probe link, and sets them beside the codes flash.ini lists for the device. Read takes
 * the expected codes from the device section, replicated over the chips side by side, then runs
 * Reset, GetMC, Reset, GetDID through ExecuteSequence. A write step sends a replicated command
 * word in target byte order; a read step fetches one bus word, which BusWordValue turns back into
 * the value the chips hold. A geometry whose bus word is wider than 64 bits is refused before
 * anything is sent.
 */
#include "FlashIdentification.h"

#include "Notifier.h"
#include "NumberEntry.h"
#include "Sleeper.h"
#include "TLargeIniFile.h"
#include "TTargetComm.h"

#include <vector>

namespace {

// Used as the default when reading a key, so a key whose text is exactly this also counts as
// missing.
const std::string kMissing = "INVALID";

// Reverses the low `bytes` bytes, e.g. 0x1234 with 2 gives 0x3412; higher bytes of v are dropped.
std::uint64_t ReverseBytes(std::uint64_t v, unsigned bytes)
{
    std::uint64_t out = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        out = (out << 8) | (v & 0xFF);
        v >>= 8;
    }
    return out;
}

} // namespace

std::uint64_t ReplicateOverChips(std::uint64_t value, unsigned chipBits, unsigned chips)
{
    switch (chips) {
    case 1:
        return value;
    case 2:
        // For example 0x89 on two 8-bit chips gives 0x8989.
        if (chipBits == 8 || chipBits == 16 || chipBits == 32)
            return (value << chipBits) + value;
        break;
    case 4:
        if (chipBits == 8 || chipBits == 16) {
            const std::uint64_t two = (value << chipBits) + value;
            // Two lanes are built first and then doubled, e.g. 0x89 on four 8-bit chips gives
            // 0x8989, then 0x89898989.
            return (two << (2 * chipBits)) + two;
        }
        break;
    // Eight chips copy only the low byte, whatever chipBits says.
    case 8: {
        std::uint64_t out = 0;
        for (int i = 0; i < 8; ++i)
            out = (out << 8) | (value & 0xFF);
        return out;
    }
    default:
        break;
    }
    return kBadCode;
}

std::uint64_t ReverseEachChip(std::uint64_t value, unsigned chipBytes, unsigned chips)
{
    // One-byte lanes have nothing to reverse, and lanes that do not fit in 64 bits leave the value
    // unchanged.
    if (chipBytes < 2 || chipBytes * chips > 8)
        return value;
    std::uint64_t out = 0;
    // The full mask for 8-byte lanes avoids shifting a 64-bit value by 64.
    const std::uint64_t mask = chipBytes >= 8 ? ~0ull : (1ull << (8 * chipBytes)) - 1;
    // Lanes are taken from the highest down, so they keep their places, e.g. 0x12345678 as two
    // 2-byte lanes gives 0x34127856.
    for (unsigned lane = chips; lane-- > 0;)
        out = (out << (8 * chipBytes)) | ReverseBytes((value >> (8 * chipBytes * lane)) & mask, chipBytes);
    return out;
}

std::uint64_t BusWordValue(const std::uint8_t *bytes, const BusGeometry &geometry, std::uint8_t cpuType,
                           bool littleEndian, bool endianChanged)
{
    const unsigned busBytes = geometry.BusBytes();
    std::uint64_t raw = 0;  // the bytes least significant first, as TargetBytes lays a value out
    // Walking from the last byte down puts bytes[0] in the least significant place.
    for (unsigned i = busBytes; i-- > 0;)
        raw = (raw << 8) | bytes[i];
    std::uint64_t value = SwapForTarget(raw, busBytes, cpuType, littleEndian);
    const unsigned chipBytes = geometry.ChipBytes();
    // The per-chip reversal is skipped for buses over 8 bytes, which FlashIdRefusal rejects
    // anyway.
    if (endianChanged && busBytes <= 8)
        value = ReverseEachChip(value, chipBytes, geometry.chips);
    return value;
}

std::string FlashIdRefusal(const BusGeometry &geometry)
{
    if (geometry.BusBytes() <= 8)
        return "";
    // For example four 32-bit chips give a 16-byte word and the text names a 128-bit bus.
    return "Flash ID cannot read " + std::to_string(geometry.chips) + " chips of " + std::to_string(geometry.chipBits) +
           " bits side by side: a " + std::to_string(8 * geometry.BusBytes()) +
           "-bit bus word is wider than the 64 bits the probe reads at once";
}

FlashIdentification::FlashIdentification(TTargetComm &comm, Notifier &notifier, Sleeper &sleeper,
                                         NumberEntry &numbers, const TLargeIniFile &flashIni, FlashIdSetup setup)
    : comm_(comm), notifier_(notifier), sleeper_(sleeper), numbers_(numbers), flashIni_(flashIni),
      setup_(std::move(setup))
{
}

std::uint8_t FlashIdentification::TransferByte() const
{
    return setup_.cpuType >= 60 && setup_.cpuType <= 64 ? 2 : 0;
}

std::string FlashIdentification::Format(std::uint64_t value) const
{
    // Two hex digits per bus byte, e.g. 8 digits for a 4-byte bus.
    return numbers_.FormatHex(int(2 * setup_.geometry.BusBytes()), static_cast<std::int64_t>(value));
}

FlashIdResult FlashIdentification::Read()
{
    const BusGeometry &g = setup_.geometry;
    FlashIdResult r;
    const auto code = [&](const char *key) {
        const std::int32_t v = flashIni_.ReadInteger(setup_.deviceSection, key, 2989);
        return ReplicateOverChips(static_cast<std::uint32_t>(v), g.chipBits, g.chips);
    };
    r.expectedManufacturer = code("ManufacturersCode");
    r.expectedDevice = code("DeviceID");
    r.header = std::to_string(g.chips) + " " + setup_.vendorName + " " + setup_.deviceSection;
    // On refusal the read codes stay kBadCode and the four texts stay empty.
    if (!FlashIdRefusal(g).empty())
        return r;

    const int resetCount = flashIni_.ReadInteger(setup_.commandSection, "ResetSequence", 0);
    const int mcCount = flashIni_.ReadInteger(setup_.commandSection, "GetMCSequence", 0);
    const int didCount = flashIni_.ReadInteger(setup_.commandSection, "GetDIDSequence", 0);
    // Reset runs before each identification sequence so that GetDID does not start from the state
    // GetMC left.
    ExecuteSequence("Reset", resetCount);
    r.readManufacturer = ExecuteSequence("GetMC", mcCount);
    ExecuteSequence("Reset", resetCount);
    r.readDevice = ExecuteSequence("GetDID", didCount);

    r.expectedManufacturerText = Format(r.expectedManufacturer);
    r.expectedDeviceText = Format(r.expectedDevice);
    r.readManufacturerText = Format(r.readManufacturer);
    r.readDeviceText = Format(r.readDevice);
    return r;
}

std::uint64_t FlashIdentification::ExecuteSequence(const std::string &name, int count)
{
    const BusGeometry &g = setup_.geometry;
    const unsigned bits = g.chipBits;
    const unsigned busBytes = g.BusBytes();
    const bool wide = Is64BitCpu(setup_.cpuType);
    const std::uint8_t transfer = TransferByte();
    // Each read step overwrites this, so the last read wins; an early stop returns what was read
    // so far.
    std::uint64_t result = kBadCode;
    for (int n = 1; n <= count; ++n) {
        const std::string aKey = SequenceStepKey(bits, name, n, 'A');
        const std::string a = flashIni_.ReadString(setup_.commandSection, aKey, kMissing);
        if (a == kMissing) {
            notifier_.Message("Invalid Flash INI file :" + aKey);
            return result;
        }
        std::uint64_t offset = wide ? static_cast<std::uint64_t>(numbers_.ParseNumber64(a))
                                    : static_cast<std::uint32_t>(numbers_.ParseNumber(a));
        // The ini offset counts bus words, e.g. 0x555 on a 2-byte bus becomes byte offset 0xAAA.
        if (busBytes == 2 || busBytes == 4 || busBytes == 8)
            offset *= busBytes;
        std::uint64_t address = setup_.flashBase + offset;
        // On 32-bit CPUs a base plus offset that passes 4 GiB wraps.
        if (!wide)
            address = static_cast<std::uint32_t>(address);

        const std::string dKey = SequenceStepKey(bits, name, n, 'D');
        const std::string d = flashIni_.ReadString(setup_.commandSection, dKey, kMissing);
        if (d == kMissing) {
            notifier_.Message("Invalid Flash INI file : " + dKey);
            return result;
        }
        SequenceStep step;
        ParseStepData(d, step);

        if (step.kind == StepKind::Write) {
            // Replicated per chip and byte-reversed per chip when the chips are wired in the other
            // order, so each chip receives the command as written in the ini.
            std::uint64_t word = ReplicateOverChips(step.value, bits, g.chips);
            if (setup_.endianChanged)
                word = ReverseEachChip(word, g.ChipBytes(), g.chips);
            const std::vector<std::uint8_t> bytes =
                TargetBytes(word, busBytes, setup_.cpuType, setup_.littleEndian);
            const auto size = static_cast<std::uint8_t>(busBytes);
            const int sent = wide ? comm_.WriteMemoryBlock64(address, size, 0, transfer, bytes.size(), bytes.data())
                                  : comm_.WriteMemoryBlock(std::uint32_t(address), size, 0, transfer, bytes.size(),
                                                           bytes.data());
            // A failed write stops the whole sequence, while a failed read send below only skips
            // that step.
            if (sent != 1 || !comm_.CheckReply())
                return result;
            continue;
        }

        sleeper_.Sleep(200);
        if (address == 8)
            address = 4;
        const auto size = static_cast<std::uint8_t>(busBytes);
        const int sent = wide ? comm_.ReadMemoryBlock64(address, size, transfer, std::uint16_t(busBytes))
                              : comm_.ReadMemoryBlock(std::uint32_t(address), size, transfer, std::uint16_t(busBytes));
        if (sent != 1) {
            notifier_.Message("ReadMemory Failed");
            // The step is skipped with result unchanged; later steps still run.
            continue;
        }
        if (!comm_.CheckReply())
            return result;
        // The block reply carries the data after its address and count fields.
        const std::size_t at = wide ? 14 : 10;
        result = BusWordValue(comm_.ReplyBlock() + at, g, setup_.cpuType, setup_.littleEndian,
                              setup_.endianChanged);
    }
    return result;
}
