// The register conventions of the driver families as the flash engine uses them, written out
// from the engine's tables for the tests that drive the drivers by hand.
#pragma once

#include <vector>

namespace {

inline constexpr int kNone = -1;

// One family's register conventions as the flash engine uses them (indexes of the image).
struct Convention {
    unsigned (*reg)(unsigned index);
    unsigned pc;           // probe number of the program counter
    unsigned regBytes;
    // program / erase
    int unit, unit2, count, preambleCount, checksum, op, dataBuffer, flash, preambleTable, busy;
    bool countInBytes, noChecksum;  // MIPS: R3 holds bytes, R5 = 0xFFFF
    std::vector<int> programZero;   // further registers set to 0
    int programLength;              // PowerPC R16
    // checksum / blank check
    int rangeStart, rangeLength;
    // compare
    int compareFlash, compareLength, compareSum, compareBuffer;
    // results
    int status, value, blankAddress;
    bool blankMinusOne;
    int failAddress, compareAddress;
    bool compareMinusOne;
    int expected, actual;
    // start
    std::vector<int> cleared;
    int d1, d2, a1, a2;
    unsigned entry = 0;  // the program counter is the work area plus this
};

inline unsigned Same(unsigned n) { return n; }
inline unsigned Fido(unsigned n) { return 0x8000 + n; }
inline unsigned Ppc(unsigned n) { return 2048 + n; }

inline const Convention kCpu32{Same, 16, 4, 2, 6, 3, 4, 5, 7, 11, 12, 13, 14, false, false, {}, kNone,
                        11, 3, 11, 3, 5, kNone, 5, 0, 11, true, 12, 11, false, 2, 1,
                        {1, 2, 7, 9, 10}, 1, 2, 9, 10};
inline Convention Fidoa()
{
    Convention c = kCpu32;
    c.reg = Fido;
    c.pc = 0x8011;
    return c;
}
inline Convention ColdFire()
{
    Convention c = kCpu32;
    c.pc = 21;
    return c;
}
inline const Convention kPpc{Ppc, 2147, 4, 2, 6, 3, 4, 5, 7, 8, 9, 15, 14, false, false, {0, 1, 10, 11}, 16,
                      1, 2, 1, 2, 5, 3, 5, 0, 1, false, 1, 1, false, 4, 0,
                      {1, 2, 3, 4, 7}, 1, 2, 3, 4};
inline const Convention kMips{Same, 536, 4, 2, kNone, 3, 4, 5, 7, 8, 9, 10, 6, true, true, {}, kNone,
                       3, 4, 3, 2, 4, kNone, 5, 30, 3, false, 3, 3, false, 29, 30,
                       {1, 2, 3, 4, 7}, 3, 4, 1, 2};
inline Convention Mips64()
{
    Convention c = kMips;
    c.regBytes = 8;
    return c;
}

inline unsigned ArmR(unsigned n) { return n + 1; }
inline const Convention kArm{ArmR, 16, 4, 2, 6, 3, 4, 5, 7, 10, 11, 12, 13, false, false, {}, kNone,
                      11, 3, 11, 3, 5, kNone, 5, 0, 11, true, 11, 11, true, 2, 1,
                      {1, 2, 7, 9, 10}, 1, 2, 8, 9};

// SC520: slots 0-13 are registers 4-17 (EAX, EBX, ECX, EDX, ESI, EDI, ESP, EBP, then the segment
// registers), slot 14 register 22 (EIP), slot 15 register 49 (EFLAGS); entry at W + 23h.
inline unsigned Sc520Slot(unsigned s) { return s < 14 ? 4 + s : s == 14 ? 22 : 49; }
inline const Convention kSc520{Sc520Slot, 22, 4, 3, kNone, 1, 4, 7, 0, kNone, 2, kNone, 5, false, false, {}, kNone,
                        2, 1, 2, 1, kNone, kNone, 6, 0, 2, false, 5, 5, false, 3, 0,
                        {0, 1, 2, 3, 8, 9, 10, 11, 12, 15}, 1, 2, 0, 3, 0x23};

// The convention of a CPU type code (register families only).
inline const Convention *ConventionFor(int cpuType, Convention &storage)
{
    switch (cpuType) {
    case 0: return &kCpu32;
    case 76: storage = Fidoa(); return &storage;
    case 4: case 70: storage = ColdFire(); return &storage;
    case 2: case 3: case 7: case 8: case 9: case 82: case 83: case 84: case 85: case 86: case 88:
    case 100: case 104: case 105: return &kPpc;
    case 90: case 93: case 98: case 99: case 135: case 141: return &kMips;
    case 94: case 95: case 140: storage = Mips64(); return &storage;
    default: return nullptr;
    }
}

}  // namespace
