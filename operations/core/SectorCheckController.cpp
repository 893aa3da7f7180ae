#include "SectorCheckController.h"

#include "ConversionError.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "ProgramFile.h"
#include "TFlashProbe.h"
#include "TTargetComm.h"

#include <algorithm>

namespace {
constexpr std::uint8_t kStopped = 4;
}

SectorCheckController::SectorCheckController(OperationEnv &env_, Kind kind)
    : SectorRangeController(env_), kind_(kind), pacing_(env_.clock, 0)
{
}

const char *SectorCheckController::Caption() const
{
    return kind_ == Kind::BlankCheck ? "Blank Check" : "Checksum Flash";
}

const char *SectorCheckController::ActionCaption() const
{
    return kind_ == Kind::BlankCheck ? "Blank Check" : "CheckSum";
}

const char *SectorCheckController::MethodCaption() const
{
    return kind_ == Kind::BlankCheck ? "" : "Checksum Method";
}

const char *SectorCheckController::MethodItem(bool specific) const
{
    if (kind_ == Kind::BlankCheck)
        return specific ? " Blank Check Specific Sectors" : " Blank Check Entire Chip";
    return specific ? " Check Sum Specific Sectors" : " Check Sum Entire Chip";
}

void SectorCheckController::FormShow()
{
    // The numbers shown before stay chosen when they still name sectors.
    const bool hadChoice = !range.fromItems.empty() && !range.toItems.empty();
    const int shownFrom = hadChoice ? range.From() : 0;
    const int shownTo = hadChoice ? range.To(0) : 0;

    try {
        flash_ = ReadFlashSetup(env.flashIni, env.setup, env.numbers);
    } catch (const ConversionError &e) {
        // A malformed integer in the description: nothing can be checked.
        flash_ = FlashSetup{};
        env.notifier.Error(e.what());
    }
    const int count = int(flash_.sectors.size());
    range.Fill(count);
    if (hadChoice && shownFrom >= 1 && shownTo >= 1 && shownFrom <= count && shownTo <= count) {
        range.fromIndex = shownFrom - 1;
        range.toIndex = shownTo - 1;
    }
    state_ = Idle;
    SetEnabled(Control::Action, count > 0);
    SetEnabled(Control::Close, true);
    SetPercent(0);
    MethodClick();
}

void SectorCheckController::MethodClick()
{
    RangeChoiceClick();
}

void SectorCheckController::StartClick()
{
    if (Running() || flash_.sectors.empty())
        return;
    SetPercent(0);
    SetLabel(kind_ == Kind::BlankCheck ? "Blank Check in Progress" : "Check sum in Progress");
    const int count = int(flash_.sectors.size());
    int first = 1, last = count;
    if (specificSectors) {
        first = std::clamp(range.From(), 1, count);
        last = std::clamp(range.To(count), first, count);
    }
    // Sizes are summed rather than taken from the sector starts, which stop at
    // the top of the address space: the exclusive end of a flash that reaches
    // the top wraps to 0 in 32 bits and the driver's length (end - start) stays right.
    std::uint64_t start = flash_.start;
    for (int i = 1; i < first; ++i)
        start += flash_.sectors[std::size_t(i - 1)].size;
    std::uint64_t end = start;
    for (int i = first; i <= last; ++i)
        end += flash_.sectors[std::size_t(i - 1)].size;
    start_ = start & flash_.Mask();
    end_ = end & flash_.Mask();
    bytes_ = end - start;

    bool started;
    if (kind_ == Kind::BlankCheck)
        started = flash_.wide ? env.flash.BlankCheckStart64(start_, end_)
                              : env.flash.BlankCheckStart(std::uint32_t(start_), std::uint32_t(end_));
    else
        started = flash_.wide ? env.flash.ChecksumStart64(start_, end_)
                              : env.flash.ChecksumStart(std::uint32_t(start_), std::uint32_t(end_));
    if (!started || !env.comm.AreYouThere()) {
        env.notifier.Message("Target Communications Error");
        Changed();
        return;
    }
    pacing_.Start();
    SetEnabled(Control::Action, false);
    state_ = Checking;
    Changed();
}

void SectorCheckController::SequenceTick(std::uint8_t error, std::uint8_t status)
{
    if (state_ == Idle)
        return;
    if (error != 0) {
        state_ = Idle;
        SetEnabled(Control::Action, true);
        SequenceAborted(error);
        return;
    }
    if (state_ == Checking) {
        if (status != kStopped) {
            // No time limit: a check takes as long as the range needs. Close
            // always ends it (and the target is stopped when the dialog closes).
            if (pacing_.Elapsed() > TicksAsTime(unsigned(Percent() / 2)) && Percent() < kBarStop) {
                SetPercent(Percent() + 1);
                pacing_.Start();
            }
            if (!env.comm.AreYouThere())
                env.notifier.Message("Target Communications Error");
            return;
        }
        SetPercent(100);
        state_ = Finished;
        SetLabel(kind_ == Kind::BlankCheck ? "Blank Check Complete" : "Check Sum Complete");
        TickAgain();
        return;
    }
    state_ = Idle;
    SetEnabled(Control::Action, true);
    ShowResult();
}

void SectorCheckController::ShowResult()
{
    const int digits = flash_.Digits();
    if (kind_ == Kind::BlankCheck) {
        bool blank;
        std::uint64_t address = 0, value = 0;
        if (flash_.wide) {
            blank = env.flash.BlankCheckResult64(address, value);
        } else {
            std::uint32_t a = 0, v = 0;
            blank = env.flash.BlankCheckResult(a, v);
            address = a;
            value = v;
        }
        if (!blank && StoppedEarly())
            return;
        // The "$" is part of the text whatever prefix the user chose.
        SetLabel(blank ? "Blank Check Passed"
                       : "Blank Check Failed At : $" + PlainHex(address, digits) + " Expected : FF  Actual : " +
                             PlainHex(value & 0xFF, 2));
        return;
    }
    const std::uint64_t sum = flash_.wide ? env.flash.ChecksumResult64() : env.flash.ChecksumResult();
    if (StoppedEarly())
        return;
    SetLabel("Check Sum = " + PlainHex(sum, digits));
}

bool SectorCheckController::StoppedEarly()
{
    // A run that stopped before its end left no sum and no first byte that is
    // not blank in its registers: say why it stopped instead.
    if (!env.flash.LastJobStoppedEarly())
        return false;
    SetPercent(0);
    SetLabel(env.flash.LastError());
    return true;
}

void SectorCheckController::Cancel()
{
    // The target has finished the check: read and show its result rather
    // than ending the run as cancelled.
    if (state_ == Finished)
        Tick(0, kStopped);
    state_ = Idle;
    OperationController::Cancel();
}

void SectorCheckController::FormClose()
{
    OperationController::FormClose();
}
