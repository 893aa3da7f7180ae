// The embedded flash controller (EFC) of the AT91SAM7S family: a memory array
// that is written through a one-page latch buffer, and three registers in the
// memory controller block (ControlBase = MC_FMR, normally 0xFFFFFF60):
//
//   +0 MC_FMR  mode: bit 0 FRDY interrupt enable, bit 7 NEBP (no erase before
//              programming), bits 9:8 FWS, bits 23:16 FMCN
//   +4 MC_FCR  command, write only: bits 31:24 KEY (must be 5Ah), bits 17:8
//              PAGEN, bits 3:0 FCMD
//   +8 MC_FSR  status, read only: bit 0 FRDY, bit 2 LOCKE, bit 3 PROGE,
//              bit 4 SECURITY, bits 10:8 GPNVM, bits 31:16 LOCKS (one per lock
//              region). LOCKE and PROGE clear when MC_FSR is read.
//
// Writes into the array land in the latch buffer at their offset within a
// page; "write page" (FCMD 1, or 3 to lock the region as well) then programs
// the page PAGEN names, erasing it first unless NEBP is set. A page in a
// locked region gives LOCKE and is left alone; a wrong key or an unknown
// command gives PROGE. "Erase all" (8) refuses while any region is locked.
// Lock bits are the sectors of the board's flash section (16 KiB regions on
// the SAM7S256), so the board's Protected list and fault keys lock them.
#include "FlashChip.h"

#include <algorithm>

namespace tremlets {
namespace {

constexpr std::uint32_t kKey = 0x5A;
constexpr std::uint32_t kFrdy = 0x01, kLocke = 0x04, kProge = 0x08, kSecurity = 0x10;
constexpr std::uint32_t kNebp = 0x80;
constexpr unsigned kGpnvmShift = 8, kGpnvmBits = 3, kLocksShift = 16;

enum Command : std::uint32_t {
    kWritePage = 0x1,
    kSetLock = 0x2,
    kWritePageLock = 0x3,
    kClearLock = 0x4,
    kEraseAll = 0x8,
    kSetGpnvm = 0xB,
    kClearGpnvm = 0xD,
    kSetSecurity = 0xF,
};

class Sam7Flash : public FlashChip {
public:
    explicit Sam7Flash(const FlashSpec &desc)
        : FlashChip(desc),
          pageWords_(std::max(1u, desc.pageSize / wordBytes_)),
          latch_(pageWords_, wordMask_)
    {
    }

    std::uint32_t read(std::uint32_t word, std::uint64_t) override { return cell(word); }

    void write(std::uint32_t word, std::uint32_t value, std::uint64_t) override
    {
        latch_[word % pageWords_] = value & wordMask_;
    }

    bool controlRead(std::uint32_t offset, std::uint32_t &value, std::uint64_t now) override
    {
        if (offset == 0) {
            value = fmr_;
        } else if (offset == 4) {
            value = 0;  // write only
        } else if (offset == 8) {
            value = (now >= busyEnd_ ? kFrdy : 0) | errors_ | (security_ ? kSecurity : 0) |
                    (gpnvm_ << kGpnvmShift) | (lockBits() << kLocksShift);
            errors_ = 0;
        } else {
            return false;
        }
        return true;
    }

    bool controlWrite(std::uint32_t offset, std::uint32_t value, std::uint64_t now) override
    {
        if (offset == 0) {
            fmr_ = value;
        } else if (offset == 4) {
            command(value, now);
        } else if (offset != 8) {  // MC_FSR ignores writes
            return false;
        }
        return true;
    }

    void hardReset() override
    {
        busyEnd_ = 0;
        fmr_ = 0;
        errors_ = 0;
        std::fill(latch_.begin(), latch_.end(), wordMask_);
    }

    bool busy(std::uint64_t now) override { return now < busyEnd_; }
    std::uint64_t readyAt(std::uint64_t now) override { return std::max(now, busyEnd_); }

private:
    void command(std::uint32_t value, std::uint64_t now)
    {
        if (now < busyEnd_)
            return;  // the controller takes no command while it is busy
        const std::uint32_t fcmd = value & 0xF;
        const std::uint32_t page = (value >> 8) & 0x3FF;
        if ((value >> 24) != kKey) {
            errors_ |= kProge;
            return;
        }
        const std::uint32_t pages = words_ / pageWords_;
        switch (fcmd) {
        case kWritePage:
        case kWritePageLock: {
            if (page >= pages) {
                errors_ |= kProge;
                return;
            }
            const std::uint32_t first = page * pageWords_;
            const unsigned region = sectorOf(first);
            if (isProtected(region)) {
                errors_ |= kLocke;
                return;
            }
            if (!(fmr_ & kNebp))
                erasePage(first);
            for (std::uint32_t i = 0; i < pageWords_; ++i)
                programCell(first + i, latch_[i]);
            std::fill(latch_.begin(), latch_.end(), wordMask_);
            if (fcmd == kWritePageLock)
                setProtected(region, true);
            busyEnd_ = now + spec_.programNs;
            return;
        }
        case kSetLock:
        case kClearLock:
            if (page >= pages) {
                errors_ |= kProge;
                return;
            }
            setProtected(sectorOf(page * pageWords_), fcmd == kSetLock);
            busyEnd_ = now + spec_.programNs;
            return;
        case kEraseAll:
            for (unsigned s = 0; s < sectorCount(); ++s)
                if (isProtected(s)) {
                    errors_ |= kLocke;
                    return;
                }
            for (unsigned s = 0; s < sectorCount(); ++s)
                eraseSector(s);
            busyEnd_ = now + scaledErase(spec_.chipEraseNs);
            return;
        case kSetGpnvm:
        case kClearGpnvm:
            if (page >= kGpnvmBits) {
                errors_ |= kProge;
                return;
            }
            gpnvm_ = fcmd == kSetGpnvm ? (gpnvm_ | (1u << page)) : (gpnvm_ & ~(1u << page));
            busyEnd_ = now + spec_.programNs;
            return;
        case kSetSecurity:
            security_ = true;
            busyEnd_ = now + spec_.programNs;
            return;
        default:
            errors_ |= kProge;
            return;
        }
    }

    void erasePage(std::uint32_t first)
    {
        for (std::uint32_t i = 0; i < pageWords_; ++i) {
            std::uint32_t v = wordMask_;
            if (auto it = stuck_.find(first + i); it != stuck_.end())
                v &= ~it->second;
            setCell(first + i, v);
        }
    }

    std::uint32_t lockBits() const
    {
        std::uint32_t bits = 0;
        for (unsigned s = 0; s < sectorCount() && s < 16; ++s)
            if (isProtected(s))
                bits |= 1u << s;
        return bits;
    }

    std::uint32_t pageWords_;
    std::vector<std::uint32_t> latch_;
    std::uint32_t fmr_ = 0;
    std::uint32_t errors_ = 0;
    std::uint32_t gpnvm_ = 0;
    bool security_ = false;
    std::uint64_t busyEnd_ = 0;
};

}  // namespace

std::unique_ptr<FlashChip> MakeSam7Flash(const FlashSpec &desc) { return std::make_unique<Sam7Flash>(desc); }

}  // namespace tremlets
