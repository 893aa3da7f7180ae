/*
 * Keeps the emulated CPU families in one X-macro list, expanded once to declare each family's
 * entry and once to build the search table, and finds the first listed family whose model function
 * accepts a CPU type and byte order, returning that entry and its model.
 */
#include "EmuFamily.h"

namespace tremlets::emu {

// One line per family: X(<Family>) names the k<Family>Family entry of sim/emu/<Family>.cpp.
#define ROMWRITE_EMU_FAMILIES(X) \
    X(Arm)                       \
    X(M68k)                      \
    X(Ppc)                       \
    X(Mips)                      \
    X(X86)                       \
    /* end of the list */

#define ROMWRITE_EMU_DECLARE(F) extern const EmuFamilyEntry k##F##Family;
ROMWRITE_EMU_FAMILIES(ROMWRITE_EMU_DECLARE)
#undef ROMWRITE_EMU_DECLARE

const EmuFamilyEntry *FindFamily(int cpuType, bool bigEndian, EmuModel &m)
{
#define ROMWRITE_EMU_ENTRY(F) &k##F##Family,
    static const EmuFamilyEntry *const kFamilies[] = {ROMWRITE_EMU_FAMILIES(ROMWRITE_EMU_ENTRY)};
#undef ROMWRITE_EMU_ENTRY
    for (const EmuFamilyEntry *f : kFamilies) {
        EmuModel candidate;
        // Each family fills its own candidate, so `m` is left untouched when no family answers,
        // and the list order decides which family takes a type that more than one would accept.
        if (f->model(cpuType, bigEndian, candidate)) {
            m = candidate;
            return f;
        }
    }
    return nullptr;
}

}  // namespace tremlets::emu
