#pragma once
// Time limits of the operations. They were first written as counts of timer
// ticks of a clock that fired about every 15.6 ms; here they keep that meaning
// as time, whatever interval our timer runs at and however often an operation
// asks to be ticked again at once.
#include <chrono>
#include <cstdint>

using OperationDuration = std::chrono::steady_clock::duration;

// One tick of the clock the tick counts were made for (64 Hz).
inline constexpr std::chrono::microseconds kLegacyTick{15625};

constexpr std::chrono::milliseconds TicksAsTime(unsigned ticks)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(kLegacyTick * ticks);
}

// Where the operations read the time. The steady clock in the program; tests
// move a manual one to reach a limit without waiting for it.
class OperationClock {
public:
    virtual ~OperationClock() = default;
    virtual OperationDuration Now() const = 0;
};

class SteadyOperationClock : public OperationClock {
public:
    OperationDuration Now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
};

class ManualOperationClock : public OperationClock {
public:
    OperationDuration Now() const override { return now_; }
    void Advance(OperationDuration d) { now_ += d; }

private:
    OperationDuration now_{};
};

// A limit counted from Start(): Expired() once `ticks` legacy ticks' worth of
// time has passed.
class TimeLimit {
public:
    TimeLimit(const OperationClock &clock, unsigned legacyTicks) : clock_(&clock), limit_(TicksAsTime(legacyTicks)) {}
    void Start() { start_ = clock_->Now(); }
    OperationDuration Elapsed() const { return clock_->Now() - start_; }
    bool Expired() const { return Elapsed() >= limit_; }
    OperationDuration Limit() const { return limit_; }
    void SetTicks(unsigned legacyTicks) { limit_ = TicksAsTime(legacyTicks); }

private:
    const OperationClock *clock_;
    OperationDuration limit_;
    OperationDuration start_{};
};
