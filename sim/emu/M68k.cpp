// m68k cores: CPU32 (MC68332 and kin) and FidoA on Unicorn's 68020, which runs the CPU32
// instruction set apart from the background-mode instructions; ColdFire on the MCF5206 and the
// V4e models.
#include "EmuCommon.h"

#include "Simulator.h"

#include <utility>
#include <vector>

namespace tremlets::emu {

namespace {

constexpr int kRegs[16] = {UC_M68K_REG_D0, UC_M68K_REG_D1, UC_M68K_REG_D2, UC_M68K_REG_D3,
                           UC_M68K_REG_D4, UC_M68K_REG_D5, UC_M68K_REG_D6, UC_M68K_REG_D7,
                           UC_M68K_REG_A0, UC_M68K_REG_A1, UC_M68K_REG_A2, UC_M68K_REG_A3,
                           UC_M68K_REG_A4, UC_M68K_REG_A5, UC_M68K_REG_A6, UC_M68K_REG_A7};

constexpr std::uint64_t kCodeWindow = 0x3D0;  // a driver's code area

// The probe's numbers of one core's registers: D0-D7 and A0-A7 from `base` on, then the program
// counter and the status register.
struct Layout {
    unsigned base, pc, sr;
    // How the code halts: an instruction (bgnd, halt) or hardware breakpoint 0.
    std::uint16_t haltOpcode;
    bool breakpoint;
};

constexpr std::uint16_t kBgnd = 0x4AFA, kHalt = 0x4AC8;
// Unicorn's exception number for the ColdFire halt (the V4e core raises it; the MCF5206 core
// stops without one, so halts are caught by a code hook before either happens).
constexpr std::uint32_t kHaltException = 0x101;
// FidoA hardware breakpoint 0: address and control register in the breakpoint block.
constexpr std::uint64_t kHbr0Address = 0x010A0410, kHbr0Control = 0x010A041C;

bool Lookup(int type, bool bigEndian, EmuModel &m, Layout &l)
{
    if (!bigEndian)
        return false;
    const int mode = UC_MODE_BIG_ENDIAN;
    switch (type) {
    case 0:  // CPU32: 68020 runs its code; bgnd needs the hook (the 68020 would take it for tas)
        m = {UC_ARCH_M68K, mode, UC_CPU_M68K_M68020, 2};
        l = {0, 16, 18, kBgnd, false};
        return true;
    case 76:  // FidoA: CPU32 code, registers at 8000h, returns through hardware breakpoint 0
        m = {UC_ARCH_M68K, mode, UC_CPU_M68K_M68020, 2};
        l = {0x8000, 0x8011, 0x8012, 0, true};
        return true;
    case 4:  // MCF5206e
        m = {UC_ARCH_M68K, mode, UC_CPU_M68K_M5206, 2};
        l = {0, 21, 17, kHalt, false};
        return true;
    case 70:  // MCF5407 (V4)
        m = {UC_ARCH_M68K, mode, UC_CPU_M68K_CFV4E, 2};
        l = {0, 21, 17, kHalt, false};
        return true;
    default:
        return false;
    }
}

class M68k final : public EmuFamily {
public:
    M68k(EmuHost &host, Layout l) : host_(host), layout_(l) {}

    void prepare(Target &t, std::uint64_t pc, bool codeChanged) override
    {
        if (layout_.breakpoint)
            armBreakpoint(t);
        else if (codeChanged || pc != codeAt_)
            hookHaltInstructions(t, pc);
    }

    void loadRegisters(uc_engine *uc, Target &t) override
    {
        // The status register first: its supervisor bit chooses which stack pointer A7 is.
        std::uint64_t v = 0;
        t.cpu.read(layout_.sr, v);
        std::uint32_t sr = static_cast<std::uint32_t>(v) & 0xFFFF;
        uc_reg_write(uc, UC_M68K_REG_SR, &sr);
        LoadRegisters32(uc, t, layout_.base, kRegs);
    }

    void storeRegisters(uc_engine *uc, Target &t) override
    {
        StoreRegisters32(uc, t, layout_.base, kRegs);
        std::uint32_t r = 0;
        uc_reg_read(uc, UC_M68K_REG_SR, &r);
        t.writeRegister(layout_.sr, r & 0xFFFF);
        uc_reg_read(uc, UC_M68K_REG_PC, &r);
        t.writeRegister(layout_.pc, r);
    }

    bool haltsOnInterrupt(std::uint32_t intno) override { return layout_.haltOpcode == kHalt && intno == kHaltException; }

private:
    static void OnHalt(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
    {
        static_cast<M68k *>(user)->host_.halt(address);  // the core stops with the PC on it
    }

    // Code translated before a hook came or went keeps the old state: translate it afresh.
    void clearHooks()
    {
        for (auto [h, address] : hooks_) {
            uc_hook_del(host_.uc(), h);
            uc_ctl_remove_cache(host_.uc(), address, address + 2);
        }
        hooks_.clear();
    }

    void hookAt(std::uint64_t address)
    {
        uc_hook h = 0;
        if (uc_hook_add(host_.uc(), &h, UC_HOOK_CODE, reinterpret_cast<void *>(&OnHalt), this, address, address) ==
            UC_ERR_OK) {
            hooks_.push_back({h, address});
            uc_ctl_remove_cache(host_.uc(), address, address + 2);
        }
    }

    // The core enters debug mode when it executes its halt instruction. Every halfword of the code
    // area that holds the opcode gets a code hook: one fires only where an instruction starts, and
    // an instruction that starts on the opcode is that instruction.
    void hookHaltInstructions(Target &t, std::uint64_t pc)
    {
        clearHooks();
        codeAt_ = pc;
        std::vector<std::uint8_t> code(kCodeWindow);
        if (!t.bus.peek(pc, code.data(), code.size()))
            return;
        for (std::size_t i = 0; i + 1 < code.size(); i += 2)
            if ((code[i] << 8 | code[i + 1]) == layout_.haltOpcode)
                hookAt(pc + i);
    }

    // FidoA stops when it fetches the instruction that hardware breakpoint 0 is armed for (the
    // programmer arms it before every job).
    void armBreakpoint(Target &t)
    {
        std::uint8_t b[8];
        std::uint64_t address = ~0ULL;
        if (t.bus.peek(kHbr0Address, b, 4) && t.bus.peek(kHbr0Control, b + 4, 4) &&
            (b[4] | b[5] | b[6] | b[7]) != 0)
            address = std::uint64_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
        if (address == breakpoint_)
            return;
        clearHooks();
        breakpoint_ = address;
        if (address != ~0ULL)
            hookAt(address);
    }

    EmuHost &host_;
    Layout layout_;
    std::vector<std::pair<uc_hook, std::uint64_t>> hooks_;
    std::uint64_t codeAt_ = ~0ULL;
    std::uint64_t breakpoint_ = ~0ULL;
};

bool Model(int type, bool bigEndian, EmuModel &m)
{
    Layout l;
    return Lookup(type, bigEndian, m, l);
}

std::unique_ptr<EmuFamily> Create(EmuHost &host, int type, bool bigEndian)
{
    EmuModel m;
    Layout l{};
    Lookup(type, bigEndian, m, l);
    return std::make_unique<M68k>(host, l);
}

}  // namespace

extern const EmuFamilyEntry kM68kFamily = {"m68k", &Model, &Create};

}  // namespace tremlets::emu
