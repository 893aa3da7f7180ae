// x86: the AMD Elan SC520 (its Am5x86 core runs i486 code; Unicorn's 486 model).
//
// Probe registers: 0 CR0, 4-11 EAX, EBX, ECX, EDX, ESI, EDI, ESP, EBP, 12-17 ES, CS, SS, DS,
// FS, GS, 22 EIP, 49 EFLAGS, 54 DR0, 60 DR7. A reset leaves them 0: real mode, CS base 0.
// The CPU starts each run in the mode CR0 gives, with the segment registers loaded the way that
// mode loads them, and halts into debug mode where breakpoint 0 is armed for an instruction
// fetch (DR7: L0 or G0 set, R/W0 and LEN0 0) at the linear address in DR0.
#include "EmuCommon.h"

#include "Simulator.h"

namespace tremlets::emu {

namespace {

constexpr unsigned kCr0 = 0, kEip = 22, kEflags = 49, kDr0 = 54, kDr7 = 60;
constexpr unsigned kFirstGpr = 4, kFirstSegment = 12;
constexpr int kGprs[8] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                          UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_ESP, UC_X86_REG_EBP};
constexpr int kSegments[6] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                              UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};
constexpr std::uint64_t kDr7Enable0 = 0x3, kDr7Kind0 = 0xF0000;
constexpr std::uint32_t kCr0Pe = 1;

bool Model(int type, bool bigEndian, EmuModel &m)
{
    if (type != 40 || bigEndian)
        return false;
    // Real mode at reset; the drivers switch modes themselves.
    m = {UC_ARCH_X86, UC_MODE_16, UC_CPU_X86_486, 3};
    return true;
}

class X86 final : public EmuFamily {
public:
    explicit X86(EmuHost &host) : host_(host), breakpoint_(host, &OnBreakpoint, this) {}

    void prepare(Target &t, std::uint64_t, bool) override
    {
        std::uint64_t dr0 = 0, dr7 = 0;
        t.cpu.read(kDr0, dr0);
        t.cpu.read(kDr7, dr7);
        breakpoint_.moveTo((dr7 & kDr7Enable0) && !(dr7 & kDr7Kind0) ? dr0 & 0xFFFFFFFFu : CodeHookAt::kNone);
    }

    void loadRegisters(uc_engine *uc, Target &t) override
    {
        std::uint64_t v = 0;
        t.cpu.read(kCr0, v);
        // The mode first: it decides how the segment registers load.
        std::uint32_t cr0 = 0;
        uc_reg_read(uc, UC_X86_REG_CR0, &cr0);
        cr0 = (cr0 & ~kCr0Pe) | (static_cast<std::uint32_t>(v) & kCr0Pe);
        uc_reg_write(uc, UC_X86_REG_CR0, &cr0);
        for (unsigned i = 0; i < 6; ++i) {
            t.cpu.read(kFirstSegment + i, v);
            std::uint16_t s = static_cast<std::uint16_t>(v);
            uc_reg_write(uc, kSegments[i], &s);
        }
        LoadRegisters32(uc, t, kFirstGpr, kGprs);
        t.cpu.read(kEflags, v);
        std::uint32_t flags = static_cast<std::uint32_t>(v) | 0x2;  // bit 1 always reads 1
        uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
    }

    void storeRegisters(uc_engine *uc, Target &t) override
    {
        StoreRegisters32(uc, t, kFirstGpr, kGprs);
        for (unsigned i = 0; i < 6; ++i) {
            std::uint16_t s = 0;
            uc_reg_read(uc, kSegments[i], &s);
            t.writeRegister(kFirstSegment + i, s);
        }
        std::uint32_t v = 0;
        uc_reg_read(uc, UC_X86_REG_EIP, &v);
        t.writeRegister(kEip, v);
        uc_reg_read(uc, UC_X86_REG_EFLAGS, &v);
        t.writeRegister(kEflags, v);
        uc_reg_read(uc, UC_X86_REG_CR0, &v);
        std::uint64_t cr0 = 0;
        t.cpu.read(kCr0, cr0);
        t.writeRegister(kCr0, (cr0 & ~std::uint64_t(kCr0Pe)) | (v & kCr0Pe));
    }

private:
    static void OnBreakpoint(uc_engine *uc, std::uint64_t address, std::uint32_t, void *user)
    {
        auto *self = static_cast<X86 *>(user);
        if (address != self->breakpoint_.address())
            return;
        // The CPU stops before the instruction; EIP is the offset in the code segment.
        std::uint16_t cs = 0;
        uc_reg_read(uc, UC_X86_REG_CS, &cs);
        std::uint32_t cr0 = 0;
        uc_reg_read(uc, UC_X86_REG_CR0, &cr0);
        self->host_.halt(cr0 & kCr0Pe ? address : address - std::uint64_t(cs) * 16);
    }

    EmuHost &host_;
    CodeHookAt breakpoint_;
};

std::unique_ptr<EmuFamily> Create(EmuHost &host, int, bool) { return std::make_unique<X86>(host); }

}  // namespace

extern const EmuFamilyEntry kX86Family = {"x86", &Model, &Create};

}  // namespace tremlets::emu
