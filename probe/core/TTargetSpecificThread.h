#pragma once
// One long target-specific command (code E0h) sent on its own thread, so the window
// keeps running while the probe works.
//
// The command goes to the probe host in the worker's own command and reply blocks,
// never in the link's. A command that hangs is ended together with its host (see
// TTargetComm::AbortWorker); the thread then returns at once and can be joined, so
// no thread of ours is ever left behind inside a library.
#include "ProbeHost.h"

#include <atomic>
#include <cstdint>
#include <thread>

class TTargetSpecificThread {
public:
    // Builds the command (target address, E0h, count, data) and starts at once.
    // Without a host nothing is sent and the worker is finished at once with a reply
    // that reads as pending.
    TTargetSpecificThread(ProbeHost *host, std::uint8_t targetAddress, std::uint16_t byteCount,
                          const std::uint8_t *data);
    // Waits for the thread (end the host first if its command may hang).
    ~TTargetSpecificThread();
    TTargetSpecificThread(const TTargetSpecificThread &) = delete;
    TTargetSpecificThread &operator=(const TTargetSpecificThread &) = delete;

    bool Finished() const;
    void Join();
    // The worker's reply block; valid once Finished(). When the host ended before
    // answering, it reads as pending (no answer).
    const std::uint8_t *Reply() const { return reply_; }

private:
    std::uint8_t *reply_;
    std::uint8_t fallbackReply_[4] = {0, 0, 0xFA, 0};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};
