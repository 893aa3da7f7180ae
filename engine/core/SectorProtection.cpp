/*
 * Drives the sector protection dialog from flash.ini. FormShow builds the sector table and parses
 * the GetProtection and SetProtection sequences into ProtectSteps; their offsets are already in
 * bytes and their write values already converted and replicated over the chips, so replaying them
 * only adds addresses and sends words. ReadProtectionState replays the get sequence for each
 * sector and lists the sectors whose masked read matches ProtectionValue. ProtectButtonClick takes
 * the range from the method and the combo texts, asks for confirmation, and ProtectSectors replays
 * the set sequence sector by sector. FormShow must run first, because every other event relies on
 * the sector table, steps and flags it fills.
 */
#include "SectorProtection.h"

#include "ConversionError.h"
#include "Notifier.h"
#include "PlainInteger.h"
#include "TLargeIniFile.h"
#include "TTargetComm.h"

#include "FlashIdentification.h"

namespace {

// Default handed to ReadString, so a missing key reads back as this text; a key whose value is
// literally INVALID is treated as missing too.
const std::string kMissing = "INVALID";
const std::string kInvalid = "Invalid Flash INI file : ";

// Lays out the low count bytes of value, least significant first: with count 4, 0x12345678 becomes
// 78 56 34 12, and 0x90909090 becomes 90 90 90 90.
std::vector<std::uint8_t> LowBytesFirst(std::uint64_t value, unsigned count)
{
    std::vector<std::uint8_t> out(count);
    for (unsigned i = 0; i < count; ++i, value >>= 8)
        out[i] = std::uint8_t(value);
    return out;
}

} // namespace

ProtectController::ProtectController(TTargetComm &comm, Notifier &notifier, NumberEntry &numbers,
                                     const TLargeIniFile &flashIni, ProtectSetup setup)
    : comm_(comm), notifier_(notifier), numbers_(numbers), flashIni_(flashIni), setup_(std::move(setup))
{
}

// Each call rebuilds the whole state from flash.ini, so reopening the dialog starts over. The
// Protect button is enabled once SetProtectionSequence is at least 1, even when that sequence then
// fails to parse; in that case the click does nothing.
void ProtectController::FormShow()
{
    protected_ = false;
    protectEnabled_ = flashIni_.ReadInteger(setup_.commandSection, "SetProtectionSequence", 0) >= 1;

    sectors_ = ComputeSectorTable(flashIni_, setup_.deviceSection, setup_.geometry.chips, setup_.flashStart,
                                  Is64BitCpu(setup_.cpuType));
    // Both combo lists start as the full range 1..N, with From on the first entry and To on the
    // last, which covers the entire chip; with no sectors both texts stay empty.
    fromItems_.clear();
    for (int k = 1; k <= SectorCount(); ++k)
        fromItems_.push_back(std::to_string(k));
    toItems_ = fromItems_;
    fromText_ = fromItems_.empty() ? std::string() : fromItems_.front();
    toText_ = toItems_.empty() ? std::string() : toItems_.back();

    getValid_ = ParseGetProtection();
    // The && keeps ParseSetProtection from running, and from reporting an invalid count, when the
    // set sequence is not enabled.
    setValid_ = protectEnabled_ && ParseSetProtection();
    if (getValid_)
        ReadProtectionState();
    else
        list_.clear();  // nothing is known about the sectors
    // The method starts as None, which is not EntireChip, so the combos stay enabled until the
    // user picks the entire chip.
    combosEnabled_ = method_ != Method::EntireChip;
}

void ProtectController::ProtectMethodRadioGroupClick(Method method)
{
    method_ = method;
    combosEnabled_ = method != Method::EntireChip;
}

// Narrows the From list to sectors 1..To, capped at SectorCount, and moves the From text to 1;
// with To = "3" and 8 sectors the list is 1, 2, 3. An empty or unparsable To text leaves the list
// empty and the From text unchanged.
void ProtectController::ProtectFromSectorComboboxEnter()
{
    fromItems_.clear();
    if (toText_.empty())
        return;
    try {
        const int to = StrToInt(toText_);
        for (int k = 1; k <= to && k <= SectorCount(); ++k)
            fromItems_.push_back(std::to_string(k));
    } catch (const ConversionError &e) {
        notifier_.Error(e.what());
        return;
    }
    if (!fromItems_.empty())
        fromText_ = fromItems_.front();
}

// The mirror image: the To list runs from From (at least 1) to SectorCount, and the To text jumps
// to the last entry. From = "6" with 8 sectors gives 6, 7, 8, and a From beyond SectorCount gives
// an empty list.
void ProtectController::ProtectToSectorComboboxEnter()
{
    toItems_.clear();
    if (fromText_.empty())
        return;
    try {
        const int from = StrToInt(fromText_);
        for (int k = from < 1 ? 1 : from; k <= SectorCount(); ++k)
            toItems_.push_back(std::to_string(k));
    } catch (const ConversionError &e) {
        notifier_.Error(e.what());
        return;
    }
    if (!toItems_.empty())
        toText_ = toItems_.back();
}

// Quietly does nothing unless the set sequence is both enabled and parsed.
void ProtectController::ProtectButtonClick()
{
    if (!protectEnabled_ || !setValid_)
        return;
    int first = 1, last = SectorCount();
    try {
        // EntireChip keeps 1..SectorCount; None and SpecificSectors both take the typed texts.
        if (method_ != Method::EntireChip) {
            first = StrToInt(fromText_);
            last = StrToInt(toText_);
        }
    } catch (const ConversionError &e) {
        notifier_.Error(e.what());
        return;
    }
    // Only an ascending range is checked against 1..SectorCount: with 8 sectors, 0..3 or 5..9 is
    // refused, while a From greater than To passes and ProtectSectors then visits no sector.
    if (first <= last && (first < 1 || last > SectorCount())) {
        notifier_.Message("Sectors are numbered from 1 to " + std::to_string(SectorCount()));
        return;
    }
    if (!notifier_.ConfirmAlert("Alert!",
                                "Proceeding will write-protect the specified sectors on your Flash. This may prevent "
                                "other applications from being able to write, erase, or read IDs from your flash "
                                "chip. Are you sure you wish to proceed?"))
        return;
    // A failed step returns here without re-reading, so the list still shows the state from before
    // the click, although sectors before the failing one may already have been protected.
    if (!ProtectSectors(first, last))
        return;
    if (getValid_)
        ReadProtectionState();
    // Set only after every step went out; it makes CancelButtonClick show its warning.
    protected_ = true;
}

void ProtectController::CancelButtonClick()
{
    if (protected_)
        notifier_.Message("If you perform any other functions with the Flash Programmer after closing the Protect "
                          "dialog your sectors will no longer be protected.");
}

// Besides the step keys, reading the state needs a nonzero ProtectionMask and a ProtectionValue
// other than kNoProtectionValue. A sector counts as protected when (read word & mask) == value.
bool ProtectController::ParseGetProtection()
{
    if (!ParseSteps("GetProtection", "GetProtectionSequence", true, getSteps_, false))
        return false;
    mask_ = static_cast<std::uint32_t>(flashIni_.ReadInteger(setup_.commandSection, "ProtectionMask", 0));
    // The default equals kNoProtectionValue, so an absent ProtectionValue key fails the check
    // below.
    value_ = static_cast<std::uint32_t>(flashIni_.ReadInteger(setup_.commandSection, "ProtectionValue", 57005));
    if (mask_ == 0) {
        notifier_.Message(kInvalid + "ProtectionMask");
        return false;
    }
    if (value_ == kNoProtectionValue) {
        notifier_.Message(kInvalid + "ProtectionValue");
        return false;
    }
    return true;
}

// Missing-key messages here name the whole key, e.g. 16SetProtection2A, whereas the get sequence
// names only GetProtection2A.
bool ProtectController::ParseSetProtection()
{
    return ParseSteps("SetProtection", "SetProtectionSequence", true, setSteps_, true);
}

// Builds the ProtectSteps of one sequence. The count from countKey must lie in 1..kMaxSteps, and
// each step needs both its A and D key for the chip width. Any ConversionError from an address or
// data text is reported and leaves out empty.
bool ProtectController::ParseSteps(const std::string &name, const std::string &countKey, bool convert,
                                   std::vector<ProtectStep> &out, bool wholeKeyInMessage)
{
    out.clear();
    const BusGeometry &g = setup_.geometry;
    const int count = flashIni_.ReadInteger(setup_.commandSection, countKey, 0);
    if (count < 1) {
        notifier_.Message(kInvalid + countKey);
        return false;
    }
    if (count > kMaxSteps) {
        notifier_.Message(kInvalid + countKey + " (" + std::to_string(count) + " steps; at most " +
                          std::to_string(kMaxSteps) + " are supported)");
        return false;
    }
    const unsigned chipBytes = g.ChipBytes();
    const unsigned busBytes = g.BusBytes();
    try {
        for (int n = 1; n <= count; ++n) {
            std::string text[2];
            for (int part = 0; part < 2; ++part) {
                const std::string key = SequenceStepKey(g.chipBits, name, n, part == 0 ? 'A' : 'D');
                text[part] = flashIni_.ReadString(setup_.commandSection, key, kMissing);
                if (text[part] == kMissing) {
                    notifier_.Message(kInvalid + (wholeKeyInMessage ? key
                                                                    : name + std::to_string(n) + (part ? "D" : "A")));
                    return false;
                }
            }
            // The A text is a plain integer (a negative one wraps through uint32) and is scaled by
            // BusBytes when that is 2, 4 or 8. With two 16-bit chips, WRITE gives chipBytes 2,
            // times 4, a byte offset of 8, and an A text of 85 gives 340. A 1-byte bus, or the
            // 16-byte bus of four 32-bit chips, stays unscaled.
            ProtectStep step;
            // "WRITE" (setting protection only) is one chip word into the sector.
            std::uint64_t offset = (name == "SetProtection" && text[0] == "WRITE")
                                       ? chipBytes
                                       : static_cast<std::uint32_t>(PlainStrToInt(text[0]));
            // Offsets count bus words, as in every other sequence, so that every
            // chip of a word sees the command at its own address.
            if (busBytes == 2 || busBytes == 4 || busBytes == 8)
                offset *= busBytes;
            step.offset = offset;
            SequenceStep parsed;
            // Throws ConversionError for a D text that is neither READ nor a plain integer; the
            // catch below turns it into an error message.
            ParseStepData(text[1], parsed);
            step.kind = parsed.kind;
            if (parsed.kind == StepKind::Write) {
                std::uint64_t v = parsed.value;
                // 8-bit chips need no byte order. Wider chip values are swapped for the CPU, and
                // 16-bit ones are cut back to two bytes after the swap.
                if (convert && (chipBytes == 2 || chipBytes == 4)) {
                    v = SwapForTarget(v, chipBytes, setup_.cpuType, setup_.littleEndian);
                    if (chipBytes == 2)
                        v &= 0xFFFF;
                    if (setup_.endianChanged)  // each chip gets its command in its own order
                        v = ReverseEachChip(v, chipBytes, 1);
                }
                // Replication puts the same chip command in every lane: with four 8-bit chips,
                // 0x90 becomes 0x9090 and then 0x90909090, while a single chip keeps the value as
                // is.
                if (g.chips == 2)
                    v = v + (v << g.chipBits);
                else if (g.chips == 4) {
                    v = v + (v << g.chipBits);
                    v = v + (v << (2 * g.chipBits));
                }
                step.value = v;
            }
            out.push_back(step);
        }
    } catch (const ConversionError &e) {
        notifier_.Error(e.what());
        out.clear();
        return false;
    }
    return true;
}

// On 32-bit CPUs the sum wraps, so 0xFFFFFFF0 + 0x20 gives 0x10.
std::uint64_t ProtectController::Address(std::uint64_t base, std::uint64_t offset) const
{
    const std::uint64_t a = base + offset;
    return Is64BitCpu(setup_.cpuType) ? a : static_cast<std::uint32_t>(a);
}

// Returns the comm layer's result, where 1 means the command was sent; the reply still has to pass
// CheckReply.
int ProtectController::Write(std::uint64_t address, std::uint8_t accessSize, std::uint64_t value)
{
    const unsigned busBytes = setup_.geometry.BusBytes();
    const std::vector<std::uint8_t> bytes = LowBytesFirst(value, busBytes);
    return Is64BitCpu(setup_.cpuType)
               ? comm_.WriteMemory64(address, accessSize, 0, busBytes, bytes.data())
               : comm_.WriteMemory(std::uint32_t(address), accessSize, 0, busBytes, bytes.data());
}

// Reads one bus word; ReadProtectionState decodes the data from offset 5 of the reply block.
int ProtectController::Read(std::uint64_t address, std::uint8_t accessSize)
{
    const unsigned busBytes = setup_.geometry.BusBytes();
    return Is64BitCpu(setup_.cpuType) ? comm_.ReadMemory64(address, accessSize, busBytes)
                                      : comm_.ReadMemory(std::uint32_t(address), accessSize, busBytes);
}

// Write steps go to flashStart plus the offset, which is the chip's command address, while read
// steps go to the sector's own start plus the offset, so each sector is queried in turn behind the
// same command writes. Each read whose masked word equals ProtectionValue adds the sector number,
// so a sequence with two read steps can list a sector twice.
bool ProtectController::ReadProtectionState()
{
    list_.clear();
    const auto busBytes = static_cast<std::uint8_t>(setup_.geometry.BusBytes());
    bool complete = true;
    // The first failed send or reply ends both loops; the sectors listed so far stay in the list
    // and the result is false.
    for (int k = 1; k <= SectorCount() && complete; ++k) {
        const std::uint64_t sectorStart = sectors_.sectors[std::size_t(k - 1)].start;
        for (const ProtectStep &step : getSteps_) {
            if (step.kind == StepKind::Write) {
                if (Write(Address(setup_.flashStart, step.offset), busBytes, step.value) != 1) {
                    complete = false;
                    break;
                }
                if (!comm_.CheckReply()) {
                    notifier_.Message("Failure to write memory occured in Sector " + std::to_string(k));
                    complete = false;
                    break;
                }
                continue;
            }
            if (Read(Address(sectorStart, step.offset), busBytes) != 1) {
                complete = false;
                break;
            }
            if (!comm_.CheckReply()) {
                notifier_.Message("Failure to read memory occured in Sector " + std::to_string(k));
                complete = false;
                break;
            }
            // The word in the target's byte order, every chip in its own lane.
            const std::uint64_t value =
                BusWordValue(comm_.ReplyBlock() + 5, setup_.geometry, setup_.cpuType, setup_.littleEndian,
                             setup_.endianChanged);
            if ((value & mask_) == value_)
                list_.push_back(std::to_string(k));
        }
    }
    // An empty list shows as (None), also after an early stop.
    if (list_.empty())
        list_.push_back("(None)");
    return complete;
}

// first and last index sectors_ without a check, so callers must keep them within
// 1..SectorCount(). Each step is sent at the sector start plus its offset, and the first failure
// returns false with the earlier sectors already done.
bool ProtectController::ProtectSectors(int first, int last)
{
    for (int s = first; s <= last; ++s) {
        const std::uint64_t sectorStart = sectors_.sectors[std::size_t(s - 1)].start;
        for (const ProtectStep &step : setSteps_) {
            const std::uint64_t address = Address(sectorStart, step.offset);
            // Whole bus words, so that every chip of the word sees its command cycle.
            const auto size = static_cast<std::uint8_t>(setup_.geometry.BusBytes());
            const int sent = step.kind == StepKind::Write ? Write(address, size, step.value) : Read(address, size);
            if (sent != 1 || !comm_.CheckReply())
                return false;
        }
    }
    return true;
}
