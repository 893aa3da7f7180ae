// Runs real target-resident driver code on an emulated CPU (Unicorn). The board's RAM is mapped
// into the emulator directly; flash banks are memory-mapped I/O that goes through the driver
// context, so every flash access is a bus cycle on the run's clock, and executed instructions
// are charged at the board's CPU clock. The family's registers are copied in before the run and
// out when the code halts the family's way (or is halted from outside).
#pragma once

#include "DriverHook.h"

namespace tremlets {

struct Target;

// Emulator state kept with a target between runs (translated code, mappings).
class EmulatedCpu;

// True when the CPU type has an emulated CPU.
bool CanEmulate(int cpuType);

// The runner for code at the program counter of `t`, or an empty function when the CPU type has
// no emulated CPU. The code halts the family's way (Halted) or runs away: an exception, a bus
// error or a loop that never touches the bus again (KeepRunning: only StopTarget halts it).
DriverRunner EmulatedRunner(Target &t);

}  // namespace tremlets
