/*
 * Runs an operation's modal dialog between target set-up and target stop, and holds the helpers
 * the controllers share: a checked target stop, a page compare on the target with its result text,
 * the choice of loader files from the CPU and flash ini files, and the delay before the next tick.
 * RunOperation ties the controller to the host only while showModal runs, through a scoped
 * registration. The timer is therefore off and the controller unregistered before afterClose, the
 * target stop and the disconnect.
 */
#include "OperationSession.h"

#include "JobWatch.h"
#include "Notifier.h"
#include "ProgramFile.h"
#include "Sleeper.h"
#include "TFlashProbe.h"
#include "SetupModel.h"
#include "TLargeIniFile.h"
#include "TTargetComm.h"

#include <algorithm>

bool StopTargetChecked(OperationEnv &env)
{
    // StopTarget yields 1 when the command went out; on any other value no reply is awaited.
    if (env.comm.StopTarget() != 1) {
        env.notifier.Message("Send Failed");
        return false;
    }
    return env.comm.CheckReply();
}

bool VerifyPageOnTarget(OperationEnv &env, const FlashSetup &flash, const OperationSector &sector,
                        const std::uint8_t *page, std::string &mismatch)
{
    mismatch.clear();
    env.flash.SetSendVerifyData(false);
    // The guard switches sending verify data back on at every return below, the early ones
    // included, and also if anything throws.
    struct SendAgain {
        TFlashProbe &flash;
        ~SendAgain() { flash.SetSendVerifyData(true); }
    } sendAgain{env.flash};
    const auto unit = std::uint16_t(flash.unit);
    const auto size = std::uint32_t(sector.size);
    const bool started = flash.wide ? env.flash.VerifyStart64(sector.start, unit, size, page)
                                    : env.flash.VerifyStart(std::uint32_t(sector.start), unit, size, page);
    if (!started)
        return false;
    JobWatch watch;
    std::uint8_t error = 0;
    // Waits up to 400 ms for the compare job. Error carries the target's error byte; any result
    // other than Error or Stopped leaves the job running, so the target is stopped before the box.
    const JobWait end = WaitUntilStopped(env, watch, std::chrono::milliseconds(400), error);
    if (end == JobWait::Error) {
        env.comm.ShowErrorReport(error);
        return false;
    }
    if (end != JobWait::Stopped) {
        StopTargetChecked(env);
        env.notifier.Message("Unable to Fill Flash Location : Erase Flash and Try Again");
        return false;
    }
    return ReadVerifyResult(env, flash, mismatch);
}

bool ReadVerifyResult(OperationEnv &env, const FlashSetup &flash, std::string &mismatch)
{
    std::uint64_t address = 0, expected = 0, actual = 0;
    bool match;
    if (flash.wide) {
        match = env.flash.VerifyResult64(address, expected, actual);
    } else {
        std::uint32_t a = 0, e = 0, x = 0;
        match = env.flash.VerifyResult(a, e, x);
        // Widened to 64 bits so one message serves both forms. The text shows the address in
        // flash.Digits() digits and only the low byte of the expected and actual values.
        address = a, expected = e, actual = x;
    }
    if (match)
        return true;
    // A compare that stopped before its end found nothing: its registers are no mismatch.
    if (env.flash.LastJobStoppedEarly())
        mismatch = env.flash.LastError();
    else
        mismatch = "Verify Mismatch at: " + PlainHex(address, flash.Digits()) + " Expected : " +
                   PlainHex(expected & 0xFF, 2) + " Actual : " + PlainHex(actual & 0xFF, 2);
    return false;
}

bool RunOperation(OperationEnv &env, SequenceHost &host, const std::string &loaderFile,
                  OperationController &controller, const std::function<void()> &showModal,
                  const std::function<void()> &afterClose, bool erase)
{
    // With erase false, or an empty setupChipForErase, setupChip is used; an empty setupChip
    // counts as a failed set-up.
    const auto &setupChip = erase && env.setupChipForErase ? env.setupChipForErase : env.setupChip;
    if (!setupChip || !setupChip(loaderFile))
        return false;

    // Setting ended before the timer starts lets any run ending reach host.result. The destructor
    // undoes each step in reverse and clears ended, also when showModal throws.
    struct Registration {
        SequenceHost &host;
        OperationController &controller;
        Registration(SequenceHost &h, OperationController &c) : host(h), controller(c)
        {
            controller.ended = host.result;
            if (host.setActive)
                host.setActive(&c);
            if (host.enableTimer)
                host.enableTimer(true);
        }
        ~Registration()
        {
            if (host.enableTimer)
                host.enableTimer(false);
            if (host.setActive)
                host.setActive(nullptr);
            controller.ended = nullptr;
        }
    };
    {
        Registration registered(host, controller);
        showModal();
    }
    // afterClose runs with the timer already off and the controller unregistered.
    if (afterClose)
        afterClose();
    // Whatever the dialog left running on the target ends here.
    StopTargetChecked(env);
    // The stop's result is not looked at: the connection is closed either way.
    env.comm.Disconnect();
    return true;
}

namespace {

std::string CpuKey(const TLargeIniFile &cpuIni, const SetupModel &setup, const std::string &key)
{
    return cpuIni.ReadString(setup.cpuChipName, key, "");
}

std::string ByEndian(const TLargeIniFile &cpuIni, const SetupModel &setup, const std::string &stem)
{
    // "LITTLE" picks the LE key; any other value, empty included, picks the BE key. For example,
    // stem "LoadFile" with "LITTLE" reads LoadFileLE.
    return CpuKey(cpuIni, setup, stem + (setup.cpuEndian == "LITTLE" ? "LE" : "BE"));
}

} // namespace

LoaderFiles FindLoaderFiles(const TLargeIniFile &cpuIni, const TLargeIniFile &flashIni, const SetupModel &setup)
{
    const std::string &type = setup.flashCommandType;
    LoaderFiles f;
    f.programErase = flashIni.ReadString(type, "ProgramEraseLoadFile", "");
    f.buffered = flashIni.ReadString(type, "BuffProgLoadFile", "");
    f.buffSequence = flashIni.ReadString(type, "BuffProgSequence", "");
    f.secondChip = flashIni.ReadString(setup.flashDeviceName, "2ndChipStartAddress", "NONE");
    // The CPU keys are read only when the command type names no program/erase loader; they then
    // overwrite buffered too. LoadFile is the last resort for the program loader alone, so
    // buffered may end up empty.
    if (f.programErase.empty()) {
        f.programErase = CpuKey(cpuIni, setup, "ProgramEraseLoadFile");
        f.buffered = CpuKey(cpuIni, setup, "BuffProgLoadFile");
        if (f.programErase.empty()) {
            f.programErase = ByEndian(cpuIni, setup, "ProgramEraseLoadFile");
            f.buffered = ByEndian(cpuIni, setup, "BuffProgLoadFile");
        }
        if (f.programErase.empty())
            f.programErase = ByEndian(cpuIni, setup, "LoadFile");
    }
    return f;
}

std::string VerifyLoaderFile(const TLargeIniFile &cpuIni, const SetupModel &setup)
{
    return ByEndian(cpuIni, setup, "LoadFile");
}

unsigned NextTickDelay(const OperationController &controller, unsigned timerInterval)
{
    // Example: an interval of 50 gives kBusyPollMs, 1 ms; an interval of 0 gives 0.
    if (controller.Hint() == TickHint::Again)
        return 0;
    return std::min(kBusyPollMs, timerInterval);
}
