#pragma once
// The way every operation button of the main window runs its dialog: target
// set-up with the operation's loader, the modal dialog fed by the sequence
// timer, then stop the target and close the probe connection.
#include "FlashWork.h"
#include "OperationController.h"

#include <functional>
#include <string>

// What the session needs of the window that hosts it.
struct SequenceHost {
    // Registers the controller with the sequence timer (nullptr: unregisters).
    std::function<void(OperationController *)> setActive;
    std::function<void(bool)> enableTimer;
    // The line each run of the operation ended with (OperationController::ended).
    std::function<void(const std::string &line)> result;
};

// 1. env.setupChip(loaderFile); false: nothing else happens, returns false.
// 2. The controller is registered with the timer (and its run endings with
//    host.result), the timer enabled, showModal()
//    runs (the dialog's exec(), or the command line's tick loop), the timer is
//    disabled and the controller unregistered.
// 3. afterClose() (for example the settings an operation writes on close).
// 4. The target is stopped ("Send Failed" when the command cannot be sent,
//    otherwise the reply is checked) and the connection closed.
// `erase`: the target is prepared for erasing (env.setupChipForErase).
bool RunOperation(OperationEnv &env, SequenceHost &host, const std::string &loaderFile,
                  OperationController &controller, const std::function<void()> &showModal,
                  const std::function<void()> &afterClose = {}, bool erase = false);

// Stops the target and examines the reply; "Send Failed" when the command
// could not be sent. True when the target stopped cleanly.
bool StopTargetChecked(OperationEnv &env);

// Page flash: the target compares the page just written at `sector` with the page
// data still in its buffer (`page` is the same data, for the 64-bit and 32-bit
// forms). False on any failure: a mismatch puts its text into `mismatch`, every
// other failure has been shown in a box.
bool VerifyPageOnTarget(OperationEnv &env, const FlashSetup &flash, const OperationSector &sector,
                        const std::uint8_t *page, std::string &mismatch);

// Reads the result of the last compare on the target: true when it matched,
// otherwise `mismatch` gets the "Verify Mismatch at: ..." text with the
// address and the expected and actual bytes.
bool ReadVerifyResult(OperationEnv &env, const FlashSetup &flash, std::string &mismatch);

// The loader files named for the Program and Erase buttons.
struct LoaderFiles {
    std::string programErase;   // program/erase loader
    std::string buffered;       // buffered-programming loader ("" when none)
    std::string buffSequence;   // BuffProgSequence of the command type
    std::string secondChip;     // 2ndChipStartAddress of the device, "NONE" when absent
    // The buffered loader when a buffered sequence and loader both exist.
    bool UseBuffered() const { return !buffSequence.empty() && !buffered.empty(); }
    const std::string &Chosen() const { return UseBuffered() ? buffered : programErase; }
};
// Command-type section first, then the CPU's section, then its LE/BE variants by
// the endian selector, then LoadFileLE/LoadFileBE for the program loader.
LoaderFiles FindLoaderFiles(const TLargeIniFile &cpuIni, const TLargeIniFile &flashIni, const SetupModel &setup);
// The Verify button's loader: LoadFileLE or LoadFileBE of the CPU.
std::string VerifyLoaderFile(const TLargeIniFile &cpuIni, const SetupModel &setup);

// How soon the window should tick a running operation again: 0 for at once,
// otherwise the busy-poll period (never longer than the timer's own interval).
inline constexpr unsigned kBusyPollMs = 1;
unsigned NextTickDelay(const OperationController &controller, unsigned timerInterval);
