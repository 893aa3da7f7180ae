/*
 * Works out the address range and access details that the memory view gets for the current flash
 * setup. LastFlashByte adds the sector sizes to the flash start, stopping at the address mask.
 * MemoryViewTarget reads the flash setup and fills the view's target from that range, the CPU type
 * code and the flash width text.
 */
#include "MemoryViewSetup.h"

#include "OperationEnv.h"
#include "SetupModel.h"

std::uint64_t LastFlashByte(const FlashSetup &flash)
{
    // A flash with no sectors is given just its start byte.
    if (flash.sectors.empty())
        return flash.start;
    std::uint64_t last = flash.start;
    for (const OperationSector &s : flash.sectors) {
        // Written this way so the sum never goes past the mask. Example: start FFFF0000h, mask
        // FFFFFFFFh, one sector of 10000h: 10000h is larger than FFFFh, so the mask itself is
        // returned.
        if (s.size > flash.Mask() - last)
            return flash.Mask();
        last += s.size;
    }
    // last is one past the final sector.
    return last - 1;
}

ReadMemoryController::Target MemoryViewTarget(OperationEnv &env)
{
    const FlashSetup flash = ReadFlashSetup(env.flashIni, env.setup, env.numbers);
    ReadMemoryController::Target t;
    t.wide = flash.wide;
    t.start = flash.start;
    t.upper = LastFlashByte(flash);
    t.memorySpace = ReadMemoryController::MemorySpaceFor(env.setup.cpuTypeCode);
    t.accessSize = ReadMemoryController::AccessSizeFor(env.setup.flashWidthText);
    return t;
}
