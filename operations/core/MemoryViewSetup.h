#pragma once
// What the "Target Memory" button hands the memory view: the flash area of the
// current setup, the memory space and the access size of the CPU and flash.
#include "ReadMemoryController.h"

struct OperationEnv;

// The lower bound (and first address) is the flash start of the Program tab; the
// upper bound is the last byte of the flash. Raises ConversionError for a
// malformed "$" flash start.
ReadMemoryController::Target MemoryViewTarget(OperationEnv &env);
