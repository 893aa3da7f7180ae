#pragma once
// The CPU page's register state written to the halted target: TLB entries, the
// SIM registers by their access kind and the memory action list. Messages go
// through the environment's Notifier; probe errors through the reply check.
#include "SetupChip.h"

#include <cstdint>

// Writes one value of 1, 2, 4 or 8 bytes in the target's byte order with one
// WriteMemory (memory space 0) and checks the reply. Any other size shows
// "ERROR: SETUP Invalid Size" and writes nothing. False when nothing was sent,
// the size was refused or the reply reported an error.
bool SimValueToMemory(TargetSetupEnv &env, std::uint32_t address, std::uint64_t value, int sizeBytes);
bool SimValueToMemory64(TargetSetupEnv &env, int sizeBytes, std::uint64_t value64, std::uint64_t address64);

// The value of a memory reply as copied out of the reply block (element 1 is the
// first data byte): big-endian for 1, 2 or 4 bytes, 0 for any other size.
std::uint32_t ReplyToSimValue(const std::uint8_t *replyBytes, int size);

// TLB table, SIM registers and memory action list, in that order. False after
// the first write whose reply reports an error or that could not be sent.
bool WriteToSimRegisters(TargetSetupEnv &env, SetupPurpose purpose);
