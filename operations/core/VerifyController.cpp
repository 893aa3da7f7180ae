/*
 * Compares a program file with the target's flash. Verify reads the address fields, moves the
 * file's image by an offset and requires it to lie wholly inside the flash. When the flash driver
 * offers a CRC job, all blocks are read into memory up front and joined into pieces inside one
 * sector; each piece is checked by a CRC job, and only a piece whose CRC differs is compared block
 * by block with verify jobs. Otherwise each block is read from the file and compared in turn.
 * Every job's end arrives in SequenceTick, which starts the next job and calls TickAgain; state_
 * runs Idle, Verifying, Complete, then Idle again.
 */
#include "VerifyController.h"

#include "Notifier.h"
#include "NumberEntry.h"
#include "ObjectReader.h"
#include "OperationSession.h"
#include "ProgramFile.h"
#include "Settings.h"
#include "TFlashProbe.h"
#include "TTargetComm.h"

#include <algorithm>

#include <zlib.h>

namespace {
// Status the target reports once a job has ended; SequenceTick only advances on it, and Cancel
// passes it to finish a complete run.
constexpr std::uint8_t kStopped = 4;
}

// The block buffer starts erased (0xFF), so anything past a block's data reads as erased flash.
VerifyController::VerifyController(OperationEnv &env_)
    : OperationController(env_), block_(TObjectReader::kRecordBufferSize, 0xFF)
{
}

// 16 hex digits for a flash with 64-bit addresses, 8 otherwise.
std::string VerifyController::Hex(std::uint64_t value) const
{
    return flash_.wide ? env.numbers.FormatHex(16, std::int64_t(value))
                       : env.numbers.FormatHex(8, std::uint32_t(value));
}

void VerifyController::FormShow()
{
    // Read anew on each show; the width, mask and sectors that every later step uses come from
    // here.
    flash_ = ReadFlashSetup(env.flashIni, env.setup, env.numbers);
    SetEnabled(Control::Action, true);
    SetEnabled(Control::Close, true);
    bool ok = false;
    ForgetMissingFile(fileName);
    // A file counts only if it scans and its image ends above 0; otherwise Verify stays disabled
    // and the address fields fall back to "0".
    if (!fileName.empty())
        ok = ScanFile() && imageEnd_ != 0;
    // The file just programmed is checked where Program put it.
    if (ok && fileName == env.programmed.file)
        startAtText = env.programmed.startAt;
    if (!ok) {
        SetEnabled(Control::Action, false);
        startAtText = loadStartText = loadEndText = "0";
    }
    ShowAddressFields();
    Changed();
}

void VerifyController::ShowAddressFields()
{
    // Each field is parsed and formatted again so it shows in the flash's width, e.g. "0" becomes
    // 00000000 on a 32-bit flash.
    for (std::string *text : {&loadStartText, &loadEndText, &startAtText})
        *text = flash_.wide ? Hex(std::uint64_t(env.numbers.ParseNumber64(*text)))
                            : Hex(std::uint32_t(env.numbers.ParseNumber(*text)));
}

bool VerifyController::ScanFile()
{
    ScanRules rules;
    rules.unit = ReadUnit();
    rules.maxLength = kMaxBlock;
    rules.wide = flash_.wide;
    ClearResult();
    const ScanResult r = ScanProgramFileReporting(env.reader, env.notifier, fileName, rules);
    if (r.ok) {
        imageStart_ = r.start;
        imageEnd_ = r.end;
        blockCount_ = r.blockCount;
        imageBytes_ = r.bytes;
        loadStartText = Hex(r.start);
        loadEndText = Hex(r.end);
        // Verifying starts at the image's own start when it overlaps the flash, otherwise at the
        // flash start.
        const bool overlaps = r.start <= flash_.Last() && r.end >= flash_.start;
        startAtText = Hex(overlaps ? r.start : flash_.start);
    }
    SetNote(r.ok ? OutsideFlashNote(flash_, r.start, r.end, "Start Verifying At") : "");
    SetEnabled(Control::Action, r.ok && r.end != 0);
    Changed();
    return r.ok;
}

void VerifyController::FileChosen(const std::string &name)
{
    fileName = name;
    ScanFile();
    if (env.settings)
        env.settings->lastFiles.verify = name;
}

void VerifyController::VerifyClick()
{
    if (Running())
        return;
    ClearResult();
    Changed();
    std::uint64_t startAt, loadStart;
    if (!ReadAddresses(flash_, env.numbers, startAtText, loadStartText, startAt, loadStart))
        return;
    // Masked to the address width, so a downward move wraps: load start 0x1000 and start at 0x800
    // on a 32-bit flash give 0xFFFFF800, and 0x1000 plus that, masked, is 0x800.
    offset_ = (startAt - loadStart) & flash_.Mask();
    const std::uint64_t movedStart = (imageStart_ + offset_) & flash_.Mask();
    const std::uint64_t movedEnd = (imageEnd_ + offset_) & flash_.Mask();
    // Both moved ends must be inside the flash, and start must not exceed end; that last test
    // catches an image that wrapped past the top when moved.
    const bool inside = !flash_.sectors.empty() && movedStart >= flash_.start && movedStart <= flash_.Last() &&
                        movedEnd >= flash_.start && movedEnd <= flash_.Last() && movedStart <= movedEnd;
    if (!inside) {
        env.notifier.Message(Hex(movedStart) + " - " + Hex(movedEnd) + " is not within flash address range");
        return;
    }
    state_ = Idle;
    blocksDone_ = 0;
    SetPercent(0);
    StartWork(fileName, movedStart, movedEnd, flash_.wide);
    WorkPhase("verify", 1, 1, imageBytes_);
    WorkDone(0);
    SetLabel("Verifying Flash");
    SetEnabled(Control::Action, false);
    // The reader is opened afresh so the blocks come from the file's beginning, in the unit
    // ReadUnit chooses.
    env.reader.Close();
    if (std::string why; !env.reader.OpenQuietly(fileName, ReadUnit(), why)) {
        env.notifier.Message("Unable to Open Verify Data File" + (why.empty() ? "" : " " + fileName + ": " + why));
        SetEnabled(Control::Action, true);
        Changed();
        return;
    }
    wasRunning_ = true;
    // Chosen once per run; it selects the path that every later tick takes.
    crc_ = env.flash.OffersCrc();
    if (crc_)
        HoldBlocks();
    if (crc_ ? pieces_.empty() : !NextBlockInFlash()) {
        EndWith("Error During Verify File Read");
        Changed();
        return;
    }
    if (!(crc_ ? StartPiece() : StartBlock())) {
        Changed();
        return;
    }
    state_ = Verifying;
    SetLabel("Verifying Flash");
    Changed();
}

bool VerifyController::NextBlockInFlash()
{
    // Skips empty blocks and blocks that land outside the flash after the move; false only when
    // the reader has no more blocks or fails.
    for (;;) {
        std::uint64_t address = 0;
        std::uint16_t length = 0;
        bool got;
        if (flash_.wide) {
            got = env.reader.ReadBlock64(kMaxBlock, address, block_.data(), length);
        } else {
            std::uint32_t a32 = 0;
            got = env.reader.ReadBlock(kMaxBlock, a32, block_.data(), length);
            address = a32;
        }
        if (!got)
            return false;
        address = (address + offset_) & flash_.Mask();
        if (length == 0 || address < flash_.start || address > flash_.Last())
            continue;
        // Padding reaches kMaxBlock inclusive, so bytes left over from a longer earlier block are
        // never sent with this one.
        std::fill(block_.begin() + length, block_.begin() + kMaxBlock + 1, 0xFF);
        blockAddress_ = address;
        // On reversed-order flash the length is the one the block has as written to the bus words.
        blockLength_ = ReversesWordData(flash_) ? AsWrittenToWordFlash(flash_, block_.data(), length) : length;
        return true;
    }
}

std::uint32_t VerifyController::ReadUnit() const
{
    // The file's bytes as they are; but chips wired in the other byte order hold
    // each block 4-byte reversed as Program wrote it, so the blocks are read as
    // Program reads them (whole bus words) and compared as written.
    return ReversesWordData(flash_) ? flash_.unit : 1;
}

bool VerifyController::StartBlock()
{
    WorkAt(blockAddress_);
    const bool started = flash_.wide ? env.flash.VerifyStart64(blockAddress_, std::uint16_t(flash_.unit),
                                                               blockLength_, block_.data())
                                     : env.flash.VerifyStart(std::uint32_t(blockAddress_), std::uint16_t(flash_.unit),
                                                             blockLength_, block_.data());
    // A job counts as started only if the start call succeeded and the probe answers 1; otherwise
    // the run ends here.
    if (!started || env.comm.AreYouThere() != 1) {
        env.notifier.Message("Target Communications Error");
        env.reader.Close();
        state_ = Idle;
        SetEnabled(Control::Action, true);
        return false;
    }
    return true;
}

void VerifyController::HoldBlocks()
{
    held_.clear();
    pieces_.clear();
    piece_ = 0;
    comparing_ = false;
    readFailed_ = false;
    // Reads up to blockCount_ + 1 blocks, the total CrcTick counts against; a failed read stops
    // the loop but keeps the blocks already held, so they are still checked before the read error
    // is shown.
    for (std::uint32_t n = 0; n <= blockCount_; ++n) {
        if (!NextBlockInFlash()) {
            readFailed_ = true;
            break;
        }
        held_.push_back({blockAddress_, std::vector<std::uint8_t>(block_.begin(), block_.begin() + blockLength_)});
    }
    env.reader.Close();
    for (std::size_t i = 0; i < held_.size(); ++i) {
        const HeldBlock &b = held_[i];
        if (b.bytes.empty())
            continue;
        Piece *p = pieces_.empty() ? nullptr : &pieces_.back();
        // A block joins the last piece when it begins where the piece ends, lies in the piece's
        // starting sector and keeps the piece within kMaxPiece, e.g. a piece 0x1000..0x1100 and a
        // 0x100-byte block at 0x1100 become 0x1000..0x1200.
        const bool joins = p && b.address == p->end && flash_.SectorOf(b.address) == flash_.SectorOf(p->start) &&
                           p->end - p->start + b.bytes.size() <= kMaxPiece;
        if (!joins) {
            // A piece starts empty (end equals start, so end is one past its last byte) with
            // zlib's initial CRC.
            pieces_.push_back({b.address, b.address, i, 0, std::uint32_t(crc32(0L, Z_NULL, 0))});
            p = &pieces_.back();
        }
        p->end += b.bytes.size();
        ++p->blocks;
        // The CRC runs over the piece's bytes in address order, which is what the target's
        // checksum of start..end is compared with.
        p->crc = std::uint32_t(crc32(p->crc, b.bytes.data(), uInt(b.bytes.size())));
    }
}

bool VerifyController::StartPiece()
{
    const Piece &p = pieces_[piece_];
    WorkAt(p.start);
    const bool started = flash_.wide ? env.flash.CrcStart64(p.start, p.end, std::uint16_t(flash_.unit))
                                     : env.flash.CrcStart(std::uint32_t(p.start), std::uint32_t(p.end),
                                                          std::uint16_t(flash_.unit));
    if (!started || env.comm.AreYouThere() != 1) {
        env.notifier.Message("Target Communications Error");
        state_ = Idle;
        SetEnabled(Control::Action, true);
        return false;
    }
    return true;
}

bool VerifyController::StartHeldBlock(std::size_t index)
{
    const HeldBlock &b = held_[index];
    // Copied and padded the same way NextBlockInFlash fills the buffer, so the compare job
    // receives what the plain path would send.
    std::copy(b.bytes.begin(), b.bytes.end(), block_.begin());
    std::fill(block_.begin() + std::ptrdiff_t(b.bytes.size()), block_.begin() + kMaxBlock + 1, 0xFF);
    blockAddress_ = b.address;
    blockLength_ = std::uint32_t(b.bytes.size());
    return StartBlock();
}

// One job of the CRC path has ended.
void VerifyController::CrcTick()
{
    const Piece &p = pieces_[piece_];
    // Matches the number of blocks HoldBlocks reads.
    const std::uint32_t total = blockCount_ + 1;
    // A compare job of a piece whose CRC differed has ended.
    if (comparing_) {
        if (Mismatch())
            return;
        ++blocksDone_;
        SetPercent(int(std::uint64_t(blocksDone_) * 100 / total));
        if (++heldAt_ < p.firstBlock + p.blocks) {
            if (StartHeldBlock(heldAt_))
                TickAgain();
            return;
        }
        // Every block matched after all (the flash changed between the jobs).
        NextPieceOrEnd();
        return;
    }
    // Only the low 32 bits of the result are compared with the zlib CRC.
    const std::uint64_t found = flash_.wide ? env.flash.ChecksumResult64() : env.flash.ChecksumResult();
    // A checksum job that stopped early ends the run with the driver's error as the result line.
    if (env.flash.LastJobStoppedEarly()) {
        SetLabel(env.flash.LastError());
        SetPercent(0);
        SetEnabled(Control::Action, true);
        state_ = Idle;
        return;
    }
    if (std::uint32_t(found) == p.crc) {
        blocksDone_ += std::uint32_t(p.blocks);
        SetPercent(int(std::uint64_t(blocksDone_) * 100 / total));
        NextPieceOrEnd();
        return;
    }
    // The piece differs somewhere: its compare jobs find where.
    comparing_ = true;
    heldAt_ = p.firstBlock;
    if (StartHeldBlock(heldAt_))
        TickAgain();
}

void VerifyController::NextPieceOrEnd()
{
    comparing_ = false;
    // Once the last piece is done, a read failure during HoldBlocks is reported instead of
    // completion.
    if (++piece_ < pieces_.size()) {
        if (StartPiece())
            TickAgain();
        return;
    }
    if (readFailed_) {
        EndWith("Error During Verify File Read");
        return;
    }
    state_ = Complete;
    SetLabel("Verify Complete");
    TickAgain();
}

void VerifyController::EndWith(const std::string &message)
{
    env.notifier.Message(message);
    env.reader.Close();
    state_ = Idle;
    SetEnabled(Control::Action, true);
}

bool VerifyController::Mismatch()
{
    std::string mismatch;
    // True means the last compare found the block matching.
    if (ReadVerifyResult(env, flash_, mismatch))
        return false;
    SetLabel(mismatch);
    SetPercent(0);
    SetEnabled(Control::Action, true);
    env.reader.Close();
    state_ = Idle;
    return true;
}

void VerifyController::SequenceTick(std::uint8_t error, std::uint8_t status)
{
    if (state_ == Idle)
        return;
    // A reported error ends the run in any state.
    if (error != 0) {
        state_ = Idle;
        env.reader.Close();
        SetEnabled(Control::Action, true);
        SequenceAborted(error);
        return;
    }
    // Reached on the tick after "Verify Complete" was set; only then is the match reported and the
    // work marked complete.
    if (state_ == Complete) {
        state_ = Idle;
        SetPercent(100);
        WorkComplete();
        SetLabel("Flash Content Matches File");
        SetEnabled(Control::Action, true);
        return;
    }
    if (status != kStopped) {
        // No time limit here: a compare ends when the target says so, and Close
        // always ends it from the user's side.
        if (env.comm.AreYouThere() != 1) {
            // One box, not one per tick: the compare ends here.
            env.notifier.Message("Target Communications Error");
            env.reader.Close();
            state_ = Idle;
            SetLabel("Sequence Aborted");
            SetEnabled(Control::Action, true);
        }
        return;
    }
    if (crc_) {
        CrcTick();
        return;
    }
    // Plain path: while fewer than blockCount_ blocks are done, another block follows, so
    // blockCount_ is at least 1 in this division; the final block is handled below.
    if (blocksDone_ < blockCount_) {
        ++blocksDone_;
        SetPercent(int(std::uint64_t(blocksDone_) * 100 / blockCount_));
        if (Mismatch())
            return;
        // Every block read so far has been compared.
        WorkDone(env.reader.DataBytesRead());
        if (!NextBlockInFlash()) {
            EndWith("Error During Verify File Read");
            return;
        }
        if (StartBlock())
            TickAgain();
        return;
    }
    if (Mismatch())
        return;
    WorkDone(env.reader.DataBytesRead());
    state_ = Complete;
    // Closed once the final block has matched.
    env.reader.Close();
    SetLabel("Verify Complete");
    TickAgain();
}

void VerifyController::Cancel()
{
    // Every block compared ("Verify Complete" shown): the file matches, and
    // the run ends so rather than as cancelled.
    if (state_ == Complete)
        Tick(0, kStopped);
    state_ = Idle;
    OperationController::Cancel();
}

void VerifyController::FormClose()
{
    // Re-enables Verify only if a run was started from this form.
    if (wasRunning_)
        SetEnabled(Control::Action, true);
    OperationController::FormClose();
    env.reader.Close();
    state_ = Idle;
    Changed();
}
