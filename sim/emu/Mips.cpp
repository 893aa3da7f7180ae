// MIPS32 (types 90, 93, 98, 99, 135, 141) and MIPS64 (94, 95, 140), both byte orders.
//
// The MIPS drivers are 32-bit code, which a MIPS64 core runs in its 32-bit compatibility space,
// so every type runs on Unicorn's MIPS32 cores (Unicorn 2.0.1's MIPS64 cores start with a
// broken PC and reject 64-bit instructions). A MIPS64 board's sign-extended addresses
// (0xFFFFFFFF80000000 ...) are mapped by their low 32 bits, and the registers go back
// sign-extended to 64 bits, as a 64-bit core running 32-bit code holds them.
//
// Halting: the drivers end with sdbbp; a code hook on it stops the core there, the PC showing
// the sdbbp as the debug exception's DEPC would.
#include "EmuCommon.h"

#include "Simulator.h"

#include <vector>

namespace tremlets::emu {

namespace {

constexpr unsigned kPc = 536;  // probe number of the program counter
// $1-$31 are probe registers 1-31 ($0 always reads 0).
constexpr auto kGprs = RegisterRow<31>(UC_MIPS_REG_0 + 1);
constexpr std::uint64_t kCodeWindow = 0x3D0;  // a driver's code area
constexpr std::uint32_t kSdbbpMask = 0xFC00003F, kSdbbp = 0x7000003F;  // SPECIAL2, function 3F
constexpr std::uint32_t kDebugBreakpoint = 16;  // Unicorn's exception number for sdbbp

bool Is64(int type) { return type == 94 || type == 95 || type == 140; }

bool Model(int type, bool bigEndian, EmuModel &m)
{
    int cpu;
    switch (type) {
    case 90: case 93: case 99: case 135:  // 4Kc, 4Kc-based SoCs (MIPS32364, PR1900, Au1000)
    case 94: case 95: case 140:           // MIPS64: the 32-bit code on a 32-bit core
        cpu = UC_CPU_MIPS32_4KC;
        break;
    case 98:
        cpu = UC_CPU_MIPS32_4KEC;
        break;
    case 141:
        cpu = UC_CPU_MIPS32_24KC;
        break;
    default:
        return false;
    }
    m = EmuModel{};
    m.arch = UC_ARCH_MIPS;
    m.mode = UC_MODE_MIPS32 | (bigEndian ? UC_MODE_BIG_ENDIAN : UC_MODE_LITTLE_ENDIAN);
    m.cpu = cpu;
    m.instructionBytes = 4;
    m.addressMask = 0xFFFFFFFFu;
    return true;
}

class Mips final : public EmuFamily {
public:
    Mips(EmuHost &host, bool wide, bool bigEndian) : host_(host), wide_(wide), bigEndian_(bigEndian) {}

    void prepare(Target &t, std::uint64_t pc, bool codeChanged) override
    {
        if (codeChanged || hooks_.empty())
            hookHalts(t, pc);
    }

    void loadRegisters(uc_engine *uc, Target &t) override
    {
        LoadRegisters32(uc, t, 1, kGprs);
    }

    void storeRegisters(uc_engine *uc, Target &t) override
    {
        StoreRegisters32(uc, t, 1, kGprs, wide_);
    }

    // Only when no hook caught it (an sdbbp outside the code area): the PC stays as Unicorn has it.
    bool haltsOnInterrupt(std::uint32_t intno) override { return intno == kDebugBreakpoint; }

private:
    std::uint64_t widen(std::uint32_t v) const { return wide_ ? SignExtend32(v) : v; }

    static void OnSdbbp(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
    {
        auto *self = static_cast<Mips *>(user);
        self->host_.halt(self->widen(static_cast<std::uint32_t>(address)));
    }

    // A code hook on every sdbbp of the code area.
    void hookHalts(Target &t, std::uint64_t pc)
    {
        for (uc_hook h : hooks_)
            uc_hook_del(host_.uc(), h);
        hooks_.clear();
        std::vector<std::uint8_t> code(kCodeWindow);
        const std::uint64_t start = pc & ~3ULL;
        if (!t.bus.peek(start, code.data(), code.size()))
            return;
        for (std::size_t i = 0; i + 4 <= code.size(); i += 4) {
            const std::uint8_t *b = &code[i];
            const std::uint32_t word = bigEndian_ ? (std::uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3])
                                                  : (std::uint32_t(b[3]) << 24 | b[2] << 16 | b[1] << 8 | b[0]);
            if ((word & kSdbbpMask) != kSdbbp)
                continue;
            const std::uint64_t at = (start + i) & 0xFFFFFFFFu;
            uc_hook h;
            if (uc_hook_add(host_.uc(), &h, UC_HOOK_CODE, reinterpret_cast<void *>(&OnSdbbp), this, at, at) ==
                UC_ERR_OK)
                hooks_.push_back(h);
        }
    }

    EmuHost &host_;
    bool wide_;
    bool bigEndian_;
    std::vector<uc_hook> hooks_;
};

std::unique_ptr<EmuFamily> Create(EmuHost &host, int type, bool bigEndian)
{
    return std::make_unique<Mips>(host, Is64(type), bigEndian);
}

}  // namespace

extern const EmuFamilyEntry kMipsFamily = {"MIPS", &Model, &Create};

}  // namespace tremlets::emu
