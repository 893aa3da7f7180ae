// ARM cores: ARM7TDMI, ARM920T and the other ARMv4T cores on Unicorn's ARM926, the NS9750,
// the ARM1136 and XScale running from RAM.
#include "EmuCommon.h"

#include "Simulator.h"

#include <array>

namespace tremlets::emu {

namespace {

constexpr int kArmRegs[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                              UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                              UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                              UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
// r0-r15 are probe registers 1-16, the CPSR 17.
constexpr unsigned kCpsr = 17;
constexpr std::uint32_t kThumb = 0x20;
// Unicorn's ARM core is little-endian and takes the data byte order of every load and store from
// the CPSR's E bit; a big-endian (BE-32) core keeps its order in the system control register's B
// bit instead, which the CPSR the probe reads does not show.
constexpr std::uint32_t kDataBigEndian = 0x200;
constexpr std::uint32_t kBkpt = 7;  // Unicorn's exception number for bkpt
// EmbeddedICE watchpoint 0 (probe registers 0x34-0x39): address value and mask, data value and
// mask, control value and mask.
constexpr unsigned kIceW0 = 0x34;
constexpr std::uint64_t kIceEnable = 0x100, kIceNopc = 0x08;
constexpr std::uint64_t kCodeWindow = 0x3D0;  // a driver's code area

struct Halting {
    bool watchpoint;  // halts on the fetch the debug unit's watchpoint 0 is armed for
    bool bkpt;        // halts on bkpt (ARMv5 and later)
};

bool Lookup(int type, bool bigEndian, EmuModel &m, Halting &h)
{
    const int mode = UC_MODE_ARM | (bigEndian ? UC_MODE_BIG_ENDIAN : UC_MODE_LITTLE_ENDIAN);
    switch (type) {
    case 12: case 21: case 22: case 130:  // ARMv4T: the ARM926 runs their code; no bkpt
        m = {UC_ARCH_ARM, mode, UC_CPU_ARM_926, 4};  // Thumb: 2 bytes, from the T bit
        h = {true, false};
        break;
    case 24:  // NS9750: ARM926EJ-S
        m = {UC_ARCH_ARM, mode, UC_CPU_ARM_926, 4};  // Thumb: 2 bytes, from the T bit
        h = {true, true};
        break;
    case 23:  // ARM1136
        m = {UC_ARCH_ARM, mode, UC_CPU_ARM_1136, 4};  // Thumb: 2 bytes, from the T bit
        h = {false, true};
        break;
    case 64: case 60: case 61: case 62: case 63:  // XScale running from RAM
        m = {UC_ARCH_ARM, mode, UC_CPU_ARM_PXA270, 4};  // Thumb: 2 bytes, from the T bit
        h = {false, true};
        break;
    default:
        return false;
    }
    m.mmioSwapped = bigEndian;
    return true;
}

class Arm final : public EmuFamily {
public:
    Arm(EmuHost &host, Halting h, bool bigEndian)
        : host_(host), halting_(h), bigEndian_(bigEndian), watch_(host, &OnWatchpoint, this)
    {
    }

    void prepare(Target &t, std::uint64_t pc, bool codeChanged) override { armWatchpoint(t, pc, codeChanged); }

    void loadRegisters(uc_engine *uc, Target &t) override
    {
        std::uint64_t v = 0;
        t.cpu.read(kCpsr, v);
        std::uint32_t cpsr = static_cast<std::uint32_t>(v) & ~kThumb;  // the debugger resumes in ARM state
        if (bigEndian_)
            cpsr |= kDataBigEndian;
        uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
        LoadRegisters32(uc, t, 1, kArmRegs);
    }

    void storeRegisters(uc_engine *uc, Target &t) override
    {
        StoreRegisters32(uc, t, 1, kArmRegs);
        std::uint32_t cpsr = 0;
        uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
        if (bigEndian_)
            cpsr &= ~kDataBigEndian;
        t.writeRegister(kCpsr, cpsr);
    }

    bool haltsOnInterrupt(std::uint32_t intno) override { return intno == kBkpt && halting_.bkpt; }

private:
    static void OnWatchpoint(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
    {
        auto *self = static_cast<Arm *>(user);
        if (address == self->watch_.address())
            self->host_.halt(address);  // the core stops with the PC on the matched fetch
    }

    std::uint64_t wordAt(const std::uint8_t *b) const
    {
        return bigEndian_ ? (std::uint64_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3])
                          : (std::uint64_t(b[3]) << 24 | b[2] << 16 | b[1] << 8 | b[0]);
    }

    // The ARM7/ARM9 debug unit stops the core when it fetches an instruction that watchpoint 0
    // matches. Drivers mark their end with such a word; the emulator stops on the first word of
    // the code area that the watchpoint, as armed in the registers, matches.
    void armWatchpoint(Target &t, std::uint64_t pc, bool codeChanged)
    {
        std::array<std::uint64_t, 6> w{};
        for (unsigned i = 0; i < 6; ++i)
            t.cpu.read(kIceW0 + i, w[i]);
        if (w == watchRegs_ && pc == watchPc_ && !codeChanged)
            return;  // armed as for the last run, on the same code
        watchRegs_ = w;
        watchPc_ = pc;
        const std::uint64_t addrValue = w[0], addrMask = w[1], dataValue = w[2], dataMask = w[3];
        const std::uint64_t ctlValue = w[4], ctlMask = w[5];
        std::uint64_t found = ~0ULL;
        const bool enabled = (ctlValue & kIceEnable) != 0;
        const bool onFetch = (ctlMask & kIceNopc) != 0 || (ctlValue & kIceNopc) == 0;
        if (halting_.watchpoint && enabled && onFetch) {
            std::uint8_t b[4];
            for (std::uint64_t a = pc & ~3ULL; a < (pc & ~3ULL) + kCodeWindow; a += 4) {
                if (!t.bus.peek(a, b, 4))
                    break;
                const std::uint64_t word = wordAt(b);
                if (((word ^ dataValue) & ~dataMask & 0xFFFFFFFFu) == 0 &&
                    ((a ^ addrValue) & ~addrMask & 0xFFFFFFFFu) == 0) {
                    found = a;
                    break;
                }
            }
        }
        watch_.moveTo(found);
    }

    EmuHost &host_;
    Halting halting_;
    bool bigEndian_;
    CodeHookAt watch_;
    std::array<std::uint64_t, 6> watchRegs_{};
    std::uint64_t watchPc_ = ~0ULL;
};

bool Model(int type, bool bigEndian, EmuModel &m)
{
    Halting h;
    return Lookup(type, bigEndian, m, h);
}

std::unique_ptr<EmuFamily> Create(EmuHost &host, int type, bool bigEndian)
{
    EmuModel m;
    Halting h{};
    Lookup(type, bigEndian, m, h);
    return std::make_unique<Arm>(host, h, bigEndian);
}

}  // namespace

extern const EmuFamilyEntry kArmFamily = {"ARM", &Model, &Create};

}  // namespace tremlets::emu
