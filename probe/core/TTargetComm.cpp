#include "TTargetComm.h"

#include "ConversionError.h"
#include "Notifier.h"
#include "ProbeErrors.h"
#include "Interruption.h"
#include "ProbeHost.h"
#include "Sleeper.h"
#include "TTargetSpecificThread.h"

#include <cstring>
#include <filesystem>

namespace {

constexpr std::uint8_t kInvalidParameter = 20;

// Clock divisor as sent by 10h and 1Ah: high byte at most 8, low byte 1-8.
std::uint16_t ClampDivisor(std::uint16_t divisor)
{
    unsigned hi = divisor >> 8;
    unsigned lo = divisor & 0xFF;
    if (hi > 8)
        hi = 8;
    if (lo < 1)
        lo = 1;
    if (lo > 8)
        lo = 8;
    return std::uint16_t((hi << 8) | lo);
}

} // namespace

TTargetComm::TTargetComm(Notifier &notifier, Sleeper &sleeper, std::string programFolder)
    : notifier_(notifier), sleeper_(sleeper), programFolder_(std::move(programFolder)),
      host_(std::make_unique<ProbeHost>()),
      command_(host_->Command(probehost::MainPair)),
      reply_(host_->Reply(probehost::MainPair)),
      checkCommand_(host_->Command(probehost::CheckPair)),
      checkReply_(host_->Reply(probehost::CheckPair))
{
}

TTargetComm::~TTargetComm()
{
    // A worker still in flight may be hung: its command ends with the host.
    host_->Stop();
    worker_.reset();
}

// ---------------------------------------------------------------- connection

void TTargetComm::Configure(std::uint8_t portId, const std::string &ipAddress, const std::string &ipPort,
                            const std::string &baudRateText)
{
    kind_ = 0;
    portId_ = portId;
    // Only a serial link needs the rate and cannot open without one: there a bad
    // text raises ConversionError before anything is loaded. Every other link
    // shows it and loads its library all the same.
    const bool serial = portId >= 193 && portId <= 196;
    try {
        baudRate_ = StrToInt(baudRateText);
    } catch (const ConversionError &e) {
        if (serial)
            throw;
        notifier_.Error(e.what());
        baudRate_ = 115200;
    }
    targetAddress_ = ProbeAddress;

    ipAddress_.clear();
    if (portId >= 1 && portId <= 4) {
        kind_ = 1;
        portName_ = "LPT" + std::to_string(portId);
    } else if (portId >= 48 && portId <= 63) {
        kind_ = 2;
        portName_ = "USB" + std::to_string(portId - 48);
    } else if (portId == 64) {
        kind_ = 6;
        ipAddress_ = ipAddress;
        portName_ = ipPort;
    } else if (portId >= 97 && portId <= 99) {
        kind_ = 3;
        portName_ = "LPT" + std::to_string(portId - 96);
    } else if (portId >= 177 && portId <= 179) {
        kind_ = 5;
        portName_ = "LPT" + std::to_string(portId - 176);
    } else if (portId >= 193 && portId <= 196) {
        kind_ = 4;
        portName_ = "COM" + std::to_string(portId - 192);
    } else {
        portName_.clear();
        notifier_.Message("Invalid Connection Type");
    }
    LoadProbeLibrary();
}

void TTargetComm::Configure(const CommSettings &settings)
{
    SetProbeLibrary(settings.probeLibrary);
    SetServerProfile(settings.gdbServer);
    Configure(settings.portId, settings.ipAddress, settings.ipPort, settings.baudRate);
}

void TTargetComm::SetProbeLibrary(const std::string &fileName)
{
    libraryFile_ = fileName.empty() ? std::string(LibraryFileName) : fileName;
}

void TTargetComm::LoadProbeLibrary()
{
    parallel_.ptDoCommand = nullptr;
    ++registerEpoch_;
    answer_ = Answer::Unknown;
    targetAddress_ = ProbeAddress;
    // The name comes from the settings file: a folder in it (or a name the loader
    // would read as one) could make the program load code from anywhere, the
    // current directory included. Only a plain file name is looked up.
    if (libraryFile_.find('/') != std::string::npos || libraryFile_ == "." || libraryFile_ == "..") {
        host_->Stop();
        notifier_.Message("Unable to Load " + libraryFile_ + " (a probe library is named without a folder)");
        return;
    }
    // The program folder first; only when no library lies there, the bare name, which
    // the dynamic loader looks up on the system's library path (not the current
    // directory). A library found in the program folder that fails to load is not
    // silently replaced by another one.
    std::string lookedFor = libraryFile_;
    if (!programFolder_.empty()) {
        std::filesystem::path inFolder = std::filesystem::path(programFolder_) / libraryFile_;
        std::error_code ec;
        if (std::filesystem::exists(inFolder, ec))
            lookedFor = inFolder.string();
    }
    std::string reason;
    switch (host_->Start(ProbeHost::DefaultProgram(), lookedFor, reason)) {
    case ProbeHost::StartResult::Ready:
        parallel_.ptDoCommand = host_.get();
        break;
    case ProbeHost::StartResult::NoEntry:
        notifier_.Message(std::string("ptDoCommand") + " not hooked up. DLL loaded?");
        break;
    case ProbeHost::StartResult::NotLoaded:
        // The loader's own reason is not shown, as before; a probe host that cannot
        // run at all is a different fault and says so.
        if (host_->HostFailed())
            notifier_.Message("Unable to Load " + lookedFor + " (" + reason + ")");
        else
            notifier_.Message("Unable to Load " + lookedFor);
        break;
    }
    targetAddress_ = ProbeAddress;
}

void TTargetComm::UnloadProbeLibrary()
{
    parallel_.ptDoCommand = nullptr;
    ++registerEpoch_;
    answer_ = Answer::Unknown;
    host_->Stop(); // a worker's command still inside ends with it
    targetAddress_ = ProbeAddress;
}

void TTargetComm::SetTargetIndex(int index)
{
    targetAddress_ = std::uint8_t(ProbeAddress + index);
}

int TTargetComm::Connect()
{
    // Every action starts here: the first one after a lost host gets a fresh one.
    if (parallel_.ptDoCommand && !host_->Running() && !(worker_ && !worker_->Finished()))
        LoadProbeLibrary();
    std::size_t n = 0;
    command_[n++] = ProbeAddress;
    command_[n++] = 0xF0;
    if (kind_ == 6) {
        if (ipAddress_.size() > 255 || portName_.size() > 255 || serverProfile_.size() > 255) {
            Refuse();
        } else {
            command_[n++] = 0x40;
            command_[n++] = std::uint8_t(ipAddress_.size());
            std::memcpy(command_ + n, ipAddress_.data(), ipAddress_.size());
            n += ipAddress_.size();
            command_[n++] = std::uint8_t(portName_.size());
            std::memcpy(command_ + n, portName_.data(), portName_.size());
            n += portName_.size();
            // A GDB server's profile follows; a probe that never had one gets the
            // block it always got.
            if (!serverProfile_.empty()) {
                command_[n++] = std::uint8_t(serverProfile_.size());
                std::memcpy(command_ + n, serverProfile_.data(), serverProfile_.size());
                n += serverProfile_.size();
            } else {
                // Not part of the block, but the block is reused: a profile left
                // there by an earlier connect must not read as chosen.
                command_[n] = 0;
            }
            Send(n);
        }
    } else {
        command_[n++] = kind_ == 2 ? 0x30 : portId_;
        Send(n);
    }
    connectAnswered_ = reply_[1] == 0xF0;
    SetAnswer(connectAnswered_ ? Answer::Answering : Answer::NotAnswering);
    if (!connectAnswered_) {
        notifier_.Message("Connect Failed");
        return 1;
    }
    if (kind_ == 4) {
        SetBaudRate(std::uint32_t(baudRate_));
        if (reply_[1] != 0x02)
            notifier_.Message("SetBaudRate Failed");
    }
    return 1;
}

int TTargetComm::Disconnect()
{
    command_[0] = ProbeAddress;
    command_[1] = 0x1C;
    Send(2);
    // The library may still be finishing the disconnect: re-read the error byte every
    // 10 ms, up to 100 times. A reply that stays pending is not reported.
    volatile const std::uint8_t *r = reply_;
    std::uint8_t error = Pending;
    for (int i = 0; i < 100 && error == Pending; ++i) {
        sleeper_.Sleep(10);
        error = r[3];
    }
    return 1;
}

bool TTargetComm::CheckReply()
{
    volatile const std::uint8_t *r = reply_;
    std::uint8_t status = r[2];
    for (int i = 0; i < 100 && status == Pending; ++i) {
        for (int spin = 0; spin < 100; ++spin)
            asm volatile("" ::: "memory"); // a short busy pause, no sleep
        status = r[2];
    }
    if (status == Pending) {
        notifier_.Message(kNoResponseText);
        return false;
    }
    switch (status) {
    case 0x00:
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x10:
    case 0x80:
        break;
    default:
        ShowStatusReport(status);
        return false;
    }
    std::uint8_t error = r[3];
    if (error != 0 && error != 6 && error != 0x16) {
        ShowErrorReport(error);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- building blocks

void TTargetComm::MarkUnanswered(std::uint8_t *reply)
{
    reply[0] = 0;
    reply[1] = 0;
    reply[2] = Pending;
    reply[3] = 0;
}

void TTargetComm::NoteLostHost()
{
    // The library crashed or exited inside the host. The command reads as
    // unanswered (CheckReply reports the lost connection); the host is cleared
    // away and the next Connect starts a fresh one.
    if (host_->Lost())
        host_->Stop();
}

void TTargetComm::GiveUpCommand(std::uint8_t *reply)
{
    // The host did not answer: it is gone, it stopped answering within the
    // command limit, or the user interrupted the wait. A host that may still be
    // inside the library is ended (the next Connect starts a fresh one). The
    // reply stays pending and carries the time-out error, so that the reply
    // check reports "No response from Target, Connection Timed Out" and an
    // operation's next tick ends it instead of polling a host that is not there.
    switch (host_->LastCallEnd()) {
    case ProbeHost::CallEnd::TimedOut:
    case ProbeHost::CallEnd::Interrupted:
        host_->Stop(ProbeHost::kHungGraceMs);
        break;
    default:
        NoteLostHost();
        break;
    }
    reply[0] = 0;
    reply[1] = 0;
    reply[2] = Pending;
    reply[3] = kNoResponseError;
    if (reply == reply_)
        noResponse_ = true;
    SetAnswer(Answer::NotAnswering);
}

int TTargetComm::Send(std::size_t)
{
    // Nothing bound, or the worker's command still in the host (which serves one
    // command at a time): nothing is sent, and the reply reads as never answered.
    if (!parallel_.ptDoCommand || (worker_ && !worker_->Finished())) {
        MarkUnanswered(reply_);
        return 0;
    }
    // A command asked for while another waits (a window processing its events
    // meanwhile) is not sent; the blocks belong to the one in flight.
    if (inCommand_)
        return 0;
    switch (command_[1]) {
    case 0x00: case 0x30: case 0x32: case 0x33: case 0x40: case 0x41: case 0xE1:
        break;  // status, reads, memory writes and the probe query leave the registers alone
    default:
        ++registerEpoch_;
    }
    noResponse_ = false;
    inCommand_ = true;
    const bool answered = host_->Call(probehost::MainPair, host_->CommandLimit(), true, &waitIndicator_);
    inCommand_ = false;
    if (!answered)
        GiveUpCommand(reply_);
    return 1;
}

int TTargetComm::Refuse()
{
    // A request that does not fit its block is not sent; the reply says why.
    reply_[0] = 0;
    reply_[1] = 0;
    reply_[2] = 0;
    reply_[3] = kInvalidParameter;
    return 0;
}

std::size_t TTargetComm::PutBig(std::size_t at, std::uint64_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        command_[at + i] = std::uint8_t(value >> (8 * (bytes - 1 - i)));
    return at + bytes;
}

std::size_t TTargetComm::PutAddress(std::size_t at, std::uint64_t address, bool wide)
{
    return PutBig(at, address, wide ? 8 : 4);
}

// ---------------------------------------------------------------- commands

int TTargetComm::AreYouThere()
{
    command_[0] = targetAddress_;
    command_[1] = 0x00;
    command_[2] = 0x00;
    return Send(3);
}

int TTargetComm::SetBaudRate(std::uint32_t baudRate)
{
    command_[0] = ProbeAddress;
    command_[1] = 0x02;
    return Send(PutBig(2, baudRate, 4));
}

int TTargetComm::InitializeTarget(std::uint16_t clockDivisor, std::uint8_t cpuType)
{
    command_[0] = ProbeAddress;
    command_[1] = 0x10;
    std::size_t n = PutBig(2, ClampDivisor(clockDivisor), 2);
    command_[n++] = cpuType;
    return Send(n);
}

int TTargetComm::SetFunctionCode(std::uint8_t functionCode)
{
    command_[0] = targetAddress_;
    command_[1] = 0x14;
    command_[2] = functionCode;
    return Send(3);
}

int TTargetComm::SetControlFlags(std::uint16_t flags)
{
    command_[0] = targetAddress_;
    command_[1] = 0x15;
    return Send(PutBig(2, flags, 2));
}

int TTargetComm::SendValueWord(std::uint32_t value)
{
    command_[0] = targetAddress_;
    command_[1] = 0x16;
    return Send(PutBig(2, value, 4));
}

int TTargetComm::StepResetActions(std::uint8_t action)
{
    command_[0] = targetAddress_;
    command_[1] = 0x18;
    command_[2] = action;
    return Send(3);
}

int TTargetComm::InitializeScanChain(std::uint16_t clockDivisor, std::uint16_t deviceCount,
                                     const std::uint8_t *deviceTypes)
{
    if (std::size_t(deviceCount) > CommandBlockSize - 6)
        return Refuse();
    command_[0] = ProbeAddress;
    command_[1] = 0x1A;
    std::size_t n = PutBig(2, ClampDivisor(clockDivisor), 2);
    n = PutBig(n, deviceCount, 2);
    if (deviceCount)
        std::memcpy(command_ + n, deviceTypes, deviceCount);
    return Send(n + deviceCount);
}

int TTargetComm::DefineChainDevice(std::uint16_t deviceIndex, std::uint16_t irLength, std::uint32_t word,
                                   std::uint16_t bypassLength)
{
    command_[0] = ProbeAddress;
    command_[1] = 0x1F;
    std::size_t n = PutBig(2, deviceIndex, 2);
    n = PutBig(n, irLength, 2);
    n = PutBig(n, word, 4);
    n = PutBig(n, bypassLength, 2);
    return Send(n);
}

int TTargetComm::RunTargetFromPC()
{
    command_[0] = targetAddress_;
    command_[1] = 0x20;
    return Send(2);
}

int TTargetComm::RunTargetFromAddress(std::uint32_t address)
{
    command_[0] = targetAddress_;
    command_[1] = 0x21;
    return Send(PutAddress(2, address, false));
}

int TTargetComm::StopTarget()
{
    command_[0] = targetAddress_;
    command_[1] = 0x22;
    return Send(2);
}

int TTargetComm::ResetAndHaltTarget()
{
    command_[0] = targetAddress_;
    command_[1] = 0x24;
    return Send(2);
}

int TTargetComm::SingleStep()
{
    command_[0] = targetAddress_;
    command_[1] = 0x25;
    return Send(2);
}

int TTargetComm::ReadRegister(std::uint16_t firstCode, std::uint16_t lastCode)
{
    command_[0] = targetAddress_;
    command_[1] = 0x30;
    std::size_t n = PutBig(2, firstCode, 2);
    return Send(PutBig(n, lastCode, 2));
}

// The 32- and 64-bit forms of the register and memory commands differ only in the
// element or address width; each pair shares one builder.
template <typename Element>
int TTargetComm::SendWriteRegister(std::uint16_t code, const Element *elements, std::size_t elementCount)
{
    if (elementCount * sizeof(Element) > 255)
        return Refuse();
    command_[0] = targetAddress_;
    command_[1] = 0x31;
    std::size_t n = PutBig(2, code, 2);
    command_[n++] = std::uint8_t(elementCount * sizeof(Element));
    for (std::size_t i = 0; i < elementCount; ++i)
        n = PutBig(n, elements[i], sizeof(Element));
    return Send(n);
}

int TTargetComm::WriteRegister(std::uint16_t code, const std::uint32_t *elements, std::size_t elementCount)
{
    return SendWriteRegister(code, elements, elementCount);
}

int TTargetComm::WriteRegister64(std::uint16_t code, const std::uint64_t *elements, std::size_t elementCount)
{
    return SendWriteRegister(code, elements, elementCount);
}

int TTargetComm::SendReadMemory(std::uint64_t address, bool wide, std::uint8_t accessSize, unsigned count)
{
    command_[0] = targetAddress_;
    command_[1] = 0x32;
    std::size_t n = PutAddress(2, address, wide);
    command_[n++] = accessSize;
    command_[n++] = count >= 256 ? 0 : std::uint8_t(count);
    return Send(n);
}

int TTargetComm::ReadMemory(std::uint32_t address, std::uint8_t accessSize, unsigned count)
{
    return SendReadMemory(address, false, accessSize, count);
}

int TTargetComm::ReadMemory64(std::uint64_t address, std::uint8_t accessSize, unsigned count)
{
    return SendReadMemory(address, true, accessSize, count);
}

int TTargetComm::SendWriteMemory(std::uint64_t address, bool wide, std::uint8_t accessSize, std::uint8_t space,
                                 std::size_t count, const std::uint8_t *data)
{
    if (count == 0)
        return 1;
    if (count > 255)
        return Refuse();
    command_[0] = targetAddress_;
    command_[1] = 0x33;
    std::size_t n = PutAddress(2, address, wide);
    command_[n++] = accessSize;
    command_[n++] = space;
    command_[n++] = std::uint8_t(count);
    std::memcpy(command_ + n, data, count);
    return Send(n + count);
}

int TTargetComm::WriteMemory(std::uint32_t address, std::uint8_t accessSize, std::uint8_t space, std::size_t count,
                             const std::uint8_t *data)
{
    return SendWriteMemory(address, false, accessSize, space, count, data);
}

int TTargetComm::WriteMemory64(std::uint64_t address, std::uint8_t accessSize, std::uint8_t space,
                               std::size_t count, const std::uint8_t *data)
{
    return SendWriteMemory(address, true, accessSize, space, count, data);
}

int TTargetComm::SetupWrite(std::uint32_t address, std::uint32_t secondWord, std::uint32_t value, std::uint8_t size)
{
    command_[0] = targetAddress_;
    command_[1] = 0x34;
    std::size_t n = PutBig(2, address, 4);
    n = PutBig(n, secondWord, 4);
    n = PutBig(n, value, 4);
    command_[n++] = size;
    return Send(n);
}

int TTargetComm::SendWriteMemoryBlock(std::uint64_t address, bool wide, std::uint8_t accessSize,
                                      std::uint8_t space, std::uint8_t mode, std::size_t count,
                                      const std::uint8_t *data)
{
    if (count == 0)
        return 1;
    // Header: address byte, code, address, access size, space, mode, 2-byte count.
    const std::size_t header = 2 + (wide ? 8 : 4) + 5;
    if (count > 0xFFFF || count > CommandBlockSize - header)
        return Refuse();
    command_[0] = targetAddress_;
    command_[1] = 0x40;
    std::size_t n = PutAddress(2, address, wide);
    command_[n++] = accessSize;
    command_[n++] = space;
    command_[n++] = mode;
    n = PutBig(n, count, 2);
    std::memcpy(command_ + n, data, count);
    return Send(n + count);
}

int TTargetComm::WriteMemoryBlock(std::uint32_t address, std::uint8_t accessSize, std::uint8_t space,
                                  std::uint8_t mode, std::size_t count, const std::uint8_t *data)
{
    return SendWriteMemoryBlock(address, false, accessSize, space, mode, count, data);
}

int TTargetComm::WriteMemoryBlock64(std::uint64_t address, std::uint8_t accessSize, std::uint8_t space,
                                    std::uint8_t mode, std::size_t count, const std::uint8_t *data)
{
    return SendWriteMemoryBlock(address, true, accessSize, space, mode, count, data);
}

int TTargetComm::SendReadMemoryBlock(std::uint64_t address, bool wide, std::uint8_t accessSize, std::uint8_t space,
                                     std::uint16_t count)
{
    command_[0] = targetAddress_;
    command_[1] = 0x41;
    std::size_t n = PutAddress(2, address, wide);
    command_[n++] = accessSize;
    command_[n++] = space;
    return Send(PutBig(n, count, 2));
}

int TTargetComm::ReadMemoryBlock(std::uint32_t address, std::uint8_t accessSize, std::uint8_t space,
                                 std::uint16_t count)
{
    return SendReadMemoryBlock(address, false, accessSize, space, count);
}

int TTargetComm::ReadMemoryBlock64(std::uint64_t address, std::uint8_t accessSize, std::uint8_t space,
                                   std::uint16_t count)
{
    return SendReadMemoryBlock(address, true, accessSize, space, count);
}

int TTargetComm::TargetSpecificCommand(std::uint16_t count, const std::uint8_t *data)
{
    if (std::size_t(count) > CommandBlockSize - 4)
        return Refuse();
    command_[0] = targetAddress_;
    command_[1] = 0xE0;
    std::size_t n = PutBig(2, count, 2);
    if (count)
        std::memcpy(command_ + n, data, count);
    return Send(n + count);
}

int TTargetComm::GetProbeInfo()
{
    command_[0] = ProbeAddress;
    command_[1] = 0xE1;
    Send(2);
    if (reply_[1] != 0xE1)
        return 0;
    if (reply_[3] != 0)
        return 0;
    probeInfoValue_ = reply_[17];
    return reply_[4];
}

std::uint32_t TTargetComm::GetProbeInfoValue()
{
    GetProbeInfo();
    return probeInfoValue_;
}

// ---------------------------------------------------------------- replies

std::uint8_t TTargetComm::ReadStatus(std::uint8_t &error) const
{
    volatile const std::uint8_t *r = reply_;
    error = r[3];
    return r[2];
}

std::uint8_t TTargetComm::ReplyByte(std::size_t index) const
{
    return index < ReplyBlockSize ? reply_[index] : 0;
}

void TTargetComm::CopyReply(std::uint8_t *buffer, std::size_t bufferSize) const
{
    std::size_t last = 252;
    if (reply_[1] == 0x41)
        last = ((std::size_t(reply_[8]) << 8) | reply_[9]) + 5;
    // Element i <- reply byte 4 + i, for i = 1 .. last, within both blocks.
    if (last > ReplyBlockSize - 5)
        last = ReplyBlockSize - 5;
    if (bufferSize == 0)
        return;
    if (last > bufferSize - 1)
        last = bufferSize - 1;
    if (last)
        std::memcpy(buffer + 1, reply_ + 5, last);
}

void TTargetComm::CopyReply64(std::uint8_t *buffer, std::size_t bufferSize) const
{
    if (reply_[1] != 0x41) {
        CopyReply(buffer, bufferSize);
        return;
    }
    std::size_t last = (std::size_t(reply_[12]) << 8) | reply_[13];
    // Element i <- reply byte 13 + i, for i = 1 .. byte count.
    if (last > ReplyBlockSize - 14)
        last = ReplyBlockSize - 14;
    if (bufferSize == 0)
        return;
    if (last > bufferSize - 1)
        last = bufferSize - 1;
    if (last)
        std::memcpy(buffer + 1, reply_ + 14, last);
}

// ---------------------------------------------------------------- checksummed path

int TTargetComm::QueryChecksummed(int targetIndex, std::uint8_t code)
{
    checkCommand_[0] = std::uint8_t(ProbeAddress + targetIndex);
    checkCommand_[1] = code;
    checkCommand_[2] = std::uint8_t(0x100 - code); // bytes 1..2 sum to 0 modulo 256
    if (!parallel_.ptDoCommand || (worker_ && !worker_->Finished())) {
        std::memset(checkReply_, 0, 16);
        return 0;
    }
    if (!host_->Call(probehost::CheckPair)) {
        GiveUpCommand(checkReply_);
        std::memset(checkReply_, 0, 16);
        return 0;
    }
    if (checkReply_[1] != 0xB0 && checkReply_[3] != 0)
        notifier_.Message(ChecksummedErrorText(checkReply_[3], checkReply_[1]));
    return 1;
}

int TTargetComm::QueryProbeType(int targetIndex)
{
    if (!QueryChecksummed(targetIndex, 0xE1))
        return 0;
    return checkReply_[4];
}

int TTargetComm::QueryDriverVersion(int targetIndex)
{
    if (!QueryChecksummed(targetIndex, 0x01))
        return 0;
    return int(checkReply_[8]) + int(checkReply_[9]);
}

// ---------------------------------------------------------------- reports

void TTargetComm::ShowErrorReport(int code)
{
    // A reply this link completed itself because the host never answered is
    // reported as the unanswered command it is.
    if (noResponse_ && code == kNoResponseError && reply_[3] == kNoResponseError) {
        notifier_.Message(kNoResponseText);
        return;
    }
    ::ShowErrorReport(notifier_, code);
}

void TTargetComm::ShowStatusReport(int mask)
{
    ::ShowStatusReport(notifier_, mask);
}

// ---------------------------------------------------------------- worker

void TTargetComm::StartTargetSpecificWorker(std::uint16_t count, const std::uint8_t *data)
{
    if (worker_)
        AbortWorker(); // at most one worker at a time
    if (std::size_t(count) > CommandBlockSize - 4) {
        Refuse();
        return;
    }
    // Until the worker's reply arrives, the shared reply reads as pending, so that the
    // sequence timer does not act on the reply of an earlier command.
    reply_[2] = Pending;
    reply_[3] = 0;
    ++registerEpoch_;
    worker_ = std::make_unique<TTargetSpecificThread>(parallel_.ptDoCommand, targetAddress_, count, data);
}

bool TTargetComm::WaitForTargetSpecificWorker(const std::function<void()> &processMessages)
{
    if (!worker_)
        return false;
    const unsigned interruptions = InterruptionCount();
    for (int turn = 0; turn < 1000; ++turn) {
        if (worker_->Finished())
            break;
        if (InterruptionCount() != interruptions)
            break;  // Ctrl-C: given up at once, as on the time-out
        if (processMessages)
            processMessages();
        if (!worker_) // aborted while messages were processed (a Cancel button)
            return false;
        sleeper_.Sleep(50);
    }
    if (!worker_->Finished()) {
        AbortWorker();
        return false;
    }
    worker_->Join();
    std::memcpy(reply_, worker_->Reply(), worker_->Reply() == host_->Reply(probehost::WorkerPair) ? ReplyBlockSize : 4);
    worker_.reset();
    NoteLostHost();
    return true;
}

bool TTargetComm::RunTargetSpecificWorker(std::uint16_t count, const std::uint8_t *data,
                                          const std::function<void()> &processMessages)
{
    if (std::size_t(count) > CommandBlockSize - 4) {
        Refuse(); // does not fit the block: not sent, the reply says why
        return true;
    }
    StartTargetSpecificWorker(count, data);
    return WaitForTargetSpecificWorker(processMessages);
}

bool TTargetComm::RunTargetSpecificWorker(std::uint16_t count, const std::uint8_t *data)
{
    return RunTargetSpecificWorker(count, data, messagePump_);
}

void TTargetComm::AbortWorker()
{
    if (!worker_)
        return;
    // A thread cannot be killed safely, but its host can: ending the host ends the
    // command, the thread returns and is joined, and the fresh host loads the
    // library anew.
    host_->Stop();
    worker_.reset();
    UnloadProbeLibrary();
    LoadProbeLibrary();
}
