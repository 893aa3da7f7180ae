#pragma once
// The memory shared between the program and its probe host: the command and reply
// blocks that do_command works on, and three lanes that carry one request at a time
// each (the host's start-up report, probe commands, test-control calls).
//
// A lane is two counters: the program bumps `request`, the host sets `done` to the
// same value once it has answered. Each side spins a little, then sleeps on the
// counter it waits for (a futex), and the other side wakes it only when it says it
// sleeps, so a busy link makes no system call at all.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace probehost {

constexpr std::size_t CommandBlockSize = 16501;
constexpr std::size_t ReplyBlockSize = 16503;
constexpr std::size_t ControlTextSize = 4096;
constexpr std::size_t ControlDataSize = 256 * 1024;
constexpr std::uint32_t ChannelVersion = 1;

struct Lane {
    alignas(64) std::atomic<std::uint32_t> request{0};
    std::atomic<std::uint32_t> hostSleeping{0};
    alignas(64) std::atomic<std::uint32_t> done{0};
    std::atomic<std::uint32_t> programSleeping{0};
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "lanes are shared between processes");

// One command block and its reply block, as do_command sees them.
struct BlockPair {
    alignas(64) std::uint8_t command[CommandBlockSize];
    alignas(64) std::uint8_t reply[ReplyBlockSize];
};

// The three pairs: the link's own blocks, the worker's, and the checksummed path's.
enum Pair : std::uint32_t { MainPair = 0, WorkerPair = 1, CheckPair = 2, PairCount = 3 };

enum class LoadState : std::uint32_t {
    Starting = 0,
    Ready = 1,     // library loaded, do_command bound
    NotLoaded = 2, // dlopen failed; `loadError` says why
    NoEntry = 3,   // loaded, but without do_command
};

// The C shapes of the simulator's test-control entry points (tremlets_control.h).
// The host calls the entry named in the request with the arguments of its shape.
enum class ControlShape : std::uint32_t {
    TextOfVoid,            // const char *f(void)
    IntOfText,             // int f(const char *)            text[0], maybe null
    IntOfVoid,             // int f(void)
    IntOfReadMemory,       // int f(unsigned, uint64_t, unsigned char *, size_t)
    IntOfWriteMemory,      // int f(unsigned, uint64_t, const unsigned char *, size_t)
    IntOfReadRegister,     // int f(unsigned, unsigned, uint64_t *)
    IntOfWriteRegister,    // int f(unsigned, unsigned, uint64_t)
    IntOfUnsigned,         // int f(unsigned)
    SizeOfVoid,            // size_t f(void)
    SizeOfIndexedBuffer,   // size_t f(size_t, unsigned char *, size_t)
    VoidOfVoid,            // void f(void)
    IntOfTwoTexts,         // int f(const char *, const char *)
    U64OfVoid,             // uint64_t f(void)
    VoidOfU64,             // void f(uint64_t)
};

struct ControlCall {
    ControlShape shape;
    char name[64];
    std::uint64_t args[3];
    std::uint32_t textIsNull[2];
    char text[2][ControlTextSize];
    std::uint64_t dataLength; // bytes of `data` going in, or the capacity asked for coming out
    // Answer.
    std::uint32_t found; // 0 when the library has no entry of that name
    std::uint64_t result;
    std::uint64_t out;
    char resultText[ControlTextSize];
    std::uint8_t data[ControlDataSize];
};

struct Channel {
    std::uint32_t version;
    Lane start; // done = 1 once the host has tried to load the library
    LoadState load;
    char loadError[1024];

    Lane command;
    std::uint32_t pair; // which BlockPair the current command uses

    Lane control;
    ControlCall call;

    BlockPair pairs[PairCount];
};

// Futex waits and wakes on a lane counter shared with another process.
// Wait returns when the word no longer reads `expected`, on a wake, or after
// timeoutMs (never when timeoutMs < 0).
void FutexWait(std::atomic<std::uint32_t> &word, std::uint32_t expected, int timeoutMs);
void FutexWake(std::atomic<std::uint32_t> &word);

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    asm volatile("" ::: "memory");
#endif
}

// How long either side spins before it sleeps on a counter.
constexpr int SpinTurns = 4000;

} // namespace probehost
