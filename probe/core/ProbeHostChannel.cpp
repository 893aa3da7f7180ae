#include "ProbeHostChannel.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace probehost {

// Not the private futex operations: the word lives in memory shared with the host.
void FutexWait(std::atomic<std::uint32_t> &word, std::uint32_t expected, int timeoutMs)
{
    timespec ts{};
    timespec *timeout = nullptr;
    if (timeoutMs >= 0) {
        ts.tv_sec = timeoutMs / 1000;
        ts.tv_nsec = long(timeoutMs % 1000) * 1000000L;
        timeout = &ts;
    }
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t> &word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace probehost
