// The XScale CPUs that run their flash driver from the mini instruction cache:
// jobs travel as one raw target-specific command of 11 words and the data, sent
// on the worker thread; results come back in registers 58 (status) and 59.
#include "TFlashProbe.h"

#include "TTargetComm.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kRunCacheJob = 8;

void PutLittle(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

bool TFlashProbe::RunCacheJob(const Job &job)
{
    std::array<std::uint32_t, 11> words{};
    bool sendData = false;
    switch (job.kind) {
    case JobKind::Start:
        break;
    case JobKind::Program: {
        cacheBlock_[0] = job.operation;
        cacheBlock_[1] = static_cast<std::uint32_t>(job.flashAddress);
        // The first step's address keeps its high half in place; the low half carries
        // the wide-bus flag and the step count.
        std::uint32_t base = cacheFirstPreambleAddress_ & 0xFFFF0000u;
        if (job.chips > 1 && job.unit > 2)
            base |= 0xFF00;
        cacheBlock_[2] = base | static_cast<std::uint32_t>(preambleCount_);
        cacheBlock_[3] = job.unit ? job.length / job.unit : 0;
        bool applies = false;
        const std::uint32_t mask = BusyMask(job, applies);
        if (applies)
            cacheBlock_[10] = mask;
        words = cacheBlock_;
        sendData = true;
        break;
    }
    case JobKind::Compare:
        lastCompareAddress_ = job.flashAddress;
        lastCompareData_.assign(job.data, job.data + job.length);
        sendData = true;
        [[fallthrough]];
    case JobKind::Checksum:
    case JobKind::BlankCheck:
        words[0] = job.operation;
        words[1] = static_cast<std::uint32_t>(job.flashAddress);
        words[2] = job.length;
        break;
    }
    const std::uint32_t length = sendData ? job.length : 0;
    std::vector<std::uint8_t> command;
    command.reserve(52 + length);
    command.insert(command.end(), {0, 0, 0, static_cast<std::uint8_t>(kRunCacheJob)});
    for (std::uint32_t w : words)
        PutLittle(command, w);
    PutLittle(command, length);
    if (length)
        command.insert(command.end(), job.data, job.data + length);
    if (command.size() > TTargetComm::CommandBlockSize - 4)
        return Fail("Block longer than the probe command can carry");
    if (!comm_.RunTargetSpecificWorker(static_cast<std::uint16_t>(command.size()), command.data()))
        return Fail("No response from Target, Connection Timed Out");  // the worker has been given up
    if (!comm_.CheckReply())
        return Fail("Send Failed");
    return true;
}

bool TFlashProbe::ReadCacheResults(std::uint32_t &status, std::uint32_t &value)
{
    if (comm_.ReadRegister(58, 59) != 1 || !comm_.CheckReply())
        return Fail("Send Failed");
    const std::uint8_t *r = comm_.ReplyBlock() + 5;
    status = static_cast<std::uint32_t>(r[0]) << 24 | r[1] << 16 | r[2] << 8 | r[3];
    value = static_cast<std::uint32_t>(r[4]) << 24 | r[5] << 16 | r[6] << 8 | r[7];
    return true;
}

// The flash word at a reported address, most significant reply byte first.
bool TFlashProbe::CacheFlashWord(std::uint32_t address, std::uint32_t &value)
{
    const unsigned bytes = std::clamp<unsigned>(busBytes_, 1, 4);
    if (comm_.ReadMemory(address, static_cast<std::uint8_t>(bytes), bytes) != 1 || !comm_.CheckReply())
        return Fail("Unable to Read Verify Mismatch Flash");
    value = 0;
    for (unsigned i = 0; i < bytes; ++i)
        value = (value << 8) | comm_.ReplyBlock()[5 + i];
    return true;
}
