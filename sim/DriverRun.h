// One run of a driver on the simulated CPU, kept in step with the simulator's
// clock. The driver has its own clock; every bus cycle, instruction and wait
// it makes is charged to it. A run may only get as far as the simulator's
// clock: the runner works on a stack of its own (a coroutine on the calling
// thread, switched with swapcontext: no second thread, no scheduler between
// the turns) and hands the turn back when its clock passes the limit it was
// given. Halting the CPU while the run is under way leaves everything as it
// is at that moment: the runner's next timed call throws DriverHalt.
#pragma once

#include "DriverHook.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <ucontext.h>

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
    // Simulated time the run started at: clock() - startClock() is the time it kept the CPU busy.
    std::uint64_t startClock() const { return startNs_; }
    DriverOutcome outcome() const { return outcome_; }
    // Set when the runner threw: the text, for a checkstop.
    const std::string &failure() const { return failure_; }

private:
    class Context;
    friend class Context;

    static void Entry(unsigned high, unsigned low);
    void body();
    void resume();  // caller: let the driver run until it yields or ends
    void yield();   // driver: hand the turn back
    void charge(std::uint64_t ps);
    void checkHalt() const;

    std::unique_ptr<Context> ctx_;
    DriverRunner runner_;
    std::vector<std::uint8_t> job_;

    ucontext_t caller_{};
    ucontext_t driver_{};
    void *stack_ = nullptr;
    bool started_ = false;   // runs on its own stack
    bool ended_ = false;
    bool halt_ = false;
    std::uint64_t limit_ = 0;
    std::uint64_t startNs_ = 0;
    std::uint64_t clockNs_ = 0;
    std::uint64_t subNs_ = 0;  // picoseconds not yet a whole nanosecond
    DriverOutcome outcome_ = DriverOutcome::Halted;
    std::string failure_;
};

}  // namespace tremlets
