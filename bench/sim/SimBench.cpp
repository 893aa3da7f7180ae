// How much host time the simulated probe costs the program: one flash job
// round trip (1 KiB data block, register image, run, poll, read-back) and a
// whole 2 MiB chip erase-and-program with the shipped ARM driver image.
#include "tremlets_control.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kWork = 0x20000000;  // demo board RAM

struct Probe {
    Bytes cmd = Bytes(16501, 0), reply = Bytes(16503, 0);
    void Send(const Bytes &b)
    {
        std::copy(b.begin(), b.end(), cmd.begin());
        do_command(cmd.data(), reply.data());
    }
    void Check(const char *what)
    {
        if (reply[3] != 0) throw std::runtime_error(std::string(what) + " failed with error " + std::to_string(reply[3]));
    }
    static void Put(Bytes &b, std::uint64_t v, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * (n - 1 - i))));
    }
    void WriteBlock(std::uint32_t a, const std::uint8_t *d, std::size_t n)
    {
        Bytes b{0x55, 0x40};
        Put(b, a, 4);
        b.insert(b.end(), {4, 0, 0});
        Put(b, n, 2);
        b.insert(b.end(), d, d + n);
        Send(b);
        Check("WriteMemoryBlock");
    }
    std::vector<std::uint32_t> ReadImage()
    {
        Send({0x55, 0x30, 0, 1, 0, 16});
        Check("ReadRegister");
        std::vector<std::uint32_t> r(17);
        for (unsigned i = 0; i < 16; ++i)
            r[i + 1] = (std::uint32_t{reply[5 + 4 * i]} << 24) | (std::uint32_t{reply[6 + 4 * i]} << 16) |
                       (std::uint32_t{reply[7 + 4 * i]} << 8) | reply[8 + 4 * i];
        return r;
    }
    void WriteImage(const std::vector<std::uint32_t> &r)
    {
        Bytes b{0x55, 0x31, 0, 1, 64};
        for (unsigned i = 1; i <= 16; ++i) Put(b, r[i], 4);
        Send(b);
        Check("WriteRegister");
    }
    // Probe registers first, first+1, ... in one write.
    void WriteRegisters(std::uint16_t first, std::initializer_list<std::uint32_t> values)
    {
        Bytes b{0x55, 0x31, static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first),
                static_cast<std::uint8_t>(4 * values.size())};
        for (std::uint32_t v : values) Put(b, v, 4);
        Send(b);
        Check("WriteRegister");
    }
    std::uint32_t ReadRegister(std::uint16_t n)
    {
        const auto hi = static_cast<std::uint8_t>(n >> 8), lo = static_cast<std::uint8_t>(n);
        Send({0x55, 0x30, hi, lo, hi, lo});
        Check("ReadRegister");
        return (std::uint32_t{reply[5]} << 24) | (std::uint32_t{reply[6]} << 16) | (std::uint32_t{reply[7]} << 8) |
               reply[8];
    }
    void RunAndWait()
    {
        Send({0x55, 0x20});
        Check("RunTargetFromPC");
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            Send({0x55, 0x00, 0x00});
            if (reply[2] == 0x04) return;
        }
        throw std::runtime_error("target did not stop");
    }
};

// Writes an S-record driver image into the work area at `work` (an SC520 image relocated as the
// programmer does: `work` added to the words at bytes 26-29 and 96-97).
void LoadDriver(Probe &p, const std::string &file, std::uint32_t work, bool sc520 = false)
{
    std::ifstream in(std::string(ROMWRITE_SOURCE_DIR) + "/data/" + file);
    if (!in) throw std::runtime_error("data/" + file + " missing");
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 10 || line[0] != 'S' || line[1] < '1' || line[1] > '3') continue;
        unsigned alen = line[1] - '0' + 1;
        unsigned count = std::stoul(line.substr(2, 2), nullptr, 16);
        std::uint32_t addr = std::stoul(line.substr(4, alen * 2), nullptr, 16);
        Bytes d;
        for (unsigned i = 0; i + alen + 1 < count; ++i)
            d.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(4 + alen * 2 + i * 2, 2), nullptr, 16)));
        for (auto [at, bytes] : {std::pair{26u, 4u}, {96u, 2u}}) {
            if (!sc520 || at < addr || at + bytes > addr + d.size()) continue;
            std::uint32_t v = 0;
            for (unsigned k = 0; k < bytes; ++k) v |= std::uint32_t{d[at - addr + k]} << (8 * k);
            v += work;
            for (unsigned k = 0; k < bytes; ++k) d[at - addr + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
        p.WriteBlock(work + addr, d.data(), d.size());
    }
}

// A fresh board (flash as at the factory, no time passing while chips work), the probe
// initialised for the CPU type and the target reset.
Probe &Connect(const std::string &board, std::uint8_t cpuType)
{
    static Probe p;
    std::string dir = ROMWRITE_BENCH_TMP;
    std::string mk = "mkdir -p " + dir;
    if (std::system(mk.c_str()) != 0) throw std::runtime_error("cannot create " + dir);
    tremlets_control_set_state_dir(dir.c_str());
    if (tremlets_control_reset(board.c_str()) != 0) throw std::runtime_error(tremlets_control_last_error());
    tremlets_control_factory_reset(nullptr);
    tremlets_control_set("TimeScale", "0");
    tremlets_control_set("LogLimit", "1000");
    p.Send({0x55, 0xF0, 0x30});
    p.Send({0x55, 0x10, 0x00, 0x01, cpuType});
    p.Send({0x55, 0x24});
    return p;
}

// The header that names the simulator's native stand-in `id` instead of a driver image (`order`:
// 'B' or 'L', the CPU's byte order).
void WriteStandInHeader(Probe &p, std::uint32_t work, char order, std::uint8_t id, std::uint8_t last = 16)
{
    const Bytes header = {'R', 'W', 'D', 'R', 'I', 'V', 'E', 'R', static_cast<std::uint8_t>(order), 1, 0, id, 0, 0, 0, last};
    p.WriteBlock(work, header.data(), header.size());
}

// Watchpoint 0 armed on the driver's halt word, as the programmer prepares an ARM7/ARM9.
void ArmWatchpoint(Probe &p)
{
    const std::uint32_t watch[] = {0, 0xFFFFFFFF, 0xDEFEDEFE, 0, 0x100, 0xF7};
    for (unsigned i = 0; i < 6; ++i) {
        Bytes b{0x55, 0x31, 0x00, static_cast<std::uint8_t>(0x34 + i), 4};
        Probe::Put(b, watch[i], 4);
        p.Send(b);
    }
}

// driver 0: the shipped machine code on the emulated CPU; 1: the simulator's native stand-in.
Probe &Bringup(const char *board, int driver = 0)
{
    Probe &p = Connect(board, 21);
    ArmWatchpoint(p);
    if (driver == 0)
        LoadDriver(p, "armle_half.mcs", kWork);
    else
        WriteStandInHeader(p, kWork, 'L', 5);
    return p;
}

using Steps = std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>;

// Writes a command table (chip word address, value) for the driver to play before its job. Each
// address lands at flash + address * stride and each value goes to every chip of the bus (times
// `lanes`: 0x101 for two 8-bit chips); the words are in the CPU's byte order.
struct Preamble {
    Probe &p;
    std::uint32_t work, flash, stride, lanes;
    bool big;
    void operator()(Steps steps) const
    {
        Bytes t;
        for (auto [a, v] : steps)
            for (std::uint32_t word : {flash + a * stride, v * lanes})
                for (int i = 0; i < 4; ++i)
                    t.push_back(static_cast<std::uint8_t>(big ? word >> (24 - 8 * i) : word >> (8 * i)));
        p.WriteBlock(work + 0x3D0, t.data(), t.size());
    }
};

const Steps kChipErase = {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x80}, {0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x10}};
const Steps kProgram = {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0xA0}};

// ARM register image indices: probe register n+1 is rn.
void Job(Probe &p, std::vector<std::uint32_t> &r, std::uint32_t work, std::uint32_t cls, std::uint32_t count,
         std::uint32_t preamble, std::uint32_t sum, std::uint32_t flash)
{
    r[2 + 1] = r[6 + 1] = 2;
    r[3 + 1] = count;
    r[4 + 1] = preamble;
    r[5 + 1] = sum;
    r[7 + 1] = cls;
    r[10 + 1] = work + 0x400;
    r[11 + 1] = flash;
    r[12 + 1] = work + 0x3D0;
    r[15 + 1] = work;
    p.WriteImage(r);
    p.RunAndWait();
}

// One half-word JEDEC-class job on an ARM driver at `work`, through the register image; gives r5, the status.
auto ArmJob(Probe &p, std::uint32_t work)
{
    return [&p, work](std::uint32_t count, std::uint32_t steps, std::uint32_t sum, std::uint32_t at) {
        std::vector<std::uint32_t> r = p.ReadImage();
        Job(p, r, work, 3, count, steps, sum, at);
        return p.ReadImage()[5 + 1];
    };
}

// A job loaded into the probe registers from `first` on (the values), the program counter set to
// `pc`, run until the driver stops; gives the status register.
std::uint32_t RegisterJob(Probe &p, std::uint16_t first, std::initializer_list<std::uint32_t> values,
                          std::uint16_t pcRegister, std::uint32_t pc, std::uint16_t status)
{
    p.WriteRegisters(first, values);
    p.WriteRegisters(pcRegister, {pc});
    p.RunAndWait();
    return p.ReadRegister(status);
}

// Where one board's 1 KiB program jobs go.
struct ProgramJobs {
    std::uint32_t work;        // the driver's work area; the data buffer is at +400h
    std::uint32_t flash;       // the chip erase job's address
    std::uint32_t first, end;  // the first job's address; the chips are full at `end`
    std::uint32_t count;       // the job's count for 1 KiB (bus units, or bytes where the driver counts bytes)
};

// One 1 KiB program job per iteration (program preamble, data block, job), each at the next KiB;
// when the chips are full they are erased outside the measurement. `preamble(steps)` writes the
// command table; `job(count, preamble steps, sum, address)` runs a job and gives its status (0: done).
template <class WritePreamble, class RunJob>
void MeasureProgramJobs(benchmark::State &state, Probe &p, const ProgramJobs &j, WritePreamble preamble, RunJob job)
{
    Bytes data(1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 5 + 1);
    std::uint32_t sum = 0;
    for (auto b : data) sum += b;
    std::uint32_t at = j.first;
    for (auto _ : state) {
        if (at >= j.end) {  // the chips are full: erase them outside the measurement
            state.PauseTiming();
            preamble(kChipErase);
            if (job(0, 6, 0, j.flash) != 0) throw std::runtime_error("chip erase failed");
            at = j.first;
            state.ResumeTiming();
        }
        preamble(kProgram);
        p.WriteBlock(j.work + 0x400, data.data(), data.size());
        if (job(j.count, 3, sum, at) != 0) throw std::runtime_error("program job failed");
        at += 1024;
    }
}

// One job round trip: 1 KiB into the data buffer, register image out and in,
// run, poll until stopped, read the results.
void BM_JobRoundTrip1KiB(benchmark::State &state)
{
    Probe &p = Bringup("", static_cast<int>(state.range(0)));
    Bytes data(1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    std::uint32_t sum = 0;
    for (auto b : data) sum += b;
    for (auto _ : state) {
        p.WriteBlock(kWork + 0x400, data.data(), data.size());
        std::vector<std::uint32_t> r = p.ReadImage();
        r[0 + 1] = 0;
        r[5 + 1] = 0;
        r[7 + 1] = 1;  // checksum of the buffer
        r[11 + 1] = kWork + 0x400;
        r[3 + 1] = 1024;
        r[15 + 1] = kWork;
        p.WriteImage(r);
        p.RunAndWait();
        r = p.ReadImage();
        if (r[5 + 1] != 0 || r[0 + 1] != sum) throw std::runtime_error("checksum job gave a wrong result");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JobRoundTrip1KiB)->Unit(benchmark::kMicrosecond)->ArgName("standin")->Arg(0)->Arg(1);

// One 1 KiB program job (512 half-words, JEDEC class) into erased flash, job hand-over included.
void BM_ProgramJob1KiB(benchmark::State &state)
{
    Probe &p = Bringup("", static_cast<int>(state.range(0)));
    MeasureProgramJobs(state, p, {kWork, 0, 0x10000, 0x200000, 512}, Preamble{p, kWork, 0, 2, 1, false},
                       ArmJob(p, kWork));
}
BENCHMARK(BM_ProgramJob1KiB)->Unit(benchmark::kMicrosecond)->ArgName("standin")->Arg(0)->Arg(1);

void BM_AreYouThere(benchmark::State &state)
{
    Probe &p = Bringup("");
    for (auto _ : state) p.Send({0x55, 0x00, 0x00});
}
BENCHMARK(BM_AreYouThere)->Unit(benchmark::kNanosecond);

// Chip erase plus programming every byte of the demo board's 2 MiB chip with
// 1 KiB program jobs, as the programmer drives it (chip timings in simulated
// time, TimeScale 0).
void BM_EraseAndProgram2MiB(benchmark::State &state)
{
    Probe &p = Bringup("", static_cast<int>(state.range(1)));
    // range(0): TimeScale in thousandths (0: flash time costs no wall time; 10: the
    // default 1/100 of real chip timing, Am29LV160DB typical times)
    std::string scale = std::to_string(state.range(0) / 1000.0);
    tremlets_control_set("TimeScale", scale.c_str());
    Bytes image(0x200000);
    std::uint32_t x = 12345;
    for (auto &b : image) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    for (auto _ : state) {
        const Preamble preamble{p, kWork, 0, 2, 1, false};
        std::vector<std::uint32_t> r = p.ReadImage();
        preamble(kChipErase);
        Job(p, r, kWork, 3, 0, 6, 0, 0);
        r = p.ReadImage();
        if (r[5 + 1] != 0) throw std::runtime_error("chip erase failed");
        preamble(kProgram);
        for (std::uint32_t off = 0; off < image.size(); off += 1024) {
            p.WriteBlock(kWork + 0x400, image.data() + off, 1024);
            std::uint32_t sum = 0;
            for (unsigned i = 0; i < 1024; ++i) sum += image[off + i];
            Job(p, r, kWork, 3, 512, 3, sum, off);
            r = p.ReadImage();
            if (r[5 + 1] != 0) throw std::runtime_error("program job failed at " + std::to_string(off));
        }
    }
    Bytes back(image.size());
    tremlets_control_read_memory(0, 0, back.data(), back.size());
    if (back != image) throw std::runtime_error("flash contents differ from the image");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_EraseAndProgram2MiB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->ArgNames({"scale", "standin"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({10, 0})
    ->UseRealTime();

// m68k: one 1 KiB program job (512 half-words of one 16-bit AMD chip, JEDEC class) on the
// CPU32, FidoA and ColdFire sample boards (range 0: 0, 1, 2), with the machine code cpu32_half,
// fidoa_half, coldfire_half.mcs (range 1 = 0) or the native stand-in (1). D0-D7 and A0-A7 are
// probe registers 0-15 (FidoA 8000h-800Fh); the CPUs are big-endian.
void BM_M68kProgramJob1KiB(benchmark::State &state)
{
    struct Family {
        const char *board, *driver;
        std::uint8_t cpuType, standIn;
        std::uint16_t base, pc;
        std::uint32_t work, flash, flashEnd;
    };
    // The CPU32 board's RAM at 100000h hides the chip's upper half.
    static const Family kFamilies[] = {
        {"cpu32", "cpu32_half.mcs", 0, 1, 0, 16, 0x101000, 0, 0x100000},
        {"fidoa", "fidoa_half.mcs", 76, 2, 0x8000, 0x8011, 0x02001000, 0, 0x200000},
        {"coldfire", "coldfire_half.mcs", 4, 3, 0, 21, 0x20001000, 0xFFE00000, 0xFFE00000 + 0x200000},
    };
    const Family &f = kFamilies[state.range(0)];
    const std::uint32_t w = f.work, flash = f.flash;
    Probe &p = Connect(std::string(ROMWRITE_SOURCE_DIR) + "/sim/boards/" + f.board + ".ini", f.cpuType);
    if (state.range(1) == 0)
        LoadDriver(p, f.driver, w);
    else
        WriteStandInHeader(p, w, 'B', f.standIn);
    if (f.cpuType == 76) {  // hardware breakpoint 0 at the driver's end, as the programmer arms it
        Bytes hbr;
        Probe::Put(hbr, w + 0x38, 4);
        p.WriteBlock(0x010A0410, hbr.data(), hbr.size());
        hbr.clear();
        Probe::Put(hbr, 0x20800000, 4);
        p.WriteBlock(0x010A041C, hbr.data(), hbr.size());
    }
    MeasureProgramJobs(state, p, {w, flash, flash + 0x10000, f.flashEnd, 512}, Preamble{p, w, flash, 2, 1, true},
                       [&](std::uint32_t count, std::uint32_t steps, std::uint32_t sum, std::uint32_t at) {
                           // D0-D7, A0-A7; the status in D5
                           return RegisterJob(p, f.base,
                                              {0, 0, 2, count, steps, sum, 2, 3, 0, 0, 0, w + 0x400, at, w + 0x3D0, 0, 0},
                                              f.pc, w, f.base + 5);
                       });
}
BENCHMARK(BM_M68kProgramJob1KiB)
    ->Unit(benchmark::kMicrosecond)
    ->ArgNames({"family", "standin"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}});

// PowerPC: one 1 KiB program job (256 words of two 16-bit AMD chips, JEDEC class) on the MPC860
// sample board, with the program/erase loader ppc_long.mcs (driver 0) or the native stand-in (1).
// r0-r31 are probe registers 2048-2079, the program counter 2147; the CPU is big-endian.
void BM_PpcProgramJob1KiB(benchmark::State &state)
{
    constexpr std::uint32_t w = 0x1000, flash = 0xFFC00000;
    Probe &p = Connect(std::string(ROMWRITE_SOURCE_DIR) + "/sim/boards/mpc860.ini", 2);
    if (state.range(0) == 0)
        LoadDriver(p, "ppc_long.mcs", w);
    else
        WriteStandInHeader(p, w, 'B', 4, 0);
    MeasureProgramJobs(state, p, {w, flash, flash + 0x10000, flash + 0x400000, 256},
                       Preamble{p, w, flash, 4, 0x10001, true},
                       [&](std::uint32_t count, std::uint32_t steps, std::uint32_t sum, std::uint32_t at) {
                           // r0-r16; the status in r5
                           return RegisterJob(p, 0x0800,
                                              {0, 0, 4, count, steps, sum, 4, 3, w + 0x400, at, 0, 0, 0, 0, 0,
                                               w + 0x3D0, count * 4},
                                              0x0863, w, 0x0805);
                       });
}
BENCHMARK(BM_PpcProgramJob1KiB)->Unit(benchmark::kMicrosecond)->ArgName("standin")->Arg(0)->Arg(1);

// MIPS32: one 1 KiB program job (512 half-words, JEDEC class) on a big-endian MIPS32 4Kc with
// one 16-bit AMD chip (tests/data/boards/mips32.ini), with the shipped mips32be_half.mcs on the
// emulated CPU (driver 0) or the simulator's native MIPS32 stand-in (1). Registers 0-31, the
// program counter 536.
void BM_MipsProgramJob1KiB(benchmark::State &state)
{
    constexpr std::uint32_t w = 0x200000, flash = 0x1FC00000;
    Probe &p = Connect(std::string(ROMWRITE_SOURCE_DIR) + "/tests/data/boards/mips32.ini", 90);
    if (state.range(0) == 0)
        LoadDriver(p, "mips32be_half.mcs", w);
    else
        WriteStandInHeader(p, w, 'B', 6);
    // The MIPS job counts bytes and takes no checksum.
    MeasureProgramJobs(state, p, {w, flash, flash + 0x10000, flash + 0x200000, 1024}, Preamble{p, w, flash, 2, 1, true},
                       [&](std::uint32_t bytes, std::uint32_t steps, std::uint32_t, std::uint32_t at) {
                           // $0-$10; the status in $5
                           return RegisterJob(p, 0, {0, 0, 2, bytes, steps, 0xFFFF, 2, 3, w + 0x400, at, w + 0x3D0},
                                              0x218, w, 5);
                       });
}
BENCHMARK(BM_MipsProgramJob1KiB)->Unit(benchmark::kMicrosecond)->ArgName("standin")->Arg(0)->Arg(1);

// SC520: one 1 KiB program job (512 half-words, JEDEC class) with one 16-bit AMD chip
// (tests/data/boards/sc520-half.ini), with the shipped sc520_half.mcs on the emulated 486
// (driver 0) or the simulator's native SC520 stand-in (1). The job is in EAX-EBP (registers 4-11),
// the status in ESP (10); the code starts at W + 0x23 and halts on breakpoint 0 at W + 0x20.
void BM_Sc520ProgramJob1KiB(benchmark::State &state)
{
    constexpr std::uint32_t w = 0x1000, flash = 0x3000000;
    Probe &p = Connect(std::string(ROMWRITE_SOURCE_DIR) + "/tests/data/boards/sc520-half.ini", 40);
    if (state.range(0) == 0)
        LoadDriver(p, "sc520_half.mcs", w, true);
    else
        WriteStandInHeader(p, w, 'L', 9);
    p.WriteRegisters(54, {w + 0x20});  // DR0
    p.WriteRegisters(60, {0x2});       // DR7: breakpoint 0 on execution
    MeasureProgramJobs(state, p, {w, flash, flash + 0x10000, flash + 0x200000, 512}, Preamble{p, w, flash, 2, 1, false},
                       [&](std::uint32_t count, std::uint32_t steps, std::uint32_t sum, std::uint32_t at) {
                           // EAX, EBX, ECX, EDX, ESI, EDI, ESP, EBP; EIP is 22
                           return RegisterJob(p, 4, {3, count, at, 2, steps, 0, 0xFFFF, sum}, 22, w + 0x23, 10);
                       });
}
BENCHMARK(BM_Sc520ProgramJob1KiB)->Unit(benchmark::kMicrosecond)->ArgName("standin")->Arg(0)->Arg(1);

// ARM byte orders and the image for every bus width: one 1 KiB program job (512 half-words of two
// 8-bit AMD chips, JEDEC class) on the same board wired little- or big-endian. arg: 0 armle_half
// (ARM920T), 1 armbe_half (ARM920T big-endian), 2 xscalecore3 (XScale from RAM), 3 xscalecore3be.
void BM_ArmProgramJob1KiB(benchmark::State &state)
{
    constexpr std::uint32_t w = 0x40000000;
    const int which = static_cast<int>(state.range(0));
    const bool big = which % 2 == 1, xscale = which >= 2;
    const std::string board = std::string(ROMWRITE_BENCH_TMP) + "/arm-order.ini";
    std::string mk = std::string("mkdir -p ") + ROMWRITE_BENCH_TMP;
    if (std::system(mk.c_str()) != 0) throw std::runtime_error("cannot create " + std::string(ROMWRITE_BENCH_TMP));
    {
        std::ofstream f(board);
        f << "[Board]\nCpuType=" << (xscale ? 64 : 21) << "\nEndian=" << (big ? "BIG" : "LITTLE")
          << "\n[Ram]\nBase=0x40000000\nSize=0x10000\n[Flash]\nFlashDevice=AM29LV040B\nType=AMD\nBase=0\n"
             "ChipWidth=8\nChips=2\nSectors=8*0x10000\nManufacturerId=0x01\nDeviceId=0x4F\n";
    }
    Probe &p = Connect(board, xscale ? 64 : 21);
    if (!xscale) ArmWatchpoint(p);
    const char *image[] = {"armle_half.mcs", "armbe_half.mcs", "xscalecore3.mcs", "xscalecore3be.mcs"};
    LoadDriver(p, image[which], w);
    MeasureProgramJobs(state, p, {w, 0, 0x20000, 0x100000, 512}, Preamble{p, w, 0, 2, 0x101, big}, ArmJob(p, w));
}
BENCHMARK(BM_ArmProgramJob1KiB)->Unit(benchmark::kMicrosecond)->ArgName("image")->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
