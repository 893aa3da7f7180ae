#include "MemoryViewSetup.h"

#include "NumberEntry.h"
#include "OperationEnv.h"
#include "SetupModel.h"

ReadMemoryController::Target MemoryViewTarget(OperationEnv &env)
{
    const SetupModel &s = env.setup;
    ReadMemoryController::Target t;
    t.wide = s.cpuTypeCode == 94 || s.cpuTypeCode == 95 || s.cpuTypeCode == 140;
    if (t.wide) {
        t.start = std::uint64_t(env.numbers.ParseNumber64(s.flashStartText));
        t.upper = s.flashEndAddress64 - 1;
    } else {
        t.start = std::uint32_t(env.numbers.ParseNumber(s.flashStartText));
        t.upper = std::uint32_t(s.flashEndAddress - 1);
    }
    // The end address is the one just past the flash: the view stops at its last byte.
    if (t.upper < t.start)
        t.upper = t.start;
    t.memorySpace = ReadMemoryController::MemorySpaceFor(s.cpuTypeCode);
    t.accessSize = ReadMemoryController::AccessSizeFor(s.flashWidthText);
    return t;
}
