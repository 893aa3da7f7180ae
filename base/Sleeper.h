#pragma once
#include <cstdint>
#include <functional>

// Every wait goes through a Sleeper so tests run at full speed.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(unsigned milliseconds) = 0;
};

// Really sleeps.
class RealSleeper : public Sleeper {
public:
    void Sleep(unsigned milliseconds) override;
};

// Does not sleep; counts the calls and the time that would have passed. An optional
// hook runs on each call (for example to let a simulated target advance its clock).
class CountingSleeper : public Sleeper {
public:
    void Sleep(unsigned milliseconds) override
    {
        ++calls;
        totalMilliseconds += milliseconds;
        if (onSleep)
            onSleep(milliseconds);
    }
    std::uint64_t calls = 0;
    std::uint64_t totalMilliseconds = 0;
    std::function<void(unsigned)> onSleep;
};
