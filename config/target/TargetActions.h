#pragma once
#include <cstdint>

class Notifier;
class SetupController;
class TTargetComm;

// "Reset Target": initialises the probe for the current CPU, or for the whole
// JTAG scan chain, then resets and halts the chosen target and shows "Target
// Reset Asserted". A failed initialisation ends the action without Disconnect;
// a failed reset still disconnects. Returns true when the reset was asserted.
// `run`: after the reset the target is let go from its reset vector (the last
// step of a production line), instead of staying halted.
bool ResetTargetBtnClick(TTargetComm &comm, SetupController &setup, std::uint16_t clockDivisor, Notifier &notifier,
                         bool run = false);

// "Get Current TLB Entries": reads the valid TLB slots 0..63 of the halted target
// into the current TLB table and its grid (CPU types 104/105 through memory
// space 1, type 23 through the registers 0x79-0x7D).
void btnUpdateTLBClick(TTargetComm &comm, SetupController &setup, std::uint16_t clockDivisor, Notifier &notifier);
