/*
 * Models the target's memory bus. Each address is resolved by a linear search to a RAM region, a
 * flash bank's array or a Cmf/Sam7 bank's control window. read and write first check the whole
 * range with mapped, so a bus error changes nothing. They then split the access at region ends,
 * and for flash again into bus cycles. In each cycle the chips whose byte lanes it covers (on most
 * write modes, every chip of the bank) see their slice, assembled in that chip's byte order. peek
 * and poke reach RAM bytes and flash cells without chip cycles. cyclePs turns BusTiming into
 * per-address cycle times.
 */
#include "Bus.h"

#include <algorithm>
#include <cstring>

namespace tremlets {

namespace {
// Bytes in a Cmf or Sam7 bank's control window: three 32-bit register slots at offsets 0, 4 and 8.
constexpr std::uint64_t kControlSize = 12;
}

void Bus::addRam(std::uint64_t base, std::uint64_t size)
{
    // The region starts zero-filled. Overlap with other regions is not checked; find returns the
    // first region added that holds an address.
    rams_.push_back({base, std::vector<std::uint8_t>(size, 0)});
}

// The returned reference points into banks_ and stays valid only until the next addFlash, since
// the vector may reallocate.
FlashBank &Bus::addFlash(const FlashSpec &desc)
{
    FlashBank bank;
    bank.desc = desc;
    bank.base = desc.base;
    // chipWidth is in bits. For example, two 16-bit chips give chipBytes 2, busBytes 4 and a bank
    // size of twice chipSize.
    bank.chipBytes = desc.chipWidth / 8;
    bank.busBytes = bank.chipBytes * desc.chips;
    bank.size = desc.chipSize * desc.chips;
    // A chip uses the CPU's byte order unless wired swapped, which inverts it. setBigEndian
    // recomputes this when the CPU switches.
    bank.chipBigEndian = bigEndian_ != desc.swapped;
    for (unsigned c = 0; c < desc.chips; ++c) bank.chips.push_back(MakeFlashChip(desc));
    banks_.push_back(std::move(bank));
    return banks_.back();
}

// Searches RAM first, then each bank's array and its control window. Hit.end is the first address
// after the matched region, so callers can handle a whole region in one chunk. A default Hit (kind
// None) means unmapped.
Bus::Hit Bus::find(std::uint64_t a) const
{
    for (std::size_t i = 0; i < rams_.size(); ++i)
        if (a >= rams_[i].base && a - rams_[i].base < rams_[i].bytes.size())
            return {Kind::Ram, i, rams_[i].base + rams_[i].bytes.size()};
    for (std::size_t i = 0; i < banks_.size(); ++i) {
        const FlashBank &b = banks_[i];
        if (a >= b.base && a - b.base < b.size) return {Kind::Flash, i, b.base + b.size};
        // Only Cmf and Sam7 banks answer at their controlBase; other kinds have no control window.
        const bool control = b.desc.kind == FlashKind::Cmf || b.desc.kind == FlashKind::Sam7;
        if (control && a >= b.desc.controlBase && a - b.desc.controlBase < kControlSize)
            return {Kind::Control, i, b.desc.controlBase + kControlSize};
    }
    return {};
}

// Walks the range region by region, jumping to each Hit.end, so the cost depends on the number of
// regions rather than on count. A count of 0 is always mapped.
bool Bus::mapped(std::uint64_t a, std::size_t count) const
{
    std::uint64_t end = a + count;
    // An end below the start means the range wraps past the top of the address space, which is
    // refused.
    if (end < a) return false;
    while (a < end) {
        Hit h = find(a);
        if (h.kind == Kind::None) return false;
        a = h.end;
    }
    return true;
}

// Splits an access into bus cycles of the access size, never crossing a bus word.
void Bus::flashAccess(FlashBank &b, std::uint64_t off, std::size_t n, unsigned accessSize, std::uint8_t *rd,
                      const std::uint8_t *wr, std::uint64_t now)
{
    // The cycle width is the access size clamped to 1..busBytes. An access size of 0 gives byte
    // cycles, and 4 on a 2-byte bus gives 2.
    unsigned cycle = std::max(1u, std::min(accessSize, b.busBytes));
    std::size_t i = 0;
    while (i < n) {
        std::uint64_t o = off + i;
        // Each piece stops at the next cycle boundary, the end of the data or the end of the bus
        // word. For example, with busBytes 4, cycle 2, off 1 and n 4, the pieces are 1 byte at
        // offset 1, 2 at offset 2 and 1 at offset 4.
        std::size_t len = std::min<std::size_t>(
            {static_cast<std::size_t>(cycle - o % cycle), n - i, static_cast<std::size_t>(b.busBytes - o % b.busBytes)});
        flashCycle(b, o, len, rd ? rd + i : nullptr, wr ? wr + i : nullptr, now);
        i += len;
    }
}

// Checks the whole range first, so a bus error reads nothing. Then one chunk per region is served
// by RAM copy, flash cycles or control register cycles.
bool Bus::read(std::uint64_t address, std::uint8_t *out, std::size_t count, unsigned accessSize, std::uint64_t now)
{
    if (!mapped(address, count)) return false;
    std::uint64_t a = address;
    std::size_t done = 0;
    while (done < count) {
        Hit h = find(a);
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(h.end - a, count - done));
        if (h.kind == Kind::Ram) {
            const Ram &r = rams_[h.index];
            std::uint64_t off = a - r.base;
            std::memcpy(out + done, r.bytes.data() + off, n);
            // RAM missing fault: after the copy, the bytes of this chunk from max(missingFrom_, a)
            // onward read as FF. For example, with missingFrom_ 1000h, a = FF0h and n = 20h, the
            // last 10h bytes become FF.
            if (missingFrom_ && missingFrom_ < a + n && missingFrom_ >= r.base) {
                std::uint64_t from = std::max(missingFrom_, a);
                std::memset(out + done + (from - a), 0xFF, static_cast<std::size_t>(a + n - from));
            }
        } else if (h.kind == Kind::Flash) {
            FlashBank &b = banks_[h.index];
            flashAccess(b, a - b.base, n, accessSize, out + done, nullptr, now);
        } else {
            controlCycle(banks_[h.index], a - banks_[h.index].desc.controlBase, n, out + done, nullptr, now);
        }
        done += n;
        a += n;
    }
    return true;
}

bool Bus::write(std::uint64_t address, const std::uint8_t *data, std::size_t count, unsigned accessSize,
                std::uint64_t now)
{
    if (!mapped(address, count)) return false;
    std::uint64_t a = address;
    std::size_t done = 0;
    while (done < count) {
        Hit h = find(a);
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(h.end - a, count - done));
        if (h.kind == Kind::Ram) {
            Ram &r = rams_[h.index];
            std::uint64_t off = a - r.base;
            // Under the RAM missing fault, only the bytes below missingFrom_ are stored; the rest
            // are dropped. With missingFrom_ 1000h and a = FF0h, 10h of 20h bytes are kept; with
            // missingFrom_ at or below a, none are kept.
            std::size_t keep = n;
            if (missingFrom_ && missingFrom_ < a + n && missingFrom_ >= r.base)
                keep = missingFrom_ > a ? static_cast<std::size_t>(missingFrom_ - a) : 0;
            std::memcpy(r.bytes.data() + off, data + done, keep);
        } else if (h.kind == Kind::Flash) {
            FlashBank &b = banks_[h.index];
            flashAccess(b, a - b.base, n, accessSize, nullptr, data + done, now);
        } else {
            controlCycle(banks_[h.index], a - banks_[h.index].desc.controlBase, n, nullptr, data + done, now);
        }
        done += n;
        a += n;
    }
    return true;
}

void Bus::flashCycle(FlashBank &b, std::uint64_t offset, std::size_t len, std::uint8_t *rd, const std::uint8_t *wr,
                     std::uint64_t now)
{
    // offset .. offset+len lies within one bus word.
    std::uint32_t word = static_cast<std::uint32_t>(offset / b.busBytes);
    // first and last are the byte lanes driven in this cycle, with last exclusive, within the bus
    // word numbered word.
    unsigned first = static_cast<unsigned>(offset % b.busBytes);
    unsigned last = first + static_cast<unsigned>(len);  // exclusive
    // What each byte lane of the bus carries in a write: the driven bytes, and for the others
    // what the board puts there (the CPU's copy of the narrow data, or nothing defined: 00h).
    using Narrow = FlashSpec::NarrowWrites;
    // Lanes not driven stay 00h unless narrow writes replicate.
    std::uint8_t lanes[8] = {};
    if (wr) {
        for (unsigned lane = 0; lane < b.busBytes; ++lane) {
            bool driven = lane >= first && lane < last;
            if (driven) lanes[lane] = wr[lane - first];
            else if (b.desc.narrowWrites == Narrow::Replicate) lanes[lane] = wr[(lane - first % len + len) % len];
        }
    }
    for (unsigned c = 0; c < b.chips.size(); ++c) {
        unsigned lo = c * b.chipBytes, hi = lo + b.chipBytes;
        // A chip is touched when its lanes lo..hi overlap first..last. Reads go only to touched
        // chips.
        bool touched = hi > first && lo < last;
        // One write enable for the bank: every chip sees every write cycle.
        if (!touched && !(wr && b.desc.narrowWrites != Narrow::Lanes)) continue;
        FlashChip &chip = *b.chips[c];
        // Bit position of a lane within its chip's word value. For a 2-byte big-endian chip, its
        // lower lane is shift 8 and its upper lane is shift 0.
        auto shiftOf = [&](unsigned lane) {
            unsigned j = lane - lo;
            return 8 * (b.chipBigEndian ? b.chipBytes - 1 - j : j);
        };
        if (wr) {
            std::uint32_t v = 0;
            for (unsigned lane = lo; lane < hi; ++lane) v |= static_cast<std::uint32_t>(lanes[lane]) << shiftOf(lane);
            // Each chip gets one full word write, built from its own lanes. In non-Lanes modes,
            // untouched chips thus receive replicated bytes or 00h.
            chip.write(word, v, now);
        } else {
            // The chip's word is read once, and only the requested lanes are copied out.
            std::uint32_t v = chip.read(word, now);
            for (unsigned lane = std::max(lo, first); lane < std::min(hi, last); ++lane)
                rd[lane - first] = static_cast<std::uint8_t>(v >> shiftOf(lane));
        }
    }
}

// Control registers are 4-byte slots on the bank's first chip only, ordered by the CPU's byte
// order rather than the chip's swap. Each slot is read first, and for writes the driven bytes are
// merged and written back, so a byte write keeps the other three bytes. For example, a big-endian
// one-byte write at offset 8 replaces bits 31..24 of the register at 8.
void Bus::controlCycle(FlashBank &b, std::uint64_t offset, std::size_t len, std::uint8_t *rd, const std::uint8_t *wr,
                       std::uint64_t now)
{
    FlashChip &chip = *b.chips[0];
    for (std::size_t i = 0; i < len;) {
        std::uint32_t reg = static_cast<std::uint32_t>((offset + i) & ~3ULL);
        std::uint32_t v = 0;
        chip.controlRead(reg, v, now);
        std::size_t j = i;
        for (; j < len && ((offset + j) & ~3ULL) == reg; ++j) {
            unsigned k = static_cast<unsigned>((offset + j) & 3);
            unsigned s = 8 * (bigEndian_ ? 3 - k : k);
            if (wr) v = (v & ~(0xFFu << s)) | (static_cast<std::uint32_t>(wr[j]) << s);
            else rd[j] = static_cast<std::uint8_t>(v >> s);
        }
        if (wr) chip.controlWrite(reg, v, now);
        i = j;
    }
}

// For example, with busBytes 4, chipBytes 2 and offset 7: word 1, lane 3, chip 1, byte 1 within
// that chip, which is shift 0 if the chip is big-endian and 8 otherwise.
bool Bus::locate(std::uint64_t a, FlashChip *&chip, std::uint32_t &word, unsigned &shift) const
{
    Hit h = find(a);
    if (h.kind != Kind::Flash) return false;
    const FlashBank &b = banks_[h.index];
    std::uint64_t off = a - b.base;
    word = static_cast<std::uint32_t>(off / b.busBytes);
    unsigned lane = static_cast<unsigned>(off % b.busBytes);
    unsigned c = lane / b.chipBytes, j = lane % b.chipBytes;
    chip = b.chips[c].get();
    shift = 8 * (b.chipBigEndian ? b.chipBytes - 1 - j : j);
    return true;
}

std::uint64_t Bus::flashReadyAt(std::uint64_t a, std::uint64_t now) const
{
    Hit h = find(a);
    if (h.kind != Kind::Flash) return now;
    std::uint64_t ready = now;
    // The latest readyAt of all chips of the bank, since they share the address and are written
    // together.
    for (const auto &chip : banks_[h.index].chips) ready = std::max(ready, chip->readyAt(now));
    return ready;
}

// Reads cell contents with no chip cycle or state change: RAM one chunk at a time, flash one byte
// at a time through locate. Control or unmapped addresses return false, with the bytes before them
// already filled in.
bool Bus::peek(std::uint64_t address, std::uint8_t *out, std::size_t count) const
{
    for (std::size_t i = 0; i < count;) {
        std::uint64_t a = address + i;
        Hit h = find(a);
        if (h.kind == Kind::Ram) {
            const Ram &r = rams_[h.index];
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(h.end - a, count - i));
            std::memcpy(out + i, r.bytes.data() + (a - r.base), n);
            i += n;
        } else if (h.kind == Kind::Flash) {
            FlashChip *chip = nullptr;
            std::uint32_t word = 0;
            unsigned shift = 0;
            locate(a, chip, word, shift);
            out[i++] = static_cast<std::uint8_t>(chip->cell(word) >> shift);
        } else {
            return false;
        }
    }
    return true;
}

bool Bus::poke(std::uint64_t address, const std::uint8_t *data, std::size_t count)
{
    // Every byte is checked before anything changes, so a range touching control or unmapped space
    // is refused whole.
    for (std::size_t i = 0; i < count; ++i)
        if (find(address + i).kind != Kind::Ram && find(address + i).kind != Kind::Flash) return false;
    for (std::size_t i = 0; i < count;) {
        std::uint64_t a = address + i;
        Hit h = find(a);
        if (h.kind == Kind::Ram) {
            Ram &r = rams_[h.index];
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(h.end - a, count - i));
            std::memcpy(r.bytes.data() + (a - r.base), data + i, n);
            i += n;
        } else {
            FlashChip *chip = nullptr;
            std::uint32_t word = 0;
            unsigned shift = 0;
            locate(a, chip, word, shift);
            // Replaces one byte of the flash cell directly, outside any program or erase rule of
            // the chip.
            chip->setCell(word, (chip->cell(word) & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(data[i]) << shift));
            ++i;
        }
    }
    return true;
}

// Picoseconds per CPU clock; the max avoids division by zero. At 50 MHz this is 20000 ps.
std::uint64_t Bus::clockPs() const { return 1'000'000'000'000ULL / std::max<std::uint64_t>(1, timing_.cpuClockHz); }

std::uint64_t Bus::cyclePs(std::uint64_t address) const
{
    const std::uint64_t clock = clockPs();
    switch (find(address).kind) {
    case Kind::Flash: {
        // Wait clocks round flashAccessNs up to whole clocks. At 50 MHz with 90 ns, 90000/20000
        // rounds up to 5 waits, so the cycle is 6 clocks = 120000 ps.
        std::uint64_t wait = (timing_.flashAccessNs * 1000 + clock - 1) / clock;
        return clock * (1 + wait);
    }
    case Kind::None: return clock;  // the bus error comes back at once
    // RAM and control register cycles take ramClocks, at least 1. At 50 MHz with 2 clocks, that is
    // 40000 ps.
    default: return clock * std::max(1u, timing_.ramClocks);
    }
}

void Bus::resetChips()
{
    for (auto &b : banks_)
        for (auto &c : b.chips) c->hardReset();
}

}  // namespace tremlets
