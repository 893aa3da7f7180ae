#pragma once
// Start-up and main-window decisions that need no widget: the program folder's
// paths, the missing-file message, the sequence-timer intervals, the Program
// tab's button states and the order of the operation progress handlers.
#include "CommSettings.h"
#include "SetupModel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct ProgramPaths {
    std::string folder;       // program folder, always ending in '/'
    std::string cpuIni;       // cpu.ini
    std::string flashIni;     // flash.ini
    std::string settingsFile; // burnmate.ini
    std::string helpFile;     // crv_flsh.hlp
};
ProgramPaths BuildProgramPaths(const std::string &programFolder);

// "<path> does not exist. Application will be terminated." for the first missing
// description file (cpu.ini before flash.ini); empty when both exist.
std::string MissingDescriptionFileMessage(const ProgramPaths &paths);

// Sequence-timer interval chosen at start-up: 1500 ms for the serial ports
// (high four bits of the port id are C), 2 ms otherwise.
unsigned StartupTimerInterval(std::uint8_t portId);
// The same for the whole choice: a GDB server is polled every 2 ms, whatever
// port id a hand-edited file gives it.
unsigned StartupTimerInterval(const CommSettings &settings);
// (The interval after the communications dialog changes the port id follows
// another rule, kept with that dialog: SequenceIntervalAfterCommChange.)

// Main window caption: "Corvane Flash Memory Programmer", followed by " - " and
// the configuration file's path once a setup is loaded or saved.
std::string WindowTitleFor(const std::string &configurationFile);

// The newer-OS flag, which hides the parallel and serial communication methods:
// set when the machine has no such ports.
bool IsNewerOs(bool hasLegacyPorts);

// The buttons of the "Program" tab, in their order on the tab.
enum class ProgramButton {
    BlankCheck, Erase, Program, Verify, Checksum, Protect, Fill, UploadFlash, TargetMemory, ResetTarget, FlashId,
};
constexpr std::size_t kProgramButtonCount = 11;
struct ProgramButtonInfo {
    ProgramButton button;
    const char *caption;
    const char *objectName;
};
extern const std::array<ProgramButtonInfo, kProgramButtonCount> kProgramButtons;

// Enabled state of the Program tab's buttons after the active tab changes.
// "Protect" is left as it is (nullopt): the flash selection decides it.
struct ButtonStates {
    std::array<std::optional<bool>, kProgramButtonCount> enabled{};
    std::optional<bool> Enabled(ProgramButton b) const { return enabled[std::size_t(b)]; }
};
ButtonStates ComputeButtonStates(const SetupModel &setup);

// Operations whose dialogs feed on the sequence timer, in the order the timer
// looks for the first active one.
enum class Operation { Program, Verify, Upload, Erase, BlankCheck, Fill, Checksum };
constexpr std::size_t kOperationCount = 7;
// Their names in the message log: the captions of the buttons that open them.
inline constexpr std::array<const char *, kOperationCount> kOperationNames{
    "Program", "Verify", "Upload Flash", "Erase", "Blank Check", "Fill", "Checksum"};

// Grid headings set at start-up.
namespace GridHeadings {
inline constexpr std::array<const char *, 3> kCpuRegisters{"Register", "Default", "Value"};
inline constexpr std::array<const char *, 4> kWriteToMemory{"Address", "Value", "Size", "Write(0) / Read(1)"};
inline constexpr std::array<const char *, 3> kSectors{"Sector", "Size", "Starts At"};
inline constexpr std::array<const char *, 5> kTlb{"TLB Entry #", "Word 1", "TID", "Word 2", "Word 3"};
} // namespace GridHeadings
