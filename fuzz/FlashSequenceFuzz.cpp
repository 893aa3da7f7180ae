// Feeds arbitrary command-type sections to the readers of flash.ini command
// sequences: the set-up's sequence reader (Reset, unprotect, ID and protection
// sequences) and the operations' sequence builder (erase, program, buffered
// program), over every chip width and chip count.
//
// Input: byte 0 picks the width and chips, byte 1 the step count; the rest is
// the text of a flash.ini holding a section [CMD].
#include "ConversionError.h"
#include "FuzzSupport.h"
#include "FlashSequence.h"
#include "FlashWork.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "TLargeIniFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    static const unsigned kWidths[] = {8, 16, 32, 8};
    static const unsigned kChips[] = {1, 2, 4, 3};
    static const char *kNames[] = {"Reset", "SectorErase", "ChipErase", "Program", "BuffProg", "GetMC",
                                   "UnprotectSector", "SetProtection"};
    const unsigned width = kWidths[data[0] & 3];
    const unsigned chips = kChips[(data[0] >> 2) & 3];
    const char *name = kNames[(data[0] >> 4) & 7];
    const int count = data[1] % 12;
    RecordingNotifier notifier;
    NumberEntry numbers(notifier);
    const TLargeIniFile ini =
        TLargeIniFile::FromText(std::string(reinterpret_cast<const char *>(data + 2), size - 2), notifier);

    FlashSequence sequence;
    std::string missing;
    try {
        if (ReadFlashSequence(ini, "CMD", name, std::string(name) + "Sequence", width, AddressSyntax::NumberEntry,
                              numbers, sequence, missing))
            Check(sequence.steps.size() == std::size_t(std::max(0, sequence.stepCount)), "one step per count");
        const BusGeometry bus{width, chips};
        for (const SequenceStep &s : sequence.steps)
            if (s.kind == StepKind::Write)
                Check(BusWordBytes(s.value, bus, 21, true).size() <= 16, "a bus word fits the bus");
    } catch (const ConversionError &) {
    }

    FlashSetup flash;
    flash.commandType = "CMD";
    flash.width = width / 8;
    flash.chips = chips;
    flash.unit = flash.width * chips;
    flash.start = 0xFFE00000u;
    flash.end = 0x100000000ull;
    flash.sectors.push_back({0xFFE00000u, 0x10000u});
    try {
        const BuiltSequence built = BuildSequence(flash, ini, name, count, 0xFFE00000u, (data[0] & 0x80) != 0);
        Check(built.error.empty() == (built.steps.size() == std::size_t(count)), "all steps or an error");
        for (int i : built.runtimeSteps)
            Check(i >= 0 && std::size_t(i) < built.steps.size(), "run-time steps are steps");
    } catch (const ConversionError &) {
    }
    return 0;
}
