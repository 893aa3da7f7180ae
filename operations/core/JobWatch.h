#pragma once
// When to look at a target that works on a job. A job takes about as long as the one before it,
// so the host sleeps until shortly before then and looks often from there on (20 us, doubling up
// to 320 us): a finished target hardly waits for the host. With no job to go by it looks soon and
// backs off. The command line and the window pace their ticks with it, and the waits for a job
// inside an operation (sums, compares, a page's read-back) use it too. A look after a wait is a
// fresh AreYouThere, never the reply of the one sent before the wait.
#include "OperationEnv.h"
#include "TimeLimit.h"

#include <chrono>
#include <cstdint>

class JobWatch {
public:
    using Clock = std::chrono::steady_clock;

    // A job has just been started.
    void Started(Clock::time_point now)
    {
        jobStart_ = now;
        looks_ = 0;
    }
    // The target was found stopped: the job started last is over.
    void Ended(Clock::time_point now) { lastJob_ = now - jobStart_; }
    // A tick is about to act on `status`: a stopped target (04h) ends the job, and the tick
    // starts the next one.
    void Seen(std::uint8_t status, Clock::time_point now);
    // The controller moved on at once: the next wait starts its back-off anew.
    void MovedOn() { looks_ = 0; }
    // The target is still at work: how long to wait before looking again, at most `ceiling`.
    std::chrono::microseconds Wait(Clock::time_point now, std::chrono::microseconds ceiling);

private:
    Clock::time_point jobStart_ = Clock::now();
    Clock::duration lastJob_{};
    unsigned looks_ = 0;
};

// Looks at the target until it stops, a reply carries an error (its byte in `error`), `limit`
// has passed by env.clock or a look could not be sent. `watch` learns each job's time, so a
// caller that runs jobs of one size one after another keeps it across them. A wait of a
// millisecond or more goes through env.sleeper.
enum class JobWait { Stopped, Error, TimedOut, NotSent };
JobWait WaitUntilStopped(OperationEnv &env, JobWatch &watch, OperationDuration limit, std::uint8_t &error);
