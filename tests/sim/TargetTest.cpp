// The simulated CPU: driver hook, scan chain addressing, target-specific
// commands, TLB slots and the driver images of the data folder.
#include "SimFixture.h"

#include "DriverHook.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

// Family code shared by the signature images and the registration below, so a loaded image and the
// runner agree on it.
constexpr std::uint16_t kTestFamily = 0x7F01;

// Builds a driver header of kDriverHeaderSize bytes: the 8-byte "RWDRIVER" magic, the byte-order
// letter at offset 8, 1 at offset 9, then the family big-endian at offsets 10 and 11, so 0x7F01
// becomes 0x7F, 0x01. All later bytes stay zero.
Bytes Signature(std::uint16_t family, char order = 'L')
{
    Bytes b(tremlets::kDriverHeaderSize, 0);
    std::memcpy(b.data(), "RWDRIVER", 8);
    b[8] = static_cast<std::uint8_t>(order);
    b[9] = 1;
    b[10] = static_cast<std::uint8_t>(family >> 8);
    b[11] = static_cast<std::uint8_t>(family);
    return b;
}

// A runner that programs one 16-bit word with the JEDEC sequence through real
// bus cycles: r1 = address, r2 = value; leaves r0 = 0 on success, and the
// number of polls in r3.
tremlets::DriverOutcome ProgramWord(tremlets::DriverContext &ctx)
{
    // The address comes from register 2 and the value from register 3, which is where the tests
    // put them before starting the image.
    std::uint64_t addr = 0, value = 0;
    ctx.readRegister(2, addr);
    ctx.readRegister(3, value);
    // Address 0xDEAD makes the runner return KeepRunning before any bus cycle, so the target is
    // reported as still running.
    if (addr == 0xDEAD) return tremlets::DriverOutcome::KeepRunning;
    ctx.write(0x555 * 2, 2, 0xAA);
    ctx.write(0x2AA * 2, 2, 0x55);
    ctx.write(0x555 * 2, 2, 0xA0);
    ctx.write(addr, 2, value);
    // Polling waits grow geometrically from 1000 ns and are capped at 1,000,000 ns (1000, 2000,
    // 4000 ... 512000, then 1,000,000 from then on), so a long program time needs few polls. The
    // 100000-poll cap bounds the loop if the word never reads back.
    std::uint64_t got = 0, step = 1000;
    unsigned polls = 0;
    do {
        ctx.advance(step);
        step = std::min<std::uint64_t>(step * 2, 1'000'000);
        ctx.read(addr, 2, got);
        ++polls;
    } while (got != value && polls < 100000);
    // Register 1 gets 0 when the read-back matched and 0xFFFF otherwise; register 4 gets the poll
    // count, which the first test checks is above 1.
    ctx.writeRegister(1, got == value ? 0 : 0xFFFF);
    ctx.writeRegister(4, polls);
    std::uint64_t r0;
    ctx.readRegister(1, r0);
    return tremlets::DriverOutcome::Halted;
}

// Pairs kTestFamily with ProgramWord. Nothing names this object again, and the tests that load a
// kTestFamily signature rely on this runner being the one that executes.
const tremlets::DriverRegistration kRegistration{kTestFamily, "test-program-word", &ProgramWord};

class Target : public SimTest {};

TEST_F(Target, DriverImageRunsNativelyAndHalts)
{
    Bringup(21);
    WriteBlock(0x20000000, 4, Signature(kTestFamily));
    WriteRegister(2, 0x300);
    WriteRegister(3, 0xBEEF);
    // Register 16 is the start address for the 0x20 run command; the single-step test shows it
    // moving like a program counter.
    WriteRegister(16, 0x20000000);
    Send({0x55, 0x20});
    EXPECT_EQ(0, Error());
    // A 0x00 0x00 block asks for status. Reply byte 2 reads 0x04 once the runner returned Halted
    // and 0x00 while it still runs.
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(0x04, Status());
    EXPECT_EQ(0u, ReadRegister(1));
    EXPECT_GT(ReadRegister(4), 1u);  // the chip was busy for a while: polling was real
    // 0xBEEF was programmed by the runner as a 16-bit little-endian word, so memory holds EF then
    // BE.
    EXPECT_EQ(Bytes({0xEF, 0xBE}), Peek(0x300, 2));
}

TEST_F(Target, DriverShowsRunningForItsScaledTime)
{
    UseBoard("[Board]\nCpuType=21\n[Ram]\nBase=0x20000000\nSize=0x1000\n"
             "[Flash]\nType=AMD\nBase=0\nChipWidth=16\nSectors=4*0x4000\nProgramTime=300ms\n");
    Bringup(21);
    // With TimeScale 1 the simulated 300 ms program time is paced against wall time, so the first
    // status read still finds the driver running.
    Set("TimeScale", "1");
    WriteBlock(0x20000000, 4, Signature(kTestFamily));
    WriteRegister(2, 0x300);
    WriteRegister(3, 0x1234);
    // Command 0x21 starts the image at the big-endian address in the next four bytes, here
    // 0x20000000, instead of using register 16.
    Send({0x55, 0x21, 0x20, 0x00, 0x00, 0x00});
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(0x00, Status());  // still running: programming the word takes 300 ms
    // Polls every 20 ms for up to 10 s, leaving room above the 300 ms program time before the
    // final check fails.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Send({0x55, 0x00, 0x00});
    } while (Status() != 0x04 && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(0x04, Status());
    EXPECT_EQ(0u, ReadRegister(1));
}

TEST_F(Target, DisconnectReportsTheDriverBusyTime)
{
    // Benchmarks compare wall time with the time driver runs kept the target busy.
    UseBoard("[Board]\nCpuType=21\n[Ram]\nBase=0x20000000\nSize=0x1000\n"
             "[Flash]\nType=AMD\nBase=0\nChipWidth=16\nSectors=4*0x4000\nProgramTime=300ms\n");
    const std::string report = TempDir() + "/times";
    // The variable must be set before Bringup and the run so the 0x1C command below writes the
    // report. It is removed right after so later tests write no report.
    ASSERT_EQ(0, setenv("TREMLETS_TIME_REPORT", report.c_str(), 1));
    Bringup(21);
    WriteBlock(0x20000000, 4, Signature(kTestFamily));
    WriteRegister(2, 0x300);
    WriteRegister(3, 0x1234);
    Send({0x55, 0x21, 0x20, 0x00, 0x00, 0x00});
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(0x04, Status());
    Send({0x55, 0x1C});
    unsetenv("TREMLETS_TIME_REPORT");
    unsigned long long simulated = 0, busy = 0;
    std::FILE *f = std::fopen(report.c_str(), "r");
    ASSERT_NE(nullptr, f);
    // The report's first line must carry both counters in this order; fscanf returning 2 shows
    // both parsed.
    EXPECT_EQ(2, std::fscanf(f, "simulated_ns=%llu driver_busy_ns=%llu", &simulated, &busy));
    std::fclose(f);
    EXPECT_GE(busy, 300000000ull);  // the one word's program time
    EXPECT_LT(busy, 400000000ull);
    EXPECT_GT(simulated, busy);     // the commands took time of their own
}

TEST_F(Target, SignatureFoundBelowAnEntryPointAndUnknownCodeNeverStops)
{
    Bringup(21);
    WriteBlock(0x20000000, 4, Signature(kTestFamily));
    WriteRegister(2, 0x300);
    WriteRegister(3, 0x00FF);
    // Entry 0x20000023 lies 0x23 bytes above the signature, so the header is found below the entry
    // point and the runner halts.
    Send({0x55, 0x21, 0x20, 0x00, 0x00, 0x23});  // entry behind a small header
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(0x04, Status());

    // Entry 0x20000100 is 0x100 bytes above the only signature, outside the 0x40-byte search. The
    // target keeps running until the 0x22 stop command halts it.
    Send({0x55, 0x21, 0x20, 0x00, 0x01, 0x00});  // no signature within 0x40 bytes below
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(0x00, Status());
    Send({0x55, 0x22});
    EXPECT_EQ(0x04, Status());

    // Family 0x7FFE has no registration in this program, so the run again never reaches the halted
    // status.
    WriteBlock(0x20000000, 4, Signature(0x7FFE));  // a family nobody registered
    Send({0x55, 0x21, 0x20, 0x00, 0x00, 0x00});
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(0x00, Status());
}

TEST_F(Target, SingleStepStaysOnADriverImage)
{
    Bringup(21);
    WriteBlock(0x20000000, 4, Signature(kTestFamily));
    WriteRegister(16, 0x20000000);
    // Stepping at the signature address leaves register 16 unchanged. Stepping at 0x20000100
    // advances it by 4.
    Send({0x55, 0x25});
    EXPECT_EQ(0x20000000u, ReadRegister(16));
    WriteRegister(16, 0x20000100);
    Send({0x55, 0x25});
    EXPECT_EQ(0x20000104u, ReadRegister(16));
}

TEST_F(Target, ScanChainAddressesOneDeviceAndBypassesTheOthers)
{
    UseBoard("[Board]\nCpuType=21\n[Ram]\nBase=0x20000000\nSize=0x1000\n"
             "[Chain]\nDevices=3\nDevice0=CPLD:255:8\nDevice1=ARM:21:4\nDevice2=DSP:255:5\nTarget=1\n");
    // Across the chain tests the first command byte picks the device as 0x55 plus its index: 0x56
    // is Device1, the ARM. 0x55 (the CPLD) and 0x57 (the DSP) get error 4, and 0x58, past the
    // three devices, gets error 20.
    Send({0x55, 0xF0, 0x30});
    Send({0x55, 0x10, 0x00, 0x01, 21});
    EXPECT_EQ(4, Error());  // a chain is not a single target
    // The count after the first two data bytes must equal Devices (2 against 3 gives error 20).
    // The listed types must match the chain, so 90 where the ARM:21 sits gives error 23.
    Send({0x55, 0x1A, 0x00, 0x02, 0x00, 0x02, 255, 21});
    EXPECT_EQ(20, Error());  // wrong device count
    Send({0x55, 0x1A, 0x00, 0x02, 0x00, 0x03, 255, 90, 255});
    EXPECT_EQ(23, Error());  // wrong CPU in the chain
    Send({0x55, 0x1A, 0x00, 0x02, 0x00, 0x03, 255, 21, 255});
    EXPECT_EQ(0, Error());
    // 0x1F names a device index then an IR length: 8 matches Device0 (CPLD:255:8), while 4 for
    // Device2, whose length is 5, is refused.
    Send({0x55, 0x1F, 0x00, 0x00, 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01});
    EXPECT_EQ(0, Error());
    Send({0x55, 0x1F, 0x00, 0x02, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01});
    EXPECT_EQ(20, Error());  // IR length of device 2 is 5

    Send({0x56, 0x24});
    EXPECT_EQ(0, Error());
    EXPECT_EQ(0x04, Status());
    WriteBlock(0x20000000, 4, {1, 2, 3, 4}, false, 0x56);
    EXPECT_EQ(0, Error());
    Send({0x55, 0x24});
    EXPECT_EQ(4, Error());
    WriteBlock(0x20000000, 4, {1}, false, 0x57);
    EXPECT_EQ(4, Error());
    Send({0x58, 0x00, 0x00});
    EXPECT_EQ(20, Error());
    EXPECT_EQ(Bytes({1, 2, 3, 4}), ReadBlock(0x20000000, 4, 4, false, 0x56));
}

TEST_F(Target, TwoCpusOnOneChainKeepTheirOwnMemoryAndState)
{
    // Both RAM sections share base 0x20000000, but Device=1 gives the second one to the MIPS. The
    // writes below therefore land in separate memories.
    UseBoard("[Board]\nCpuType=21\n[Ram]\nBase=0x20000000\nSize=0x1000\n"
             "[Ram2]\nBase=0x20000000\nSize=0x1000\nDevice=1\n"
             "[Chain]\nDevices=2\nDevice0=ARM:21:4\nDevice1=MIPS:90:5\nTarget=0\n");
    Send({0x55, 0xF0, 0x30});
    Send({0x55, 0x1A, 0x00, 0x01, 0x00, 0x02, 21, 90});
    ASSERT_EQ(0, Error());
    Send({0x55, 0x24});
    Send({0x56, 0x24});
    WriteBlock(0x20000000, 4, {1, 1, 1, 1}, false, 0x55);
    WriteBlock(0x20000000, 4, {2, 2, 2, 2}, false, 0x56);
    EXPECT_EQ(Bytes({1, 1, 1, 1}), ReadBlock(0x20000000, 4, 4, false, 0x55));
    EXPECT_EQ(Bytes({2, 2, 2, 2}), ReadBlock(0x20000000, 4, 4, false, 0x56));
    // 0x20000100 holds no signature, so the ARM keeps running while the MIPS, never started, still
    // reports halted.
    Send({0x55, 0x21, 0x20, 0x00, 0x01, 0x00});  // the ARM runs, the MIPS stays halted
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(0x00, Status());
    Send({0x56, 0x00, 0x00});
    EXPECT_EQ(0x04, Status());
    EXPECT_EQ(0xBFC00000u, ReadRegister(536, 0x56));
}

TEST_F(Target, TargetSpecificPayloadsPerCpu)
{
    struct Case {
        const char *board;
        int type;
        Bytes payload;
        std::uint8_t error;
    } cases[] = {
        {"CpuType=21", 21, {0, 0, 0, 3}, 0},
        {"CpuType=21", 21, {0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 2}, 0},
        {"CpuType=21", 21, {1, 0, 0, 0, 0, 0, 0, 0}, 20},
        {"CpuType=12", 12, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"CpuType=12", 12, {3, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 2}, 0},
        {"CpuType=40", 40, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"CpuType=86", 86, {0, 0, 0, 3, 0, 0, 0, 1}, 0},
        {"CpuType=8", 8, {1, 1}, 0},
        {"CpuType=135", 135, {0, 0, 0, 0xFF, 0, 0, 0, 1}, 0},
        {"CpuType=61", 61, {0, 0x20, 0, 0}, 0},
        {"CpuType=61", 61, {0, 0, 0, 7, 1, 0, 0, 0, 1, 2, 3}, 0},
        {"CpuType=61", 61, {0, 0, 0, 7, 0, 0, 0, 0, 1, 2, 3}, 20},
    };
    for (const auto &c : cases) {
        UseBoard(std::string("[Board]\n") + c.board + "\n[Ram]\nBase=0x1000\nSize=0x1000\n");
        Bringup(c.type);
        // Block layout: address byte, 0xE0, a zero byte, a one-byte payload length, then the
        // payload. A payload is thus limited to 255 bytes.
        Bytes cmd(4 + c.payload.size());
        cmd[0] = 0x55;
        cmd[1] = 0xE0;
        cmd[3] = static_cast<std::uint8_t>(c.payload.size());
        std::copy(c.payload.begin(), c.payload.end(), cmd.begin() + 4);
        Send(cmd);
        // Error 20 marks payloads the CPU type refuses; the same eight bytes starting with 1 pass
        // on type 12 but not on 21.
        EXPECT_EQ(c.error, Error()) << c.board << " payload of " << c.payload.size();
    }
}

TEST_F(Target, MiniInstructionCacheJobRunsTheDriver)
{
    static const tremlets::DriverRegistration reg{0x7F02, "test-cache", [](tremlets::DriverContext &ctx) {
        auto job = ctx.jobPayload();
        // jobPayload starts after the leading word 8 of the block, so job[0] here is block byte 8,
        // set to 1. word0 is nonzero and register 59 gets the payload size.
        std::uint32_t word0 = job[0] | (job[1] << 8);
        ctx.writeRegister(58, 0);
        ctx.writeRegister(59, word0 == 0 ? 0xD1 : job.size());
        return tremlets::DriverOutcome::Halted;
    }};
    UseBoard("[Board]\nCpuType=61\nCpuName=IXP425\n[Flash]\nType=INTEL\nBase=0x50000000\nChipWidth=16\n"
             "Sectors=4*0x20000\n");
    Bringup(61);
    Bytes image = Signature(0x7F02);
    // A 0x00000007 word followed by 1 marks an image download on CPU 61; the same layout with 0 in
    // place of 1 is refused with error 20 in the payload table.
    Bytes dl{0x55, 0xE0, 0, static_cast<std::uint8_t>(8 + image.size()), 0, 0, 0, 7, 1, 0, 0, 0};
    dl.insert(dl.end(), image.begin(), image.end());
    Send(dl);
    ASSERT_EQ(0, Error());
    // Length 56 = 4 (word 8) + 44 words + 4 (length) + 4 (data). The runner sees the 52 bytes
    // after the leading word.
    Bytes job{0x55, 0xE0, 0, 52 + 4, 0, 0, 0, 8};
    job.resize(8 + 44, 0);
    job[8] = 1;  // word 0: checksum
    job.insert(job.end(), {4, 0, 0, 0, 9, 9, 9, 9});
    Send(job);
    EXPECT_EQ(0, Error());
    EXPECT_EQ(0u, ReadRegister(58));
    EXPECT_EQ(44u + 4u + 4u, ReadRegister(59));  // words, length, data
}

TEST_F(Target, BookETlbSlotsThroughModeOneAndSpaceOne)
{
    UseBoard("[Board]\nCpuType=104\n[Ram]\nBase=0\nSize=0x1000\n");
    Bringup(104);
    Bytes entry{1, 2, 3, 4, 0, 0, 0, 7, 9, 9, 9, 9, 8, 8, 8, 8};
    // The same slot and space parameters are sent with 0x40 to write and 0x41 to read. The 16
    // entry bytes come back in reply bytes 10 to 25.
    Bytes c{0x55, 0x40, 0, 0, 0, 3, 4, 0, 1, 0, 16};
    c.insert(c.end(), entry.begin(), entry.end());
    Send(c);
    ASSERT_EQ(0, Error());
    Send({0x55, 0x41, 0, 0, 0, 3, 4, 1, 0, 16});
    EXPECT_EQ(entry, Bytes(Reply() + 10, Reply() + 26));
    EXPECT_EQ(Bytes(16, 0), Peek(0x30, 16));  // memory untouched
}

TEST_F(Target, E500TlbSetupCodeTakesTheMasRegisters)
{
    UseBoard("[Board]\nCpuType=86\n[Ram]\nBase=0xFFFFF000\nSize=0x1000\n");
    Bringup(86);
    WriteBlock(0xFFFFF000, 4, {0x7C, 0x00, 0x07, 0xA4, 0x4C, 0, 1, 0x2C, 0x7C, 0, 4, 0xAC, 0x38, 0x60, 0, 0x55, 0x48, 0, 0, 0});
    // Registers 624 to 628 get 0x10 to 0x14 before the code at 0xFFFFF000 runs; the test then only
    // checks that the stop halts it.
    for (unsigned i = 0; i < 5; ++i) WriteRegister(624 + i, 0x10 + i);
    Send({0x55, 0x21, 0xFF, 0xFF, 0xF0, 0x00});
    EXPECT_EQ(0, Error());
    Send({0x55, 0x22});
    EXPECT_EQ(0x04, Status());
}

TEST_F(Target, ResetLineAndRegisterSetsPerFamily)
{
    Bringup(21);
    // With argument 1 the status becomes 0x01 and memory reads fail with error 5. Argument 2
    // followed by a stop brings back the halted status.
    Send({0x55, 0x18, 1});
    EXPECT_EQ(0x01, Status());
    ReadBlock(0x20000000, 4, 4);
    EXPECT_EQ(5, Error());
    Send({0x55, 0x18, 2});
    Send({0x55, 0x22});
    EXPECT_EQ(0x04, Status());
    // Registers the set-up writes on ARM: CP15 control (49) and the 0x34..0x39 block.
    WriteRegister(49, 0x80);
    EXPECT_EQ(0, Error());
    WriteRegister(0x39, 0xF7);
    EXPECT_EQ(0, Error());
    WriteRegister(0x79, 1);
    EXPECT_EQ(0, Error());

    UseBoard("[Board]\nCpuType=76\n[Ram]\nBase=0\nSize=0x100\n");
    Bringup(76);
    // CPU 76 takes register 0x8012 but refuses 18 with error 9; CPU 4 likewise takes 0xC0F and
    // refuses 0x1000.
    WriteRegister(0x8012, 0x2700);
    EXPECT_EQ(0, Error());
    WriteRegister(18, 0);
    EXPECT_EQ(9, Error());

    UseBoard("[Board]\nCpuType=4\n[Ram]\nBase=0\nSize=0x100\n");
    Bringup(4);
    WriteRegister(0xC0F, 0x10000001);  // MBAR
    EXPECT_EQ(0, Error());
    WriteRegister(0x1000, 0);
    EXPECT_EQ(9, Error());

    UseBoard("[Board]\nCpuType=90\n[Ram]\nBase=0\nSize=0x100\n");
    Bringup(90);
    WriteRegister(528, 0x8000);  // CP0 Config
    EXPECT_EQ(0, Error());
    WriteRegister(536, 0x80001000);
    EXPECT_EQ(0x80001000u, ReadRegister(536));
}

TEST_F(Target, InterruptedRunsAndAccessWhileFinishing)
{
    static const tremlets::DriverRegistration reg{0x7F03, "test-interrupt", [](tremlets::DriverContext &ctx) {
        ctx.writeRegister(6, ctx.stopRequested() ? 0x1 : 0x0);
        ctx.advance(5'000'000'000);  // 5 s of simulated work
        return tremlets::DriverOutcome::Halted;
    }};
    Bringup(21);
    WriteBlock(0x20000000, 4, Signature(0x7F03));
    // InterruptRuns=1 makes only the next run see stopRequested; the runner records that in
    // register 6.
    Set("InterruptRuns", "1");
    Send({0x55, 0x21, 0x20, 0x00, 0x00, 0x00});
    EXPECT_EQ(1u, ReadRegister(6));
    Send({0x55, 0x21, 0x20, 0x00, 0x00, 0x00});
    EXPECT_EQ(0u, ReadRegister(6));  // only one run was interrupted

    Set("TimeScale", "1");  // the 5 s now take 5 s of wall time
    Send({0x55, 0x21, 0x20, 0x00, 0x00, 0x00});
    // With TimeScale 1 the 5 s run is still going, so the memory read is refused with error 12 and
    // status stays 0x00.
    ReadBlock(0x20000000, 4, 4);
    EXPECT_EQ(12, Error());
    EXPECT_EQ(0x00, Status());
    Send({0x55, 0x22});  // stopping early halts at once
    EXPECT_EQ(0x04, Status());
    ReadBlock(0x20000000, 4, 4);
    EXPECT_EQ(0, Error());
}

TEST_F(Target, CpuByteOrderBitSwitchesTheBus)
{
    Bringup(21);  // little-endian demo board, 16-bit chip
    // The three cycles go to word addresses 0x555 and 0x2AA as byte addresses 0xAAA and 0x554 on
    // the 16-bit bus.
    BusWrite(0x555 * 2, 2, 0xAA, false);
    BusWrite(0x2AA * 2, 2, 0x55, false);
    BusWrite(0x555 * 2, 2, 0x90, false);
    EXPECT_EQ(Bytes({0x49, 0x22}), ReadBlock(2, 2, 2));
    WriteRegister(49, 0x80);  // CP15 B bit: the CPU now runs big-endian
    // Setting 0x80 in register 49 swaps the two bytes that the word at address 2 returns; the
    // reset brings register 49 back to 0.
    EXPECT_EQ(Bytes({0x22, 0x49}), ReadBlock(2, 2, 2));
    Send({0x55, 0x24});  // reset: back to the board's byte order
    EXPECT_EQ(0u, ReadRegister(49));
    BusWrite(0x555 * 2, 2, 0xAA, false);
    BusWrite(0x2AA * 2, 2, 0x55, false);
    BusWrite(0x555 * 2, 2, 0x90, false);
    EXPECT_EQ(Bytes({0x49, 0x22}), ReadBlock(2, 2, 2));
}

// The driver images shipped in the program folder run on the demo board.
TEST_F(Target, ShippedArmDriverLeavesItsAliveMarkers)
{
    std::ifstream in(std::string(ROMWRITE_SOURCE_DIR) + "/data/armle_half.mcs");
    if (!in) GTEST_SKIP() << "no driver image in data/";
    Bringup(21);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 10 || line[0] != 'S' || line[1] < '1' || line[1] > '3') continue;
        // S1, S2 and S3 records carry 2-, 3- and 4-byte addresses. The count byte covers address,
        // data and checksum, so an S1 record with count 0x13 holds 19 - 2 - 1 = 16 data bytes.
        unsigned alen = line[1] == '1' ? 2 : line[1] == '2' ? 3 : 4;
        unsigned count = std::stoul(line.substr(2, 2), nullptr, 16);
        std::uint32_t addr = std::stoul(line.substr(4, alen * 2), nullptr, 16);
        Bytes data;
        for (unsigned i = 0; i + alen + 1 < count; ++i)
            data.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(4 + alen * 2 + i * 2, 2), nullptr, 16)));
        // Record addresses are taken as offsets into the RAM at 0x20000000.
        WriteBlock(0x20000000 + addr, 1, data);
        ASSERT_EQ(0, Error());
    }
    for (unsigned r : {2u, 3u, 8u, 10u, 11u}) WriteRegister(r, 0);
    // The programmer arms watchpoint 0 on the fetch of the driver's halt word.
    const std::uint32_t watch[] = {0, 0xFFFFFFFF, 0xDEFEDEFE, 0, 0x100, 0xF7};
    for (unsigned i = 0; i < 6; ++i) WriteRegister(0x34 + i, watch[i]);
    WriteRegister(16, 0x20000000);
    Send({0x55, 0x20});
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(0x04, Status());
    // The markers expected in registers 2, 3, 9 and 10 can only come from the image itself:
    // registers 2, 3 and 10 were zeroed before the run, and this test never writes 9.
    EXPECT_EQ(0xD1u, ReadRegister(2));
    EXPECT_EQ(0xD2u, ReadRegister(3));
    EXPECT_EQ(0xA1u, ReadRegister(9));
    EXPECT_EQ(0xA2u, ReadRegister(10));
}

}  // namespace
