// On-chip flash module in the style of the MPC5xx CMF, reduced to what a
// flash driver needs: a control register with sequence, erase/program,
// block-select and high-voltage bits, data latched by writes to the array,
// and a busy bit while high voltage is applied.
//
// Program: CTL := SES; write the words into the array; CTL := SES|EHV; poll
// until HVS clears; CTL := SES; CTL := 0. Erase: CTL := SES|PE|blocks<<16;
// write any value into the array (interlock); CTL |= EHV; poll HVS; CTL := 0.
// Protected blocks refuse both.
#include "FlashChip.h"

#include <algorithm>
#include <map>

namespace tremlets {
namespace {

class CmfModule : public FlashChip {
public:
    using FlashChip::FlashChip;

    std::uint32_t read(std::uint32_t word, std::uint64_t now) override
    {
        update(now);
        return cell(word);
    }

    void write(std::uint32_t word, std::uint32_t value, std::uint64_t now) override
    {
        update(now);
        if (!(ctl_ & kCmfSes) || (ctl_ & kCmfEhv)) return;  // the array is read-only outside a sequence
        if (ctl_ & kCmfPe) interlock_ = true;
        else latched_[word] = value & wordMask_;
    }

    bool controlRead(std::uint32_t offset, std::uint32_t &value, std::uint64_t now) override
    {
        update(now);
        if (offset == 0) value = mcr_;
        else if (offset == 4) value = tst_;
        else if (offset == 8) value = ctl_ | (now < busyEnd_ ? kCmfHvs : 0) | (good_ ? kCmfPegood : 0);
        else return false;
        return true;
    }

    bool controlWrite(std::uint32_t offset, std::uint32_t value, std::uint64_t now) override
    {
        update(now);
        if (offset == 0) mcr_ = value;
        else if (offset == 4) tst_ = value;
        else if (offset == 8) {
            if (now < busyEnd_) return true;  // locked while high voltage is on
            value &= ~(kCmfHvs | kCmfPegood);
            bool start = (value & kCmfEhv) && !(ctl_ & kCmfEhv) && (value & kCmfSes);
            if (!(value & kCmfSes)) {
                latched_.clear();
                interlock_ = false;
            }
            ctl_ = value;
            if (start) run(now);
        } else {
            return false;
        }
        return true;
    }

    void hardReset() override
    {
        ctl_ = 0;
        busyEnd_ = 0;
        latched_.clear();
        interlock_ = false;
    }

    bool busy(std::uint64_t now) override { return now < busyEnd_; }
    std::uint64_t readyAt(std::uint64_t now) override { return std::max(now, busyEnd_); }

private:
    void run(std::uint64_t now)
    {
        good_ = true;
        if (ctl_ & kCmfPe) {
            if (!interlock_) {
                good_ = false;
                return;
            }
            unsigned blocks = (ctl_ >> kCmfBlockShift) & 0xFF;
            unsigned n = 0;
            for (unsigned s = 0; s < sectorCount() && s < 8; ++s) {
                if (!(blocks & (1u << s))) continue;
                if (isProtected(s)) {
                    good_ = false;
                    continue;
                }
                if (!eraseSector(s)) good_ = false;
                ++n;
            }
            busyEnd_ = now + n * scaledErase(spec_.sectorEraseNs);
        } else {
            for (auto &[w, v] : latched_) {
                if (isProtected(sectorOf(w))) good_ = false;
                else if (!programCell(w, v)) good_ = false;
            }
            busyEnd_ = now + spec_.programNs * (latched_.empty() ? 1 : latched_.size());
            latched_.clear();
        }
    }

    void update(std::uint64_t) {}

    std::uint32_t mcr_ = 0, tst_ = 0, ctl_ = 0;
    std::uint64_t busyEnd_ = 0;
    bool interlock_ = false;
    bool good_ = false;
    std::map<std::uint32_t, std::uint32_t> latched_;
};

}  // namespace

std::unique_ptr<FlashChip> MakeCmfModule(const FlashSpec &desc) { return std::make_unique<CmfModule>(desc); }

}  // namespace tremlets
