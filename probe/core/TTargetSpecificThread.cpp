#include "TTargetSpecificThread.h"

#include <cstring>

TTargetSpecificThread::TTargetSpecificThread(ProbeLibraryRef library, DoCommandFn entry,
                                             std::uint8_t targetAddress, std::uint16_t byteCount,
                                             const std::uint8_t *data)
    : state_(std::make_shared<State>())
{
    State &s = *state_;
    s.library = std::move(library);
    s.entry = entry;
    s.byteCount = byteCount;
    s.command[0] = targetAddress;
    s.command[1] = 0xE0;
    s.command[2] = std::uint8_t(byteCount >> 8);
    s.command[3] = std::uint8_t(byteCount);
    if (byteCount)
        std::memcpy(s.command + 4, data, byteCount);
    if (!s.entry) {
        s.reply[2] = TTargetComm::Pending;
        s.library.reset();
        s.finished = true;
        return;
    }
    // The thread holds its own reference to the state, so an abandoned worker never
    // touches freed memory, and keeps the library loaded until its command returns.
    thread_ = std::thread([state = state_]() mutable {
        state->entry(state->command, state->reply);
        state->library.reset();
        state->finished.store(true, std::memory_order_release);
    });
}

TTargetSpecificThread::~TTargetSpecificThread()
{
    if (thread_.joinable())
        thread_.join();
}

bool TTargetSpecificThread::Finished() const
{
    return state_->finished.load(std::memory_order_acquire);
}

void TTargetSpecificThread::Join()
{
    if (thread_.joinable())
        thread_.join();
}

const std::uint8_t *TTargetSpecificThread::Reply() const
{
    return state_->reply;
}

void TTargetSpecificThread::Abandon()
{
    if (thread_.joinable())
        thread_.detach();
}
