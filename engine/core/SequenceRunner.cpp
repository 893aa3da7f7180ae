/*
 * Replays flash.ini command sequences on the target from the PC: Reset and Read run once at the
 * flash base, and UnprotectSector runs once per sector. Each step's A key is parsed by the
 * number-entry rules (the 64-bit ones on 64-bit CPUs) into an offset in bus words, and its D key
 * into a per-chip write value or READ. Writes become one bus word through BusWordBytes; reads are
 * sent and their reply checked, but the data is not used. A ConversionError from a D text is not
 * caught here and reaches the caller.
 */
#include "SequenceRunner.h"

#include "FlashIdentification.h"

#include "Notifier.h"
#include "NumberEntry.h"
#include "Sleeper.h"
#include "TLargeIniFile.h"
#include "TTargetComm.h"

namespace {

// Default for ReadString; a key whose value is literally INVALID counts as missing.
const std::string kMissing = "INVALID";

// Offsets count bus words: base 0x1000, offset 0x555 and a 2-byte bus give 0x1AAA. Other bus sizes
// stay unscaled, and non-wide addresses wrap to 32 bits.
std::uint64_t StepAddress(std::uint64_t base, std::uint64_t offset, unsigned busBytes, bool wide)
{
    if (busBytes == 2 || busBytes == 4 || busBytes == 8)
        offset *= busBytes;
    const std::uint64_t address = base + offset;
    return wide ? address : static_cast<std::uint32_t>(address);
}

int SendRead(const SequenceContext &ctx, bool wide, std::uint64_t address, std::uint8_t accessSize,
             std::uint16_t count)
{
    return wide ? ctx.comm.ReadMemoryBlock64(address, accessSize, 0, count)
                : ctx.comm.ReadMemoryBlock(static_cast<std::uint32_t>(address), accessSize, 0, count);
}

// Sends one bus word. True when there was nothing to send (a chip count that
// makes no bus word) or when the command went out.
bool SendWord(const SequenceContext &ctx, bool wide, std::uint64_t address, std::uint32_t value)
{
    // The lane swap is applied to the per-chip value before replication, so each chip gets the
    // command in its own byte order.
    if (ctx.endianChanged)
        value = static_cast<std::uint32_t>(ReverseEachChip(value, ctx.geometry.ChipBytes(), 1));
    const std::vector<std::uint8_t> word = BusWordBytes(value, ctx.geometry, ctx.cpuType, ctx.littleEndian);
    if (word.empty())
        return true;
    const auto size = static_cast<std::uint8_t>(word.size());
    const int sent = wide ? ctx.comm.WriteMemoryBlock64(address, size, 0, 0, word.size(), word.data())
                          : ctx.comm.WriteMemoryBlock(static_cast<std::uint32_t>(address), size, 0, 0, word.size(),
                                                      word.data());
    return sent == 1;
}

// Reset and Read share their interpreter; only the name and one text differ.
bool RunChipSequence(const SequenceContext &ctx, const std::string &name, const std::string &writeFailure,
                     int stepCount, unsigned busBytes)
{
    // Parses with ParseNumber64 and sends 64-bit commands only when the CPU type has 64-bit
    // addresses.
    const bool wide = Is64BitCpu(ctx.cpuType);
    const unsigned bits = ctx.geometry.chipBits;
    for (int n = 1; n <= stepCount; ++n) {
        const std::string a = ctx.flashIni.ReadString(ctx.commandSection, SequenceStepKey(bits, name, n, 'A'), kMissing);
        // A missing key stops the sequence; the message uses the short form, e.g. Reset2A, without
        // the width prefix.
        if (a == kMissing) {
            ctx.notifier.Message("Invalid Flash INI file : " + name + std::to_string(n) + "A");
            return false;
        }
        const std::uint64_t offset =
            wide ? static_cast<std::uint64_t>(ctx.numbers.ParseNumber64(a))
                 : static_cast<std::uint32_t>(ctx.numbers.ParseNumber(a));
        const std::uint64_t address = StepAddress(ctx.flashBase, offset, busBytes, wide);
        const std::string d = ctx.flashIni.ReadString(ctx.commandSection, SequenceStepKey(bits, name, n, 'D'), kMissing);
        if (d == kMissing) {
            ctx.notifier.Message("Invalid Flash INI file : " + name + std::to_string(n) + "D");
            return false;
        }
        SequenceStep step;
        ParseStepData(d, step);
        // Read steps wait 1000 sleeper units first. A failed read is only reported and the
        // sequence goes on, and the data that was read is dropped.
        if (step.kind == StepKind::Read) {
            ctx.sleeper.Sleep(1000);
            if (SendRead(ctx, wide, address, static_cast<std::uint8_t>(busBytes), static_cast<std::uint16_t>(busBytes)) != 1)
                ctx.notifier.Message("ReadMemory Failed");
            else
                ctx.comm.CheckReply();
            continue;
        }
        // A write that fails to go out stops the sequence with the caller's text.
        if (!SendWord(ctx, wide, address, step.value)) {
            ctx.notifier.Message(writeFailure);
            return false;
        }
    }
    return true;
}

// With SingleUnPro = 1 the sequence runs once at flashStart; otherwise it runs once per
// SectorCount, and an absent SectorCount runs nothing yet still returns true.
bool RunUnprotect(const SequenceContext &ctx, std::uint64_t flashStart, int stepCount, bool wide)
{
    const std::string &dev = ctx.deviceSection;
    const int sectors = ctx.flashIni.ReadInteger(dev, "SingleUnPro", 0) == 1 ? 1 : ctx.flashIni.ReadInteger(dev, "SectorCount", 0);
    const unsigned chips = ctx.geometry.chips;
    const unsigned busBytes = ctx.geometry.BusBytes();
    const unsigned bits = ctx.geometry.chipBits;
    // SectorSize is per chip, so the step between sectors is multiplied by the chip count: 0x10000
    // with two chips gives 0x20000.
    std::uint64_t sectorSize = static_cast<std::uint64_t>(static_cast<std::uint32_t>(ctx.flashIni.ReadInteger(dev, "SectorSize", 0))) * chips;
    std::uint64_t base = flashStart;
    for (int k = 1; k <= sectors; ++k) {
        for (int n = 1; n <= stepCount; ++n) {
            const std::string aKey = SequenceStepKey(bits, "UnprotectSector", n, 'A');
            const std::string dKey = SequenceStepKey(bits, "UnprotectSector", n, 'D');
            const std::string a = ctx.flashIni.ReadString(ctx.commandSection, aKey, kMissing);
            if (a == kMissing) {
                ctx.notifier.Message("Invalid Flash INI file : " + aKey);
                return false;
            }
            const std::string d = ctx.flashIni.ReadString(ctx.commandSection, dKey, kMissing);
            if (d == kMissing) {
                ctx.notifier.Message("Invalid Flash INI file : " + dKey);
                return false;
            }
            const std::uint64_t offset =
                wide ? static_cast<std::uint64_t>(ctx.numbers.ParseNumber64(a))
                     : static_cast<std::uint32_t>(ctx.numbers.ParseNumber(a));
            const std::uint64_t address = StepAddress(base, offset, busBytes, wide);
            SequenceStep step;
        ParseStepData(d, step);
            if (step.kind == StepKind::Read) {
                // Unprotect reads pass access size 0 and the chip count, and only the reply status
                // is checked.
                if (SendRead(ctx, wide, address, 0, static_cast<std::uint16_t>(chips)) == 1)
                    ctx.comm.CheckReply();
                continue;
            }
            // Unprotect writes are not checked: a chip without protection may refuse them.
            SendWord(ctx, wide, address, step.value);
        }
        // The unlock delay follows each sector's steps, before the base moves on.
        if (ctx.unlockDelayMs > 0)
            ctx.sleeper.Sleep(static_cast<unsigned>(ctx.unlockDelayMs));
        // SectorSize{k} replaces the step after sector k and keeps applying until another
        // override. With SectorSize 0x10000, two chips and SectorSize1 = 0x4000, sector 2 starts
        // 0x8000 past the start, and without SectorSize2, sector 3 lies 0x8000 further on.
        const auto next = static_cast<std::uint32_t>(ctx.flashIni.ReadInteger(dev, "SectorSize" + std::to_string(k), 0));
        if (next != 0)
            sectorSize = static_cast<std::uint64_t>(next) * chips;
        base += sectorSize;
        if (!wide)
            base = static_cast<std::uint32_t>(base);
    }
    return true;
}

}  // namespace

// chipBytes is ignored; the chip width comes from ctx.geometry.
bool FlashResetSequence(const SequenceContext &ctx, int stepCount, unsigned busBytes, unsigned /*chipBytes*/)
{
    return RunChipSequence(ctx, "Reset", "Reset of Flash Failed : Write Sequence Failure", stepCount, busBytes);
}

bool FlashReadSequence(const SequenceContext &ctx, int stepCount, unsigned busBytes, unsigned /*chipBytes*/)
{
    return RunChipSequence(ctx, "Read", "Read of Flash Failed : Write Sequence Failure", stepCount, busBytes);
}

// The 32-bit entry always parses with ParseNumber and wraps addresses to 32 bits, whatever the CPU
// type, and it takes its bus size from ctx.geometry rather than from the busBytes argument.
bool FlashUnProtectSequence(const SequenceContext &ctx, std::uint32_t flashStart, int stepCount,
                            unsigned /*chipBytes*/, unsigned /*busBytes*/)
{
    return RunUnprotect(ctx, flashStart, stepCount, false);
}

// The 64-bit entry always uses ParseNumber64 and the 64-bit memory commands.
bool Flash64UnProtectSequence(const SequenceContext &ctx, int stepCount, unsigned /*chipBytes*/,
                              std::uint64_t flashStart64)
{
    return RunUnprotect(ctx, flashStart64, stepCount, true);
}
