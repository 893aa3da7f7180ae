// One run of a driver on the simulated CPU, kept in step with the simulator's
// clock. The driver has its own clock; every bus cycle, instruction and wait
// it makes is charged to it. A run may only get as far as the simulator's
// clock: the runner works on a thread of its own that is handed the turn
// (never running at the same time as the command thread) and gives it back
// when its clock passes the limit it was given. Halting the CPU while the run
// is under way leaves everything as it is at that moment: the runner's next
// timed call throws DriverHalt.
#pragma once

#include "DriverHook.h"

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tremlets {

struct Target;

class DriverRun {
public:
    static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

    DriverRun(Target &target, DriverRunner runner, DriverEntry entry, const DriverHeader &header,
              std::uint64_t imageAddress, std::uint64_t startAddress, std::span<const std::uint8_t> job,
              bool interrupt, std::uint64_t now);
    ~DriverRun();
    DriverRun(const DriverRun &) = delete;
    DriverRun &operator=(const DriverRun &) = delete;

    // Lets the driver run until its clock passes `until` or it ends; true
    // once it has ended. kNoLimit runs it to its end on the calling thread.
    bool runUntil(std::uint64_t until);
    // The CPU halted with the run under way: it stops where it is.
    void halt();

    std::uint64_t clock() const;
    DriverOutcome outcome() const { return outcome_; }
    // Set when the runner threw: the text, for a checkstop.
    const std::string &failure() const { return failure_; }

private:
    class Context;
    friend class Context;

    void body();
    void yield();  // on the driver's thread: give the turn back and wait for it
    void charge(std::uint64_t ps);
    void checkHalt() const;

    std::unique_ptr<Context> ctx_;
    DriverRunner runner_;
    std::vector<std::uint8_t> job_;

    std::mutex mu_;
    std::condition_variable cv_;
    bool driverTurn_ = false;
    bool threaded_ = false;
    bool ended_ = false;
    bool halt_ = false;
    std::uint64_t limit_ = 0;
    std::uint64_t clockNs_ = 0;
    std::uint64_t subNs_ = 0;  // picoseconds not yet a whole nanosecond
    DriverOutcome outcome_ = DriverOutcome::Halted;
    std::string failure_;
    std::thread thread_;
};

}  // namespace tremlets
