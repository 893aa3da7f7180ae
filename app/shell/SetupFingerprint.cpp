#include "SetupFingerprint.h"

#include <type_traits>

namespace {

class Builder {
public:
    Builder &operator<<(const std::string &s)
    {
        out_ += s;
        out_ += '\x1f';  // unit separator: no entry can contain it
        return *this;
    }
    template <typename N>
        requires std::is_arithmetic_v<N>
    Builder &operator<<(N n)
    {
        return *this << std::to_string(n);
    }
    template <std::size_t K>
    Builder &operator<<(const std::array<std::string, K> &row)
    {
        for (const std::string &cell : row)
            *this << cell;
        return *this;
    }
    template <typename T>
    Builder &operator<<(const std::vector<T> &rows)
    {
        *this << rows.size();
        for (const T &row : rows)
            *this << row;
        return *this;
    }
    Builder &operator<<(const TlbEntry &e) { return *this << e.entry << e.word1 << e.tid << e.word2 << e.word3; }
    Builder &operator<<(const ScanChainEntry &e) { return *this << e.cpu << e.irLength << e.bypassLength; }
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

} // namespace

std::string SetupFingerprint(const SetupModel &m)
{
    Builder b;
    // CPU and flash choice, addresses and geometry.
    b << m.cpuVendorName << m.cpuChipName << m.cpuEndian << m.flashManufacturerName << m.flashDeviceName
      << m.targetRamStartText << m.flashStartsAtText << m.flashWidthText << m.flashChipsText << m.miniIcacheText
      << (m.endianChangedEnabled && m.endianChangedChecked);
    // Register values and the memory list, as typed.
    b << m.simGrid << m.memoryGrid;
    // TLB entries to set (and the type-86 table that only files carry).
    b << m.tlbSetGrid << m.tlbType86;
    // Scan chain.
    b << m.multiTargetChecked << m.scanChain << m.activeDevice;
    // Reset and target-specific options.
    b << m.afterResetJtagSpeed << m.resetDelayTime << m.unlockDelayTime << m.armHardReset << m.armResetLength
      << m.armSettleLength << m.setPPC32 << m.ramScrubOn << m.ramScrub << m.bootLow << m.xscaleUseRam
      << m.writeAfterResetOn << m.writeAfterResetAddress << m.writeAfterResetValue << m.writeAfterResetSize;
    return b.Take();
}
