#pragma once
// What the "Target Memory" button hands the memory view: the flash area of the
// current setup, the memory space and the access size of the CPU and flash.
#include "FlashWork.h"
#include "ReadMemoryController.h"

struct OperationEnv;

// The last byte of the flash: start + the sizes of all sectors - 1, up to the top
// of the address space. (The stored end address stops at the top, so a flash
// that ends there would otherwise lose its last byte.)
std::uint64_t LastFlashByte(const FlashSetup &flash);

// The lower bound (and first address) is the flash start of the Program tab; the
// upper bound is the last byte of the flash. Raises ConversionError for a
// malformed "$" flash start.
ReadMemoryController::Target MemoryViewTarget(OperationEnv &env);
