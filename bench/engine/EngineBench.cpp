// What one flash job costs the host: TFlashProbe fills the data buffer and the
// register image, starts the target, the dialog's poll sees it halted and the
// result is read back. The simulated board runs the shipped ARM driver at time
// scale 0, so the figure is host work only (a real 16-bit NOR chip needs about
// 5 ms per KiB).
#include "NumberEntry.h"
#include "Notifier.h"
#include "ObjectReader.h"
#include "Sleeper.h"
#include "TFlashProbe.h"
#include "TTargetComm.h"
#include "SimControl.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t kWork = 0x20000000;  // demo board RAM
constexpr std::uint32_t kFlash = 0x10000;    // a 64 KiB sector of the demo chip

struct Session {
    RecordingNotifier notifier;
    CountingSleeper sleeper;
    NumberEntry numbers{notifier};
    std::unique_ptr<TTargetComm> comm;
    std::unique_ptr<TFlashProbe> engine;
    std::filesystem::path state;

    Session()
    {
        state = std::filesystem::temp_directory_path() / ("engine-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(state);
        setenv("TREMLETS_STATE", state.c_str(), 1);  // the probe host keeps its flash files there
        comm = std::make_unique<TTargetComm>(notifier, sleeper, ROMWRITE_BIN_DIR);
        comm->Configure(48, "", "", "115200");
        if (!comm->LibraryBound())
            throw std::runtime_error("probe library not loaded");
        SimControl sim(*comm);
        sim.reset("");
        sim.set("TimeScale", "0");
        sim.set("LogLimit", "1000");
        comm->Connect();
        comm->InitializeTarget(1, 21);
        comm->ResetAndHaltTarget();

        engine = std::make_unique<TFlashProbe>(*comm, sleeper);
        engine->Initialize(21, "ARM920T", true, "AMD", "AM29LV160DB", "AMD:LV8/16", nullptr, false, kWork, 0, 1, 16,
                           kWork);
        TObjectReader reader(notifier, numbers);
        if (!reader.Open(std::string(ROMWRITE_BIN_DIR) + "/armle_half.mcs", 1))
            throw std::runtime_error("driver image missing");
        std::vector<std::uint8_t> block(TObjectReader::kRecordBufferSize);
        std::uint32_t address = 0;
        std::uint16_t length = 0;
        while (reader.ReadBlock(0x400, address, block.data(), length))
            comm->WriteMemoryBlock(kWork + address, 1, 1, 0, length, block.data());
        if (!engine->PrepareCpu() || !engine->StartTargetCode() || !WaitHalted() || !engine->TargetCodeAlive())
            throw std::runtime_error("driver did not start: " + engine->LastError());
        const PreambleStep program[] = {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0xA0}};
        engine->LoadPreamble(3, program);
    }
    ~Session()
    {
        engine.reset();
        comm.reset();
        std::error_code ec;
        std::filesystem::remove_all(state, ec);
    }

    // The operation dialog's status poll.
    std::uint64_t polls = 0;
    bool WaitHalted()
    {
        for (int i = 0; i < 100000; ++i) {
            ++polls;
            comm->AreYouThere();
            std::uint8_t error = 0;
            if (comm->ReadStatus(error) & 0x04)
                return true;
        }
        return false;
    }
};

void ProgramJob1KiB(benchmark::State &state)
{
    Session s;
    std::vector<std::uint8_t> data(1024);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (auto _ : state) {
        // The same block again: the chip accepts data it already holds.
        if (!s.engine->ProgramBlock(kFlash, 1024, data.data(), "AMD:LV8/16", 0, 0, 0, 0, 0, 1, 2) || !s.WaitHalted())
            state.SkipWithError("job not started");
        std::uint32_t fail = 0;
        if (!s.engine->ProgramResult(fail))
            state.SkipWithError(("program failed: " + s.engine->LastError()).c_str());
    }
    state.SetBytesProcessed(state.iterations() * 1024);
    state.counters["polls"] = benchmark::Counter(double(s.polls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ProgramJob1KiB)->Unit(benchmark::kMicrosecond);

void CompareJob1KiB(benchmark::State &state)
{
    Session s;
    std::vector<std::uint8_t> data(1024, 0xFF);
    for (auto _ : state) {
        if (!s.engine->VerifyStart(0x100000, 2, 1024, data.data()) || !s.WaitHalted())
            state.SkipWithError("job not started");
        std::uint32_t a = 0, e = 0, v = 0;
        benchmark::DoNotOptimize(s.engine->VerifyResult(a, e, v));
    }
    state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(CompareJob1KiB)->Unit(benchmark::kMicrosecond);

// The engine and the link alone: the same program job against a probe library that
// answers every command at once (no simulator), so what is left is the engine's
// work and the probe host's round trips (six commands per job with its poll).
void ProgramJob1KiBEngineAndLinkOnly(benchmark::State &state)
{
    RecordingNotifier notifier;
    CountingSleeper sleeper;
    TTargetComm comm(notifier, sleeper, ECHO_PROBE_DIR);
    comm.Configure(48, "", "", "115200");
    if (!comm.LibraryBound()) {
        state.SkipWithError("echo probe library not built");
        return;
    }
    TFlashProbe engine(comm, sleeper);
    engine.Initialize(21, "ARM920T", true, "AMD", "AM29LV160DB", "AMD:LV8/16", nullptr, false, kWork, 0, 1, 16, kWork);
    std::vector<std::uint8_t> data(1024, 0x5A);
    for (auto _ : state) {
        engine.ProgramBlock(kFlash, 1024, data.data(), "AMD:LV8/16", 0, 0, 0, 0, 0, 1, 2);
        comm.AreYouThere();
        std::uint32_t fail = 0;
        benchmark::DoNotOptimize(engine.ProgramResult(fail));
    }
}
BENCHMARK(ProgramJob1KiBEngineAndLinkOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
