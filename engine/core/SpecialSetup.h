#pragma once
// Set-up steps of the CPUs that need more than their family's conventions: the
// MPC8540's memory preparation before any code can run from the work area, and
// the SC520 code relocation during the download.
#include "SetupChip.h"

#include <cstdint>
#include <string>

// The MPC8540/8560 preparation, run as the engine's PrepareCpu for CPU type 86.
// Records the failing step's text as the engine's last error and returns false;
// shows nothing itself.
bool PrepareMpc8540(TargetSetupEnv &env, std::uint32_t targetRamStart);

// The SC520 code is linked at 0: the code block at address 0 gets the target RAM
// address added to the 16-bit word at bytes 96-97 and the 32-bit word at bytes
// 26-29 (both little-endian). The target RAM must lie in the first 64 KiB (up to
// 0xFF00); otherwise `error` gets the reason and nothing changes.
bool RelocateSc520Block(std::uint8_t *block, std::size_t length, std::uint32_t targetRam, std::string &error);
