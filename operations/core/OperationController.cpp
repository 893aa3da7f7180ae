/*
 * Runs a flash operation one tick at a time and keeps the work record that its progress text and
 * final summary are built from. Tick calls SequenceTick and then Changed. Changed spots the moment
 * the controller stops running and calls EndRun once, which records the timing and passes one line
 * to the `ended` callback. The rest are helpers for those steps: building erase sequences from the
 * flash INI file, checking sectors are erased, loading preambles and reporting target errors. The
 * erased check falls back to comparing against 0xFF chunks when the probe does not know the
 * blank-check job.
 */
#include "OperationController.h"

#include "Notifier.h"
#include "NumberEntry.h"
#include "TFlashProbe.h"
#include "TLargeIniFile.h"
#include "TTargetComm.h"
#include "WorkText.h"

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
    // The hint goes back to Wait before every tick, so only SequenceTick can change it. Changed
    // runs even after an exception, so a run that stopped is still reported.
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
    // EndRun clears running_ before the worker is aborted, so the later Changed call does not
    // report the same run a second time with another line.
    if (running_)
        EndRun(kCancelledLine);
    if (env.comm.WorkerActive())
        env.comm.AbortWorker();
}

void OperationController::FormClose()
{
    if (running_)
        EndRun(kCancelledLine);
    // Closing the form clears the label and percent but keeps the work record, so Detail can still
    // show the last summary.
    SetLabel("");
    SetPercent(0);
}

void OperationController::InputChanged()
{
    // A result on screen stays there while a run is going; only idle input changes clear it.
    if (Running())
        return;
    ClearResult();
    Changed();
}

void OperationController::ClearResult()
{
    label_.clear();
    percent_ = 0;
    work_ = Work{};
}

void OperationController::SetLabel(std::string text) { label_ = std::move(text); }

void OperationController::SetPercent(int percent) { percent_ = percent; }

void OperationController::SetEnabled(Control c, bool on) { enabled_[std::size_t(c)] = on; }

void OperationController::Changed()
{
    const bool running = Running();
    // The end is found only on the change from running to stopped. The label becomes the result
    // line; an empty label gives kNoResultLine.
    if (running_ && !running)
        EndRun(label_.empty() ? kNoResultLine : label_);
    running_ = running;
    if (changed)
        changed();
}

void OperationController::EndRun(const std::string &line)
{
    running_ = false;
    std::string full = line;
    // The ended flag means only the first EndRun of a run stores timing and a summary. Later calls
    // pass only the bare line. A cancel always marks the work incomplete.
    if (work_.active && !work_.ended) {
        work_.endedAfter = env.clock.Now() - work_.runStart;
        work_.complete = work_.complete && line != kCancelledLine;
        work_.summary = WorkSummary(false);
        work_.ended = true;
        // The callback line names the file, but the stored summary leaves it out because Detail
        // shows it next to the file already.
        full += " \u2014 " + WorkSummary(true);
    }
    if (ended)
        ended(full);
}

void OperationController::StartWork(const std::string &file, std::uint64_t first, std::uint64_t last, bool wide)
{
    work_ = Work{};
    work_.active = true;
    work_.file = file;
    work_.first = first;
    work_.last = last;
    work_.wide = wide;
    work_.runStart = env.clock.Now();
    // The first phase covers the whole inclusive range: first 0x1000 and last 0x1FFF give 0x1000
    // bytes. A range with last below first counts as 0 bytes.
    WorkPhase("", 1, 1, last >= first ? last - first + 1 : 0);
}

void OperationController::WorkPhase(const char *name, int step, int steps, std::uint64_t bytes)
{
    work_.phase = name;
    work_.step = step;
    work_.steps = steps;
    work_.bytes = bytes;
    work_.done = 0;
    work_.doneKnown = false;
    work_.phaseStart = env.clock.Now();
}

std::uint64_t OperationController::BytesDone() const
{
    // A complete run counts every byte. A known count is capped at the phase size. Otherwise the
    // percent is used: 40% of 4096 bytes gives 4096*40/100 = 1638.
    if (work_.complete)
        return work_.bytes;
    if (work_.doneKnown)
        return std::min(work_.done, work_.bytes);
    const int percent = std::clamp(percent_, 0, 100);
    return work_.bytes * std::uint64_t(percent) / 100;
}

std::string OperationController::WorkHex(std::uint64_t value) const
{
    // Wide work shows 16 hex digits. Otherwise the value is cut to 32 bits and shown with 8
    // digits.
    return work_.wide ? env.numbers.FormatHex(16, std::int64_t(value)) : env.numbers.FormatHex(8, std::uint32_t(value));
}

std::string OperationController::WorkSummary(bool withFile) const
{
    const bool complete = work_.complete;
    const double seconds = std::chrono::duration<double>(work_.endedAfter).count();
    std::string text;
    if (withFile && !work_.file.empty())
        text = work_.file + ", ";
    text += WorkHex(work_.first) + "\u2013" + WorkHex(work_.last) + ", ";
    if (complete) {
        text += ByteSize(double(work_.bytes)) + " in " + Duration(seconds);
        const std::string speed = Speed(double(work_.bytes), seconds);
        if (!speed.empty())
            text += ", " + speed;
        return text;
    }
    // An unfinished run names its step only for multi-step work, and names an address only when
    // one was recorded.
    text += "stopped";
    if (work_.steps > 1)
        text += " in step " + std::to_string(work_.step) + " of " + std::to_string(work_.steps) + " (" + work_.phase + ")";
    if (work_.atKnown)
        text += " at " + WorkHex(work_.at);
    text += " after " + Duration(seconds) + ", " + ByteSize(double(BytesDone())) + " of " +
            ByteSize(double(work_.bytes)) + " done";
    return text;
}

OperationController::WorkCount OperationController::Counted() const
{
    if (!work_.active)
        return {};
    return {true, work_.phase, BytesDone(), work_.bytes};
}

std::string OperationController::Detail() const
{
    if (!work_.active)
        return {};
    // Once the run has ended, the frozen summary is shown and not live progress, so the timings
    // stop moving.
    if (work_.ended)
        return work_.summary;
    std::string text;
    if (work_.steps > 1)
        text = "Step " + std::to_string(work_.step) + " of " + std::to_string(work_.steps) + ", " + work_.phase + ": ";
    const std::uint64_t done = BytesDone();
    text += ByteSize(double(done)) + " of " + ByteSize(double(work_.bytes));
    const double seconds = std::chrono::duration<double>(env.clock.Now() - work_.phaseStart).count();
    // A speed from the first moments would jump about: it is shown after half a second.
    if (seconds >= 0.5 && done > 0) {
        text += ", " + Speed(double(done), seconds);
        // Time left is the bytes still to go times the seconds per byte so far: 1000 of 4000 bytes
        // in 2 s gives 3000*2/1000 = 6 s.
        text += ", " + Duration(double(work_.bytes - done) * seconds / double(done)) + " left";
    }
    return text;
}

void OperationController::ForgetMissingFile(std::string &fileName)
{
    std::error_code ec;
    // With the error_code overload, a path whose status cannot be read counts as missing, and the
    // name is cleared the same way as a file that is gone.
    if (fileName.empty() || std::filesystem::exists(fileName, ec))
        return;
    SetNote("The last file used, " + fileName + ", is no longer there");
    fileName.clear();
}

std::string OperationController::OutsideFlashNote(const FlashSetup &flash, std::uint64_t start, std::uint64_t end,
                                                  const char *field) const
{
    // A flash with no sectors always gets the note, because it has no range that could hold the
    // file.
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
    // Only an answer of exactly 1 counts as the target being there.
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
    // The 32-bit failure address is widened, so callers handle one type either way.
    failed = f;
    return ok;
}

bool OperationController::BuildSectorErase(const FlashSetup &flash, const OperationSector &sector,
                                           std::vector<FlashStep> &steps, unsigned &waitTicks)
{
    const int count = env.flashIni.ReadInteger(flash.commandType, "SectorEraseSequence", 0);
    // The step count comes from the commandType section; a missing key reads as 0 and is refused.
    if (count < 1) {
        env.notifier.Message("Invalid Flash INI file : SectorEraseSequence");
        return false;
    }
    // A negative wait time in the INI file is read as zero ticks.
    waitTicks = unsigned(std::max(0, env.flashIni.ReadInteger(flash.commandType, "SectorEraseWaitTime", 0)));
    BuiltSequence seq = BuildSequence(flash, env.flashIni, "SectorErase", count, sector.start);
    if (!seq.error.empty()) {
        env.notifier.Message(seq.error);
        return false;
    }
    // The second-chip offset is applied after the sequence is built, to the built steps, with the
    // sector's start address.
    ApplySecondChipOffset(flash, seq.steps, sector.start);
    steps = std::move(seq.steps);
    return true;
}

bool OperationController::StartErasedCheck(const FlashSetup &flash, int first, int last)
{
    // Sizes are summed rather than taken from the next sector's start, which wraps at the top
    // of the address space; the driver's length (end - start) stays right.
    const std::uint64_t start = flash.sectors[std::size_t(first - 1)].start;
    std::uint64_t end = start;
    for (int n = first; n <= last; ++n)
        end += flash.sectors[std::size_t(n - 1)].size;
    // The range is saved here because the compare fallback in NotErasedSector goes through it in
    // chunks.
    checkNext_ = start;
    checkEnd_ = end;
    checkComparing_ = false;
    // The wide end is masked to the flash address width. The narrow form cuts both ends to 32
    // bits.
    const bool started = flash.wide ? env.flash.BlankCheckStart64(start, end & flash.Mask())
                                    : env.flash.BlankCheckStart(std::uint32_t(start), std::uint32_t(end));
    if (!started || env.comm.AreYouThere() != 1) {
        env.notifier.Message("Target Communications Error");
        return false;
    }
    return true;
}

bool OperationController::StartErasedCompare(const FlashSetup &flash)
{
    // Each compare covers at most one probe data buffer of what is left.
    const auto length = std::uint32_t(std::min<std::uint64_t>(checkEnd_ - checkNext_, TFlashProbe::kDataBufferSize));
    // Only the first chunk sends the 0xFF buffer. Later chunks reuse the copy on the target, and
    // sending is switched back on afterwards so other verifies are not affected.
    if (checkOnes_.empty()) {
        checkOnes_.assign(TFlashProbe::kDataBufferSize, 0xFF);
        env.flash.SetSendVerifyData(true);
    } else {
        env.flash.SetSendVerifyData(false);  // the ones are in the target's buffer already
    }
    const auto unit = std::uint16_t(flash.unit);
    const bool started = flash.wide ? env.flash.VerifyStart64(checkNext_ & flash.Mask(), unit, length, checkOnes_.data())
                                    : env.flash.VerifyStart(std::uint32_t(checkNext_), unit, length, checkOnes_.data());
    env.flash.SetSendVerifyData(true);
    // The cursor moves on even when the start fails, but the run then ends with -1, so the chunk
    // is not retried.
    checkNext_ += length;
    if (!started || env.comm.AreYouThere() != 1) {
        env.notifier.Message("Target Communications Error");
        return false;
    }
    return true;
}

int OperationController::NotErasedSector(const FlashSetup &flash)
{
    // Returns 0 when everything is blank and kErasedCheckRuns when another compare chunk has been
    // started. Otherwise it returns kErasedCheckStoppedEarly, the 1-based sector that is not
    // blank, or -1.
    std::uint64_t address = ~std::uint64_t(0), value = 0;
    bool blank;
    if (checkComparing_) {
        if (flash.wide) {
            std::uint64_t expected = 0;
            blank = env.flash.VerifyResult64(address, expected, value);
        } else {
            std::uint32_t a = 0xFFFFFFFFu, e = 0, v = 0;
            blank = env.flash.VerifyResult(a, e, v);
            address = a;
        }
    } else if (flash.wide) {
        blank = env.flash.BlankCheckResult64(address, value);
    } else {
        std::uint32_t a = 0xFFFFFFFFu, v = 0;
        blank = env.flash.BlankCheckResult(a, v);
        address = a;
    }
    // A probe that does not know the blank-check job switches the check to compare mode. Clearing
    // the buffer makes the first compare send the ones, and treating the result as blank starts
    // that compare below.
    if (!blank && !checkComparing_ && (env.flash.LastBlankCheckStatus() & 0xFFFF) == TFlashProbe::kJobNotKnown) {
        checkComparing_ = true;
        checkOnes_.clear();
        blank = true;
    }
    if (blank) {
        // A blank result from a blank check, or from the last compare chunk, means the whole range
        // is erased.
        if (!checkComparing_ || checkNext_ >= checkEnd_)
            return 0;
        return StartErasedCompare(flash) ? kErasedCheckRuns : -1;
    }
    if (env.flash.LastJobEnd() == TFlashProbe::JobEnd::Interrupted)
        return kErasedCheckStoppedEarly;
    const int sector = flash.SectorOf(address);
    // An address outside every sector gives -1, which NotErasedText shows as "Sequence Aborted".
    return sector > 0 ? sector : -1;
}

std::string OperationController::NotErasedText(int notErased) const
{
    if (notErased > 0)
        return "Sector " + std::to_string(notErased) + " was not erased; it may be protected";
    return notErased == kErasedCheckStoppedEarly ? env.flash.LastError() : "Sequence Aborted";
}

bool OperationController::SendPreamble(const std::vector<FlashStep> &steps)
{
    std::vector<PreambleStep> preamble;
    // Only the address and data of each step go to the probe.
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
    // The progress is cleared and the label shows the abort before the error report comes up.
    SetPercent(0);
    SetLabel("Sequence Aborted");
    env.comm.ShowErrorReport(error);
}
