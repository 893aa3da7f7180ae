// One CPU family on the emulated CPU. The runner (EmulatedCpu.cpp) is family-neutral: it opens
// Unicorn with the family's model, maps the board's RAM and flash, counts instructions, charges
// bus cycles, notices re-downloaded code and turns the end of a run into a halted or running CPU.
// What differs per family lives in one file here: which Unicorn model runs which CPU type, how
// the probe's registers map onto Unicorn's, how the family's code halts, and any set-up the core
// needs before a run (MMU/TLB entries, segment or mode registers).
//
// Adding a family:
//   1. Write sim/emu/<Family>.cpp: a class derived from EmuFamily, a `model` function and a
//      `const EmuFamilyEntry k<Family>Family = {"name", &model, &create};` in namespace
//      tremlets::emu (every .cpp in sim/emu/ is built into the library).
//   2. Add one line `X(<Family>)` to the list in sim/emu/Families.cpp.
// `model` answers for the cpu.ini types (and byte orders) the family runs and returns false for
// everything else, so the first family that answers takes the type.
//
// Halting: the family decides which exceptions (UC_HOOK_INTR numbers) are its halt
// (`haltsOnInterrupt`), and may add its own hooks in its constructor or in `prepare` (for
// example a code hook on a halt instruction), calling `EmuHost::halt` from them. `halt` can say
// which PC the halted CPU shows (the address of the halt instruction, where the core stops on
// it); otherwise the PC is what Unicorn left. Any other exception keeps the CPU running until
// StopTarget, as a real core that took an exception would.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>

namespace tremlets {

struct Target;

namespace emu {

// The Unicorn engine that runs one CPU type in one byte order.
struct EmuModel {
    uc_arch arch = UC_ARCH_ARM;
    int mode = 0;             // uc_mode bits, byte order included
    int cpu = -1;             // UC_CPU_* model, or -1 for Unicorn's default
    unsigned instructionBytes = 4;  // typical instruction length, to count instructions per block
    // Unicorn hands memory-mapped I/O values of this model in the other byte order than the
    // CPU's loads and stores see them (big-endian ARM: the ARM core is built little-endian and
    // swaps its data accesses); the runner swaps them back.
    bool mmioSwapped = false;
    // The addresses the emulated core forms: board addresses are mapped (and the PC started)
    // modulo this, for a 64-bit CPU whose code runs on a 32-bit core in the 32-bit compatibility
    // space (sign-extended board addresses such as 0xFFFFFFFF80000000).
    std::uint64_t addressMask = ~0ULL;
};

// What the runner offers a family.
class EmuHost {
public:
    static constexpr std::uint64_t kPcAsIs = ~0ULL;
    virtual uc_engine *uc() = 0;
    // Ends the run as the family's halt (from a hook). The halted CPU shows `pc`, or the PC
    // Unicorn has when kPcAsIs.
    virtual void halt(std::uint64_t pc = kPcAsIs) = 0;

protected:
    ~EmuHost() = default;
};

class EmuFamily {
public:
    virtual ~EmuFamily() = default;
    // Before every run, after the code area was compared with the last run's (`codeChanged`) and
    // before the registers are loaded: arm halt detection for this code, set up MMU/TLB entries.
    virtual void prepare(Target &, std::uint64_t /*pc*/, bool /*codeChanged*/) {}
    // The probe's registers into Unicorn (segment and mode registers too) and back after a halt.
    virtual void loadRegisters(uc_engine *uc, Target &t) = 0;
    virtual void storeRegisters(uc_engine *uc, Target &t) = 0;
    // True when the exception Unicorn raised is the family's way of halting (bkpt, trap, sdbbp,
    // bgnd...). The family may call EmuHost::halt itself first to set the PC shown.
    virtual bool haltsOnInterrupt(std::uint32_t /*intno*/) { return false; }
};

struct EmuFamilyEntry {
    const char *name;
    bool (*model)(int cpuType, bool bigEndian, EmuModel &m);
    // Called once per emulator, after Unicorn is opened and the memory mapped.
    std::unique_ptr<EmuFamily> (*create)(EmuHost &host, int cpuType, bool bigEndian);
};

// The family that runs the CPU type in this byte order, with its model; null when none does.
const EmuFamilyEntry *FindFamily(int cpuType, bool bigEndian, EmuModel &m);

}  // namespace emu
}  // namespace tremlets
