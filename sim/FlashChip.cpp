/*
 * Models flash memory chips at the level of single bus cycles. The base class keeps the cell array
 * as little-endian words, the sector and bank layout, protection flags, injected weak and stuck
 * bits, and the operation timing. Three command-set subclasses run their own unlock and command
 * state machines in write() and report progress through status reads. Every program and erase goes
 * through programCell() and eraseSector(), so bits only fall from 1 to 0 and the cell faults take
 * effect. The AMD and page-write models finish operations lazily in update(now), which their read,
 * write and busy paths call first; the Intel model applies data at once and keeps only a busy end
 * time. MakeFlashChip picks the model from the spec's kind.
 */
#include "FlashChip.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tremlets {

// Derives the word geometry from the spec: chipWidth 16 and chipSize 0x200000 give wordBytes_ 2,
// words_ 0x100000 and wordMask_ 0xFFFF. Width 32 is special-cased because shifting 1u by 32 is
// undefined. The cells start erased at 0xFF.
FlashChip::FlashChip(const FlashSpec &desc)
    : spec_(desc),
      wordBytes_(desc.chipWidth / 8),
      words_(static_cast<std::uint32_t>(desc.chipSize / (desc.chipWidth / 8))),
      wordMask_(desc.chipWidth == 32 ? 0xFFFFFFFFu : ((1u << desc.chipWidth) - 1)),
      cells_(desc.chipSize, 0xFF)
{
    // Sector sizes are given in bytes and become word runs laid end to end. Sizes {0x4000, 0x2000,
    // 0x2000} on a 16-bit chip give starts 0, 0x2000 and 0x3000, sorted and beginning at 0 as
    // sectorOf needs.
    std::uint32_t start = 0;
    for (std::uint64_t bytes : desc.sectors) {
        sectorStart_.push_back(start);
        sectorWords_.push_back(static_cast<std::uint32_t>(bytes / wordBytes_));
        start += static_cast<std::uint32_t>(bytes / wordBytes_);
    }
    protected_.assign(sectorStart_.size(), false);
    for (unsigned s : desc.protectedSectors)
        if (s < protected_.size()) protected_[s] = true;
}

// Byte i supplies bits 8*i to 8*i+7, so the bytes 0x34, 0x12 read as 0x1234. The index is not
// checked, so word must be below words_.
std::uint32_t FlashChip::cell(std::uint32_t word) const
{
    const std::uint8_t *p = &cells_[static_cast<std::size_t>(word) * wordBytes_];
    std::uint32_t v = 0;
    for (unsigned i = 0; i < wordBytes_; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

void FlashChip::setCell(std::uint32_t word, std::uint32_t value)
{
    std::uint8_t *p = &cells_[static_cast<std::size_t>(word) * wordBytes_];
    for (unsigned i = 0; i < wordBytes_; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    // Flags the array as changed since the last clearDirty.
    dirty_ = true;
}

unsigned FlashChip::sectorOf(std::uint32_t word) const
{
    // upper_bound finds the first sector starting after word, and the sector before it holds the
    // word. With starts 0, 0x2000 and 0x3000, word 0x2FFF lands on index 2 and gives sector 1.
    auto it = std::upper_bound(sectorStart_.begin(), sectorStart_.end(), word);
    return static_cast<unsigned>(it - sectorStart_.begin()) - 1;
}

unsigned FlashChip::bankOf(std::uint32_t word) const
{
    // spec_.banks holds ascending byte boundaries, and the bank number is the count of boundaries
    // at or below the word's byte address. With banks {0x100000} and 2-byte words, word 0x80000 is
    // byte 0x100000 and lies in bank 1. With no boundaries, every word is in bank 0.
    const std::uint64_t byte = static_cast<std::uint64_t>(word) * wordBytes_;
    return static_cast<unsigned>(std::upper_bound(spec_.banks.begin(), spec_.banks.end(), byte) - spec_.banks.begin());
}

std::uint64_t FlashChip::opTime(std::uint64_t typical, std::uint64_t maximum)
{
    // A maximum not above the typical time, such as an unset 0, leaves no range, so the typical
    // time is used whatever the timing choice.
    if (maximum <= typical) return typical;
    switch (timing_) {
    case Timing::Maximum: return maximum;
    // The bounds are inclusive, and the draws come from rng_, so one seed repeats the same
    // sequence of times.
    case Timing::Random: return std::uniform_int_distribution<std::uint64_t>(typical, maximum)(rng_);
    default: return typical;
    }
}

void FlashChip::setWeakBits(std::uint32_t word, std::uint32_t mask) { weak_[word] |= mask; }
void FlashChip::setStuckBits(std::uint32_t word, std::uint32_t mask)
{
    // Stuck bits are forced to 0 at once, and eraseSector forces them to 0 again after each erase
    // of their sector.
    stuck_[word] |= mask;
    setCell(word, cell(word) & ~mask);
}
void FlashChip::clearCellFaults()
{
    weak_.clear();
    stuck_.clear();
}

std::uint32_t FlashChip::cfiRead(std::uint32_t q, std::uint16_t commandSet) const
{
    // Floored base-2 logarithm: 0 and 1 both give 0, and 1000 gives 9.
    auto log2 = [](std::uint64_t v) {
        unsigned n = 0;
        while ((1ull << (n + 1)) <= v) ++n;
        return n;
    };
    // Erase block regions: runs of equal sector sizes.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> regions;
    // Only neighbouring equal sizes merge. Eight 8192-byte sectors followed by 31 of 65536 bytes
    // give the two regions (8, 8192) and (31, 65536).
    for (std::uint64_t size : spec_.sectors) {
        if (!regions.empty() && regions.back().second == size) ++regions.back().first;
        else regions.push_back({1, size});
    }
    switch (q) {
    case 0x10: return 'Q';
    case 0x11: return 'R';
    case 0x12: return 'Y';
    case 0x13: return commandSet & 0xFF;
    case 0x14: return commandSet >> 8;
    case 0x15: return commandSet == 0x0002 ? 0x40 : 0x31;
    case 0x1B: return 0x27;
    case 0x1C: return 0x36;
    // Times are reported as floored base-2 logarithms of microseconds for program and milliseconds
    // for erase. A value under one unit counts as one and so reports 0.
    case 0x1F: return log2(std::max<std::uint64_t>(1, spec_.programNs / 1000));
    case 0x21: return log2(std::max<std::uint64_t>(1, spec_.sectorEraseNs / 1'000'000));
    case 0x22: return spec_.chipEraseNs ? log2(std::max<std::uint64_t>(1, spec_.chipEraseNs / 1'000'000)) : 0;
    // Device size as the base-2 logarithm of bytes: 0x200000 gives 21.
    case 0x27: return log2(spec_.chipSize);
    case 0x28: return spec_.chipWidth == 8 ? 0 : spec_.chipWidth == 16 ? 2 : 3;
    case 0x2A: return spec_.kind == FlashKind::Intel ? 5 : 0;
    case 0x2C: return static_cast<std::uint32_t>(regions.size());
    default: break;
    }
    // Each region takes four bytes from offset 0x2D: the sector count minus one as 16 bits, then
    // the size in 256-byte units as 16 bits, low bytes first. Region (31, 65536) reads 0x1E, 0x00,
    // 0x00, 0x01. Slots past the last region fall through and read 0.
    if (q >= 0x2D && q < 0x2D + 4 * regions.size()) {
        const auto &[count, size] = regions[(q - 0x2D) / 4];
        switch ((q - 0x2D) % 4) {
        case 0: return (count - 1) & 0xFF;
        case 1: return (count - 1) >> 8;
        case 2: return static_cast<std::uint32_t>(size / 256) & 0xFF;
        default: return static_cast<std::uint32_t>(size / 256) >> 8;
        }
    }
    return 0;
}

bool FlashChip::programCell(std::uint32_t word, std::uint32_t value)
{
    value &= wordMask_;
    std::uint32_t keep = 0;
    if (!weak_.empty()) {
        auto it = weak_.find(word);
        if (it != weak_.end()) keep = it->second;
    }
    std::uint32_t old = cell(word);
    // A bit ends at 0 only if it already was 0, or the data asks for 0 and the bit is not weak.
    // Old 0xFF, value 0x0F and weak 0x10 give 0x1F and false. A 1 over a 0 also fails: old 0x0F
    // with value 0xF0 gives 0x00.
    std::uint32_t now = old & (value | keep);
    if (now != old) setCell(word, now);
    return now == value;
}

bool FlashChip::eraseSector(unsigned sector)
{
    std::size_t from = static_cast<std::size_t>(sectorStart_[sector]) * wordBytes_;
    std::size_t n = static_cast<std::size_t>(sectorWords_[sector]) * wordBytes_;
    std::fill(cells_.begin() + static_cast<std::ptrdiff_t>(from),
              cells_.begin() + static_cast<std::ptrdiff_t>(from + n), 0xFF);
    dirty_ = true;
    bool ok = true;
    // Stuck bits inside the sector are pulled back to 0 after the fill, and any such word makes
    // the erase report failure.
    for (auto &[word, mask] : stuck_) {
        if (word >= sectorStart_[sector] && word < sectorStart_[sector] + sectorWords_[sector]) {
            setCell(word, cell(word) & ~mask);
            ok = false;
        }
    }
    return ok;
}

namespace {

// JEDEC/AMD command set: unlock AA/55 at 555/2AA, autoselect 90, program A0,
// erase 80 then 30 (sector) or 10 (chip), reset F0; DQ7 polling, DQ6/DQ2
// toggling, DQ5 on failure, DQ3 once the sector erase window has closed.
class AmdChip : public FlashChip {
public:
    using FlashChip::FlashChip;

    std::uint32_t read(std::uint32_t word, std::uint64_t now) override
    {
        // Runs first so that an operation whose time has passed is finished before the status is
        // chosen.
        update(now);
        // A dual-bank chip shows its status only in the bank that is busy; the other bank
        // reads its array.
        if ((op_ != Op::None || failed_) && !busyBank(bankOf(word))) return cell(word);
        if (op_ != Op::None || failed_) {
            std::uint32_t status = 0;
            // DQ7 reads as the complement of bit 7 of the programmed data, both while programming
            // and after a failed program. During an erase it stays 0.
            if (op_ == Op::Program || (failed_ && failedProgram_)) status |= ~lastData_ & kDQ7;
            // DQ6 flips on every status read, so two successive reads differ while the chip is
            // busy or failed.
            toggle_ ^= kDQ6;
            status |= toggle_;
            if (failed_) status |= kDQ5;
            if (op_ == Op::Erase || (failed_ && !failedProgram_)) {
                // A chip erase sets windowEnd_ to its start time, so DQ3 shows at once.
                if (now >= windowEnd_) status |= kDQ3;
                // DQ2 toggles only at addresses inside queued sectors. update keeps eraseSectors_
                // after a failed erase, so this still works in the failed state.
                if (std::find(eraseSectors_.begin(), eraseSectors_.end(), sectorOf(word)) != eraseSectors_.end()) {
                    toggle2_ ^= kDQ2;
                    status |= toggle2_;
                }
            }
            return status;
        }
        // The query offset is the address shifted down by idShift. Query mode is tested before
        // autoselect because 98h is also accepted during autoselect.
        if (cfi_) return cfiRead((word >> spec_.idShift) & 0xFF, 0x0002);
        if (autoselect_) return autoselectRead(word);
        return cell(word);
    }

    void write(std::uint32_t word, std::uint32_t value, std::uint64_t now) override
    {
        update(now);
        std::uint32_t cmd = value & 0xFF;
        std::uint32_t a = word & spec_.unlockMask;
        // Tested before the busy check so that further 30h cycles reach the chip while op_ is
        // already Erase.
        if (op_ == Op::Erase && now < windowEnd_ && !chipErase_) {
            // While the window is open only bare 30h cycles add sectors; any other write ends
            // the command and the chip goes back to reading its array, nothing erased
            // (erase suspend is not modelled: B0h ends it too).
            if (cmd == 0x30) {
                addEraseSector(sectorOf(word), now);
            } else {
                // Sectors are only erased in update at opEnd_, so cancelling here leaves every
                // sector untouched.
                op_ = Op::None;
                eraseSectors_.clear();
                cycle_ = 0;
            }
            return;
        }
        if (op_ != Op::None) return;  // writes are ignored while busy
        // In the failed state only F0h clears DQ5 and returns to reading; all other writes are
        // dropped.
        if (failed_) {
            if (cmd == 0xF0) failed_ = false, cycle_ = 0;
            return;
        }
        // Step 6 is reached only after AA, 55, A0, and the next write at any address is the
        // program data.
        if (cycle_ == 6) {  // program data cycle
            cycle_ = 0;
            startProgram(word, value, now);
            return;
        }
        if (cmd == 0xF0) {
            cycle_ = 0;
            autoselect_ = false;
            cfi_ = false;
            return;
        }
        // The query command needs no unlock cycles and is taken at word 0x55 shifted by idShift,
        // compared through unlockMask.
        if (cmd == 0x98 && (word & spec_.unlockMask) == (0x55u << spec_.idShift)) {
            cfi_ = true;  // CFI query, also from autoselect mode
            cycle_ = 0;
            return;
        }
        // Steps 0 to 2 are the first unlock and the command, and steps 3 to 5 are the second
        // unlock for erase. Wrong data or a wrong address drops back to step 0.
        switch (cycle_) {
        case 0: cycle_ = (cmd == 0xAA && a == spec_.unlock1) ? 1 : 0; break;
        case 1: cycle_ = (cmd == 0x55 && a == spec_.unlock2) ? 2 : 0; break;
        case 2:
            cycle_ = 0;
            if (a != spec_.unlock1) break;
            if (cmd == 0xA0) cycle_ = 6;
            else if (cmd == 0x80) cycle_ = 3;
            else if (cmd == 0x90) autoselect_ = true;
            break;
        case 3: cycle_ = (cmd == 0xAA && a == spec_.unlock1) ? 4 : 0; break;
        case 4: cycle_ = (cmd == 0x55 && a == spec_.unlock2) ? 5 : 0; break;
        case 5:
            cycle_ = 0;
            // Chip erase needs 10h at unlock1, while 30h is taken at any address, which chooses
            // the sector.
            if (cmd == 0x10 && a == spec_.unlock1) startChipErase(now);
            else if (cmd == 0x30) {
                eraseSectors_.clear();
                op_ = Op::Erase;
                chipErase_ = false;
                eraseTime_ = 0;
                busyBanks_.clear();
                opEnd_ = now + kEraseWindow;
                windowEnd_ = now + kEraseWindow;
                addEraseSector(sectorOf(word), now);
            }
            break;
        default: cycle_ = 0;
        }
    }

    void hardReset() override
    {
        // Cells already written by startProgram keep their new value. A pending erase never
        // reaches update, so its sectors stay untouched.
        op_ = Op::None;
        failed_ = false;
        autoselect_ = false;
        cfi_ = false;
        cycle_ = 0;
        eraseSectors_.clear();
    }

    bool busy(std::uint64_t now) override
    {
        update(now);
        return op_ != Op::None;
    }
    // For a sector erase, opEnd_ still moves while further 30h cycles extend the window.
    std::uint64_t readyAt(std::uint64_t now) override { return busy(now) ? opEnd_ : now; }

private:
    enum class Op { None, Program, Erase };

    std::uint32_t autoselectRead(std::uint32_t word) const
    {
        // The identifier offset is the low byte after shifting by idShift. Offset 2 reports
        // protection for the sector that holds the address.
        switch ((word >> spec_.idShift) & 0xFF) {
        case 0x00: return spec_.manufacturerId & wordMask_;
        case 0x01: return (spec_.deviceIds.empty() ? 0 : spec_.deviceIds[0]) & wordMask_;
        case 0x02: return isProtected(sectorOf(word)) ? 1 : 0;
        case 0x0E: return (spec_.deviceIds.size() > 1 ? spec_.deviceIds[1] : 0) & wordMask_;
        case 0x0F: return (spec_.deviceIds.size() > 2 ? spec_.deviceIds[2] : 0) & wordMask_;
        default: return 0;
        }
    }

    void startProgram(std::uint32_t word, std::uint32_t value, std::uint64_t now)
    {
        lastData_ = value;
        busyBanks_ = {bankOf(word)};
        if (isProtected(sectorOf(word))) {
            // A protected sector refuses: a short busy pulse, then read mode.
            op_ = Op::Program;
            // The cell stays unchanged and no failure follows, so after 1,000 ns the chip reads
            // its array again.
            opEnd_ = now + 1'000;
            pendingFail_ = false;
            return;
        }
        const std::uint32_t old = cell(word);
        // The cell is written when the program starts; update only decides whether the end is a
        // failure.
        const bool ok = programCell(word, value);
        // A bit the data wants back at 1 cannot be raised: the chip either times out (DQ5) or
        // seems to finish with the old bit left. Bits that would not program time out.
        const bool onlyRaised = cell(word) == (old & value & wordMask_);
        pendingFail_ = !ok && (spec_.raiseBitsDq5 || !onlyRaised);
        op_ = Op::Program;
        opEnd_ = now + programTime();
    }

    void startChipErase(std::uint64_t now)
    {
        eraseSectors_.clear();
        for (unsigned s = 0; s < sectorCount(); ++s)
            if (!isProtected(s)) eraseSectors_.push_back(s);
        op_ = Op::Erase;
        chipErase_ = true;
        busyBanks_.clear();
        // n boundaries make n+1 banks, so indices 0 to banks.size() cover every bank.
        for (unsigned b = 0; b <= spec_.banks.size(); ++b) busyBanks_.push_back(b);
        windowEnd_ = now;
        // With every sector protected, the chip stays busy for only 100,000 ns and then finishes
        // with nothing erased.
        opEnd_ = now + (eraseSectors_.empty() ? 100'000 : chipEraseTime());
    }

    void addEraseSector(unsigned sector, std::uint64_t now)
    {
        windowEnd_ = now + kEraseWindow;
        const unsigned bank = bankOf(sectorStart(sector));
        if (std::find(busyBanks_.begin(), busyBanks_.end(), bank) == busyBanks_.end()) busyBanks_.push_back(bank);
        if (isProtected(sector)) {
            // A protected sector adds no erase time. If nothing is queued yet, the chip stays busy
            // 100,000 ns past the window and then erases nothing.
            opEnd_ = std::max(opEnd_, windowEnd_ + (eraseSectors_.empty() ? 100'000 : 0));
            return;
        }
        if (std::find(eraseSectors_.begin(), eraseSectors_.end(), sector) == eraseSectors_.end()) {
            eraseSectors_.push_back(sector);
            eraseTime_ += sectorEraseTime();
        }
        // The erase is timed from the window's close. A 30h at 1,000,000 with 700,000,000 ns per
        // sector gives opEnd_ 701,050,000, and a second sector at 1,020,000 moves it to
        // 1,401,070,000.
        opEnd_ = windowEnd_ + eraseTime_;
    }

    bool busyBank(unsigned bank) const
    {
        return spec_.banks.empty() || std::find(busyBanks_.begin(), busyBanks_.end(), bank) != busyBanks_.end();
    }

    void update(std::uint64_t now)
    {
        // Nothing happens before opEnd_, so reads until then see status rather than the new array.
        if (op_ == Op::None || now < opEnd_) return;
        if (op_ == Op::Erase) {
            bool ok = true;
            // eraseSector sits before the &&, so every queued sector is still erased after one has
            // failed.
            for (unsigned s : eraseSectors_) ok = eraseSector(s) && ok;
            if (!ok) failed_ = true, failedProgram_ = false;
        } else if (pendingFail_) {
            failed_ = true;
            failedProgram_ = true;
        }
        if (!failed_) eraseSectors_.clear();
        op_ = Op::None;
        pendingFail_ = false;
    }

    // The time in ns during which another 30h adds a sector; each accepted 30h restarts it.
    static constexpr std::uint64_t kEraseWindow = 50'000;  // sector erase time-out

    // Position in the command sequence, from 0 to 6.
    int cycle_ = 0;
    bool chipErase_ = false;
    std::uint64_t eraseTime_ = 0;           // erase time of the sectors of the command
    std::vector<unsigned> busyBanks_;
    bool autoselect_ = false;
    bool cfi_ = false;
    Op op_ = Op::None;
    std::uint64_t opEnd_ = 0;
    // DQ3 is set once now reaches this time.
    std::uint64_t windowEnd_ = 0;
    std::vector<unsigned> eraseSectors_;
    std::uint32_t lastData_ = 0;
    std::uint32_t toggle_ = 0;
    // Toggle values kept between reads so that DQ6 and DQ2 alternate.
    std::uint32_t toggle2_ = 0;
    // Set when the program starts, and turned into failed_ once the program reaches opEnd_.
    bool pendingFail_ = false;
    bool failed_ = false;
    // Records whether the failure came from a program or an erase, which chooses DQ7 or DQ3/DQ2 in
    // the failed status.
    bool failedProgram_ = false;
};

// Intel command set: FF read array, 90 identifier, 70 status, 50 clear status,
// 40/10 program, 20/D0 block erase, 60/01 lock, 60/D0 unlock, E8 buffered write.
class IntelChip : public FlashChip {
public:
    explicit IntelChip(const FlashSpec &desc) : FlashChip(desc)
    {
        if (spec_.lockedAtReset) lockAll();  // power-up
    }

    std::uint32_t read(std::uint32_t word, std::uint64_t now) override
    {
        // update is empty here: program and erase take effect when the command is accepted, and
        // only busyEnd_ keeps time.
        update(now);
        // A partitioned chip answers with status only in the partition the command went to;
        // the others read their array.
        if (!spec_.banks.empty() && bankOf(word) != activeBank_) return cell(word);
        // While busy, the status register reads with the ready bit cleared, whatever the mode.
        if (now < busyEnd_) return status_ & ~kSrReady;
        switch (mode_) {
        case Mode::Array: return cell(word);
        case Mode::Status: return status_;
        case Mode::BufferStatus:
            bufferSeen_ = true;  // the driver saw the buffer free: the count may follow
            return kSrReady;
        case Mode::Cfi: return cfiRead(word & 0xFF, 0x0001);
        case Mode::Id: {
            // Word 2 of each block reads its lock bit. This is tested before the low-byte checks,
            // so it wins in every block.
            std::uint32_t off = word - sectorStart(sectorOf(word));
            if (off == 2) return protected_[sectorOf(word)] ? 1 : 0;
            if ((word & 0xFF) == 0) return spec_.manufacturerId & wordMask_;
            if ((word & 0xFF) == 1) return (spec_.deviceIds.empty() ? 0 : spec_.deviceIds[0]) & wordMask_;
            return 0;
        }
        }
        return 0;
    }

    void write(std::uint32_t word, std::uint32_t value, std::uint64_t now) override
    {
        update(now);
        // Writes during busy are dropped entirely, including confirm and data cycles.
        if (now < busyEnd_) return;
        std::uint32_t cmd = value & 0xFF;
        // Buffer data words do not move activeBank_, so status stays in the partition of the count
        // write.
        if (pending_ != Pending::BufferData) activeBank_ = bankOf(word);
        switch (pending_) {
        case Pending::Program:
            pending_ = Pending::None;
            mode_ = Mode::Status;
            program(word, value, now);
            return;
        case Pending::Erase:
            pending_ = Pending::None;
            mode_ = Mode::Status;
            // Any confirm other than D0h sets both error bits and erases nothing.
            if (cmd != 0xD0) {
                status_ |= kSrEraseError | kSrProgramError;
                return;
            }
            erase(sectorOf(word), now);
            return;
        case Pending::Lock:
            pending_ = Pending::None;
            mode_ = Mode::Status;
            // 01h or 2Fh locks the addressed block, and D0h unlocks it, or unlocks every block
            // when lockAll is set.
            if (cmd == 0x01 || cmd == 0x2F) {
                protected_[sectorOf(word)] = true;
                busyEnd_ = lockDone(now);
            } else if (cmd == 0xD0) {
                if (spec_.lockAll) std::fill(protected_.begin(), protected_.end(), false);
                else protected_[sectorOf(word)] = false;
                busyEnd_ = lockDone(now);
            } else {
                status_ |= kSrEraseError | kSrProgramError;
            }
            return;
        case Pending::BufferCount:
            // The count is taken only once the driver has read the extended status and seen
            // the buffer free after E8h; otherwise the sequence is broken.
            if (!bufferSeen_) {
                pending_ = Pending::None;
                mode_ = Mode::Status;
                status_ |= kSrEraseError | kSrProgramError;
                return;
            }
            // The count byte is the word count minus one, so 0x0F loads 16 words. The block of the
            // count address is the one checked for a lock.
            bufferLeft_ = (value & 0xFF) + 1;
            bufferSector_ = sectorOf(word);
            buffer_.clear();
            pending_ = Pending::BufferData;
            return;
        case Pending::BufferData:
            // Each data write is stored with its own address until the count runs out; the next
            // write must be the D0h confirm.
            if (bufferLeft_ > 0) {
                buffer_.emplace_back(word, value);
                --bufferLeft_;
                return;
            }
            pending_ = Pending::None;
            mode_ = Mode::Status;
            if (cmd != 0xD0) {
                status_ |= kSrEraseError | kSrProgramError;
                return;
            }
            // Lock and fit are checked only at confirm, so a refused buffer writes nothing.
            if (protected_[bufferSector_]) {
                status_ |= kSrProgramError | kSrLocked;
                return;
            }
            if (!bufferFits()) {  // more than the buffer holds, or across its aligned window
                status_ |= kSrEraseError | kSrProgramError;
                return;
            }
            // Each word is programmed on its own, so a word that misses sets the program error
            // while the others are still written.
            for (auto &[w, v] : buffer_)
                if (!programCell(w, v)) status_ |= kSrProgramError;
            // The busy time grows per four words: 16 words take 4 program times, and 1 to 7 words
            // take 1.
            busyEnd_ = now + programTime() * std::max<std::size_t>(1, buffer_.size() / 4);
            return;
        case Pending::None:
            break;
        }
        switch (cmd) {
        case 0xFF: mode_ = Mode::Array; break;
        case 0x70: mode_ = Mode::Status; break;
        // 50h resets the whole register to ready; until then, error bits stay set across commands.
        case 0x50: status_ = kSrReady; break;
        case 0x90: mode_ = Mode::Id; break;
        case 0x98: mode_ = Mode::Cfi; break;
        case 0x40:
        // The next write is taken as data. Status mode lets the driver poll right after it.
        case 0x10: pending_ = Pending::Program; mode_ = Mode::Status; break;
        case 0x20: pending_ = Pending::Erase; mode_ = Mode::Status; break;
        case 0x60: pending_ = Pending::Lock; mode_ = Mode::Status; break;
        case 0xE8:
            pending_ = Pending::BufferCount;
            mode_ = Mode::BufferStatus;
            bufferSeen_ = false;
            break;
        default: break;  // suspend/resume and unknown codes are ignored
        }
    }

    void hardReset() override
    {
        mode_ = Mode::Array;
        pending_ = Pending::None;
        busyEnd_ = 0;
        status_ = kSrReady;
        if (spec_.lockedAtReset) lockAll();
    }

    bool busy(std::uint64_t now) override { return now < busyEnd_; }
    std::uint64_t readyAt(std::uint64_t now) override { return std::max(now, busyEnd_); }

private:
    enum class Mode { Array, Status, Id, BufferStatus, Cfi };
    enum class Pending { None, Program, Erase, Lock, BufferCount, BufferData };

    void lockAll() { std::fill(protected_.begin(), protected_.end(), true); }

    // StrataFlash lock bits are nonvolatile cells the state machine sets and clears, busy
    // meanwhile; per-block lock bits (boot block C3, P30, W30) are volatile and change at once,
    // so the next command may follow straight away.
    std::uint64_t lockDone(std::uint64_t now) const { return spec_.lockAll ? now + 20'000 : busyEnd_; }

    // A buffer load holds at most one write buffer and stays inside one aligned window of it.
    bool bufferFits() const
    {
        // The window is counted in words: a 32-byte buffer on a 16-bit chip gives 16 words. Words
        // 0x100 to 0x10F fit, but 0x108 to 0x117 cross a window and are refused.
        const std::uint32_t window = spec_.writeBuffer / wordBytes_;
        if (buffer_.empty() || buffer_.size() > window) return buffer_.empty();
        const std::uint32_t first = buffer_.front().first / window;
        return std::all_of(buffer_.begin(), buffer_.end(), [&](const auto &e) { return e.first / window == first; });
    }

    void program(std::uint32_t word, std::uint32_t value, std::uint64_t now)
    {
        // A locked block sets the program error and lock bits, writes nothing and takes no busy
        // time.
        if (protected_[sectorOf(word)]) {
            status_ |= kSrProgramError | kSrLocked;
            return;
        }
        // The data's 1 bits leave their cells alone (a 1 over a 0 programs nothing, as the bytes
        // next to the data of a narrower write do); only a 0 that did not take is an error.
        programCell(word, value);
        // Only bits that should read 0 but stayed 1 count as an error. Data 0xFF00 over 0xFFFF
        // leaves 0xFF00 and no error.
        if (cell(word) & ~value & wordMask_) status_ |= kSrProgramError;
        busyEnd_ = now + programTime();
    }

    void erase(unsigned sector, std::uint64_t now)
    {
        if (protected_[sector]) {
            status_ |= kSrEraseError | kSrLocked;
            return;
        }
        // The block is erased at once; a stuck bit sets the erase error, but the busy time still
        // runs.
        if (!eraseSector(sector)) status_ |= kSrEraseError;
        busyEnd_ = now + sectorEraseTime();
    }

    void update(std::uint64_t) {}

    Mode mode_ = Mode::Array;
    Pending pending_ = Pending::None;
    std::uint32_t status_ = kSrReady;
    std::uint64_t busyEnd_ = 0;
    unsigned bufferLeft_ = 0;
    unsigned bufferSector_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> buffer_;
    bool bufferSeen_ = false;
    // The partition where status, ID and query reads answer.
    unsigned activeBank_ = 0;
};

// Page-write flash (AT29C-style): after the unlock AA/55/A0 at 5555/2AAA,
// bytes loaded into one sector (page) within the byte-load window program the
// whole sector; bytes not loaded become FF. 90 enters the identifier mode,
// F0 leaves it, 80 + AA/55/10 erases the chip, 80 + AA/55/20 switches software
// data protection off.
class PageWriteChip : public FlashChip {
public:
    using FlashChip::FlashChip;
    // Time in ns after the last loaded byte at which the load closes and the page write starts.
    static constexpr std::uint64_t kLoadWindow = 150'000;

    std::uint32_t read(std::uint32_t word, std::uint64_t now) override
    {
        update(now);
        // Any read closes the load, so a read right after loading starts the page write and then
        // polls it.
        if (loading_) startWrite(now);  // a read ends the load: the write cycle starts
        if (now < busyEnd_) {
            toggle_ ^= kDQ6;
            // DQ7 is the complement of bit 7 of the last loaded byte; after a chip erase,
            // lastData_ is 0xFF, so DQ7 reads 0. DQ6 flips on each read.
            return (~lastData_ & kDQ7) | toggle_;
        }
        if (idMode_) {
            if ((word & 0xFF) == 0) return spec_.manufacturerId & wordMask_;
            if ((word & 0xFF) == 1) return (spec_.deviceIds.empty() ? 0 : spec_.deviceIds[0]) & wordMask_;
            return 0;
        }
        return cell(word);
    }

    void write(std::uint32_t word, std::uint32_t value, std::uint64_t now) override
    {
        update(now);
        if (now < busyEnd_) return;
        std::uint32_t cmd = value & 0xFF;
        std::uint32_t a = word & spec_.unlockMask;
        if (loading_) {
            // A load stays inside the page of its first byte. A write to another page ends the
            // load, and that write itself is dropped.
            if (pageOf(word) == page_) {
                load(word, value, now);
                return;
            }
            startWrite(now);
            return;
        }
        // With protection on, the byte after AA, 55, A0 begins the load, and the rest of the page
        // follows without unlock cycles.
        if (cycle_ == 6) {  // first byte after the unlock: the load starts
            cycle_ = 0;
            beginLoad(word, value, now);
            return;
        }
        switch (cycle_) {
        case 0:
            if (cmd == 0xAA && a == spec_.unlock1) cycle_ = 1;
            else if (!sdp_) beginLoad(word, value, now);
            break;
        case 1: cycle_ = (cmd == 0x55 && a == spec_.unlock2) ? 2 : 0; break;
        case 2:
            cycle_ = 0;
            if (a != spec_.unlock1) break;
            // A0h also turns protection on, so the next page write needs the unlock again.
            if (cmd == 0xA0) sdp_ = true, cycle_ = 6;
            else if (cmd == 0x80) cycle_ = 3;
            else if (cmd == 0x90) idMode_ = true;
            else if (cmd == 0xF0) idMode_ = false;
            break;
        case 3: cycle_ = (cmd == 0xAA && a == spec_.unlock1) ? 4 : 0; break;
        case 4: cycle_ = (cmd == 0x55 && a == spec_.unlock2) ? 5 : 0; break;
        case 5:
            cycle_ = 0;
            if (a != spec_.unlock1) break;
            if (cmd == 0x10) {
                // Every sector is erased at once; busyEnd_ then holds only the scaled chip erase
                // time.
                for (unsigned s = 0; s < sectorCount(); ++s) eraseSector(s);
                lastData_ = 0xFF;
                busyEnd_ = now + scaledErase(spec_.chipEraseNs);
            } else if (cmd == 0x20) {
                sdp_ = false;
            }
            break;
        default: cycle_ = 0;
        }
    }

    void hardReset() override
    {
        loading_ = false;
        busyEnd_ = 0;
        cycle_ = 0;
        idMode_ = false;
    }

    bool busy(std::uint64_t now) override
    {
        update(now);
        return loading_ || now < busyEnd_;
    }
    std::uint64_t readyAt(std::uint64_t now) override
    {
        // While loading, the end depends on when the driver stops writing, so the largest value is
        // returned.
        return !busy(now) ? now : loading_ ? ~0ULL : busyEnd_;
    }

private:
    unsigned pageOf(std::uint32_t word) const { return sectorOf(word); }

    void beginLoad(std::uint32_t word, std::uint32_t value, std::uint64_t now)
    {
        loading_ = true;
        page_ = pageOf(word);
        loaded_.clear();
        load(word, value, now);
    }

    void load(std::uint32_t word, std::uint32_t value, std::uint64_t now)
    {
        // One value is kept per word, so a word written twice in a load keeps its last value.
        loaded_[word] = value & wordMask_;
        lastData_ = value;
        lastLoad_ = now;
    }

    void startWrite(std::uint64_t now)
    {
        loading_ = false;
        // A protected page drops the load: nothing is erased or programmed, and no busy time
        // follows.
        if (isProtected(page_)) return;
        // Erasing first lets loaded bytes set bits back to 1 and leaves unloaded words at 0xFF.
        eraseSector(page_);
        for (auto &[w, v] : loaded_) programCell(w, v);
        // If the window expired before this access, the write is timed from the window's close.
        // With the last load at 1,000,000 and an access at 1,400,000, the start is 1,150,000.
        std::uint64_t start = std::min(now, lastLoad_ + kLoadWindow);
        busyEnd_ = start + spec_.programNs;
    }

    void update(std::uint64_t now)
    {
        // The load ends only strictly after the window, so an access at exactly lastLoad_ +
        // kLoadWindow still joins it.
        if (loading_ && now > lastLoad_ + kLoadWindow) startWrite(now);
    }

    int cycle_ = 0;
    bool sdp_ = true;
    bool idMode_ = false;
    bool loading_ = false;
    unsigned page_ = 0;
    std::map<std::uint32_t, std::uint32_t> loaded_;
    std::uint64_t lastLoad_ = 0;
    std::uint64_t busyEnd_ = 0;
    std::uint32_t lastData_ = 0;
    std::uint32_t toggle_ = 0;
};

}  // namespace

std::unique_ptr<FlashChip> MakeFlashChip(const FlashSpec &desc)
{
    // The Cmf and Sam7 kinds are built by their own factories.
    switch (desc.kind) {
    case FlashKind::Amd: return std::make_unique<AmdChip>(desc);
    case FlashKind::Intel: return std::make_unique<IntelChip>(desc);
    case FlashKind::PageWrite: return std::make_unique<PageWriteChip>(desc);
    case FlashKind::Cmf: return MakeCmfModule(desc);
    case FlashKind::Sam7: return MakeSam7Flash(desc);
    }
    throw std::logic_error("unknown flash kind");
}

}  // namespace tremlets
