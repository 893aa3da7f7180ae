#include "EmuCommon.h"

#include "Simulator.h"

namespace tremlets::emu {

void LoadRegisters32(uc_engine *uc, Target &t, unsigned first, std::span<const int> regs)
{
    for (std::size_t i = 0; i < regs.size(); ++i) {
        std::uint64_t v = 0;
        t.cpu.read(first + static_cast<unsigned>(i), v);
        std::uint32_t r = static_cast<std::uint32_t>(v);
        uc_reg_write(uc, regs[i], &r);
    }
}

void StoreRegisters32(uc_engine *uc, Target &t, unsigned first, std::span<const int> regs, bool signExtend)
{
    for (std::size_t i = 0; i < regs.size(); ++i) {
        std::uint32_t r = 0;
        uc_reg_read(uc, regs[i], &r);
        t.writeRegister(first + static_cast<unsigned>(i), signExtend ? SignExtend32(r) : r);
    }
}

void CodeHookAt::moveTo(std::uint64_t address)
{
    if (address == address_)
        return;
    // Unicorn decides at translation time whether a code hook covers an instruction, so code
    // already translated at the old or the new address is dropped: otherwise a debug unit armed
    // on new code that was run before would never stop it, or a disarmed one still would.
    if (hooked_) {
        uc_hook_del(host_.uc(), hook_);
        hooked_ = false;
        uc_ctl_remove_cache(host_.uc(), address_, address_ + 1);
    }
    address_ = address;
    if (address != kNone) {
        hooked_ = uc_hook_add(host_.uc(), &hook_, UC_HOOK_CODE, reinterpret_cast<void *>(callback_), user_, address,
                              address) == UC_ERR_OK;
        uc_ctl_remove_cache(host_.uc(), address, address + 1);
    }
}

}  // namespace tremlets::emu
