#pragma once
// Everything an operation controller and its button handler work with: the
// shared instances of the program run, handed over by reference.
#include <functional>
#include <string>

class Notifier;
class Sleeper;
class NumberEntry;
struct SetupModel;
class TLargeIniFile;
class TTargetComm;
class TObjectReader;
class TFlashProbe;
class OperationClock;
class Settings;

struct OperationEnv {
    Notifier &notifier;
    Sleeper &sleeper;
    NumberEntry &numbers;
    SetupModel &setup;
    const TLargeIniFile &cpuIni;
    const TLargeIniFile &flashIni;
    TTargetComm &comm;
    TObjectReader &reader;
    TFlashProbe &flash;
    const OperationClock &clock;
    Settings *settings = nullptr;      // burnmate.ini; null where nothing is remembered
    std::string programFolder;         // ends in '/'
    std::string defaultFileType = ".s19";
    // A person reads the dialog: texts meant to be read (Program's "Sectors ... Erased") stay up for
    // a while. The command line has nobody to wait for.
    bool pauseForReader = true;
    // The Program dialog's address texts, remembered by the main window between dialogs.
    struct ProgramTexts {
        std::string loadStart, loadEnd, startAt;
    } programTexts;
    // The file the last Program run wrote completely and where it went: Verify offers it next.
    struct Programmed {
        std::string file, startAt;
    } programmed;
    // Target set-up before an operation with the given loader file; false when it
    // failed (the cause has been shown).
    std::function<bool(const std::string &loaderFile)> setupChip;
    // The same for an erase (some on-chip flash modules are prepared differently
    // for erasing); empty: setupChip is used.
    std::function<bool(const std::string &loaderFile)> setupChipForErase;
};
