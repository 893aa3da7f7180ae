#pragma once
// Target set-up before every operation: opens and initialises the probe, sends
// the CPU's reset options, resets and halts the target, writes the CPU's
// configuration registers and memory list, tests the work area, resets and
// unprotects the flash chips and downloads and starts the target-resident
// flash code. Plain C++: the window's buttons and the command-line front end
// both call it with the shared instances. Every failure is shown once through
// the Notifier and ends set-up with false; nothing is undone on the target.
#include <cstdint>
#include <string>

class CodeFileReader;
class NumberEntry;
class Notifier;
class Sleeper;
class TFlashProbe;
class TLargeIniFile;
class TTargetComm;
struct SetupModel;

// What set-up works with, by reference (AppContext holds one of each).
struct TargetSetupEnv {
    TTargetComm &comm;
    TFlashProbe &flash;
    CodeFileReader &code;         // reads the target-resident code file
    Notifier &notifier;
    Sleeper &sleeper;
    NumberEntry &numbers;
    SetupModel &setup;            // read; set-up only stores the module base in it
    const TLargeIniFile &cpuIni;
    const TLargeIniFile &flashIni;
    std::uint16_t clockDivisor = 1;  // the probe's speed setting (communications dialog)
};

// Which operation the set-up runs for. An erase writes the MPC555 flash control
// registers of its erase set instead of those of its program set.
enum class SetupPurpose { Other, Erase };

// The work area (start of "Target RAM Starts at") in the two forms SetupChip takes.
struct WorkArea {
    std::uint64_t wide = 0;    // CPU types 94, 95, 140
    std::uint32_t narrow = 0;  // every other CPU
};
// Parses the target RAM entry as the number entry does (a bad entry shows its
// message and counts as 0; a malformed "$" entry raises ConversionError).
WorkArea WorkAreaFromSetup(NumberEntry &numbers, const SetupModel &setup);

// The code file name for a loader name: a "*" is replaced by the bus-width
// ending ("_byte.mcs", "_half.mcs", "_long.mcs"; nothing for other widths), or,
// with XScaleUseRAM set, the whole name becomes the XScale core code in RAM.
std::string CodeFileName(const std::string &loadFileName, unsigned busBits, bool xscaleUseRam, bool littleEndian);

// True when the target is ready and the flash engine has been set up afresh.
// A conversion error from a description-file value is shown and gives false.
bool SetupChip(TargetSetupEnv &env, const std::string &loadFileName, std::uint64_t workArea64,
               std::uint32_t workArea32, SetupPurpose purpose = SetupPurpose::Other);
// The same with the work area taken from the setup's target RAM entry.
bool SetupChip(TargetSetupEnv &env, const std::string &loadFileName, SetupPurpose purpose = SetupPurpose::Other);
