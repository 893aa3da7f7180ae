// The flash engine against every sample board: the target-resident driver is
// downloaded and started, then erase, program, compare, blank check and checksum
// jobs run through TFlashProbe and change (or read) the simulated flash.
#include "EngineSimFixture.h"

#include "CpuFamilies.h"
#include "FlashSequence.h"
#include "SequenceRunner.h"
#include "TFlashProbe.h"
#include "TLargeIniFile.h"

#include <fstream>
#include <numeric>

namespace {

// One sample board. type is the CPU type code given to the engine and to CpuTypeRowFor. chip,
// vendor, device and commandType are names passed to the engine; commandType and device also serve
// as section names in flash.ini. driver is downloaded to and started at ram. flash is the flash
// base, which is zero on boards whose flash sits at address 0. bits is the width of one chip and
// chips is how many sit side by side on the bus.
struct Board {
    const char *name;
    std::uint8_t type;
    const char *chip;
    bool little;
    const char *vendor;
    const char *device;
    const char *commandType;
    const char *driver;
    std::uint64_t ram;
    std::uint64_t flash;
    unsigned bits, chips;
    // Where the program/erase loader (`driver`) is a file of its own: the loader for blank
    // checks and checksums.
    const char *readDriver = nullptr;
    const char *boardFile = nullptr;  // sim/boards/<name>.ini unless given
    bool xscaleFromRam = false;       // an XScale mini-cache CPU running its driver from RAM
};

// Lets gtest print a board by its name in failure messages and parameter listings.
std::ostream &operator<<(std::ostream &os, const Board &b) { return os << b.name; }

const Board kBoards[] = {
    {"demo", 21, "ARM920T", true, "AMD", "AM29LV160DB", "AMD:LV8/16", "armle_half.mcs", 0x20000000, 0, 16, 1},
    {"arm7", 12, "ARM7TMDI", true, "AMD", "AM29LV040B", "AMD:LV8", "armle_byte.mcs", 0x00300000, 0x01000000, 8, 1},
    {"arm1136", 23, "ARM1136", true, "Excimer", "EX29LV32032", "EXCIMER:32", "armle_long.mcs", 0x1FFFC000,
     0xA0000000, 32, 1},
    {"cpu32", 0, "CPU32", false, "AMD", "AM29LV160DB", "AMD:LV8/16", "cpu32_half.mcs", 0x100000, 0, 16, 1},
    {"fidoa", 76, "FidoA", false, "AMD", "AM29LV160DB", "AMD:LV8/16", "fidoa_half.mcs", 0x02000000, 0, 16, 1},
    {"coldfire", 4, "MCF5206e", false, "AMD", "AM29LV160DB", "AMD:LV8/16", "coldfire_half.mcs", 0x20000000, 0xFFE00000,
     16, 1},
    {"mpc860", 2, "MPC860", false, "AMD", "AM29LV160DB", "AMD:LV8/16", "ppc_long.mcs", 0x1000, 0xFFC00000, 16, 2,
     "ppc.mcs"},
    {"mpc603", 7, "MPC603", false, "AMD", "AM29LV040B", "AMD:LV8", "ppc_long.mcs", 0x1000, 0xFFE00000, 8, 4,
     "ppc.mcs"},
    {"ppc440gp", 104, "PPC440GP", false, "Intel", "28F320C3B", "INTEL:ADVBOOTBLK", "ppc_half.mcs", 0x1000, 0xFFC00000,
     16, 1, "ppc.mcs"},
    {"mpc8540", 86, "MPC8540", false, "AMD", "AM29LV160DB", "AMD:LV8/16", "ppc_long.mcs", 0xF0001000, 0xFE000000, 16,
     2, "ppc.mcs"},
    {"mips32", 90, "MIPS32_4KC", false, "AMD", "AM29LV160DB", "AMD:LV8/16", "mips32be_half.mcs", 0x80001000,
     0xBFC00000, 16, 1, "mips32be.mcs"},
    {"mips64", 94, "MIPS64_5Kc", false, "AMD", "AM29LV160DBx2", "AMD:LV8/16", "mips32be_half.mcs",
     0xFFFFFFFF80001000ull, 0xFFFFFFFFBFC00000ull, 16, 1, "mips32be.mcs"},
    {"xscale-ram", 64, "Xscale-Core3", true, "Intel", "28F128J3", "INTEL:STRATAFLASH", "xscalecore3.mcs", 0x1000,
     0xF0000000, 16, 1},
    {"ixp425", 61, "IXP425", false, "Intel", "28F128J3", "INTEL:STRATAFLASH", "xscalebe_half.mcs", 0, 0x50000000, 16,
     1},
    // The same big-endian IXP425 with its driver in RAM: preamble words in the CPU's byte order.
    {"ixp425-ram", 61, "IXP425", false, "Intel", "28F128J3", "INTEL:STRATAFLASH", "xscalecore3be.mcs", 0x1000,
     0x50000000, 16, 1, nullptr, "ixp425", true},
    {"sc520", 40, "SC520", true, "Atmel", "AT29C256", "ATMEL:C8", "sc520_byte.mcs", 0x1000, 0x02000000, 8, 1},
    {"sam7", 12, "ARM7TMDI", true, "Atmel", "AT91SAM7S256 Internal", "ATMEL:SAM7", "sam7.mcs", 0x00200000,
     0x00100000, 32, 1},
};

// Deterministic data whose neighbouring bytes differ, so a swapped, shifted or skipped byte shows.
// For seed 0x3C, byte 0 is 0x3C, byte 1 is 0x43 and byte 8 is 0x3C + 56 + 1 = 0x75, all modulo
// 256.
Bytes Pattern(std::size_t n, std::uint8_t seed)
{
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 3));
    return v;
}

// Plain unsigned byte sum. The initial value 0u keeps the accumulator unsigned; 256 bytes sum to
// at most 65280.
std::uint32_t Sum(const Bytes &b) { return std::accumulate(b.begin(), b.end(), 0u); }

}  // namespace

// Runs one test body over every board. The helpers pick the engine's 32-bit or 64-bit call pair by
// CPU type and widen 32-bit results to 64 bits, so the body never branches on width.
class EngineJobs : public EngineSim, public ::testing::WithParamInterface<Board> {
protected:
    void SetUp() override
    {
        EngineSim::SetUp();
        // Errors from the ini file go to notifier, and both Prepare and the test end expect
        // notifier to stay empty.
        flashIni = std::make_unique<TLargeIniFile>(std::string(ROMWRITE_BIN_DIR) + "/flash.ini", notifier);
        engine = std::make_unique<TFlashProbe>(*comm, sleeper);
    }

    const Board &B() const { return GetParam(); }
    bool Wide() const { return Is64BitCpu(B().type); }
    // Type codes 60 to 63 without xscaleFromRam. Thus ixp425 (61) is true, ixp425-ram (61, from
    // RAM) is false and xscale-ram (64) is false. This choice changes the download and the width
    // of the values that compare and blank check report.
    bool MiniCache() const { return B().type >= 60 && B().type <= 63 && !B().xscaleFromRam; }
    // Bytes per bus access. For example, mpc603 has 8 bits × 4 chips = 4, mpc860 has 16 × 2 = 4,
    // and demo has 16 × 1 = 2.
    std::uint16_t Unit() const { return static_cast<std::uint16_t>(B().bits * B().chips / 8); }

    // Board up, engine initialised, driver downloaded, started and alive.
    void Prepare()
    {
        // The chips are wired in the CPU's byte order here; the other order is the
        // operations' business (they reverse the data they hand over).
        std::ifstream in(std::string(ROMWRITE_SOURCE_DIR) + "/sim/boards/" +
                         (B().boardFile ? B().boardFile : B().name) + ".ini");
        std::string text, line;
        // Every ByteOrder=SWAPPED line is dropped, so the simulated chips answer in the CPU's byte
        // order.
        while (std::getline(in, line))
            if (line.find("ByteOrder=SWAPPED") == std::string::npos)
                text += line + "\n";
        LoadBoard(text);
        Bring(B().type);
        // The 32-bit Initialize casts ram and flash to 32 bits. This is why the mips64 addresses,
        // which sit above 32 bits, go through Initialize64. The bus width passed is bits × chips.
        if (Wide())
            engine->Initialize64(B().type, B().chip, B().little, B().vendor, B().device, B().commandType,
                                 flashIni.get(), false, B().ram, B().flash, B().chips, B().bits * B().chips, B().ram);
        else
            engine->Initialize(B().type, B().chip, B().little, B().vendor, B().device, B().commandType,
                               flashIni.get(), false, std::uint32_t(B().ram), std::uint32_t(B().flash), B().chips,
                               B().bits * B().chips, std::uint32_t(B().ram));
        engine->SetXScaleUseRam(B().xscaleFromRam);
        ASSERT_TRUE(engine->PrepareCpu()) << engine->LastError();
        ASSERT_TRUE(engine->TestRegisterAccess()) << engine->LastError();
        // The count of unprotect steps in the command section. It defaults to 0 when absent, and
        // then no unprotect runs.
        const int unprotect = flashIni->ReadInteger(B().commandType, "UnprotectSequence", 0);
        if (unprotect > 0) {  // boot-block parts power up locked
            SequenceContext ctx(*comm, notifier, sleeper, numbers, *flashIni);
            ctx.commandSection = B().commandType;
            ctx.deviceSection = B().device;
            ctx.cpuType = B().type;
            ctx.littleEndian = B().little;
            ctx.flashBase = B().flash;
            ctx.geometry = {B().bits, B().chips};
            ASSERT_TRUE(Wide() ? Flash64UnProtectSequence(ctx, unprotect, B().bits / 8, B().flash)
                               : FlashUnProtectSequence(ctx, std::uint32_t(B().flash), unprotect, B().bits / 8, Unit()));
        }
        // The order matters: the driver must be in RAM before StartTargetCode, and it must have
        // halted before TargetCodeAlive is asked.
        ASSERT_NO_FATAL_FAILURE(Download(B().driver, B().ram, Wide(), MiniCache(), B().type == 40));
        ASSERT_TRUE(engine->StartTargetCode()) << engine->LastError();
        ASSERT_TRUE(WaitHalted());
        ASSERT_TRUE(engine->TargetCodeAlive()) << engine->LastError();
        EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    }

    // Polls at most 1000 times, treating bit 0x04 of the status byte as halted. It returns false
    // if that bit never appears, and the callers assert on the result.
    bool WaitHalted()
    {
        for (int i = 0; i < 1000; ++i) {
            comm->AreYouThere();
            std::uint8_t error = 0;
            if (comm->ReadStatus(error) & 0x04)
                return true;
        }
        return false;
    }

    // The device's sequence as the operations hand it over: word offsets scaled to
    // the bus, "WRITE" the sector start plus one unit, values over all chips.
    std::vector<PreambleStep> Preamble(const std::string &name, std::uint64_t sectorStart)
    {
        std::vector<PreambleStep> out;
        const std::string ct = B().commandType;
        // Steps are read from "<name>Sequence" as a count, then numbered from 1 under keys built
        // by SequenceStepKey for the chip width.
        const int count = flashIni->ReadInteger(ct, name + "Sequence", 0);
        for (int n = 1; n <= count; ++n) {
            const std::string a = flashIni->ReadString(ct, SequenceStepKey(B().bits, name, n, 'A'), "");
            const std::string d = flashIni->ReadString(ct, SequenceStepKey(B().bits, name, n, 'D'), "");
            PreambleStep s;
            // An offset is scaled by Unit, with at least 1. On demo (Unit 2) an offset parsed as
            // 0x555 becomes flash + 0xAAA. "WRITE" names the sector start plus one unit.
            s.address = a == "WRITE" ? sectorStart + Unit()
                                     : B().flash + std::uint64_t(numbers.ParseNumber64(a)) * (Unit() > 1 ? Unit() : 1);
            SequenceStep step;
            ParseStepData(d, step);
            std::uint64_t v = step.value;
            // The chip value is copied into each chip's lane. On mpc603 (8 bits, 4 chips) 0xAA
            // becomes 0xAAAAAAAA. The result is then cut to the 32-bit PreambleStep value.
            for (unsigned c = 1; c < B().chips; ++c)
                v |= std::uint64_t(step.value) << (B().bits * c);
            s.value = std::uint32_t(v);
            out.push_back(s);
        }
        return out;
    }

    bool Load(const std::string &name, std::uint64_t sectorStart)
    {
        const auto steps = Preamble(name, sectorStart);
        // The preamble must be loaded before the Program job that uses it.
        return engine->LoadPreamble(int(steps.size()), steps.data());
    }

    bool Program(std::uint64_t address, const Bytes &data, int internalFlash = 0)
    {
        // An empty block passes a null pointer and length 0, which is how the erase job is sent.
        const auto *p = data.empty() ? nullptr : data.data();
        const auto n = std::uint32_t(data.size());
        return Wide() ? engine->ProgramBlock64(address, n, p, B().commandType, internalFlash, 0, 0, 0, 0, B().chips, Unit())
                      : engine->ProgramBlock(std::uint32_t(address), n, p, B().commandType, internalFlash, 0, 0, 0, 0,
                                             B().chips, Unit());
    }
    bool ProgramOk(std::uint64_t &fail)
    {
        if (Wide())
            return engine->ProgramResult64(fail);
        std::uint32_t f = 0;
        const bool ok = engine->ProgramResult(f);
        fail = f;
        return ok;
    }
    bool Verify(std::uint64_t address, const Bytes &data)
    {
        return Wide() ? engine->VerifyStart64(address, Unit(), std::uint32_t(data.size()), data.data())
                      : engine->VerifyStart(std::uint32_t(address), Unit(), std::uint32_t(data.size()), data.data());
    }
    bool VerifyOk(std::uint64_t &a, std::uint64_t &e, std::uint64_t &v)
    {
        if (Wide())
            return engine->VerifyResult64(a, e, v);
        std::uint32_t a32 = 0, e32 = 0, v32 = 0;
        const bool ok = engine->VerifyResult(a32, e32, v32);
        a = a32;
        e = e32;
        v = v32;
        return ok;
    }
    bool Blank(std::uint64_t start, std::uint64_t end)
    {
        return Wide() ? engine->BlankCheckStart64(start, end)
                      : engine->BlankCheckStart(std::uint32_t(start), std::uint32_t(end));
    }
    bool BlankOk(std::uint64_t &a, std::uint64_t &v)
    {
        if (Wide())
            return engine->BlankCheckResult64(a, v);
        std::uint32_t a32 = 0, v32 = 0;
        const bool ok = engine->BlankCheckResult(a32, v32);
        a = a32;
        v = v32;
        return ok;
    }
    bool Checksum(std::uint64_t start, std::uint64_t end)
    {
        return Wide() ? engine->ChecksumStart64(start, end)
                      : engine->ChecksumStart(std::uint32_t(start), std::uint32_t(end));
    }
    std::uint64_t ChecksumValue() { return Wide() ? engine->ChecksumResult64() : engine->ChecksumResult(); }

    std::unique_ptr<TLargeIniFile> flashIni;
    std::unique_ptr<TFlashProbe> engine;
};

TEST_P(EngineJobs, EraseProgramCompareBlankCheckAndChecksum)
{
    ASSERT_NO_FATAL_FAILURE(Prepare());
    const std::uint64_t f = B().flash;
    // For the algorithm class 5 that this test treats as page-write, the erase step is skipped,
    // and programming goes one SectorSize chunk per job.
    const bool pageFlash = TFlashProbe::AlgorithmClass(B().commandType, B().vendor) == 5;
    std::uint64_t a = 0, e = 0, v = 0;

    // Erase: a program job of length 0 with the erase sequence as preamble.
    if (!pageFlash) {
        const Bytes junk = Pattern(64, 0x11);
        // Junk written straight into simulated memory makes the erase visible: afterwards the 64
        // bytes must read back as FF.
        ASSERT_EQ(mem.write_memory(0, f, junk.data(), junk.size()), 0);
        ASSERT_TRUE(Load("SectorErase", f)) << engine->LastError();
        // Internal flag 1 with no data makes the job an erase.
        ASSERT_TRUE(Program(f, {}, 1)) << engine->LastError();
        ASSERT_TRUE(WaitHalted());
        ASSERT_TRUE(ProgramOk(a)) << engine->LastError() << " at " << std::hex << a ;
        EXPECT_EQ(mem.Read(f, 64), Bytes(64, 0xFF));
    }

    // Program one block and read it back behind the probe's back.
    // (A page-write chip takes one whole page per job.)
    const Bytes data = Pattern(256, 0x3C);
    ASSERT_TRUE(Load("Program", f)) << engine->LastError();
    // SectorSize from the device section, defaulting to 64. At 64 the 256 bytes go as 4 jobs, and
    // otherwise as one job.
    const std::size_t chunk = pageFlash ? std::size_t(flashIni->ReadInteger(B().device, "SectorSize", 64)) : data.size();
    // The command log is cleared so that Commands(0x30) below counts only these program jobs.
    sim.log_clear();
    int jobs = 0;
    for (std::size_t at = 0; at < data.size(); at += chunk, ++jobs) {
        ASSERT_TRUE(Program(f + at, Bytes(data.begin() + at, data.begin() + at + chunk))) << engine->LastError();
        ASSERT_TRUE(WaitHalted());
        ASSERT_TRUE(ProgramOk(a)) << engine->LastError() << " at " << std::hex << a;
    }
    EXPECT_EQ(mem.Read(f, data.size()), data);
    // The registers were read with the last job's results: each job reads them once, for its own.
    if (const CpuFamily *family = CpuTypeRowFor(B().type, B().xscaleFromRam)->family) {
        const ImageSegment &first = family->segments[0];
        int imageReads = 0;
        for (const Bytes &b : Commands(0x30))
            imageReads += BigAt(b, 2, 2) == first.firstRegister && BigAt(b, 4, 2) >= first.firstRegister + first.count - 1u;
        EXPECT_EQ(imageReads, jobs);
    }

    // Compare: equal, then with one byte changed.
    ASSERT_TRUE(Verify(f, data)) << engine->LastError();
    ASSERT_TRUE(WaitHalted());
    EXPECT_TRUE(VerifyOk(a, e, v)) << std::hex << a;
    Bytes changed = data;
    // Flipping byte 100 must make the compare fail at f + 100. The expected value is the changed
    // byte and the value read is the flash byte.
    changed[100] ^= 0x5A;
    ASSERT_TRUE(Verify(f, changed)) << engine->LastError();
    ASSERT_TRUE(WaitHalted());
    EXPECT_FALSE(VerifyOk(a, e, v));
    EXPECT_EQ(a, f + 100);
    if (!MiniCache()) {
        EXPECT_EQ(e, changed[100]);
        EXPECT_EQ(v, data[100]);
    } else {  // the cache family reports the bus word at the failing address
        // On mini-cache boards both values are the 16-bit word made of bytes 100 and 101, high
        // byte first.
        EXPECT_EQ(e, std::uint64_t(changed[100] << 8 | changed[101]));
        EXPECT_EQ(v, std::uint64_t(data[100] << 8 | data[101]));
    }

    // Blank check over the programmed block finds its first byte; beyond it the flash is blank.
    if (B().readDriver) {
        // Boards with a separate read driver replace the program driver with it before the blank
        // check and checksum jobs.
        ASSERT_NO_FATAL_FAILURE(Download(B().readDriver, B().ram, Wide(), MiniCache()));
    }
    ASSERT_TRUE(Blank(f, f + 512)) << engine->LastError();
    ASSERT_TRUE(WaitHalted());
    // Byte 0 of the pattern is 0x3C, not FF, so the check stops at f. On mini-cache boards it
    // reports the first 16-bit word instead.
    EXPECT_FALSE(BlankOk(a, v));
    EXPECT_EQ(a, f);
    EXPECT_EQ(v, MiniCache() ? std::uint64_t(data[0] << 8 | data[1]) : data[0]);
    ASSERT_TRUE(Blank(f + 256, f + 512)) << engine->LastError();
    ASSERT_TRUE(WaitHalted());
    EXPECT_TRUE(BlankOk(a, v)) << std::hex << a;

    // Checksum: the byte sum of the block.
    ASSERT_TRUE(Checksum(f, f + 256)) << engine->LastError();
    ASSERT_TRUE(WaitHalted());
    EXPECT_EQ(ChecksumValue(), Sum(data)) << engine->LastError();
    EXPECT_EQ(engine->LastError(), "");
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

INSTANTIATE_TEST_SUITE_P(Boards, EngineJobs, ::testing::ValuesIn(kBoards),
                         [](const auto &info) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so "xscale-ram" is turned into "xscale_ram".
                             std::string n = info.param.name;
                             for (char &c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

// Motorola's on-chip flash modules take their own parameter block: the bank base
// and the block select bit of the bank sector; an erase run carries 256 bytes of FF.
TEST_F(EngineSim, OnChipModuleErasesAndProgramsThroughTheEngine)
{
    UseBoard("mpc555", 2);
    TLargeIniFile flashIni(std::string(ROMWRITE_BIN_DIR) + "/flash.ini", notifier);
    TFlashProbe engine(*comm, sleeper);
    // w is both the RAM address the driver is downloaded to and the last Initialize argument.
    // Flash base 0, one 32-bit chip.
    const std::uint32_t w = 0x3FA000;
    engine.Initialize(2, "MPC555", false, "MotCMF", "MPC555 Internal", "MOTOROLA:CMF", &flashIni, false, w, 0, 1, 32, w);
    ASSERT_TRUE(engine.PrepareCpu()) << engine.LastError();
    ASSERT_NO_FATAL_FAILURE(Download("cmf555.mcs", w, false, false));
    ASSERT_TRUE(engine.StartTargetCode()) << engine.LastError();
    ASSERT_TRUE(engine.TargetCodeAlive()) << engine.LastError();

    const Bytes other = Pattern(64, 2);
    ASSERT_EQ(mem.write_memory(0, 0x10000, other.data(), other.size()), 0);
    // The same pattern is put at 0x8000 and 0x10000, so the erase must change the first and leave
    // the second.
    ASSERT_EQ(mem.write_memory(0, 0x8000, other.data(), other.size()), 0);
    std::uint32_t fail = 0;
    const Bytes erased(256, 0xFF);
    // An erase job (internal flag 1) of 256 FF bytes at 0x8000, with bank sector 2 in the last
    // parameter before the chip count.
    ASSERT_TRUE(engine.ProgramBlock(0x8000, 256, erased.data(), "MOTOROLA:CMF", 1, 0, 0, 0, 2, 1, 4));
    EXPECT_TRUE(engine.ProgramResult(fail)) << engine.LastError() << std::hex << fail;
    EXPECT_EQ(mem.Read(0x8000, 64), Bytes(64, 0xFF));
    EXPECT_EQ(mem.Read(0x10000, 64), other) << "block 3 untouched";

    // Block 2 of the second module.
    const Bytes data = Pattern(64, 0x77);
    // A program job in the second module: bank base 0x40000 and bank sector 2, writing at 0x48000.
    ASSERT_TRUE(engine.ProgramBlock(0x48000, 64, data.data(), "MOTOROLA:CMF", 0, 0, 0, 0x40000, 2, 1, 4));
    EXPECT_TRUE(engine.ProgramResult(fail)) << engine.LastError() << std::hex << fail;
    EXPECT_EQ(mem.Read(0x48000, 64), data);
    // The end 0x48040 is one past the 64 programmed bytes.
    ASSERT_TRUE(engine.ChecksumStart(0x48000, 0x48040));
    EXPECT_EQ(engine.ChecksumResult(), Sum(data));

    // A run over sectors 1 to 8 from bank sector 1 selects every block of the first module,
    // and only that module.
    ASSERT_EQ(mem.write_memory(0, 0x0, other.data(), other.size()), 0);
    ASSERT_EQ(mem.write_memory(0, 0x38000, other.data(), other.size()), 0);
    // Sectors 1 to 8 from bank sector 1 must erase both 0x0 and 0x38000, while 0x48000 in the
    // second module keeps the data programmed above.
    ASSERT_TRUE(engine.ProgramBlock(0x0, 256, erased.data(), "MOTOROLA:CMF", 1, 1, 8, 0, 1, 1, 4));
    EXPECT_TRUE(engine.ProgramResult(fail)) << engine.LastError() << std::hex << fail;
    EXPECT_EQ(mem.Read(0x0, 64), Bytes(64, 0xFF));
    EXPECT_EQ(mem.Read(0x38000, 64), Bytes(64, 0xFF));
    EXPECT_EQ(mem.Read(0x48000, 64), data) << "the second module untouched";
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}
