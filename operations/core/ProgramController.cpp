/*
 * Drives the Program dialog: it reads the flash description, scans the chosen program file for its
 * address range, and on a click moves the image to the chosen start address and writes it block by
 * block. When asked (word flash only), it first erases the sectors the image covers and
 * blank-checks them. ProgramClick checks the inputs and sends the first command. Each later timer
 * tick enters SequenceTick, which dispatches on state_ (Erasing, FirstBlock, BlockLoop, Complete):
 * a step waits while the status says busy, reads the target's result for the command sent before,
 * then sends the next one. block_ carries each block from the reader to the target, rest_ holds
 * the part of a block past the second chip's start, and page_ with pageSector_ holds the sector
 * page being rewritten on page flash. Every failure closes the reader, returns to Idle and enables
 * Action and Close again.
 */
#include "ProgramController.h"

#include "JobWatch.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "ObjectReader.h"
#include "PlainInteger.h"
#include "ProgramFile.h"
#include "SetupModel.h"
#include "Settings.h"
#include "Sleeper.h"
#include "TFlashProbe.h"
#include "TLargeIniFile.h"
#include "TTargetComm.h"

#include <algorithm>
#include <cstring>

namespace {

// The only status value TargetBusy treats as a stopped target; any other value counts as busy.
constexpr std::uint8_t kStopped = 4;

} // namespace

// buffered_ is fixed here from the loaders. busy_ and shown_ measure on the environment's clock,
// and block_ starts as kBlockBufferSize bytes of 0xFF.
ProgramController::ProgramController(OperationEnv &env_, const LoaderFiles &loaders)
    : OperationController(env_), loaders_(loaders), buffered_(loaders.UseBuffered()), busy_(env_.clock, kBusyTicks),
      shown_(env_.clock, kShowErasedTicks), block_(kBlockBufferSize, 0xFF)
{
}

// The longest block read from the file: 64 for Cmf; for page flash, the first sector's size up to
// 16384 (4096-byte sectors give 4096, 65536-byte ones 16384, no sectors 1024); otherwise 1024.
// Rules() scans with the same limit.
std::uint16_t ProgramController::MaxBlockLength() const
{
    switch (flash_.group) {
    case FlashGroup::Cmf:
        return 64;
    case FlashGroup::Page:
        return flash_.sectors.empty() ? 1024 : std::uint16_t(std::min<std::uint64_t>(flash_.sectors[0].size, 16384));
    default:
        return 1024;
    }
}

// Wide flash shows 16 digits; otherwise the value is cut to 32 bits and shown in 8.
std::string ProgramController::Hex(std::uint64_t value) const
{
    return flash_.wide ? env.numbers.FormatHex(16, std::int64_t(value))
                       : env.numbers.FormatHex(8, std::uint32_t(value));
}

void ProgramController::FormShow()
{
    // The flash description is read again at each show, so a changed set-up takes effect.
    flash_ = ReadFlashSetup(env.flashIni, env.setup, env.numbers);
    // Erasing before programming is offered only for word flash and is switched off otherwise.
    const bool canErase = flash_.group == FlashGroup::Word;
    if (!canErase)
        eraseBefore = false;
    SetEnabled(Control::Option, canErase);
    SetEnabled(Control::Close, true);
    bool ok = false;
    ForgetMissingFile(fileName);
    if (!fileName.empty())
        ok = ScanFile();
    // A file that could not be scanned, or whose image ends at 0, leaves nothing to program:
    // Action stays off and the three texts read 0.
    if (!ok || imageEnd_ == 0) {
        SetEnabled(Control::Action, false);
        loadStartText = loadEndText = startAtText = "0";
    }
    ShowAddressFields();
    Changed();
}

void ProgramController::ShowAddressFields()
{
    // Each non-empty text is parsed and written back as hex of the current flash width; empty
    // texts stay empty.
    auto show = [&](std::string &text) {
        if (text.empty())
            return;
        text = flash_.wide ? Hex(std::uint64_t(env.numbers.ParseNumber64(text)))
                           : Hex(std::uint32_t(env.numbers.ParseNumber(text)));
    };
    show(loadStartText);
    show(loadEndText);
    show(startAtText);
    // An empty start takes the image's own start when it lies in narrow flash, otherwise the flash
    // start; wide flash always gets the flash start.
    if (startAtText.empty()) {
        const bool inFlash = !flash_.wide && imageStart_ >= flash_.start && imageStart_ <= flash_.Last();
        startAtText = Hex(inFlash ? imageStart_ : flash_.start);
    }
}

ScanRules ProgramController::Rules() const
{
    // LoopTick counts written blocks against the block count this scan yields.
    ScanRules rules;
    rules.unit = flash_.unit;
    rules.maxLength = MaxBlockLength();
    rules.wide = flash_.wide;
    rules.checkAlignment = true;
    return rules;
}

bool ProgramController::ScanFile()
{
    // The file is marked unscanned first, so a failed scan leaves no earlier file counted as read.
    scanned_ = false;
    scannedName_.clear();
    ClearResult();
    const ScanResult r = ScanProgramFileReporting(env.reader, env.notifier, fileName, Rules());
    if (r.ok) {
        scannedName_ = fileName;
        imageStart_ = r.start;
        imageEnd_ = r.end;
        blockCount_ = r.blockCount;
        imageBytes_ = r.bytes;
        loadStartText = Hex(r.start);
        loadEndText = Hex(r.end);
        // Start Programming At follows the file only when the file's start lies in the flash;
        // otherwise the typed value stays.
        if (r.start >= flash_.start && r.start <= flash_.Last())
            startAtText = Hex(r.start);
        scanned_ = true;
    }
    // The outside-flash note is set only for a file that scanned; a failed scan clears it.
    SetNote(r.ok ? OutsideFlashNote(flash_, r.start, r.end, "Start Programming At") : "");
    SetEnabled(Control::Action, r.ok && r.end != 0);
    Changed();
    return r.ok;
}

void ProgramController::FileChosen(const std::string &name)
{
    fileName = name;
    ScanFile();
    // Runs even when the scan failed, so the chosen name is kept.
    Remember();
}

void ProgramController::Remember()
{
    // settings may be null when nothing is remembered; the address texts go to env either way, for
    // the next dialog.
    if (env.settings)
        env.settings->lastFiles.program = fileName;
    env.programTexts = {loadStartText, loadEndText, startAtText};
}

// ---- Program click ----

void ProgramController::ProgramClick()
{
    // A click during a run does nothing.
    if (Running())
        return;
    // The earlier result is cleared before any check, so a refused click shows nothing of it.
    ClearResult();
    Changed();
    blocksDone_ = 0;
    busy_.Start();
    // A name typed but not yet read is read now (as leaving the box would).
    if (fileName != scannedName_ && !ScanFile())
        return;
    std::uint64_t startAt, loadStart;
    if (!ReadAddresses(flash_, env.numbers, startAtText, loadStartText, startAt, loadStart))
        return;
    // The file is scanned again just before the run.
    if (!FileStillAsScanned())
        return;
    // offset_ is the move from the load address to the start address, masked to the flash width.
    // For example, load start 0x1000 and start 0x8000 give 0x7000, so an image at 0x1000..0x1FFF
    // is written to 0x8000..0x8FFF.
    offset_ = (startAt - loadStart) & flash_.Mask();
    const std::uint64_t movedStart = (imageStart_ + offset_) & flash_.Mask();
    const std::uint64_t movedEnd = (imageEnd_ + offset_) & flash_.Mask();
    // Both ends inside the flash, and no wrap between them.
    const bool inside = !flash_.sectors.empty() && movedStart >= flash_.start && movedStart <= flash_.Last() &&
                        movedEnd >= flash_.start && movedEnd <= flash_.Last() && movedStart <= movedEnd;
    // A move that wraps past the mask makes movedStart larger than movedEnd and is refused, as is
    // a flash without sectors.
    if (!inside) {
        env.notifier.Message(Hex(movedStart) + " - " + Hex(movedEnd) + " is not within flash address range");
        return;
    }
    // Cmf images are written in 64-byte blocks, so a moved image must start on a multiple of 64;
    // an unmoved one is taken as it is.
    if (flash_.group == FlashGroup::Cmf && offset_ != 0 && startAt % 64 != 0) {
        env.notifier.Message("Start Programming At Flash Address Must Be Divisable by 64");
        return;
    }
    // Action stays off for the run; Close stays on so the run can be cancelled.
    SetEnabled(Control::Action, false);
    SetEnabled(Control::Close, true);
    StartWork(fileName, movedStart, movedEnd, flash_.wide);
    // Without an erase the run has one phase. Word flash still passes through FirstBlock, which
    // reads the first block's result before the loop.
    if (!eraseBefore || flash_.group != FlashGroup::Word) {
        WorkPhase("program", 1, 1, imageBytes_);
        if (StartProgramming()) {
            SetLabel("Programming/Verifying Flash");
            SetPercent(0);
            state_ = flash_.group == FlashGroup::Word ? FirstBlock : BlockLoop;
        } else {
            // StartProgramming has already shown why it failed.
            state_ = Idle;
            SetEnabled(Control::Action, true);
        }
        Changed();
        return;
    }
    SetLabel("Erasing Flash");
    checkingErased_ = false;
    // Sector numbers are 1-based, and 0 stands for no sector; the erase covers
    // eraseFirst_..eraseLast_ inclusive.
    eraseFirst_ = flash_.SectorOf(movedStart);
    eraseLast_ = flash_.SectorOf(movedEnd);
    WorkPhase("erase", 1, 2, flash_.SectorBytes(eraseFirst_, eraseLast_));
    WorkDone(0);
    eraseCurrent_ = eraseFirst_;
    showingErased_ = false;
    state_ = Erasing;
    // Only the first sector is erased here; EraseTick erases the others, one per finished erase.
    if (!EraseSector(eraseFirst_)) {
        state_ = Idle;
        SetEnabled(Control::Action, true);
    }
    Changed();
}

// A changed start, end or block count refuses the run and puts the new addresses into the texts
// for the user to check; a changed byte count alone is taken over.
bool ProgramController::FileStillAsScanned()
{
    const ScanResult r = ScanProgramFileReporting(env.reader, env.notifier, fileName, Rules());
    if (!r.ok) {
        SetLabel("Program Aborted");
        Changed();
        return false;
    }
    if (r.start != imageStart_ || r.end != imageEnd_ || r.blockCount != blockCount_) {
        imageStart_ = r.start;
        imageEnd_ = r.end;
        blockCount_ = r.blockCount;
        loadStartText = Hex(r.start);
        loadEndText = Hex(r.end);
        env.notifier.Message(fileName + " has changed since it was read: check its addresses, then Program again");
        SetLabel("Program Aborted");
        Changed();
        return false;
    }
    imageBytes_ = r.bytes;
    return true;
}

// ---- Erase phase ----


bool ProgramController::EraseSector(int n)
{
    // n is a 1-based sector number.
    const OperationSector &sector = flash_.sectors[std::size_t(n - 1)];
    std::vector<FlashStep> steps;
    // BuildSectorErase also sets waitTicks_, the pause EraseTick keeps after this erase.
    if (!BuildSectorErase(flash_, sector, steps, waitTicks_))
        return false;
    if (!LoadPreamble(steps))
        return false;
    // The erase data may be empty; it is then sent as a null pointer with length 0.
    const std::vector<std::uint8_t> data = SectorEraseData(flash_, sector);
    // Each sector gets the whole busy limit; a chip may take long on any of them.
    busy_.Start();
    // With erase set, IssueProgram neither re-aims the program sequence at the second chip nor
    // takes the buffered path.
    if (!IssueProgram(sector.start, std::uint32_t(data.size()), data.empty() ? nullptr : data.data(), n, true)) {
        env.notifier.Message("ProgramFlash Command Error");
        SetLabel("Erase Failed");
        return false;
    }
    if (!TargetAnswers())
        return false;
    return true;
}

// Handles, in this order of precedence: the pause that shows Erased; then, once the target stops,
// the blank check's result; then one sector's erase result.
void ProgramController::EraseTick(std::uint8_t status)
{
    if (showingErased_) {
        // The Erased label stays until shown_ expires only when a person reads the dialog;
        // programming then starts as step 2 of 2.
        if (env.pauseForReader && !shown_.Expired())
            return;
        showingErased_ = false;
        WorkPhase("program", 2, 2, imageBytes_);
        SetPercent(0);
        if (StartProgramming()) {
            SetLabel("Programming/Verifying in Progress");
            state_ = FirstBlock;
            // TickAgain polls the first block's result without waiting for the timer.
            TickAgain();
        } else {
            // The sectors are erased but nothing was written: say so, not "Erased".
            SetLabel("Program Aborted");
            SetPercent(0);
            state_ = Idle;
            SetEnabled(Control::Action, true);
        }
        return;
    }
    // While the target runs, TargetBusy polls it, or aborts the run once busy_ expires.
    if (TargetBusy(status))
        return;
    if (checkingErased_) {
        // The sectors reported erased: are they blank?
        const int notErased = NotErasedSector(flash_);
        // A further compare job was started; it gets the whole busy limit again.
        if (notErased == kErasedCheckRuns) {
            busy_.Start();
            return;
        }
        checkingErased_ = false;
        // Any other result fails the run: -1 and -3, as well as a sector that is not blank, take
        // their text from NotErasedText.
        if (notErased != 0) {
            SetPercent(0);
            Fail(NotErasedText(notErased));
            return;
        }
        SetLabel(eraseFirst_ == eraseLast_ ? "Sector " + std::to_string(eraseFirst_) + " Erased"
                                           : "Sectors " + std::to_string(eraseFirst_) + " to " +
                                                 std::to_string(eraseLast_) + " Erased");
        SetPercent(100);
        WorkDone(flash_.SectorBytes(eraseFirst_, eraseLast_));
        showingErased_ = true;
        shown_.Start();
        // Without a reader the pause is skipped, and the next tick starts programming at once.
        if (!env.pauseForReader)
            TickAgain();
        return;
    }
    std::uint64_t failed = 0;
    const bool ok = ReadProgramResult(flash_.wide, failed);
    if (!ok) {
        SetLabel("Address: " + Hex(failed) + " Failed to Erase");
        state_ = Idle;
        SetEnabled(Control::Action, true);
        SetEnabled(Control::Close, true);
        return;
    }
    // Some chips want a pause after the erase before they are programmed.
    if (busy_.Elapsed() < TicksAsTime(waitTicks_))
        return;
    // The pause after an erase counts from busy_.Start() in EraseSector. Percent is the share of
    // bytes erased: sectors of 4, 8 and 4 KiB give 25% after the first and 75% after the second.
    // 100% is set only after the blank check.
    if (eraseCurrent_ < eraseLast_) {
        const std::uint64_t erased = flash_.SectorBytes(eraseFirst_, eraseCurrent_);
        WorkDone(erased);
        ++eraseCurrent_;
        SetLabel("Erasing Sector " + std::to_string(eraseCurrent_));
        // The share of the bytes erased (sectors may differ in size; not 100% while the last one is erased).
        SetPercent(int(erased * 100 / std::max<std::uint64_t>(flash_.SectorBytes(eraseFirst_, eraseLast_), 1)));
        if (!EraseSector(eraseCurrent_)) {
            state_ = Idle;
            SetEnabled(Control::Action, true);
            return;
        }
        TickAgain();
        return;
    }
    // A chip that refuses an erase (a protected sector) may still report it done.
    SetLabel("Blank Check in Progress");
    // The blank check starts only after the last sector's result, and busy_ restarts for it.
    busy_.Start();
    if (!StartErasedCheck(flash_, eraseFirst_, eraseLast_)) {
        Fail("Sequence Aborted");
        return;
    }
    checkingErased_ = true;
}

// ---- Programming ----

bool ProgramController::BuildProgramSequence()
{
    // Buffered programming reads the BuffProg keys and takes its step count from BuffProgSequence;
    // a missing count gives 0.
    const char *name = buffered_ ? "BuffProg" : "Program";
    const int count = env.flashIni.ReadInteger(flash_.commandType, buffered_ ? "BuffProgSequence" : "ProgramSequence", 0);
    BuiltSequence seq = BuildSequence(flash_, env.flashIni, name, count, flash_.start, buffered_ && flash_.wide);
    if (!seq.error.empty()) {
        // The message names the plain program keys for both kinds of sequence.
        std::string text = seq.error;
        // Only the first " : BuffProg" becomes " : Program"; for the plain sequence the text stays
        // as it is.
        const std::string from = std::string(" : ") + name;
        if (const auto at = text.find(from); at != std::string::npos)
            text.replace(at, from.size(), " : Program");
        env.notifier.Message(text);
        return false;
    }
    program_.Reset(seq.steps);
    // runtimeSteps_ lists the steps whose address is the sector being written. All ones in
    // runtimeSector_ means none are set yet, so the first buffered block fills them.
    runtimeSteps_ = seq.runtimeSteps;
    runtimeSector_ = ~std::uint64_t(0);
    // The plain sequence goes out once here as the preamble; the buffered one is sent with every
    // block in IssueProgram.
    if (!buffered_ && !LoadPreamble(program_.Steps()))
        return false;
    return true;
}

bool ProgramController::OpenFileForProgramming()
{
    // The reader loads the whole image, moved by offset_, in 64-byte blocks. StartProgramming
    // writes the first block and LoopTick one more per tick until blocksDone_ reaches blockCount_,
    // so the count is kept one below the blocks loaded: 5 blocks give 4, the first plus 4 more.
    if (flash_.group == FlashGroup::Cmf) {
        std::uint32_t blocks = 0;
        const std::uint32_t sectorSize = flash_.sectors.empty() ? 0 : std::uint32_t(flash_.sectors[0].size);
        if (!env.reader.LoadImage(fileName, std::uint32_t(offset_), blocks, 64, std::uint32_t(flash_.sectors.size()),
                                  sectorSize, std::uint32_t(flash_.start))) {
            env.notifier.Message("Unable to open" + fileName);
            return false;
        }
        // The image is written in 64-byte blocks, not in the file's blocks.
        blockCount_ = blocks > 0 ? blocks - 1 : 0;
        return true;
    }
    // WhyUnreadable puts the reason into the box before the reader tries the file.
    if (const std::string why = WhyUnreadable(fileName); !why.empty()) {
        env.notifier.Message("Unable to Open " + fileName + ": " + why);
        return false;
    }
    if (std::string why; !env.reader.OpenQuietly(fileName, flash_.unit, why)) {
        env.notifier.Message("Unable to Open " + fileName + (why.empty() ? "" : ": " + why));
        return false;
    }
    return true;
}

bool ProgramController::StartProgramming()
{
    // busy_ and the counters start again, since this also runs after an erase; the reader is
    // closed on each later failure.
    busy_.Start();
    blocksDone_ = 0;
    pageSector_ = 0;
    rest_.clear();
    if (flash_.group != FlashGroup::Cmf)
        WorkDone(0);
    if (!BuildProgramSequence())
        return false;
    if (!OpenFileForProgramming())
        return false;
    // The first block is read and sent here; the next tick reads its result.
    if (!NextBlockInFlash()) {
        env.reader.Close();
        env.notifier.Message(fileName + " Read Error");
        return false;
    }
    if (!WriteBlock()) {
        env.notifier.Message("Target Communications Error");
        env.reader.Close();
        return false;
    }
    if (!TargetAnswers()) {
        env.reader.Close();
        return false;
    }
    return true;
}

// Skips empty blocks and blocks whose moved start lies outside the flash; only the start is
// checked. Returns false only when the reader gives no block.
bool ProgramController::NextBlockInFlash()
{
    for (;;) {
        std::uint64_t address = 0;
        std::uint16_t length = 0;
        bool got;
        if (flash_.group == FlashGroup::Cmf) {
            std::uint32_t a32 = 0;
            got = env.reader.ReadImageBlock(64, a32, block_.data(), length);
            address = a32;  // image addresses are already moved
        } else if (flash_.wide) {
            got = env.reader.ReadBlock64(MaxBlockLength(), address, block_.data(), length);
            // Blocks read from the file are moved by offset_ within the mask; Cmf image blocks
            // come already moved.
            address = (address + offset_) & flash_.Mask();
        } else {
            std::uint32_t a32 = 0;
            got = env.reader.ReadBlock(MaxBlockLength(), a32, block_.data(), length);
            address = (a32 + offset_) & flash_.Mask();
        }
        if (!got)
            return false;
        if (length == 0 || address < flash_.start || address > flash_.Last())
            continue;
        blockAddress_ = address;
        blockLength_ = length;
        return true;
    }
}

bool ProgramController::IssueProgram(std::uint64_t address, std::uint32_t length, const std::uint8_t *data, int sector,
                                     bool erase)
{
    // Sector 0 falls back to the first sector's description.
    const OperationSector &s = flash_.sectors[std::size_t(std::max(sector, 1) - 1)];
    const auto sec = std::uint32_t(sector);
    const auto chips = std::uint16_t(flash_.chips);
    const auto unit = std::uint16_t(flash_.unit);
    // A block in the second chip takes the program sequence aimed at that chip.
    if (!erase && program_.Aim(flash_, address)) {
        // Aim returned true: the buffered steps must be filled again, and the plain sequence is
        // resent.
        runtimeSector_ = ~std::uint64_t(0);
        if (!buffered_ && !SendPreamble(program_.Steps()))
            return false;
    }
    if (buffered_ && !erase) {
        // The buffered sequence addresses the sector the block lies in.
        std::vector<FlashStep> &steps = program_.Steps();
        // The runtime steps are rewritten only when the sector changes, but the whole sequence is
        // sent before every buffered block.
        if (runtimeSector_ != s.start) {
            for (int i : runtimeSteps_)
                steps[std::size_t(i)].address = s.start;
            runtimeSector_ = s.start;
        }
        if (!SendPreamble(steps))
            return false;
        // The buffered path always uses the 64-bit call, whatever the flash width.
        return env.flash.BufferedProgramBlock64(address, length, data, flash_.commandType, 0, sec, sec, s.bankBase,
                                                s.bankSector, chips, unit);
    }
    if (flash_.wide)
        return env.flash.ProgramBlock64(address, length, data, flash_.commandType, 0, sec, sec, s.bankBase,
                                        s.bankSector, chips, unit);
    return env.flash.ProgramBlock(std::uint32_t(address), length, data, flash_.commandType, 0, sec, sec, s.bankBase,
                                  s.bankSector, chips, unit);
}

// Page flash goes through WritePagePart. Word flash splits a block that reaches the second chip
// and keeps the part from there on in rest_ for the next tick: with before at 0x100 of 0x200
// bytes, 0x100 go now and the 0x100 from blockAddress_+0x100 go next.
bool ProgramController::WriteBlock()
{
    if (flash_.group == FlashGroup::Page)
        return WritePagePart(blockAddress_, block_.data(), blockLength_);
    if (flash_.group == FlashGroup::Word) {
        const auto before = std::uint32_t(BytesBeforeSecondChip(flash_, blockAddress_, blockLength_));
        if (before < blockLength_) {
            rest_.assign(block_.begin() + before, block_.begin() + blockLength_);
            restAddress_ = blockAddress_ + before;
            blockLength_ = before;
        }
    }
    std::uint32_t length = blockLength_;
    if (flash_.group == FlashGroup::Word) {
        // The tail is filled with 0xFF, since AsWrittenToWordFlash may return a longer length that
        // reaches into it.
        std::fill(block_.begin() + length, block_.end(), 0xFF);
        length = AsWrittenToWordFlash(flash_, block_.data(), length);
    }
    const int sector = flash_.SectorOf(blockAddress_);
    // The progress address is set before the command, so a stop reports this block as not yet
    // done.
    WorkAt(blockAddress_);
    return IssueProgram(blockAddress_, length, block_.data(), sector);
}

bool ProgramController::PollWhileBusy()
{
    // True when the target answered; otherwise the run fails, with a single box.
    if (TargetAnswers())
        return true;
    // One box, not one per tick: the run ends here.
    Fail("Sequence Aborted");
    return false;
}

bool ProgramController::CheckResult()
{
    std::uint64_t failed = 0;
    const bool ok = ReadProgramResult(flash_.wide, failed);
    if (ok)
        return true;
    // A failed result ends the run, with the failing address in the label.
    SetLabel("Location: " + Hex(failed) + " Failed to Program");
    SetPercent(0);
    env.reader.Close();
    SetEnabled(Control::Action, true);
    SetEnabled(Control::Close, true);
    state_ = Idle;
    return false;
}

void ProgramController::AbortOnTimeout(const std::string &message)
{
    // The target is stopped first, whatever the stop's result.
    StopTargetChecked(env);
    env.reader.Close();
    env.notifier.Message(message);
    SetLabel("Sequence Aborted");
    SetPercent(0);
    state_ = Idle;
    SetEnabled(Control::Action, true);
    SetEnabled(Control::Close, true);
}

bool ProgramController::TargetBusy(std::uint8_t status)
{
    // Returns true for every status but kStopped, also after aborting, so callers return. The
    // abort sets Idle, so later ticks do nothing.
    if (status == kStopped)
        return false;
    if (busy_.Expired())
        AbortOnTimeout("Unable to Program Target Flash : Sequence Aborted. Erase Flash and Try again");
    else
        PollWhileBusy();
    return true;
}

void ProgramController::Fail(const std::string &label)
{
    env.reader.Close();
    // An empty label keeps the label already shown, such as a mismatch text from VerifyPage, or
    // the current label when the cause went to a box.
    if (!label.empty())
        SetLabel(label);
    state_ = Idle;
    SetEnabled(Control::Action, true);
    SetEnabled(Control::Close, true);
}

void ProgramController::FirstBlockTick(std::uint8_t status)
{
    if (TargetBusy(status))
        return;
    // FirstBlockTick only reads the first block's result; LoopTick reads it again before moving
    // on.
    if (!CheckResult())
        return;
    // Written once: the erase before it had ended (its result was read) before the block went out.
    state_ = BlockLoop;
    TickAgain();
}

void ProgramController::LoopTick(std::uint8_t status)
{
    if (TargetBusy(status))
        return;
    // The second chip's part of the block just written goes next, as part of that block.
    const bool rest = !rest_.empty();
    // The run ends only when no split part is pending and blocksDone_ has reached blockCount_.
    if (!rest && blocksDone_ >= blockCount_) {
        // The last block's result counts as much as every other one.
        if (!CheckResult())
            return;
        env.reader.Close();
        // On page flash the last page is verified here; earlier pages are verified when LoadPage
        // moves on to the next one.
        if (flash_.group == FlashGroup::Page && pageSector_ != 0 && !VerifyPage()) {
            Fail("");
            return;
        }
        state_ = Complete;
        TickAgain();
        return;
    }
    // Each block gets the whole busy limit.
    busy_.Start();
    if (!rest) {
        // A split part does not count as a block. Example: blockCount_ 8 with blocksDone_ 2 gives
        // 25%.
        ++blocksDone_;
        SetPercent(int(std::uint64_t(blocksDone_) * 100 / std::max<std::uint32_t>(blockCount_, 1)));
    }
    // Reads the result of the block sent before.
    if (!CheckResult())
        return;
    // Every block read so far is written now (the file's own bytes, not the fill
    // that keeps bus words whole); the image of an on-chip module is not counted.
    if (!rest && flash_.group != FlashGroup::Cmf)
        WorkDone(env.reader.DataBytesRead());
    if (rest) {
        std::copy(rest_.begin(), rest_.end(), block_.begin());
        blockAddress_ = restAddress_;
        blockLength_ = std::uint32_t(rest_.size());
        rest_.clear();
    } else if (!NextBlockInFlash()) {
        env.notifier.Message("Read Error");
        Fail("");
        return;
    }
    // On page flash a failed write may come from reading the flash page in LoadPage, so the box
    // says Read Error there.
    if (!WriteBlock()) {
        if (flash_.group == FlashGroup::Page)
            env.notifier.Message("Read Error");
        else
            env.notifier.Message("Target Communications Error");
        Fail("");
        return;
    }
    if (!TargetAnswers()) {
        Fail("");
        return;
    }
    TickAgain();
}

void ProgramController::Finish()
{
    SetPercent(100);
    WorkComplete();
    // The file and its start are kept for Verify to offer next.
    env.programmed = {fileName, startAtText};
    if (env.settings)
        env.settings->lastFiles.verify = fileName;
    SetLabel("Program/Verify Complete");
    SetEnabled(Control::Action, true);
    SetEnabled(Control::Close, true);
    state_ = Idle;
}

void ProgramController::SequenceTick(std::uint8_t error, std::uint8_t status)
{
    if (state_ == Idle)
        return;
    // A non-zero error ends the run in any state but Idle; the reader is closed before
    // SequenceAborted shows the report.
    if (error != 0) {
        state_ = Idle;
        env.reader.Close();
        SetEnabled(Control::Action, true);
        SetEnabled(Control::Close, true);
        SequenceAborted(error);
        return;
    }
    switch (state_) {
    case Erasing:
        EraseTick(status);
        break;
    case FirstBlock:
        FirstBlockTick(status);
        break;
    case BlockLoop:
        LoopTick(status);
        break;
    case Complete:
        Finish();
        break;
    default:
        break;
    }
}

// ---- Page flash ----

bool ProgramController::WritePagePart(std::uint64_t address, const std::uint8_t *data, std::uint32_t length)
{
    // A read-modify-write per sector: the part of the block inside a sector is copied into that
    // sector's page, and the whole page is programmed. Example: with sector 1 at 0x0 of 0x1000
    // bytes and a block of 0x100 at 0xF80, 0x80 bytes go into page 1 and it is programmed; after
    // TargetAnswers, the other 0x80 at 0x1000 load sector 2.
    while (length > 0) {
        const int sector = flash_.SectorOf(address);
        // An address in no sector fails the write.
        if (sector == 0)
            return false;
        const OperationSector &s = flash_.sectors[std::size_t(sector - 1)];
        if (sector != pageSector_ && !LoadPage(sector))
            return false;
        const std::uint64_t at = address - s.start;
        const std::uint32_t part = std::uint32_t(std::min<std::uint64_t>(length, s.size - at));
        std::memcpy(page_.data() + at, data, part);
        // A page still being written (the first part of a split block) must be
        // done before the next command reaches the target.
        if (!IssueProgram(s.start, std::uint32_t(s.size), page_.data(), sector))
            return false;
        address += part;
        data += part;
        length -= part;
        if (length > 0 && !TargetAnswers())
            return false;
    }
    return true;
}

bool ProgramController::LoadPage(int sector)
{
    // The page held so far is verified before it is replaced.
    if (pageSector_ != 0 && !VerifyPage())
        return false;
    const OperationSector &s = flash_.sectors[std::size_t(sector - 1)];
    // The page starts from the flash's current contents, read 128 bytes at a time; in each reply
    // the data follows the first byte.
    page_.assign(std::size_t(s.size), 0xFF);
    std::vector<std::uint8_t> reply(TTargetComm::ReplyBlockSize);
    for (std::uint64_t done = 0; done < s.size;) {
        const unsigned chunk = unsigned(std::min<std::uint64_t>(128, s.size - done));
        const int sent = flash_.wide ? env.comm.ReadMemory64(s.start + done, std::uint8_t(flash_.unit), chunk)
                                     : env.comm.ReadMemory(std::uint32_t(s.start + done), std::uint8_t(flash_.unit), chunk);
        if (sent != 1 || !env.comm.CheckReply())
            return false;
        env.comm.CopyReply(reply.data(), reply.size());
        std::memcpy(page_.data() + done, reply.data() + 1, chunk);
        done += chunk;
    }
    pageSector_ = sector;
    return true;
}

bool ProgramController::VerifyPage()
{
    const OperationSector &s = flash_.sectors[std::size_t(pageSector_ - 1)];
    // Let a page write still in progress finish first.
    JobWatch watch;
    std::uint8_t error = 0;
    // Only a wait that could not be sent fails here; a timeout or an error goes on to the compare.
    if (WaitUntilStopped(env, watch, TicksAsTime(kBusyTicks), error) == JobWait::NotSent)
        return false;
    std::string mismatch;
    if (VerifyPageOnTarget(env, flash_, s, page_.data(), mismatch))
        return true;
    // An empty mismatch means the cause was already shown in a box, so the label stays.
    if (!mismatch.empty()) {
        SetLabel(mismatch);
        SetPercent(0);
    }
    return false;
}

// ---- Close ----

void ProgramController::Cancel()
{
    if (state_ != Idle) {
        // Action comes back only when the file was scanned.
        SetEnabled(Control::Action, scanned_);
        SetEnabled(Control::Close, true);
    }
    state_ = Idle;
    OperationController::Cancel();
}

void ProgramController::FormClose()
{
    OperationController::FormClose();
    // The reader is closed whether or not a run was going.
    env.reader.Close();
    state_ = Idle;
    Changed();
}
