/*
 * Paces the checks on a running target job from how long the previous job took, and waits until
 * the target reports it has stopped. JobWatch keeps the start time of the current job, the length
 * of the last one and a count of checks made since the job started or the controller moved on.
 * Wait sleeps until 90% of the last job's time has passed, then backs off in doubling steps.
 * WaitUntilStopped starts a job, sends AreYouThere and a status read on each pass, and sleeps
 * between passes for as long as Wait says.
 */
#include "JobWatch.h"

#include "Sleeper.h"
#include "TTargetComm.h"

#include <algorithm>
#include <thread>

namespace {
// Status byte that a stopped target reports.
constexpr std::uint8_t kStopped = 0x04;
constexpr std::chrono::microseconds kFirstLook{20};
// looks_ is capped at this value in the shift, so the back-off steps are 20, 40, 80, 160 and 320
// us, then stay at 320 us.
constexpr unsigned kDoublings = 4;  // 20 us up to 320 us
} // namespace

// Any other status leaves the watch unchanged. A stopped status ends the current job and starts
// the next one at the same moment.
void JobWatch::Seen(std::uint8_t status, Clock::time_point now)
{
    if (status != kStopped)
        return;
    Ended(now);
    Started(now);
}

std::chrono::microseconds JobWatch::Wait(Clock::time_point now, std::chrono::microseconds ceiling)
{
    using std::chrono::microseconds;
    const Clock::duration elapsed = now - jobStart_;
    // With no earlier job lastJob_ is zero, so early is zero and the back-off starts at once.
    // Example: last job 10 ms, 3 ms elapsed: early is 9 ms, so the wait is 6 ms. From 9 ms on the
    // waits are 20 us, 40 us and so on, and each one counts as a look.
    const Clock::duration early = lastJob_ * 9 / 10;
    const microseconds wait = elapsed < early ? std::chrono::duration_cast<microseconds>(early - elapsed)
                                              : kFirstLook * (1u << std::min(looks_++, kDoublings));
    // The result always lies between zero and ceiling.
    return std::max(microseconds(0), std::min(wait, ceiling));
}

// The limit is measured by env.clock, while the watch uses the steady clock.
JobWait WaitUntilStopped(OperationEnv &env, JobWatch &watch, OperationDuration limit, std::uint8_t &error)
{
    const OperationDuration start = env.clock.Now();
    watch.Started(JobWatch::Clock::now());
    for (;;) {
        // Cleared on each pass, so an error byte from an earlier pass is never reported.
        error = 0;
        if (env.comm.AreYouThere() != 1)
            return JobWait::NotSent;
        const std::uint8_t status = env.comm.ReadStatus(error);
        if (error != 0)
            return JobWait::Error;
        if (status == kStopped) {
            watch.Ended(JobWatch::Clock::now());
            return JobWait::Stopped;
        }
        // The limit is checked only after the status has shown the target still running, so a
        // target found stopped exactly at the limit still gives Stopped.
        if (env.clock.Now() - start >= limit)
            return JobWait::TimedOut;
        // No single wait is longer than 20 ms.
        const std::chrono::microseconds wait = watch.Wait(JobWatch::Clock::now(), std::chrono::milliseconds(20));
        // A wait of 1 ms or more is cut to whole milliseconds for env.sleeper, so 1.9 ms becomes 1
        // ms. A shorter wait goes to the thread sleep in microseconds.
        if (wait >= std::chrono::milliseconds(1))
            env.sleeper.Sleep(unsigned(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
        else
            std::this_thread::sleep_for(wait);
    }
}
