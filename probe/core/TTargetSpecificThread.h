#pragma once
// One long target-specific command (code E0h) sent on its own thread, so the window
// keeps running while the probe works.
//
// A thread cannot be killed safely, and a library cannot be unloaded while a thread
// runs inside it. So the worker owns everything it touches: its own command and
// reply blocks, the entry point and a reference to the loaded library. Abandoning a
// worker (the abort) only detaches it: if the command ever returns, it writes into
// its own reply block, drops its library reference and ends; the link's blocks are
// never touched from the worker, and the library stays loaded until it has returned.
#include "TTargetComm.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class TTargetSpecificThread {
public:
    // Builds the command (target address, E0h, count, data) and starts at once.
    // Without an entry point nothing is sent and the worker is finished at once with
    // a reply that reads as pending.
    TTargetSpecificThread(ProbeLibraryRef library, DoCommandFn entry, std::uint8_t targetAddress,
                          std::uint16_t byteCount, const std::uint8_t *data);
    // Waits for a worker that was not abandoned.
    ~TTargetSpecificThread();
    TTargetSpecificThread(const TTargetSpecificThread &) = delete;
    TTargetSpecificThread &operator=(const TTargetSpecificThread &) = delete;

    bool Finished() const;
    // Waits for the thread to end (call only once Finished()).
    void Join();
    // The worker's reply block; valid once Finished().
    const std::uint8_t *Reply() const;
    // Gives the thread up: it keeps running on its own and cleans up after itself.
    void Abandon();

    struct State {
        ProbeLibraryRef library;
        DoCommandFn entry = nullptr;
        std::uint16_t byteCount = 0;
        std::uint8_t command[TTargetComm::CommandBlockSize] = {};
        std::uint8_t reply[TTargetComm::ReplyBlockSize] = {};
        std::atomic<bool> finished{false};
    };

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};
