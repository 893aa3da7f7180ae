/*
 * Turns the setup model and flash.ini into the FlashSetup the operations work from, and builds
 * engine sequences from the command-type section. ReadFlashSetup derives the bus geometry (width,
 * chips, unit), the start address, the sector table and, for on-chip modules, each sector's bank
 * and number within it. BuildSequence reads numbered address and data keys, then scales, masks and
 * replicates them over the chips. The second-chip helpers share one rule from SecondChipOffsetAt:
 * ApplySecondChipOffset and ChipAimedSequence move steps, and BytesBeforeSecondChip cuts blocks.
 * ReadFlashSetup runs first, since every other function reads the fields it fills.
 */
#include "FlashWork.h"

#include "ConversionError.h"
#include "FlashIdentification.h"
#include "MemoryViewSetup.h"
#include "NumberEntry.h"
#include "PlainInteger.h"
#include "SectorTable.h"
#include "SetupModel.h"
#include "TLargeIniFile.h"

#include <algorithm>

std::uint64_t FlashSetup::SectorBytes(int first, int last) const
{
    std::uint64_t bytes = 0;
    // First is raised to 1 and last is capped at the sector count: first 0, last 2 sums sectors 1
    // and 2, and last below first gives 0.
    for (int n = std::max(first, 1); n <= last && n <= int(sectors.size()); ++n)
        bytes += sectors[std::size_t(n - 1)].size;
    return bytes;
}

bool IsWideCpuType(int cpuType) { return cpuType == 94 || cpuType == 95 || cpuType == 140; }

bool ReversesWordData(const FlashSetup &flash) { return flash.byteReversal && flash.group == FlashGroup::Word; }

std::uint32_t AsWrittenToWordFlash(const FlashSetup &flash, std::uint8_t *data, std::uint32_t length)
{
    // Rounds up to whole bus words: length 5 with unit 4 becomes 8. Reversal then turns each full
    // group of 4 bytes, and a tail shorter than 4 stays as it is.
    length = (length + flash.unit - 1) / flash.unit * flash.unit;
    if (ReversesWordData(flash))
        for (std::uint32_t i = 0; i + 4 <= length; i += 4)
            std::reverse(data + i, data + i + 4);
    return length;
}

FlashGroup FlashGroupOf(const std::string &commandType, const std::string &vendor)
{
    // The Atmel test comes first, so those command types are page flash whatever the vendor.
    if (commandType == "ATMEL:C8" || commandType == "ATMEL:C16")
        return FlashGroup::Page;
    if (vendor == "MotCMF" || vendor == "MotCMFI" || vendor == "MotC3F")
        return FlashGroup::Cmf;
    return FlashGroup::Word;
}

int FlashSetup::SectorOf(std::uint64_t address) const
{
    for (std::size_t i = 0; i < sectors.size(); ++i)
        if (address >= sectors[i].start && address - sectors[i].start < sectors[i].size)
            return int(i + 1);
    return 0;
}

FlashSetup ReadFlashSetup(const TLargeIniFile &flashIni, const SetupModel &m, NumberEntry &numbers)
{
    FlashSetup f;
    f.device = m.flashDeviceName;
    f.commandType = m.flashCommandType;
    f.vendor = m.flashManufacturerName;
    f.secondChip = flashIni.ReadString(f.device, "2ndChipStartAddress", "NONE");
    f.group = FlashGroupOf(f.commandType, f.vendor);
    f.cpuType = m.cpuTypeCode;
    f.wide = IsWideCpuType(m.cpuTypeCode);
    std::int32_t bits = 0, chips = 1;
    // The main-flash texts win when set. A text that does not parse leaves bits 0, and so width 1;
    // a chip count other than 2 or 4 becomes 1. For example, 16 bits on 2 chips gives width 2 and
    // unit 4.
    TryPlainStrToInt(m.flashWidthMainText.empty() ? m.flashWidthText : m.flashWidthMainText, bits);
    TryPlainStrToInt(m.flashChipsMainText.empty() ? m.flashChipsText : m.flashChipsMainText, chips);
    f.width = bits >= 8 ? std::uint32_t(bits / 8) : 1;
    f.chips = chips == 2 || chips == 4 ? std::uint32_t(chips) : 1;
    f.unit = f.width * f.chips;
    f.byteReversal = m.endianChanged;
    const std::string &startText = m.flashStartText.empty() ? m.flashStartsAtText : m.flashStartText;
    // In 32 bits the signed result goes through uint32 first, so $FFFF0000 is zero-extended rather
    // than sign-extended.
    f.start = f.wide ? std::uint64_t(numbers.ParseNumber64(startText))
                     : std::uint64_t(std::uint32_t(numbers.ParseNumber(startText)));
    const SectorLayout layout = ComputeSectorTable(flashIni, f.device, f.chips, f.start, f.wide);
    f.end = layout.endAddress;
    for (const Sector &s : layout.sectors)
        f.sectors.push_back({s.start, s.size, 0, 0});
    // The layout's end stops at the top of the address space, a byte short for a
    // flash that reaches it: that flash's last byte must stay inside.
    if (!f.sectors.empty())
        f.end = LastFlashByte(f) + 1;
    if (f.group == FlashGroup::Cmf) {
        const int banks = flashIni.ReadInteger(f.device, "CmfBankCount", 1);
        std::size_t next = 0;
        // Banks take sectors in table order; sectors past the sum of the bank counts keep
        // bankSector 0.
        for (int b = 1; b <= banks && next < f.sectors.size(); ++b) {
            const int count = flashIni.ReadInteger(f.device, "CmfBankSectorCount" + std::to_string(b), 0);
            const auto base =
                std::uint32_t(flashIni.ReadInteger(f.device, "CmfBankBaseAddress" + std::to_string(b), 0));
            // Numbered from 1 as the engine's block select takes them: block k is the k-th of its module.
            for (int i = 1; i <= count && next < f.sectors.size(); ++i, ++next) {
                f.sectors[next].bankBase = base;
                f.sectors[next].bankSector = std::uint32_t(i);
            }
        }
    }
    return f;
}

std::uint32_t ReplicateOverChips(std::uint32_t value, std::uint32_t widthBytes, std::uint32_t chips)
{
    // Width 1 keeps 8 bits and any other width keeps 16. For example, 0xAA on width 1 with 4 chips
    // gives 0xAAAAAAAA, and on width 2 with 2 chips gives 0x00AA00AA. The shift guard keeps a
    // 32-bit shift from being done.
    const std::uint32_t masked = widthBytes == 1 ? value & 0xFFu : value & 0xFFFFu;
    const unsigned shift = widthBytes * 8;
    std::uint32_t data = masked;
    const int repeats = chips == 2 ? 1 : chips == 4 ? 3 : 0;
    for (int i = 0; i < repeats; ++i)
        data = shift >= 32 ? masked : masked | (data << shift);
    return data;
}

BuiltSequence BuildSequence(const FlashSetup &flash, const TLargeIniFile &flashIni, const std::string &name,
                            int count, std::uint64_t sectorStart, bool runtimeZeroAddresses,
                            std::vector<bool> *readSteps)
{
    BuiltSequence seq;
    const std::string bits = std::to_string(flash.Bits());
    // Numeric addresses are word offsets: offset 0x555 with unit 2 and start 0x1000000 gives
    // 0x1000AAA.
    const std::uint64_t scale = flash.unit == 2 || flash.unit == 4 || flash.unit == 8 ? flash.unit : 1;
    for (int i = 1; i <= count; ++i) {
        const std::string step = name + std::to_string(i);
        // Keys carry the chip width in bits in front, such as "16Program1A" for 16-bit chips.
        const std::string a = flashIni.ReadString(flash.commandType, bits + step + "A", "");
        if (a.empty()) {
            seq.error = "Invalid Flash INI file : " + step + "A";
            return seq;
        }
        const std::string d = flashIni.ReadString(flash.commandType, bits + step + "D", "");
        if (d.empty()) {
            seq.error = "Invalid Flash INI file : " + step + "D";
            return seq;
        }
        FlashStep s;
        if (a == "WRITE") {
            s.address = (sectorStart + flash.unit) & flash.Mask();
        } else {
            // Going through uint32 turns a negative entry into its 32-bit pattern before scaling.
            const std::int64_t offset = std::int64_t(std::uint32_t(PlainStrToInt(a)));
            if (runtimeZeroAddresses && offset == 0) {
                s.address = 0;
                // Stored as the 0-based index into steps.
                seq.runtimeSteps.push_back(i - 1);
            } else {
                s.address = (std::uint64_t(offset) * scale + flash.start) & flash.Mask();
            }
        }
        // One entry per step, in the same order as steps.
        if (readSteps)
            readSteps->push_back(d == "READ");
        // "COUNT" and "READ" steps keep data 0.
        if (d == "COUNT") {
            seq.countStep = i - 1;
            s.data = 0;
        } else if (d != "READ") {
            s.data = ReplicateOverChips(std::uint32_t(PlainStrToInt(d)), flash.width, flash.chips);
            // Chips wired in the other byte order take their commands per chip reversed, as the
            // data they are given; otherwise the command lands on the wrong data lines.
            if (flash.byteReversal)
                s.data = std::uint32_t(ReverseEachChip(s.data, flash.width, flash.chips));
        }
        seq.steps.push_back(s);
    }
    return seq;
}

std::uint64_t SecondChipOffsetAt(const FlashSetup &flash, std::uint64_t address)
{
    if (flash.secondChip == "NONE")
        return 0;
    const std::uint64_t offset = std::uint64_t(std::uint32_t(PlainStrToInt(flash.secondChip)));
    // Offset 0 also means no second chip; the masked start of the second chip is compared with the
    // address, so addresses below it get 0.
    return offset != 0 && ((flash.start + offset) & flash.Mask()) <= address ? offset : 0;
}

void ApplySecondChipOffset(const FlashSetup &flash, std::vector<FlashStep> &steps, std::uint64_t address)
{
    const std::uint64_t offset = SecondChipOffsetAt(flash, address);
    if (offset == 0)
        return;
    const std::uint64_t secondChip = (flash.start + offset) & flash.Mask();
    for (FlashStep &s : steps)
        if (s.address >= flash.start && s.address < secondChip)
            s.address = (s.address + offset) & flash.Mask();
}

std::uint64_t BytesBeforeSecondChip(const FlashSetup &flash, std::uint64_t address, std::uint64_t length)
{
    // Asks at the flash's last byte, so the offset is known even when the block starts in the
    // first chip. Start 0, offset 0x100000, address 0xFFF00 and length 0x200 give 0x100. Comparing
    // the last byte, not the end, avoids wrapping at the top.
    const std::uint64_t offset = SecondChipOffsetAt(flash, flash.Last());
    if (offset == 0 || length == 0)
        return length;
    const std::uint64_t secondChip = (flash.start + offset) & flash.Mask();
    if (address >= secondChip || address + (length - 1) < secondChip)
        return length;
    return secondChip - address;
}

void ChipAimedSequence::Reset(std::vector<FlashStep> steps)
{
    // built_ keeps the unmoved copy: Aim always restarts from it, so offsets never add up over
    // several moves. chip_ 0 means aimed at the first chip.
    built_ = steps;
    steps_ = std::move(steps);
    chip_ = 0;
}

bool ChipAimedSequence::Aim(const FlashSetup &flash, std::uint64_t address)
{
    const std::uint64_t chip = SecondChipOffsetAt(flash, address);
    // No change when the address lies in the chip already aimed at, so the caller loads the
    // sequence again only on a switch.
    if (chip == chip_)
        return false;
    steps_ = built_;
    ApplySecondChipOffset(flash, steps_, address);
    chip_ = chip;
    return true;
}

std::vector<std::uint8_t> SectorEraseData(const FlashSetup &flash, const OperationSector &sector)
{
    if (flash.group == FlashGroup::Page)
        return std::vector<std::uint8_t>(std::size_t(sector.size), 0xFF);
    if (flash.group == FlashGroup::Cmf)
        return std::vector<std::uint8_t>(256, 0xFF);
    return {};
}

bool ReadAddresses(const FlashSetup &flash, NumberEntry &numbers, const std::string &startAtText,
                   const std::string &loadStartText, std::uint64_t &startAt, std::uint64_t &loadStart)
{
    auto read = [&](const std::string &text, std::uint64_t &value) {
        // Not wide: the parse is cut to 32 bits. The && leaves loadStart unread when the first
        // entry is invalid.
        value = flash.wide ? std::uint64_t(numbers.ParseNumber64(text)) : std::uint32_t(numbers.ParseNumber(text));
        return numbers.LastEntryValid();
    };
    return read(startAtText, startAt) && read(loadStartText, loadStart);
}
