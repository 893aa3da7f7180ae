#include "FillController.h"

#include "ConversionError.h"
#include "MemoryViewSetup.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "OperationSession.h"
#include "ProgramFile.h"
#include "Sleeper.h"
#include "TFlashProbe.h"
#include "TLargeIniFile.h"
#include "TTargetComm.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kStopped = 4;

} // namespace

void FillPattern(std::uint8_t *buffer, std::size_t length, std::uint32_t value, int bits, std::uint64_t phase)
{
    const unsigned width = bits == 32 ? 4 : bits == 16 ? 2 : 1;
    std::uint8_t bytes[4];
    for (unsigned i = 0; i < width; ++i)
        bytes[i] = std::uint8_t(value >> (8 * (width - 1 - i)));
    for (std::size_t i = 0; i < length; ++i)
        buffer[i] = bytes[(phase + i) % width];
}

FillController::FillController(OperationEnv &env_) : OperationController(env_), busy_(env_.clock, kBusyTicks) {}

void FillController::FormShow()
{
    try {
        flash_ = ReadFlashSetup(env.flashIni, env.setup, env.numbers);
    } catch (const ConversionError &e) {
        // A malformed integer in the description: nothing can be checked.
        flash_ = FlashSetup{};
        env.notifier.Error(e.what());
    }
    state_ = Idle;
    SetEnabled(Control::Action, true);
    SetEnabled(Control::Close, true);
    SetPercent(0);
    Changed();
}

std::string FillController::Hex(std::uint64_t value) const
{
    return flash_.wide ? env.numbers.FormatHex(16, std::int64_t(value))
                       : env.numbers.FormatHex(8, std::uint32_t(value));
}

bool FillController::CheckEntries()
{
    NumberEntry &n = env.numbers;
    const std::int32_t value = n.ParseNumber(valueText);
    if (!n.LastEntryValid())
        return false;
    const std::int32_t size = n.ParseNumber(sizeText);
    if (!n.LastEntryValid())
        return false;
    bool ok = true;
    // Each refusal is said in a box; the first also stays in the result line,
    // where the user looks for what the button did.
    auto refuse = [&](const std::string &text) {
        env.notifier.Message(text);
        if (ok)
            SetLabel(text);
        ok = false;
    };
    if (size != 8 && size != 16 && size != 32) {
        refuse("Fill Size Must be 8, 16 or 32");
        return false;
    }
    // Compared as the unsigned pattern: "-1" or $FFFFFFFF do not fit in 8 or 16 bits.
    const std::uint32_t pattern = std::uint32_t(value);
    if (size == 8 && pattern >= 0x100) {
        refuse("Fill value of " + valueText + " does not fit in 8 bits");
    } else if (size == 16 && pattern >= 0x10000) {
        refuse("Fill value of " + valueText + " does not fit in 16 bits");
    }
    // An address entry that is not a number has been reported; writing where
    // the user never asked would change other data, so nothing starts.
    const std::uint64_t from = std::uint64_t(n.ParseNumber64(fromText));
    if (!n.LastEntryValid())
        return false;
    const std::uint64_t to = std::uint64_t(n.ParseNumber64(toText));
    if (!n.LastEntryValid())
        return false;
    if (size == 16) {
        if (from % 2 != 0) {
            refuse("16 Bit Fills Must Start on an Even Address");
        }
        if (to % 2 != 1) {
            refuse("16 Bit Fills Must End on an Odd Address");
        }
    } else if (size == 32) {
        if (from % 4 != 0) {
            refuse("32 Bit Fills Must Start on an Address Divisable by 4");
        }
        if (to % 4 != 3) {
            refuse("32 Bit Fills Must End on Addresses Divisable by 4 plus 3");
        }
    }
    if (!(to > from || (size == 8 && to == from))) {
        refuse("Fill From Address Must be less than Fill To Address");
    } else if (from < flash_.start || to > LastFlashByte(flash_) || flash_.sectors.empty()) {
        // Program sequences written outside the flash would reach other devices on the bus.
        refuse("Fill Range Must Lie Within the Flash : " + Hex(flash_.start) + " to " +
               Hex(LastFlashByte(flash_)));
    }
    if (!ok)
        return false;
    value_ = pattern;
    bits_ = size;
    from_ = from;
    to_ = to;
    return true;
}

void FillController::FillButtonClick()
{
    if (Running())
        return;
    ClearResult();
    Changed();
    try {
        if (!CheckEntries() || !Start()) {
            SetEnabled(Control::Action, true);
            Changed();
        }
    } catch (const ConversionError &e) {
        SetEnabled(Control::Action, true);
        env.notifier.Error(e.what());
        Changed();
    }
}

bool FillController::Start()
{
    const int count = env.flashIni.ReadInteger(flash_.commandType, "ProgramSequence", 0);
    const int sector = std::max(flash_.SectorOf(from_), 1);
    BuiltSequence seq =
        BuildSequence(flash_, env.flashIni, "Program", count, flash_.sectors[std::size_t(sector - 1)].start);
    if (!seq.error.empty()) {
        env.notifier.Message(seq.error);
        return false;
    }
    program_.Reset(seq.steps);
    if (!LoadPreamble(program_.Steps()))
        return false;

    blocksDone_ = 0;
    next_ = from_;
    StartWork("", from_, to_, flash_.wide);
    WorkAt(next_);
    WorkDone(0);
    blockEnd_ = BlockEndFrom(from_);
    blockTotal_ = 1;
    for (std::uint64_t end = blockEnd_; end < to_; end = BlockEndFrom(end + 1))
        ++blockTotal_;
    if (!WriteBlock())
        return false;
    SetPercent(0);
    state_ = Filling;
    SetLabel("Fill In Progress");
    SetEnabled(Control::Action, false);
    busy_.Start();
    Changed();
    return true;
}

std::uint64_t FillController::BlockEndFrom(std::uint64_t address) const
{
    if (flash_.group == FlashGroup::Page) {
        const OperationSector &s = flash_.sectors[std::size_t(flash_.SectorOf(address) - 1)];
        return std::min(to_, s.start + s.size - 1);
    }
    // Cut from the bus word the block starts in: widened to whole bus words it still fits
    // the driver's buffer.
    const std::uint64_t end = std::min(to_, BusWordStart(address) + kBlockBytes - 1);
    // A block ends where a second chip begins: one job reaches one chip.
    return address + BytesBeforeSecondChip(flash_, address, end - address + 1) - 1;
}

std::uint64_t FillController::BusWordStart(std::uint64_t address) const
{
    const std::uint64_t unit = std::max<std::uint32_t>(flash_.unit, 1);
    return address - address % unit;
}

bool FillController::WriteBlock()
{
    if (flash_.group == FlashGroup::Page)
        return WritePage();
    // The driver writes whole bus words: the block is widened to them, with
    // 0xFF (which leaves flash as it is) in front of and after the pattern.
    const std::uint64_t unit = std::max<std::uint32_t>(flash_.unit, 1);
    const std::uint64_t address = BusWordStart(next_);
    const std::uint64_t end = blockEnd_ + 1;
    const std::uint64_t length = (end - address + unit - 1) / unit * unit;
    // The engine sends lengths rounded up to whole 32-bit words: room for them, as FF.
    buffer_.assign(std::size_t(length + 4), 0xFF);
    FillPattern(buffer_.data() + (next_ - address), std::size_t(end - next_), value_, bits_, next_ - from_);

    const int sector = std::max(flash_.SectorOf(address), 1);
    return Program(address, std::uint32_t(length), sector);
}

bool FillController::Program(std::uint64_t address, std::uint32_t length, int sector)
{
    const OperationSector &s = flash_.sectors[std::size_t(sector - 1)];
    const auto sec = std::uint32_t(sector);
    const auto chips = std::uint16_t(flash_.chips);
    const auto unit = std::uint16_t(flash_.unit);
    // A block in the second chip takes the program sequence aimed at that chip.
    if (program_.Aim(flash_, address) && !LoadPreamble(program_.Steps()))
        return false;
    const bool started =
        flash_.wide ? env.flash.ProgramBlock64(address, length, buffer_.data(), flash_.commandType, 0, sec, sec,
                                               s.bankBase, s.bankSector, chips, unit)
                    : env.flash.ProgramBlock(std::uint32_t(address), length, buffer_.data(), flash_.commandType, 0,
                                             sec, sec, s.bankBase, s.bankSector, chips, unit);
    if (!started || env.comm.AreYouThere() != 1) {
        env.notifier.Message("Target Communications Error");
        return false;
    }
    return true;
}

bool FillController::WritePage()
{
    pageSector_ = flash_.SectorOf(next_);
    const OperationSector &s = flash_.sectors[std::size_t(pageSector_ - 1)];
    // Read-merge-write: the page is written whole, so the bytes outside the
    // fill keep what the target holds now.
    buffer_.assign(std::size_t(s.size + 4), 0xFF);
    std::vector<std::uint8_t> reply(TTargetComm::ReplyBlockSize);
    for (std::uint64_t done = 0; done < s.size;) {
        const unsigned chunk = unsigned(std::min<std::uint64_t>(128, s.size - done));
        const int sent = flash_.wide ? env.comm.ReadMemory64(s.start + done, std::uint8_t(flash_.unit), chunk)
                                     : env.comm.ReadMemory(std::uint32_t(s.start + done), std::uint8_t(flash_.unit),
                                                           chunk);
        if (sent != 1 || !env.comm.CheckReply())
            return false;
        env.comm.CopyReply(reply.data(), reply.size());
        std::copy_n(reply.begin() + 1, chunk, buffer_.begin() + std::ptrdiff_t(done));
        done += chunk;
    }
    FillPattern(buffer_.data() + (next_ - s.start), std::size_t(blockEnd_ - next_ + 1), value_, bits_, next_ - from_);
    return Program(s.start, std::uint32_t(s.size), pageSector_);
}

bool FillController::VerifyPage()
{
    std::string mismatch;
    if (VerifyPageOnTarget(env, flash_, flash_.sectors[std::size_t(pageSector_ - 1)], buffer_.data(), mismatch))
        return true;
    if (!mismatch.empty())
        SetLabel(mismatch);
    return false;
}

void FillController::Stop(const std::string &label)
{
    state_ = Idle;
    SetLabel(label);
    SetEnabled(Control::Action, true);
}

void FillController::SequenceTick(std::uint8_t error, std::uint8_t status)
{
    if (state_ == Idle)
        return;
    if (error != 0) {
        Stop("Sequence Aborted");
        env.comm.ShowErrorReport(error);
        return;
    }
    if (status != kStopped) {
        // The time a block may take, kept as time whatever the timer interval.
        if (busy_.Expired()) {
            StopTargetChecked(env);
            SetPercent(0);
            env.notifier.Message("Unable to Fill Flash Location : Erase Flash and Try Again");
            Stop("Sequence Aborted");
            return;
        }
        TargetAnswers();
        return;
    }

    std::uint64_t failed = 0;
    const bool ok = ReadProgramResult(flash_.wide, failed);
    if (!ok) {
        SetPercent(0);
        Stop("Address: " + Hex(failed) + " Failed to Program");
        return;
    }
    if (flash_.group == FlashGroup::Page && !VerifyPage()) {
        // A mismatch has put its address in the label; other failures were shown in a box.
        SetPercent(0);
        Stop(Label().rfind("Verify Mismatch", 0) == 0 ? Label() : "Sequence Aborted");
        return;
    }
    if (blockEnd_ >= to_) {
        SetPercent(100);
        WorkComplete();
        Stop("Fill Complete");
        return;
    }
    ++blocksDone_;
    SetPercent(int(std::uint64_t(blocksDone_) * 100 / blockTotal_));
    next_ = blockEnd_ + 1;
    WorkAt(next_);
    WorkDone(next_ - from_);
    blockEnd_ = BlockEndFrom(next_);
    if (!WriteBlock()) {
        Stop("Sequence Aborted");
        return;
    }
    busy_.Start();
    TickAgain();
}

void FillController::Cancel()
{
    state_ = Idle;
    OperationController::Cancel();
}

void FillController::FormClose()
{
    OperationController::FormClose();
}
