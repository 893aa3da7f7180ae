// Cost of the probe link's side of a command, and of a round trip through the
// simulated probe.
#include "TTargetComm.h"

#include "Notifier.h"
#include "Sleeper.h"
#include "tremlets_control.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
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
        std::string path = std::string(ROMWRITE_BIN_DIR) + "/libtremlets.so";
        void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto set = reinterpret_cast<decltype(&tremlets_control_set)>(dlsym(h, "tremlets_control_set"));
        set("TimeScale", "0");
        set("LogLimit", "1000");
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
