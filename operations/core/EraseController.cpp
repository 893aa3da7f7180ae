/*
 * Runs a flash erase as a state machine driven by repeated SequenceTick calls carrying the
 * driver's error and status. EraseClick picks one of three paths: the chosen sector range, the
 * whole chip sector by sector (or on-chip module by module), or the chip-erase command. It then
 * starts the first run through Run, which hands the steps to ProgramBlock or ProgramBlock64. Each
 * tick dispatches on state_. Erase states wait for status kStopped, check the result and start the
 * next run. Checking then blank-checks the erased sectors, and Finished returns the chip to read
 * mode. busy_ bounds every wait, and pacing_ paces the progress bar of a chip erase.
 */
#include "EraseController.h"

#include "FlashSequence.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "ObjectReader.h"
#include "OperationSession.h"
#include "PlainInteger.h"
#include "ProgramFile.h"
#include "SetupModel.h"
#include "TFlashProbe.h"
#include "TLargeIniFile.h"
#include "TTargetComm.h"

#include <algorithm>

namespace {
constexpr std::uint8_t kStopped = 4;

// True for cpu types 60 to 63 with one of the four listed AMD command types. StartChipErase then
// moves flash_.start.
bool XScaleAmdRule(int cpuType, const std::string &commandType)
{
    return cpuType >= 60 && cpuType <= 63 &&
           (commandType == "AMD:LV8/16" || commandType == "AMD:LV8" || commandType == "AMD:PD16" ||
            commandType == "AMD:PL16/32");
}
} // namespace

EraseController::EraseController(OperationEnv &env_)
    : SectorRangeController(env_), busy_(env_.clock, kSectorEraseTicks), pacing_(env_.clock, 0)
{
}

// The flash setup is reread on each show, which also undoes earlier changes to flash_.start.
// Erasing is enabled only when the flash has sectors.
void EraseController::FormShow()
{
    flash_ = ReadFlashSetup(env.flashIni, env.setup, env.numbers);
    const int count = int(flash_.sectors.size());
    range.Fill(count);
    EraseMethodClick();
    SetEnabled(Control::Action, count > 0);
    SetEnabled(Control::Close, true);
    SetPercent(0);
    Changed();
}

void EraseController::EraseMethodClick()
{
    RangeChoiceClick();
}

std::string EraseController::Address(std::uint64_t value, int digits) const
{
    // Below 16 digits the value is cut to 32 bits before formatting.
    return digits == 16 ? env.numbers.FormatHex(16, std::int64_t(value)) : env.numbers.FormatHex(8, std::uint32_t(value));
}

void EraseController::EraseClick()
{
    state_ = Idle;
    SetPercent(0);
    SetEnabled(Control::Action, false);
    wholeChipBySectors_ = false;
    secondChipErase_ = false;
    bool started;
    if (specificSectors) {
        first_ = range.From();
        // A reversed range such as 5 to 3 erases only sector 5.
        last_ = std::max(first_, range.To(int(flash_.sectors.size())));
        SetLabel("Erasing Sector " + std::to_string(first_));
        started = StartSectorErase(first_);
    } else if (flash_.group == FlashGroup::Cmf ||
               env.flashIni.ReadInteger(flash_.commandType, "ChipEraseSequence", 0) < 1) {
        // An on-chip module's erase reaches one module: the chip is erased module by module
        // (RunLast), like a chip without a chip-erase command sector by sector.
        first_ = 1;
        last_ = int(flash_.sectors.size());
        wholeChipBySectors_ = true;
        SetLabel("Erasing Sector " + std::to_string(first_));
        // A flash with no sectors fails here instead of indexing sector 1.
        started = last_ >= 1 && StartSectorErase(first_);
    } else {
        SetLabel("Chip Erase In Progress");
        started = StartChipErase(false);
    }
    // On a failed start the state is Idle again and the user can retry.
    if (!started) {
        state_ = Idle;
        SetEnabled(Control::Action, true);
    }
    Changed();
}

// Gives the 1-based last sector of the run that starts at sector n. Outside a whole-chip CMF erase
// that is n itself. Otherwise the run extends while the following sectors share sector n's bank
// base. With sectors 1-4 on base A and 5-8 on B, RunLast(1) is 4 and RunLast(5) is 8.
int EraseController::RunLast(int n) const
{
    if (!wholeChipBySectors_ || flash_.group != FlashGroup::Cmf)
        return n;
    int last = n;
    while (last < int(flash_.sectors.size()) &&
           flash_.sectors[std::size_t(last)].bankBase == flash_.sectors[std::size_t(n - 1)].bankBase)
        ++last;
    return last;
}

bool EraseController::Run(std::uint64_t address, const std::vector<FlashStep> &steps,
                          const std::vector<std::uint8_t> &data, int sector, int lastSector)
{
    if (!LoadPreamble(steps))
        return false;
    // Sector numbers below 1, as a chip erase may pass, are read as sector 1.
    const OperationSector &s = flash_.sectors[std::size_t(std::max(sector, 1) - 1)];
    const auto n = std::uint32_t(sector);
    const auto last = std::uint32_t(std::max(sector, lastSector));
    // An empty data vector goes to the driver as a null pointer with length 0.
    const std::uint8_t *bytes = data.empty() ? nullptr : data.data();
    const auto length = std::uint32_t(data.size());
    // The 32-bit call cuts the address to 32 bits; only wide flashes keep the full 64.
    const bool ok = flash_.wide
                        ? env.flash.ProgramBlock64(address, length, bytes, flash_.commandType, 1, n, last, s.bankBase,
                                                   s.bankSector, std::uint16_t(flash_.chips), std::uint16_t(flash_.unit))
                        : env.flash.ProgramBlock(std::uint32_t(address), length, bytes, flash_.commandType, 1, n, last,
                                                 s.bankBase, s.bankSector, std::uint16_t(flash_.chips),
                                                 std::uint16_t(flash_.unit));
    if (!ok) {
        env.notifier.Message("ProgramFlash Command Error");
        return false;
    }
    return true;
}

bool EraseController::StartChipErase(bool secondChip)
{
    SetLabel("Erasing Flash");
    // The ChipEraseSequence value gives the number of steps BuildSequence assembles.
    const int count = env.flashIni.ReadInteger(flash_.commandType, "ChipEraseSequence", 0);
    const std::uint64_t sector1 = flash_.sectors.empty() ? flash_.start : flash_.sectors[0].start;
    BuiltSequence seq = BuildSequence(flash_, env.flashIni, "ChipErase", count, sector1);
    if (!seq.error.empty()) {
        env.notifier.Message(seq.error);
        return false;
    }
    // XScale boards with AMD chips take the chip erase at the sixth step's address.
    if (XScaleAmdRule(flash_.cpuType, flash_.commandType) && seq.steps.size() >= 6)
        flash_.start = seq.steps[5].address;
    // A device with a second chip: that chip's own chip erase, every step aimed at it, after the
    // first chip's; the run names the chip, whose status the driver then polls.
    std::uint64_t at = flash_.start;
    int sector = 1;
    secondChipErase_ = secondChip;
    if (secondChip) {
        const std::uint64_t offset = SecondChipOffsetAt(flash_, flash_.Last());
        // The second chip's base is the first chip's start plus the offset found at the flash's
        // last address, wrapped by the flash mask.
        at = (flash_.start + offset) & flash_.Mask();
        ApplySecondChipOffset(flash_, seq.steps, at);
        sector = std::max(flash_.SectorOf(at), 1);
    }
    if (!Run(at, seq.steps, {}, sector, sector))
        return false;
    busy_.SetTicks(kChipEraseTicks);
    busy_.Start();
    // A zero-tick pacing timer restarted now makes the progress bar count from the start of this
    // erase.
    pacing_.SetTicks(0);
    pacing_.Start();
    state_ = ChipErasing;
    return true;
}

bool EraseController::StartSectorErase(int n)
{
    const OperationSector &sector = flash_.sectors[std::size_t(n - 1)];
    std::vector<FlashStep> steps;
    // BuildSectorErase also sets waitTicks_, the pause SectorTick keeps after the erase is done.
    if (!BuildSectorErase(flash_, sector, steps, waitTicks_))
        return false;
    if (!Run(sector.start, steps, SectorEraseData(flash_, sector), n, RunLast(n))) {
        SetLabel("Erase Failed");
        return false;
    }
    current_ = n;
    currentLast_ = RunLast(n);
    busy_.SetTicks(kSectorEraseTicks);
    busy_.Start();
    // The first tick after a start is treated as still running, whatever the status says.
    justStarted_ = true;
    state_ = SectorErasing;
    return true;
}

bool EraseController::Poll()
{
    // Once Stop has set state_ to Idle, SequenceTick ignores later ticks, so the failure is
    // reported once.
    if (!TargetAnswers()) {
        // One box, not one per tick: the erase ends here.
        Stop("Sequence Aborted");
        return false;
    }
    return true;
}

void EraseController::Timeout()
{
    // Reached when busy_ runs out before the driver reports kStopped: stops the target, closes the
    // reader and reports.
    StopTargetChecked(env);
    SetPercent(0);
    env.reader.Close();
    env.notifier.Message("Unable to Erase Target Flash : Sequence Aborted");
    SetLabel("Sequence Aborted");
    state_ = Idle;
    SetEnabled(Control::Action, true);
    SetEnabled(Control::Close, true);
}

void EraseController::Stop(const std::string &label)
{
    SetPercent(0);
    SetLabel(label);
    SetEnabled(Control::Action, true);
    state_ = Idle;
}

void EraseController::WaitTick()
{
    if (busy_.Expired())
        Timeout();
    else
        Poll();
}

bool EraseController::Erased(int digits)
{
    // ReadProgramResult supplies the failing address shown in the label when the result is bad.
    std::uint64_t failed = 0;
    if (ReadProgramResult(flash_.wide, failed))
        return true;
    Stop("Address: " + Address(failed, digits) + " Failed to Erase");
    return false;
}

void EraseController::ChipTick(std::uint8_t status)
{
    if (status != kStopped) {
        // The bar creeps on, more slowly the further it is, and waits at 95.
        if (pacing_.Elapsed() > TicksAsTime(unsigned(Percent() / 2)) && Percent() < kBarStop) {
            SetPercent(Percent() + 1);
            pacing_.Start();
        }
        WaitTick();
        return;
    }
    if (!Erased(8))
        return;
    // secondChipErase_ makes this branch run once, so the second chip follows the first and is not
    // erased again.
    if (!secondChipErase_ && SecondChipOffsetAt(flash_, flash_.Last()) != 0) {
        if (!StartChipErase(true)) {
            Stop("Erase Failed");
            return;
        }
        SetLabel("Chip Erase In Progress");
        TickAgain();
        return;
    }
    // The whole chip, sectors 1 to count, is blank-checked before success is reported.
    StartCheck(1, int(flash_.sectors.size()), "Chip Erase Complete");
}

void EraseController::SectorTick(std::uint8_t status)
{
    if (status != kStopped || justStarted_) {
        justStarted_ = false;
        WaitTick();
        return;
    }
    if (!Erased(flash_.Digits()))
        return;
    // Some chips want a pause after an erase is reported done.
    if (busy_.Elapsed() <= TicksAsTime(waitTicks_))
        return;
    if (currentLast_ < last_) {
        const int next = currentLast_ + 1;
        // The share of the bytes erased (not 100% while the last sector is erased).
        SetPercent(int(flash_.SectorBytes(first_, currentLast_) * 100 /
                       std::max<std::uint64_t>(flash_.SectorBytes(first_, last_), 1)));
        SetLabel("Erasing Sector " + std::to_string(next));
        // A failed start leaves the label set by StartSectorErase and lets the user retry.
        if (!StartSectorErase(next)) {
            state_ = Idle;
            SetEnabled(Control::Action, true);
            return;
        }
        TickAgain();
        return;
    }
    if (wholeChipBySectors_)
        StartCheck(first_, last_, "Chip Erase Complete");
    else if (first_ != last_)
        StartCheck(first_, last_,
                   "Erasure of Sectors " + std::to_string(first_) + " to " + std::to_string(last_) + " Complete");
    else
        StartCheck(first_, last_, "Erasure of Sector " + std::to_string(first_) + " Complete");
}

void EraseController::StartCheck(int first, int last, const std::string &doneLabel)
{
    doneLabel_ = doneLabel;
    SetLabel("Blank Check in Progress");
    // An empty range, such as a flash with no sectors, aborts instead of checking nothing.
    if (last < first || !StartErasedCheck(flash_, first, last)) {
        Stop("Sequence Aborted");
        return;
    }
    busy_.SetTicks(kChipEraseTicks);
    busy_.Start();
    justStarted_ = true;
    state_ = Checking;
}

void EraseController::CheckTick(std::uint8_t status)
{
    if (status != kStopped || justStarted_) {
        justStarted_ = false;
        WaitTick();
        return;
    }
    const int notErased = NotErasedSector(flash_);
    // This value means the check has not ended yet. The timer and the first-tick skip restart, so
    // each check run gets its own time limit.
    if (notErased == kErasedCheckRuns) {
        busy_.Start();
        justStarted_ = true;
        return;
    }
    // 0 means every sector is blank; any other value is handed to NotErasedText for the label.
    SetPercent(notErased == 0 ? 100 : 0);
    SetLabel(notErased == 0 ? doneLabel_ : NotErasedText(notErased));
    state_ = Finished;
    // Another tick is requested so that FinishTick runs next.
    TickAgain();
}

bool EraseController::ResetToReadMode()
{
    // An empty ResetSequence entry is reported as a bad INI before its step count is read.
    if (env.flashIni.ReadString(flash_.commandType, "ResetSequence", "").empty()) {
        env.notifier.Message("Invalid Flash INI file : ResetSequence");
        return false;
    }
    const int count = env.flashIni.ReadInteger(flash_.commandType, "ResetSequence", 0);
    // Uses the last erased sector when current_ names one, else the flash start.
    const std::uint64_t sectorStart =
        current_ >= 1 && current_ <= int(flash_.sectors.size()) ? flash_.sectors[std::size_t(current_ - 1)].start
                                                                 : flash_.start;
    std::vector<bool> reads;
    BuiltSequence seq = BuildSequence(flash_, env.flashIni, "Reset", count, sectorStart, false, &reads);
    if (!seq.error.empty()) {
        env.notifier.Message(seq.error);
        return false;
    }
    // Back to read mode the chip the erase worked on (the second chip's after its erase).
    ApplySecondChipOffset(flash_, seq.steps, secondChipErase_ ? flash_.Last() : sectorStart);
    BusGeometry geometry;
    geometry.chipBits = flash_.Bits();
    geometry.chips = flash_.chips;
    const bool little = env.setup.cpuEndian == "LITTLE";
    const auto cpuType = std::uint8_t(flash_.cpuType);
    const auto access = std::uint8_t(flash_.unit);
    for (std::size_t i = 0; i < seq.steps.size(); ++i) {
        const FlashStep &s = seq.steps[i];
        // reads, filled by BuildSequence, marks which steps read instead of write.
        if (reads[i]) {
            const int sent = flash_.wide ? env.comm.ReadMemory64(s.address, access, flash_.unit)
                                         : env.comm.ReadMemory(std::uint32_t(s.address), access, flash_.unit);
            if (sent != 1) {
                env.notifier.Message("ReadMemory Failed");
                return false;
            }
        } else {
            // One chip's value; the bus word repeats it over the chips.
            const std::uint32_t chipValue = s.data & (flash_.width == 1 ? 0xFFu : 0xFFFFu);
            const std::vector<std::uint8_t> word = BusWordBytes(chipValue, geometry, cpuType, little);
            const int sent = flash_.wide
                                 ? env.comm.WriteMemory64(s.address, access, 0, word.size(), word.data())
                                 : env.comm.WriteMemory(std::uint32_t(s.address), access, 0, word.size(), word.data());
            if (sent != 1) {
                env.notifier.Message("WriteMemory SendError");
                return false;
            }
        }
        // Every step waits for its reply; the first failure abandons the steps left.
        if (!env.comm.CheckReply())
            return false;
    }
    return true;
}

void EraseController::FinishTick()
{
    state_ = Idle;
    SetEnabled(Control::Action, true);
    SetEnabled(Control::Close, true);
    // Page flashes are not reset to read mode, and the reset result does not change the finished
    // state.
    if (flash_.group != FlashGroup::Page)
        ResetToReadMode();
}

void EraseController::SequenceTick(std::uint8_t error, std::uint8_t status)
{
    // Ticks after a stop, cancel or close are ignored.
    if (state_ == Idle)
        return;
    // A driver error ends the erase in any state before the status is looked at.
    if (error != 0) {
        state_ = Idle;
        SetEnabled(Control::Close, true);
        SequenceAborted(error);
        return;
    }
    switch (state_) {
    case ChipErasing:
        ChipTick(status);
        break;
    case SectorErasing:
        SectorTick(status);
        break;
    case Checking:
        CheckTick(status);
        break;
    case Finished:
        FinishTick();
        break;
    default:
        break;
    }
}

void EraseController::Cancel()
{
    // Done but for the last step, with the label saying so already: take that
    // step, so the run ends as the erase it was and not as cancelled.
    if (state_ == Finished)
        Tick(0, kStopped);
    // Set after the final step, so any tick still to come is ignored.
    state_ = Idle;
    OperationController::Cancel();
}

void EraseController::FormClose()
{
    SetLabel("");
    // Idle makes SequenceTick ignore ticks that arrive after the form has closed.
    state_ = Idle;
    Changed();
}
