// Cost of each probe command through libromwrite-gdb.so, with the packets it
// sends (counter "packets" per command): against a server of our own that answers
// at once (the library's own cost plus loopback), and against QEMU vexpress-a9.
// Then 1 KiB program jobs of armle_long.mcs on QEMU's two x16 Intel chips, made of
// the commands the engine sends for one (data, register image, go, polls, result).
#include "FakeGdbServer.h"
#include "ProbeClient.h"
#include "QemuRunner.h"
#include "SRecords.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <filesystem>
#include <memory>

namespace {

const std::string kLibrary = std::string(ROMWRITE_BIN_DIR) + "/libromwrite-gdb.so";

ProbeClient &Client()
{
    static ProbeClient client(kLibrary);
    return client;
}

unsigned long long PacketsSent()
{
    static auto fn = reinterpret_cast<void (*)(unsigned long long *, unsigned long long *)>(
        dlsym(dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), "romwrite_gdb_packet_counts"));
    unsigned long long sent = 0;
    if (fn) fn(&sent, nullptr);
    return sent;
}

constexpr std::uint32_t kRam = 0x60000000, kFlash = 0x40000000, kWork = 0x60010000;

// One server per kind for the whole run.
struct Server {
    std::unique_ptr<FakeGdbServer> fake;
    std::unique_ptr<QemuRunner> qemu;
    int port = 0;
    std::string profile;
};

Server &Fake()
{
    static Server s = [] {
        Server v;
        v.fake = std::make_unique<FakeGdbServer>([](const std::string &p) { return FakeGdbServer::Basic(p); });
        v.port = v.fake->Port();
        return v;
    }();
    return s;
}

Server &Qemu()
{
    static Server s = [] {
        Server v;
        std::filesystem::path dir = std::filesystem::path(ROMWRITE_BENCH_TMP) / "gdbprobe";
        std::filesystem::create_directories(dir);
        v.qemu = std::make_unique<QemuRunner>(
            "qemu-system-arm", std::vector<std::string>{"-M", "vexpress-a9"},
            std::vector<std::pair<std::string, std::size_t>>{{(dir / "flash0.img").string(), 64u << 20},
                                                             {(dir / "flash1.img").string(), 64u << 20}});
        v.port = v.qemu->Started() ? v.qemu->Port() : 0;
        v.profile = "qemu";
        return v;
    }();
    return s;
}

bool Open(benchmark::State &state, Server &server)
{
    if (server.port == 0) {
        state.SkipWithError("server not started (is qemu-system-arm installed?)");
        return false;
    }
    ProbeClient &p = Client();
    if (p.Connect("127.0.0.1", std::to_string(server.port), server.profile) || p.Initialize(23) || p.Reset()) {
        state.SkipWithError("cannot connect");
        return false;
    }
    return true;
}

template <typename F>
void Measure(benchmark::State &state, F &&command)
{
    unsigned long long before = PacketsSent();
    std::int64_t runs = 0;
    for (auto _ : state) {
        if (command() != 0) {
            state.SkipWithError("command failed");
            break;
        }
        ++runs;
    }
    state.counters["packets"] = runs ? double(PacketsSent() - before) / double(runs) : 0;
    Client().Disconnect();
}

Server &Pick(benchmark::State &state) { return state.range(0) ? Qemu() : Fake(); }

void BM_ReadRegisterImage(benchmark::State &state)
{
    if (!Open(state, Pick(state))) return;
    std::vector<std::uint32_t> v;
    // The image is cached while the core stays halted: a write before each read
    // makes every read a real one, as in a job.
    Measure(state, [&] { return Client().ReadRegisters(1, 16, v) | Client().WriteRegisters(8, {0}); });
}

void BM_WriteRegisterImage(benchmark::State &state)
{
    if (!Open(state, Pick(state))) return;
    std::vector<std::uint32_t> image(16, 0x1234);
    Measure(state, [&] { return Client().WriteRegisters(1, image); });
}

void BM_WriteOneRegister(benchmark::State &state)
{
    if (!Open(state, Pick(state))) return;
    Measure(state, [&] { return Client().WriteRegisters(1, {0xA5A5}); });
}

void BM_WriteMemoryBlock1K(benchmark::State &state)
{
    if (!Open(state, Pick(state))) return;
    ProbeClient::Bytes data(1024, 0x5A);
    Measure(state, [&] { return Client().WriteBlock(kRam + 0x400, data); });
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 1024);
}

void BM_ReadMemoryBlock1K(benchmark::State &state)
{
    if (!Open(state, Pick(state))) return;
    ProbeClient::Bytes out;
    Measure(state, [&] { return Client().ReadBlock(kRam, 1024, out); });
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 1024);
}

void BM_ReadMemoryBlock16K(benchmark::State &state)
{
    if (!Open(state, Pick(state))) return;
    ProbeClient::Bytes out;
    Measure(state, [&] { return Client().ReadBlock(kRam, 16000, out); });
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 16000);
}

void BM_AreYouThereHalted(benchmark::State &state)
{
    if (!Open(state, Pick(state))) return;
    Measure(state, [&] { return Client().AreYouThere(); });
}

// A flash command cycle (read array) on QEMU: a CPU store from the stub.
void BM_FlashCommandCycle(benchmark::State &state)
{
    if (!Open(state, Qemu())) return;
    Measure(state, [&] { return Client().WriteBlock(kFlash, {0xFF, 0x00, 0xFF, 0x00}); });
}

// 1 KiB program jobs one after the other into QEMU's flash (erased first, outside
// the measurement): data buffer, register image read and written, go, polls until
// the driver halts, result registers; the preamble is the Intel program cycle.
void BM_ProgramJob1K(benchmark::State &state)
{
    if (!Open(state, Qemu())) return;
    ProbeClient &p = Client();
    const ProbeClient::Bytes code = ReadSRecordImage(std::string(ROMWRITE_BIN_DIR) + "/armle_long.mcs", 0);
    // Unlock and erase the first 256 KiB block of both chips with CPU-stored cycles.
    auto cycle = [&](std::uint32_t a, std::uint16_t v) {
        return p.WriteBlock(a, {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v), std::uint8_t(v >> 8)});
    };
    if (p.WriteBlock(kWork, code, 1, 1) || cycle(kFlash, 0x60) || cycle(kFlash, 0xD0) || cycle(kFlash, 0x20) ||
        cycle(kFlash, 0xD0)) {
        state.SkipWithError("set-up failed");
        return;
    }
    ProbeClient::Bytes status;
    for (int i = 0; i < 1000 && p.ReadBlock(kFlash, 4, status) == 0 && !(status[0] & 0x80); ++i) {
    }
    cycle(kFlash, 0xFF);
    // Preamble: one (address, value) pair, little-endian words.
    auto le = [](std::uint32_t v) {
        return ProbeClient::Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    };
    ProbeClient::Bytes pt = le(kFlash);
    ProbeClient::Bytes v = le(0x00400040);
    pt.insert(pt.end(), v.begin(), v.end());
    p.WriteBlock(kWork + 0x3D0, pt);
    ProbeClient::Bytes data(1024);
    std::uint32_t offset = 0;
    unsigned long long before = PacketsSent();
    std::int64_t jobs = 0, polls = 0;
    for (auto _ : state) {
        if (offset + 1024 > 0x40000) {
            state.SkipWithError("block full");
            break;
        }
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < data.size(); ++i) sum += data[i] = std::uint8_t(offset + i * 7);
        std::vector<std::uint32_t> regs;
        bool ok = p.WriteBlock(kWork + 0x400, data) == 0 && p.ReadRegisters(1, 16, regs) == 0;
        if (ok) {
            regs[2] = regs[6] = 4;     // unit
            regs[3] = 256;             // units
            regs[4] = 1;               // preamble steps
            regs[5] = sum;
            regs[7] = 6;               // status-register chips
            regs[10] = kWork + 0x400;  // data buffer
            regs[11] = kFlash + offset;
            regs[12] = kWork + 0x3D0;
            regs[13] = 0x00800080;     // busy mask
            regs[15] = kWork;
            ok = p.WriteRegisters(1, regs) == 0 && p.Go() == 0;
        }
        while (ok && p.AreYouThere() == 0 && p.Status() != 0x04) ++polls;
        ok = ok && p.ReadRegisters(1, 16, regs) == 0 && regs[5] == 0;
        if (!ok) {
            state.SkipWithError("job failed");
            break;
        }
        offset += 1024;
        ++jobs;
    }
    state.counters["packets"] = jobs ? double(PacketsSent() - before) / double(jobs) : 0;
    state.counters["polls"] = jobs ? double(polls) / double(jobs) : 0;
    state.SetBytesProcessed(jobs * 1024);
    p.Disconnect();
}

// Arg 0: the instant fake server; 1: QEMU.
BENCHMARK(BM_ReadRegisterImage)->Arg(0)->Arg(1);
BENCHMARK(BM_WriteRegisterImage)->Arg(0)->Arg(1);
BENCHMARK(BM_WriteOneRegister)->Arg(0)->Arg(1);
BENCHMARK(BM_WriteMemoryBlock1K)->Arg(0)->Arg(1);
BENCHMARK(BM_ReadMemoryBlock1K)->Arg(0)->Arg(1);
BENCHMARK(BM_ReadMemoryBlock16K)->Arg(0)->Arg(1);
BENCHMARK(BM_AreYouThereHalted)->Arg(0)->Arg(1);
BENCHMARK(BM_FlashCommandCycle);
BENCHMARK(BM_ProgramJob1K)->Iterations(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
