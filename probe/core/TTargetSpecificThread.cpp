#include "TTargetSpecificThread.h"

#include <cstring>

namespace {

void MarkUnanswered(std::uint8_t *reply)
{
    reply[0] = 0;
    reply[1] = 0;
    reply[2] = 0xFA;
    reply[3] = 0;
}

} // namespace

TTargetSpecificThread::TTargetSpecificThread(ProbeHost *host, std::uint8_t targetAddress, std::uint16_t byteCount,
                                             const std::uint8_t *data)
    : reply_(fallbackReply_)
{
    if (!host || !host->Running()) {
        finished_ = true;
        return;
    }
    std::uint8_t *command = host->Command(probehost::WorkerPair);
    command[0] = targetAddress;
    command[1] = 0xE0;
    command[2] = std::uint8_t(byteCount >> 8);
    command[3] = std::uint8_t(byteCount);
    if (byteCount)
        std::memcpy(command + 4, data, byteCount);
    reply_ = host->Reply(probehost::WorkerPair);
    thread_ = std::thread([this, host] {
        // No limit here: the waiting side keeps the worker's own (and ends the
        // host, which ends this call, when it gives up or is interrupted).
        if (!host->Call(probehost::WorkerPair, -1, false))
            MarkUnanswered(reply_);
        finished_.store(true, std::memory_order_release);
    });
}

TTargetSpecificThread::~TTargetSpecificThread()
{
    Join();
}

bool TTargetSpecificThread::Finished() const
{
    return finished_.load(std::memory_order_acquire);
}

void TTargetSpecificThread::Join()
{
    if (thread_.joinable())
        thread_.join();
}
