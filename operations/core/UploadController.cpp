#include "UploadController.h"

#include "ConversionError.h"
#include "MemoryViewSetup.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "ProgramFile.h"
#include "SRecordWriter.h"
#include "Settings.h"
#include "SetupModel.h"
#include "TTargetComm.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kTop32 = 0xFFFFFFFFull;

} // namespace

bool UploadController::ReadsWords(int cpuType)
{
    switch (cpuType) {
    case 90: case 93: case 94: case 95: case 98: case 135: case 140:
        return true;
    default:
        return false;
    }
}

UploadController::Target UploadController::ForSetup(OperationEnv &env)
{
    const FlashSetup flash = ReadFlashSetup(env.flashIni, env.setup, env.numbers);
    Target t;
    t.cpuType = env.setup.cpuTypeCode;
    t.wide = flash.wide;
    t.flashStart = flash.start;
    t.flashLast = LastFlashByte(flash);
    return t;
}

UploadController::UploadController(OperationEnv &env, const Target &target) : OperationController(env), target_(target)
{
    if (env.settings && !env.settings->lastFiles.upload.empty())
        fileText = env.settings->lastFiles.upload;
    SetEnabled(Control::Action, true);
    SetEnabled(Control::Close, true);
    SetEnabled(Control::Browse, true);
}

UploadController::~UploadController()
{
    CloseFile();
}

std::string UploadController::BrowseFolder() const
{
    return ::BrowseFolder(fileText, env.programFolder);
}

void UploadController::BrowseChosen(const std::string &name)
{
    fileText = name;
    if (env.settings) {
        env.settings->lastFiles.upload = name;
        if (!env.settings->WriteLastFiles())
            env.notifier.Error(env.settings->LastError());
    }
    Changed();
}

bool UploadController::CheckRange()
{
    std::uint64_t start, end;
    return ParseRange(start, end);
}

bool UploadController::ParseRange(std::uint64_t &start, std::uint64_t &end)
{
    // An entry that is not a number has been reported; reading from an address
    // the user never typed would save the wrong memory, so nothing starts.
    auto read = [&](const std::string &text, std::uint64_t &value) {
        value = target_.wide ? std::uint64_t(env.numbers.ParseNumber64(text))
                             : std::uint32_t(env.numbers.ParseNumber(text));
        return env.numbers.LastEntryValid();
    };
    try {
        if (!read(startText, start) || !read(endText, end))
            return false;
    } catch (const ConversionError &e) {
        env.notifier.Error(e.what());
        return false;
    }
    // A refused range is said in a box and stays in the result line, where the
    // user looks for what the button did.
    auto refuse = [&](const std::string &text) {
        env.notifier.Message(text);
        SetLabel(text);
        return false;
    };
    // The end is inclusive, so it may reach the last byte of the flash but not past it.
    if (!(end > start && start >= target_.flashStart && end <= target_.flashLast))
        return refuse("Invalid Upload Address Range, Upload Aborted");
    // S3 records carry 32-bit addresses; anything above would be written wrongly.
    if (relativeAddresses ? end - start > kTop32 : !FitsRecords(start, end))
        return refuse("S3 Records Hold 32 Bit Addresses Only, Upload Aborted");
    return true;
}

bool UploadController::FitsRecords(std::uint64_t start, std::uint64_t end) const
{
    if (!target_.wide)
        return end <= kTop32;
    // A 64-bit MIPS address that is the sign extension of a 32-bit one is
    // written as that one, and read back as its sign extension again.
    return end <= 0x7FFFFFFFull || start >= 0xFFFFFFFF80000000ull;
}

void UploadController::UploadButtonClick()
{
    if (Running())
        return;
    ClearResult();
    Changed();
    std::uint64_t start, end;
    if (!ParseRange(start, end))
        return;

    // The records go to a new file that replaces the old one only once the
    // upload is complete: a run that fails or is stopped leaves the old file.
    if (!out_.Open(fileText)) {
        env.notifier.Error("Error opening " + fileText);
        return;
    }
    wroteRecord_ = false;
    first_ = current_ = start;
    end_ = end;
    chunkTotal_ = (end - start) / kChunkBytes + 1;
    chunks_ = 0;
    SetPercent(0);
    StartWork(fileText, start, end, target_.wide);
    WorkAt(start);
    if (!ReadChunk()) {
        Stop("Upload Aborted");
        return;
    }
    SetLabel("Upload in Progress");
    SetEnabled(Control::Action, false);
    state_ = State::Uploading;
    TickAgain();
    Changed();
}

bool UploadController::ReadChunk()
{
    std::uint64_t address = current_;
    std::uint64_t length = std::min<std::uint64_t>(kChunkBytes, end_ - current_ + 1);
    std::uint8_t access = 1;
    if (ReadsWords(target_.cpuType)) {
        // These probes read whole 32-bit words: widen the read to word bounds.
        const std::uint64_t aligned = address & ~std::uint64_t(3);
        length = (address - aligned + length + 3) & ~std::uint64_t(3);
        address = aligned;
        access = 4;
        // Not past the top of a 32-bit address space (a 64-bit one cannot be passed:
        // its top ends a word).
        if (!target_.wide && address + length - 1 > kTop32)
            length = kTop32 - address + 1;
    }

    if (target_.wide)
        env.comm.ReadMemoryBlock64(address, access, 0, std::uint16_t(length));
    else
        env.comm.ReadMemoryBlock(std::uint32_t(address), access, 0, std::uint16_t(length));
    // Every reply is checked, also on the word-reading CPUs: a failed read must
    // never reach the file as data.
    if (!env.comm.CheckReply()) {
        env.notifier.Message("Flash Read Failed, Upload Aborted");
        CloseFile();
        return false;
    }

    const std::size_t first = target_.wide ? 1 : 6;  // first data element of the reply copy
    buffer_.assign(first + length, 0xFF);
    if (target_.wide)
        env.comm.CopyReply64(buffer_.data(), buffer_.size());
    else
        env.comm.CopyReply(buffer_.data(), buffer_.size());
    const std::size_t countAt = target_.wide ? 12 : 8;
    const std::size_t covered = (std::size_t(env.comm.ReplyByte(countAt)) << 8) | env.comm.ReplyByte(countAt + 1);
    if (covered < length) {
        env.notifier.Message("Flash Read Failed, Upload Aborted");
        CloseFile();
        return false;
    }
    const std::uint8_t *data = buffer_.data() + first;

    // 32-byte lines from the read's start; only bytes inside the range are written.
    for (std::uint64_t offset = 0; offset < length; offset += kUploadLineBytes) {
        const std::uint64_t lineStart = address + offset;
        const std::uint64_t lineLast = lineStart + std::min<std::uint64_t>(kUploadLineBytes, length - offset) - 1;
        const std::uint64_t from = std::max(lineStart, first_);
        const std::uint64_t to = std::min(lineLast, end_);
        if (from > to)
            continue;
        const std::uint8_t *bytes = data + (from - address);
        const std::size_t count = std::size_t(to - from + 1);
        if (AllErased(bytes, count))
            continue;
        if (!WriteLine(S3Record(std::uint32_t(relativeAddresses ? from - first_ : from), bytes, count))) {
            env.notifier.Message("Error Writing to File, Upload Aborted");
            CloseFile();
            return false;
        }
        wroteRecord_ = true;
    }
    current_ += kChunkBytes;
    // In the file up to here.
    WorkAt(std::min(current_, end_ + 1));
    WorkDone(std::min(current_, end_ + 1) - first_);
    return true;
}

bool UploadController::WriteLine(const std::string &text)
{
    return out_.Write(text + "\n");
}

void UploadController::CloseFile()
{
    out_.Discard();
}

void UploadController::Stop(const std::string &label)
{
    CloseFile();
    state_ = State::Idle;
    SetLabel(label);
    SetEnabled(Control::Action, true);
    Changed();
}

void UploadController::SequenceTick(std::uint8_t error, std::uint8_t status)
{
    if (state_ == State::Idle)
        return;
    if (error != 0) {
        SetPercent(0);
        Stop("Sequence Aborted");
        env.comm.ShowErrorReport(error);
        return;
    }
    if (state_ == State::Uploading) {
        if (status != 4) {
            if (!env.comm.AreYouThere()) {
                env.notifier.Message("Target Communications Error");
                Stop("Upload Aborted");
            }
            return;
        }
        if (current_ > end_) {
            state_ = State::Finished;
            TickAgain();
            return;
        }
        ++chunks_;
        SetPercent(int(chunks_ * 100 / chunkTotal_));
        if (!ReadChunk()) {
            Stop("Upload Aborted");
            return;
        }
        TickAgain();
        Changed();
        return;
    }

    // Finished.
    bool ok = true;
    if (wroteRecord_)
        ok = WriteLine(kS9Termination);
    else
        env.notifier.Message("Flash within address range is blank. Resulting file is empty");
    // Only a file written to its end takes the old one's place.
    ok = ok && out_.Commit();
    if (!ok) {
        env.notifier.Message("Error Writing to File, Upload Aborted");
        Stop("Upload Aborted");
        return;
    }
    SetPercent(100);
    WorkComplete();
    Stop("Upload Complete");
}

void UploadController::Cancel()
{
    if (Running()) {
        CloseFile();
        state_ = State::Idle;
    }
    OperationController::Cancel();
}

void UploadController::FormClose()
{
    SetLabel("");
    OperationController::FormClose();
}
