// PowerPC cores: the MPC8xx/5xx, 82xx, 603, 740 and 40x types on Unicorn's 603 (Unicorn has no
// 8xx or 5xx model; their user-level integer instructions are the 603's), the e500 (MPC8540)
// and the Book E 440 on Unicorn's e500v2.
//
// Book E cores translate every access through their TLB. On the board the programmer's set-up
// writes the TLB entries (MAS registers and tlbwe) before a driver runs; Unicorn 2.0's e500v1
// and 440 models start with an empty TLB and offer no way to fill it from outside, while its
// e500v2 model starts with the whole address space mapped one to one, which is what those
// entries give the driver. So the e500v2 runs the e500 and 440 types.
#include "EmuCommon.h"

#include "Simulator.h"

namespace tremlets::emu {

namespace {

// r0-r31 are probe registers 2048-2079; the program counter is 2147.
constexpr unsigned kGpr0 = 2048;
constexpr auto kGprs = RegisterRow<32>(UC_PPC_REG_0);
constexpr std::uint32_t kTrap = 0x7FE00008;  // tw 31,0,0: the drivers' halt
constexpr std::uint32_t kProgramException = 6;  // Unicorn's exception number for a trap

bool Model(int type, bool bigEndian, EmuModel &m)
{
    if (!bigEndian)
        return false;  // the PowerPC drivers are big-endian code
    const int mode = UC_MODE_PPC32 | UC_MODE_BIG_ENDIAN;
    switch (type) {
    case 2: case 3: case 7: case 8: case 9: case 84: case 85: case 88: case 100:
        m = {UC_ARCH_PPC, mode, UC_CPU_PPC32_603, 4};
        return true;
    case 82: case 83:
        m = {UC_ARCH_PPC, mode, UC_CPU_PPC32_740_V3_1, 4};
        return true;
    case 86: case 104: case 105:
        m = {UC_ARCH_PPC, mode, UC_CPU_PPC32_E500V2_V22, 4};
        return true;
    default:
        return false;
    }
}

class Ppc final : public EmuFamily {
public:
    explicit Ppc(EmuHost &host) : host_(host) {}

    void loadRegisters(uc_engine *uc, Target &t) override
    {
        LoadRegisters32(uc, t, kGpr0, kGprs);
    }

    void storeRegisters(uc_engine *uc, Target &t) override
    {
        StoreRegisters32(uc, t, kGpr0, kGprs);
    }

    // A trap enters debug mode with the PC on the trap (Unicorn reports the program exception
    // with the PC past it). Any other program exception (an illegal instruction) is taken as a
    // real core would, and the CPU runs on.
    bool haltsOnInterrupt(std::uint32_t intno) override
    {
        if (intno != kProgramException)
            return false;
        std::uint32_t pc = 0;
        uc_reg_read(host_.uc(), UC_PPC_REG_PC, &pc);
        std::uint8_t b[4];
        if (pc < 4 || uc_mem_read(host_.uc(), pc - 4, b, 4) != UC_ERR_OK)
            return false;
        const std::uint32_t word = std::uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
        if (word != kTrap)
            return false;
        host_.halt(pc - 4);
        return true;
    }

private:
    EmuHost &host_;
};

std::unique_ptr<EmuFamily> Create(EmuHost &host, int, bool) { return std::make_unique<Ppc>(host); }

}  // namespace

extern const EmuFamilyEntry kPpcFamily = {"PowerPC", &Model, &Create};

}  // namespace tremlets::emu
