/*
 * Counts interruption requests in a lock-free atomic, so a signal handler can bump it and waits
 * can read it.
 */
#include "Interruption.h"

#include <atomic>

namespace {
std::atomic<unsigned> gInterruptions{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "used from a signal handler");
} // namespace

void RequestInterruption() { gInterruptions.fetch_add(1, std::memory_order_relaxed); }

unsigned InterruptionCount() { return gInterruptions.load(std::memory_order_relaxed); }
