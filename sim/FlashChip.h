// Flash chips with their own command sets. A chip sees word-wide bus cycles
// (its own byte lanes of the data bus, already in its byte order) at word
// addresses counted from its first word, and keeps its cells as little-endian
// words. Time is the simulator's clock in nanoseconds; each chip finishes its
// embedded operations lazily when it is accessed after their end time.
#pragma once

#include "Board.h"

#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace tremlets {

class FlashChip {
public:
    FlashChip(const FlashSpec &desc);
    virtual ~FlashChip() = default;

    // One bus cycle addressed to this chip.
    virtual std::uint32_t read(std::uint32_t word, std::uint64_t now) = 0;
    virtual void write(std::uint32_t word, std::uint32_t value, std::uint64_t now) = 0;
    // Hardware reset (board reset line): back to read-array mode; a running
    // operation is abandoned.
    virtual void hardReset() = 0;
    // True while an embedded operation is running (for tests and drivers).
    virtual bool busy(std::uint64_t now) = 0;
    // When the running operation ends as far as it is known now (`now` when the chip is idle; the
    // largest value when its end depends on what the driver does next): a driver polling the
    // chip fast-forwards no further than this.
    virtual std::uint64_t readyAt(std::uint64_t now) { return busy(now) ? ~0ULL : now; }
    // Control registers of on-chip modules (offsets from the board's
    // ControlBase); false when the chip has none at that offset.
    virtual bool controlRead(std::uint32_t /*offset*/, std::uint32_t & /*value*/, std::uint64_t /*now*/)
    {
        return false;
    }
    virtual bool controlWrite(std::uint32_t /*offset*/, std::uint32_t /*value*/, std::uint64_t /*now*/)
    {
        return false;
    }

    unsigned wordBytes() const { return wordBytes_; }
    std::uint32_t words() const { return words_; }
    std::uint32_t wordMask() const { return wordMask_; }

    // Array contents, bypassing the command interface.
    std::uint32_t cell(std::uint32_t word) const;
    void setCell(std::uint32_t word, std::uint32_t value);
    std::vector<std::uint8_t> &cells() { return cells_; }
    bool dirty() const { return dirty_; }
    void clearDirty() { dirty_ = false; }
    void markDirty() { dirty_ = true; }

    unsigned sectorCount() const { return static_cast<unsigned>(sectorStart_.size()); }
    unsigned sectorOf(std::uint32_t word) const;
    std::uint32_t sectorStart(unsigned sector) const { return sectorStart_[sector]; }
    std::uint32_t sectorWords(unsigned sector) const { return sectorWords_[sector]; }
    bool isProtected(unsigned sector) const { return protected_[sector]; }
    void setProtected(unsigned sector, bool on) { protected_[sector] = on; }

    // Faults on single cells: bits that will not program (stay 1) and bits
    // stuck at 0 (will not erase). Masks are in the chip's word value.
    void setWeakBits(std::uint32_t word, std::uint32_t mask);
    void setStuckBits(std::uint32_t word, std::uint32_t mask);
    void clearCellFaults();
    void setEraseScale(double scale) { eraseScale_ = scale; }

    // Which of its datasheet times an operation takes: the typical one, the maximum one, or a
    // random time between them (repeatable from the seed).
    enum class Timing { Typical, Maximum, Random };
    void setTiming(Timing timing, std::uint64_t seed)
    {
        timing_ = timing;
        rng_.seed(seed);
    }

    // Bank (or partition) of a word: 0 when the chip has one.
    unsigned bankOf(std::uint32_t word) const;

protected:
    // Common flash interface query table: the value at a query offset.
    std::uint32_t cfiRead(std::uint32_t offset, std::uint16_t commandSet) const;

    // Programs one word (bits only go from 1 to 0); false when the result differs.
    bool programCell(std::uint32_t word, std::uint32_t value);
    // Erases a sector to all ones; false when a stuck bit stayed 0.
    bool eraseSector(unsigned sector);
    std::uint64_t scaledErase(std::uint64_t ns) const
    {
        return static_cast<std::uint64_t>(static_cast<double>(ns) * eraseScale_);
    }
    // The time of one operation, by the timing choice.
    std::uint64_t opTime(std::uint64_t typical, std::uint64_t maximum);
    std::uint64_t programTime() { return opTime(spec_.programNs, spec_.programMaxNs); }
    std::uint64_t sectorEraseTime() { return scaledErase(opTime(spec_.sectorEraseNs, spec_.sectorEraseMaxNs)); }
    std::uint64_t chipEraseTime() { return scaledErase(opTime(spec_.chipEraseNs, spec_.chipEraseMaxNs)); }

    FlashSpec spec_;
    unsigned wordBytes_;
    std::uint32_t words_;
    std::uint32_t wordMask_;
    std::vector<std::uint8_t> cells_;
    std::vector<std::uint32_t> sectorStart_;
    std::vector<std::uint32_t> sectorWords_;
    std::vector<bool> protected_;
    std::unordered_map<std::uint32_t, std::uint32_t> weak_;
    std::unordered_map<std::uint32_t, std::uint32_t> stuck_;
    double eraseScale_ = 1.0;
    Timing timing_ = Timing::Typical;
    std::mt19937_64 rng_;
    bool dirty_ = false;
};

std::unique_ptr<FlashChip> MakeFlashChip(const FlashSpec &desc);
std::unique_ptr<FlashChip> MakeCmfModule(const FlashSpec &desc);
std::unique_ptr<FlashChip> MakeSam7Flash(const FlashSpec &desc);

// On-chip flash module control register (offset 8 from ControlBase; 0 and 4
// are plain configuration registers).
inline constexpr std::uint32_t kCmfEhv = 0x0001;    // enable high voltage: start the operation
inline constexpr std::uint32_t kCmfSes = 0x0002;    // program/erase sequence active
inline constexpr std::uint32_t kCmfPe = 0x0004;     // 1 erase, 0 program
inline constexpr std::uint32_t kCmfHvs = 0x8000;    // read only: high voltage applied (busy)
inline constexpr std::uint32_t kCmfPegood = 0x4000; // read only: last operation verified
inline constexpr unsigned kCmfBlockShift = 16;      // bit 16 + n chooses block n for erase (n < 8)

// Status bits of the JEDEC/AMD embedded algorithms.
inline constexpr std::uint32_t kDQ7 = 0x80, kDQ6 = 0x40, kDQ5 = 0x20, kDQ3 = 0x08, kDQ2 = 0x04;
// Intel status register bits.
inline constexpr std::uint32_t kSrReady = 0x80, kSrEraseError = 0x20, kSrProgramError = 0x10,
                               kSrLocked = 0x02;

}  // namespace tremlets
