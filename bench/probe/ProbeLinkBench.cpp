// Cost of the probe link's side of a command, of the probe host's round trip, and
// of a round trip through the simulated probe.
#include "TTargetComm.h"

#include "Notifier.h"
#include "ProbeHostChannel.h"
#include "SimControl.h"
#include "Sleeper.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Bench {
    RecordingNotifier notifier;
    CountingSleeper sleeper;
    std::unique_ptr<TTargetComm> comm;

    explicit Bench(bool withLibrary)
    {
        comm = std::make_unique<TTargetComm>(notifier, sleeper, withLibrary ? ROMWRITE_BIN_DIR : "/nonexistent");
        comm->Configure(48, "", "", "115200");
        if (!withLibrary)
            return;
        SimControl sim(*comm);
        sim.set("TimeScale", "0");
        sim.set("LogLimit", "1000");
        comm->Connect();
        comm->InitializeTarget(1, 21);
        comm->ResetAndHaltTarget();
    }
};

// Building a 1 KiB WriteMemoryBlock with nothing bound: the link's own work only.
void BM_BuildWriteMemoryBlock(benchmark::State &state)
{
    Bench b(false);
    std::vector<std::uint8_t> data(1024, 0x5A);
    for (auto _ : state) {
        b.comm->WriteMemoryBlock(0x20000400, 4, 0, 0, data.size(), data.data());
        benchmark::DoNotOptimize(b.comm->CommandBlock()[20]);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_BuildWriteMemoryBlock);

// One command through the probe host to a library that answers at once: the cost
// the host adds to every command.
void HostRoundTrip(benchmark::State &state, bool afterIdle)
{
    RecordingNotifier notifier;
    CountingSleeper sleeper;
    TTargetComm comm(notifier, sleeper, ECHO_PROBE_DIR);
    comm.Configure(48, "", "", "115200");
    if (!comm.LibraryBound()) {
        state.SkipWithError(notifier.Last().c_str());
        return;
    }
    for (auto _ : state) {
        if (!afterIdle) {
            comm.AreYouThere();
            benchmark::DoNotOptimize(comm.ReplyBlock()[1]);
            continue;
        }
        // Long enough for the host to stop spinning and sleep: the wake-up path.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto start = std::chrono::steady_clock::now();
        comm.AreYouThere();
        benchmark::DoNotOptimize(comm.ReplyBlock()[1]);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
void BM_HostRoundTrip(benchmark::State &state) { HostRoundTrip(state, false); }
void BM_HostRoundTripAfterIdle(benchmark::State &state) { HostRoundTrip(state, true); }
BENCHMARK(BM_HostRoundTrip);
BENCHMARK(BM_HostRoundTripAfterIdle)->UseManualTime()->Iterations(2000);

// The machine's own cost of waking a sleeping thread (in this process, no host):
// the floor under the host's wake-up path above.
void BM_ThreadWakeAfterIdle(benchmark::State &state)
{
    std::atomic<std::uint32_t> word{0}, ack{0};
    std::atomic<bool> quit{false};
    std::thread sleeper([&] {
        std::uint32_t seen = 0;
        while (!quit.load()) {
            probehost::FutexWait(word, seen, 100);
            std::uint32_t now = word.load();
            if (now != seen) {
                seen = now;
                ack.store(now);
            }
        }
    });
    std::uint32_t n = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto start = std::chrono::steady_clock::now();
        word.store(++n);
        probehost::FutexWake(word);
        while (ack.load() != n)
            probehost::CpuRelax();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    quit = true;
    word.store(++n);
    probehost::FutexWake(word);
    sleeper.join();
}
BENCHMARK(BM_ThreadWakeAfterIdle)->UseManualTime()->Iterations(2000);

// The same library called in our own process, for comparison.
void BM_InProcessCall(benchmark::State &state)
{
    void *h = dlopen(ECHO_PROBE_DIR "/libtremlets.so", RTLD_NOW | RTLD_LOCAL);
    auto call = h ? reinterpret_cast<DoCommandFn>(dlsym(h, "do_command")) : nullptr;
    if (!call) {
        state.SkipWithError("echo probe library missing");
        return;
    }
    std::vector<std::uint8_t> command(TTargetComm::CommandBlockSize), reply(TTargetComm::ReplyBlockSize);
    command[0] = 0x55;
    for (auto _ : state) {
        call(command.data(), reply.data());
        benchmark::DoNotOptimize(reply[1]);
    }
    dlclose(h);
}
BENCHMARK(BM_InProcessCall);

void BM_AreYouThereAndCheckReply(benchmark::State &state)
{
    Bench b(true);
    for (auto _ : state) {
        b.comm->AreYouThere();
        benchmark::DoNotOptimize(b.comm->CheckReply());
    }
}
BENCHMARK(BM_AreYouThereAndCheckReply);

void BM_WriteMemoryBlock1KiB(benchmark::State &state)
{
    Bench b(true);
    std::vector<std::uint8_t> data(1024, 0x5A);
    for (auto _ : state) {
        b.comm->WriteMemoryBlock(0x20000400, 4, 0, 0, data.size(), data.data());
        benchmark::DoNotOptimize(b.comm->CheckReply());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_WriteMemoryBlock1KiB);

void BM_ReadMemoryBlock1KiBAndCopy(benchmark::State &state)
{
    Bench b(true);
    std::vector<std::uint8_t> buffer(1024 + 16);
    for (auto _ : state) {
        b.comm->ReadMemoryBlock(0x20000400, 4, 0, 1024);
        b.comm->CheckReply();
        b.comm->CopyReply(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer[6]);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_ReadMemoryBlock1KiBAndCopy);

} // namespace

BENCHMARK_MAIN();
