// The target's memory bus: RAM regions, flash banks of 1, 2 or 4 chips side by
// side on their byte lanes, on-chip module control registers, and unmapped
// space. Accesses are split into bus cycles of the access size; each chip sees
// one cycle carrying its own slice of the bus word, assembled in its byte
// order (the CPU's, or the other one for a chip wired swapped).
#pragma once

#include "Board.h"
#include "FlashChip.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tremlets {

struct FlashBank {
    FlashSpec desc;
    std::vector<std::unique_ptr<FlashChip>> chips;
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    unsigned chipBytes = 2;
    unsigned busBytes = 2;
    bool chipBigEndian = false;  // the chip's word has its most significant byte at the lowest address
};

// How long the CPU's bus cycles take, from the board's CPU clock: what a
// driver running on the target spends besides waiting for the chips.
struct BusTiming {
    std::uint64_t cpuClockHz = 50'000'000;
    unsigned ramClocks = 2;            // clocks per RAM (and control register) cycle
    std::uint64_t flashAccessNs = 90;  // flash cycle: one clock plus the wait clocks that cover it
};

class Bus {
public:
    explicit Bus(bool bigEndian) : bigEndian_(bigEndian) {}

    void addRam(std::uint64_t base, std::uint64_t size);
    FlashBank &addFlash(const FlashSpec &desc);

    // Bus cycles as the CPU makes them. False (bus error) when any byte of the
    // range is unmapped; nothing is then accessed.
    bool read(std::uint64_t address, std::uint8_t *out, std::size_t count, unsigned accessSize, std::uint64_t now);
    bool write(std::uint64_t address, const std::uint8_t *data, std::size_t count, unsigned accessSize,
               std::uint64_t now);

    // Contents without bus cycles: RAM bytes and flash cells.
    bool peek(std::uint64_t address, std::uint8_t *out, std::size_t count) const;
    bool poke(std::uint64_t address, const std::uint8_t *data, std::size_t count);

    // The chip, its word index and the shift of the addressed byte within the
    // chip's word value; false when the address is not in flash.
    bool locate(std::uint64_t address, FlashChip *&chip, std::uint32_t &word, unsigned &shift) const;
    // When every chip side by side on the bus at `address` is ready: now when all are idle or
    // the address is not in flash, ~0 when a busy chip cannot tell.
    std::uint64_t flashReadyAt(std::uint64_t address, std::uint64_t now) const;

    void setTiming(const BusTiming &timing) { timing_ = timing; }
    const BusTiming &timing() const { return timing_; }
    // One CPU clock, and one bus cycle at an address, in picoseconds.
    std::uint64_t clockPs() const;
    std::uint64_t cyclePs(std::uint64_t address) const;

    // RAM regions for an emulated CPU that maps them directly (base, bytes, size).
    struct RamRegion {
        std::uint64_t base;
        std::uint8_t *bytes;
        std::uint64_t size;
    };
    std::vector<RamRegion> ramRegions()
    {
        std::vector<RamRegion> out;
        for (auto &r : rams_) out.push_back({r.base, r.bytes.data(), r.bytes.size()});
        return out;
    }
    std::uint64_t missingRamFrom() const { return missingFrom_; }

    void resetChips();
    std::vector<FlashBank> &banks() { return banks_; }
    bool bigEndian() const { return bigEndian_; }
    // The CPU switched its byte order (ARM CP15 B bit, Alchemy endianness command).
    void setBigEndian(bool big)
    {
        bigEndian_ = big;
        for (auto &b : banks_) b.chipBigEndian = big != b.desc.swapped;
    }

    // RAM that does not hold what is written from this address to the end of
    // its region (reads give FF), for the "RAM missing" fault. 0 switches it off.
    void setMissingRamFrom(std::uint64_t address) { missingFrom_ = address; }

private:
    struct Ram {
        std::uint64_t base;
        std::vector<std::uint8_t> bytes;
    };
    enum class Kind { None, Ram, Flash, Control };
    struct Hit {
        Kind kind = Kind::None;
        std::size_t index = 0;
        std::uint64_t end = 0;  // first address after the region
    };
    Hit find(std::uint64_t address) const;
    bool mapped(std::uint64_t address, std::size_t count) const;
    void flashAccess(FlashBank &bank, std::uint64_t offset, std::size_t n, unsigned accessSize, std::uint8_t *rd,
                     const std::uint8_t *wr, std::uint64_t now);
    void flashCycle(FlashBank &bank, std::uint64_t offset, std::size_t len, std::uint8_t *rd, const std::uint8_t *wr,
                    std::uint64_t now);
    void controlCycle(FlashBank &bank, std::uint64_t offset, std::size_t len, std::uint8_t *rd,
                      const std::uint8_t *wr, std::uint64_t now);

    bool bigEndian_;
    std::vector<Ram> rams_;
    std::vector<FlashBank> banks_;
    std::uint64_t missingFrom_ = 0;
    BusTiming timing_;
};

}  // namespace tremlets
