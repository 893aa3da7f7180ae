#include "OperationController.h"

#include "Notifier.h"
#include "NumberEntry.h"
#include "TFlashProbe.h"
#include "TLargeIniFile.h"
#include "TTargetComm.h"

#include <algorithm>
#include <exception>
#include <filesystem>

OperationController::OperationController(OperationEnv &env_) : env(env_)
{
    enabled_.fill(true);
}

OperationController::~OperationController() = default;

void OperationController::Tick(std::uint8_t error, std::uint8_t status)
{
    hint_ = TickHint::Wait;
    try {
        SequenceTick(error, status);
    } catch (const std::exception &) {
        // Discarded on purpose: the next tick continues from the state left here.
    }
    Changed();
}

void OperationController::Cancel()
{
    if (running_)
        EndRun(kCancelledLine);
    if (env.comm.WorkerActive())
        env.comm.AbortWorker();
}

void OperationController::FormClose()
{
    if (running_)
        EndRun(kCancelledLine);
    SetLabel("");
    SetPercent(0);
}

void OperationController::InputChanged()
{
    if (Running())
        return;
    ClearResult();
    Changed();
}

void OperationController::ClearResult()
{
    label_.clear();
    percent_ = 0;
}

void OperationController::SetLabel(std::string text) { label_ = std::move(text); }

void OperationController::SetPercent(int percent) { percent_ = percent; }

void OperationController::SetEnabled(Control c, bool on) { enabled_[std::size_t(c)] = on; }

void OperationController::Changed()
{
    const bool running = Running();
    if (running_ && !running)
        EndRun(label_.empty() ? kNoResultLine : label_);
    running_ = running;
    if (changed)
        changed();
}

void OperationController::EndRun(const std::string &line)
{
    running_ = false;
    if (ended)
        ended(line);
}

void OperationController::ForgetMissingFile(std::string &fileName)
{
    std::error_code ec;
    if (fileName.empty() || std::filesystem::exists(fileName, ec))
        return;
    SetNote("The last file used, " + fileName + ", is no longer there");
    fileName.clear();
}

std::string OperationController::OutsideFlashNote(const FlashSetup &flash, std::uint64_t start, std::uint64_t end,
                                                  const char *field) const
{
    if (!flash.sectors.empty() && start >= flash.start && end <= flash.Last())
        return {};
    auto hex = [&](std::uint64_t v) {
        return flash.wide ? env.numbers.FormatHex(16, std::int64_t(v)) : env.numbers.FormatHex(8, std::uint32_t(v));
    };
    return "The file's addresses " + hex(start) + " - " + hex(end) + " lie outside the flash (" + hex(flash.start) +
           " - " + hex(flash.Last()) + "): it goes where " + field + " says";
}

bool OperationController::TargetAnswers()
{
    if (env.comm.AreYouThere() != 1) {
        env.notifier.Message("Target Communications Error");
        return false;
    }
    return true;
}

bool OperationController::ReadProgramResult(bool wide, std::uint64_t &failed)
{
    if (wide)
        return env.flash.ProgramResult64(failed);
    std::uint32_t f = 0;
    const bool ok = env.flash.ProgramResult(f);
    failed = f;
    return ok;
}

bool OperationController::BuildSectorErase(const FlashSetup &flash, const OperationSector &sector,
                                           std::vector<FlashStep> &steps, unsigned &waitTicks)
{
    const int count = env.flashIni.ReadInteger(flash.commandType, "SectorEraseSequence", 0);
    if (count < 1) {
        env.notifier.Message("Invalid Flash INI file : SectorEraseSequence");
        return false;
    }
    waitTicks = unsigned(std::max(0, env.flashIni.ReadInteger(flash.commandType, "SectorEraseWaitTime", 0)));
    BuiltSequence seq = BuildSequence(flash, env.flashIni, "SectorErase", count, sector.start);
    if (!seq.error.empty()) {
        env.notifier.Message(seq.error);
        return false;
    }
    ApplySecondChipOffset(flash, seq.steps, sector.start);
    steps = std::move(seq.steps);
    return true;
}

bool OperationController::SendPreamble(const std::vector<FlashStep> &steps)
{
    std::vector<PreambleStep> preamble;
    for (const FlashStep &s : steps)
        preamble.push_back({s.address, s.data});
    return env.flash.LoadPreamble(int(preamble.size()), preamble.data());
}

bool OperationController::LoadPreamble(const std::vector<FlashStep> &steps)
{
    if (SendPreamble(steps))
        return true;
    env.notifier.Message("Probe Write Memory Error");
    return false;
}

void OperationController::SequenceAborted(std::uint8_t error)
{
    SetPercent(0);
    SetLabel("Sequence Aborted");
    env.comm.ShowErrorReport(error);
}
