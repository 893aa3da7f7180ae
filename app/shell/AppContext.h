#pragma once
// The single shared instances of the running program and the main window's
// state that other parts of the program read, plus the start-up sequence and
// the window routines that need no widget. Handed by reference to whoever needs
// them; there is exactly one per program run.
#include "JobWatch.h"
#include "Notifier.h"
#include "OperationSession.h"
#include "TimeLimit.h"
#include "NumberEntry.h"
#include "OsVersion.h"
#include "Settings.h"
#include "SetupModel.h"
#include "Sleeper.h"
#include "Startup.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DeviceCatalog.h"
#include "SetupController.h"
#include "TLargeIniFile.h"
#include "ObjectCodeReader.h"
#include "ObjectReader.h"
#include "CommSettingsModel.h"
#include "SetupChip.h"
#include "TFlashProbe.h"
#include "TTargetComm.h"

// What the start-up does to the window. The main window implements it; tests
// record the calls.
class StartupView {
public:
    virtual ~StartupView() = default;
    virtual void HideOptionalTabs() = 0;                              // "Scan Chain", "TLB Entries"
    virtual void EnableSequenceTimer(bool enabled) = 0;
    virtual void SetGridHeadings() = 0;
    virtual void CheckDefaultFileType(const std::string &type) = 0;   // no item when none matches
    virtual void SetSequenceTimerInterval(unsigned milliseconds) = 0;
    virtual void ShowHexPrefix(bool dollar) = 0;                      // check marks
    virtual void ShowProgramTab() = 0;
};

// The start-up without a window (the console tool, tests that drive the
// controllers): nothing to show.
class HeadlessStartupView : public StartupView {
public:
    void HideOptionalTabs() override {}
    void EnableSequenceTimer(bool) override {}
    void SetGridHeadings() override {}
    void CheckDefaultFileType(const std::string &) override {}
    void SetSequenceTimerInterval(unsigned) override {}
    void ShowHexPrefix(bool) override {}
    void ShowProgramTab() override {}
};

class AppContext {
public:
    AppContext(Notifier &notifier, Sleeper &sleeper, OsVersionQuery &osVersion, std::string programFolder);
    ~AppContext();
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    // ---- Seams ----
    Notifier &notifier;
    Sleeper &sleeper;
    OsVersionQuery &osVersion;

    // ---- Single shared instances ----
    NumberEntry numberEntry;
    SetupModel setup;
    std::unique_ptr<Settings> settings;  // burnmate.ini, opened at start-up
    std::unique_ptr<TLargeIniFile> cpuIni;    // cpu.ini, read once at start-up
    std::unique_ptr<TLargeIniFile> flashIni;  // flash.ini, read once at start-up
    DeviceCatalog cpuCatalog, flashCatalog;   // built from them at start-up
    std::vector<std::string> scanChainManufacturers;
    // The logic of the CPU, Flash, Scan Chain and TLB pages and of the
    // configuration files, over `setup`; made once the description files are read.
    std::unique_ptr<SetupController> setupController;
    std::unique_ptr<TTargetComm> targetComm;  // the probe link; holds the TParallelComm entry point
    std::unique_ptr<TObjectReader> objectReader;  // the program-file reader
    std::unique_ptr<TFlashProbe> flashProbe;  // the flash engine, next to the probe link it drives
    std::unique_ptr<ObjectCodeReader> codeReader;  // target set-up reads its code files through the reader

    // ---- State the main window holds for others ----
    ProgramPaths paths;
    std::string configurationFile;  // resolved path of the last setup file; empty for none
    bool newerOs = false;           // no parallel or serial ports: only Ethernet and USB are offered
    unsigned sequenceTimerInterval = 2;
    int selectedTarget = 0;                                 // target addressed on a scan chain
    std::uint8_t lastStatus = 0, lastError = 0;             // read by the sequence timer

    // Calls into other parts of the program at their place in the start-up
    // order, set by whoever builds them (empty: the step does nothing).
    // Each replaces the built-in step when set (tests use them to leave a step out).
    struct StartupHooks {
        std::function<void()> buildCatalogs;                          // CPU and flash lists
        std::function<void()> configureProbe;                         // probe link from the settings
        std::function<void(const std::string &path)> readConfigFile;  // load the last setup
        // Not a replacement: changes the communication settings just read, for this
        // run only (the command line's choice of probe; nothing is written).
        std::function<void(CommSettings &)> adjustCommSettings;
    } hooks;

    // ---- Start-up ----
    enum class StartupResult { Ready, Terminate, VersionQueryFailed };
    // Runs the start-up steps in their order. Terminate: a description file is
    // missing (its message has been shown) and the program must end.
    StartupResult StartUp(StartupView &view);

    // ---- Sequence timer ----
    // A running operation registers its progress handler; it is called with the
    // error and status bytes of the last reply on each tick.
    using SequenceTickHandler = std::function<void(std::uint8_t error, std::uint8_t status)>;
    // How soon the operation wants its next tick, in microseconds (negative: at
    // the timer's own interval). A running operation is paced by its target, not
    // by an interval meant for idle status polling.
    using TickPace = std::function<int()>;
    void SetOperationActive(Operation op, SequenceTickHandler handler, TickPace pace = {});
    // The first active operation's wish; negative when none is active or it has none.
    int NextTickDelay() const;
    void ClearOperationActive(Operation op);
    bool OperationActive(Operation op) const { return bool(operations_[std::size_t(op)]); }
    void ClearOperationFlags();
    // One tick: finds the first active operation (program, verify, upload, erase,
    // blank check, fill, checksum), reads status and error, calls its handler.
    // Returns false when none is active.
    bool SequenceTimerTick();
    // Reads status and error of the last reply (the probe link's ReadStatus).
    std::function<std::uint8_t(std::uint8_t &error)> readStatus;

    // ---- Flash operations ----
    // What the operation controllers work with; null until the start-up made the
    // shared objects (or when a description file is missing).
    OperationEnv *Operations();
    // The sequence timer's side of an operation dialog.
    SequenceHost OperationHost(Operation op);
    SteadyOperationClock operationClock;

    // ---- The window, as operations and dialogs need it ----
    struct WindowHooks {
        std::function<void(bool)> enableSequenceTimer;
        std::function<void(unsigned)> setSequenceTimerInterval;
        std::function<void(const std::string &)> setWindowTitle;
        // A line for the message log (operation results, "<operation>: <line>").
        std::function<void(const std::string &)> log;
    } window;
    void EnableSequenceTimer(bool enabled);
    // The communication settings as the probe's dialog takes them.
    CommSettings CurrentCommSettings() const;
    // After the communications dialog closed: a confirmed new port id re-opens the
    // link and sets the timer interval; the six keys are written either way.
    void CommunicationsDialogClosed(const CommunicationsChange &change);
    // "Corvane Flash Memory Programmer - <path>" after a setup is loaded or saved.
    void ShowConfigurationTitle(const std::string &path);

    // ---- Hex prefix change ----
    // Sets the style, re-displays the address entries of the setup, runs the
    // redisplay hooks (flash start exit handling, CPU register grid) and writes
    // HexPrefix. A "$" entry that is not a number raises ConversionError.
    void ChangeHexPrefix(bool dollar);

    // ---- Default program file type ----
    void ChangeDefaultFileType(const std::string &type);

    // Shows a failed settings write (the setting stays in effect for this run).
    void ReportSettingsWrite(bool ok);

    // ---- Buttons that need no operation dialog ----
    // "Reset Target": initialises the probe for the chosen CPU (or scan chain),
    // resets and halts the target. False when it failed (the cause was shown).
    // `run`: the target is let go after the reset (runs from its reset vector).
    bool ResetTarget(bool run = false);

    // ---- Target set-up before an operation ----
    // Prepares the target and re-creates the flash engine's state for an operation:
    // SetupChip with the shared instances, the setup and the probe's speed setting.
    // False when set-up failed (its message has been shown).
    bool SetupChip(const std::string &loadFileName, SetupPurpose purpose = SetupPurpose::Other);

    // ---- Close ----
    void FormClose();

private:
    void CreateSharedObjects();
    void BuildCatalogs();
    void ConfigureProbe();
    void ReadConfigFile(const std::string &path);

    std::array<SequenceTickHandler, kOperationCount> operations_;
    std::array<TickPace, kOperationCount> paces_;
    // When the running operation's target is looked at again; after a wait the next tick
    // sends a fresh AreYouThere (the reply of the one before the wait is out of date).
    JobWatch watch_;
    bool lookAgain_ = false;
    std::unique_ptr<OperationEnv> operationEnv_;
};
