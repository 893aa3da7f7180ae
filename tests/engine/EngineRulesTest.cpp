// The engine's rules that a single job cycle does not show: parameter blocks,
// data uploads and preamble tables as they reach the probe, the result rules of
// every family, CPU preparation steps, invalid CPU types, interrupted and hung jobs.
#include "EngineSimFixture.h"

#include "FlashSequence.h"
#include "TFlashProbe.h"
#include "TLargeIniFile.h"

#include <cstdio>
#include <functional>
#include <map>

namespace {

constexpr std::uint8_t kWriteRegister = 0x31, kWriteBlock = 0x40;

// A board of one CPU with RAM at 0 and nothing else.
std::string BareBoard(int type, const char *chip, bool little)
{
    return std::string("[Board]\nCpuType=") + std::to_string(type) + "\nCpuName=" + chip +
           "\nEndian=" + (little ? "LITTLE" : "BIG") + "\n[Ram]\nBase=0\nSize=0x10000\n"
           "[RamDebug]\nBase=0x010A0000\nSize=0x1000\n";  // where FidoA keeps its breakpoint registers
}

std::string Hex(std::uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
    return b;
}

}  // namespace

class EngineRules : public EngineSim {
protected:
    static constexpr std::uint32_t kW = 0x1000;

    void SetUp() override
    {
        EngineSim::SetUp();
        engine = std::make_unique<TFlashProbe>(*comm, sleeper);
    }

    // A bare board for the type, the probe up, the engine initialised (work area 1000h).
    void Use(int type, const char *chip, bool little, const std::string &commandType = "AMD:LV8/16",
             const std::string &vendor = "AMD", unsigned busBits = 16, unsigned chips = 1)
    {
        LoadBoard(BareBoard(type, chip, little));
        Bring(static_cast<std::uint8_t>(type));
        if (Is64BitCpu(static_cast<std::uint8_t>(type)))
            engine->Initialize64(type, chip, little, vendor, "DEV", commandType, nullptr, false, 0, 0, chips, busBits, kW);
        else
            engine->Initialize(type, chip, little, vendor, "DEV", commandType, nullptr, false, 0, 0, chips, busBits, kW);
        sim.log_clear();
    }

    // Register number -> value as the last WriteRegister run from `first` carried them.
    std::map<unsigned, std::uint64_t> Written(unsigned first, unsigned bytes = 4)
    {
        std::map<unsigned, std::uint64_t> out;
        for (const Bytes &b : Commands(kWriteRegister))
            if (BigAt(b, 2, 2) == first)
                for (unsigned i = 0; 5 + (i + 1) * bytes <= b.size(); ++i)
                    out[first + i] = BigAt(b, 5 + i * bytes, bytes);
        return out;
    }

    // The probe commands since the last log clear, in a short form: W<reg>=<value>,
    // R<first>-<last>, M<address> (memory write), S (single step), A<action>, G (go).
    std::string Trace()
    {
        std::string t;
        for (const Bytes &b : Log()) {
            std::string s;
            switch (b[1]) {
            case 0x31:
                s = "W" + std::to_string(BigAt(b, 2, 2)) + (b[4] == 4 ? "=" + Hex(BigAt(b, 5, 4)) : "*" + std::to_string(b[4] / 4));
                break;
            case 0x30: s = "R" + std::to_string(BigAt(b, 2, 2)) + (BigAt(b, 4, 2) != BigAt(b, 2, 2) ? "-" + std::to_string(BigAt(b, 4, 2)) : ""); break;
            case 0x33: s = "M" + Hex(BigAt(b, 2, 4)) + "=" + Hex(BigAt(b, 9, 4)); break;
            case 0x25: s = "S"; break;
            case 0x18: s = "A" + std::to_string(b[2]); break;
            case 0x20: s = "G"; break;
            default: s = "?" + Hex(b[1]); break;
            }
            t += (t.empty() ? "" : " ") + s;
        }
        return t;
    }

    std::unique_ptr<TFlashProbe> engine;
};

TEST_F(EngineRules, ParameterBlocksReachTheirRegisters)
{
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::uint32_t sum = 136;

    // ARM, AMD command type: class 3 in R7, the busy-mask register (R13) keeps what it held.
    Use(21, "ARM920T", true);
    mem.write_register(0, 14, 0x1234);
    ASSERT_TRUE(engine->ProgramBlock(0x8000, 16, data.data(), "AMD:LV8/16", 0, 0, 0, 0, 0, 1, 2)) << engine->LastError();
    auto r = Written(1);
    EXPECT_EQ(r[8], 3u);               // R7 class
    EXPECT_EQ(r[14], 0x1234u);         // R13 busy mask as read
    EXPECT_EQ(r[3], 2u);               // R2 unit
    EXPECT_EQ(r[7], 2u);               // R6 unit
    EXPECT_EQ(r[4], 8u);               // R3 unit count
    EXPECT_EQ(r[6], sum);              // R5 checksum
    EXPECT_EQ(r[11], kW + 0x400);      // R10 data buffer
    EXPECT_EQ(r[12], 0x8000u);         // R11 flash address
    EXPECT_EQ(r[13], kW + 0x3D0);      // R12 preamble table
    EXPECT_EQ(r[16], kW);              // R15 program counter

    // Two 8-bit Intel chips on a 16-bit bus: busy mask 80h on both lanes, class 6.
    Use(21, "ARM920T", true, "INTEL:STRATAFLASH", "Intel");
    ASSERT_TRUE(engine->ProgramBlock(0x8000, 16, data.data(), "INTEL:STRATAFLASH", 0, 0, 0, 0, 0, 2, 2));
    r = Written(1);
    EXPECT_EQ(r[14], 0x8080u);
    EXPECT_EQ(r[8], 6u);

    // "ATMEL:SAM7": the first sector number in R13, the second in R2.
    Use(12, "ARM7TMDI", true, "ATMEL:SAM7", "Atmel", 32);
    ASSERT_TRUE(engine->ProgramBlock(0x100000, 0, nullptr, "ATMEL:SAM7", 0, 3, 5, 0, 0, 1, 4));
    r = Written(1);
    EXPECT_EQ(r[14], 3u);
    EXPECT_EQ(r[3], 5u);
    EXPECT_TRUE(Commands(kWriteBlock).empty()) << "an empty block uploads nothing";

    // MPC5xx on-chip module erase: checksum FFFFh, bank select 8000h >> (sector - 1), r13 = 850.
    Use(2, "MPC555", false, "MOTOROLA:CMF", "MotCMF", 32);
    ASSERT_TRUE(engine->ProgramBlock(0, 0, nullptr, "MOTOROLA:CMF", 1, 0, 0, 0x10000, 2, 1, 4));
    r = Written(2048);
    EXPECT_EQ(r[2048 + 5], 0xFFFFu);
    EXPECT_EQ(r[2048 + 6], 0x4000u);
    EXPECT_EQ(r[2048 + 13], 850u);
    EXPECT_EQ(r[2048 + 4], 4u);
    EXPECT_EQ(r[2048 + 7], 7u);
    EXPECT_EQ(r[2048 + 10], 0x10000u);
    const std::string trace = Trace();
    EXPECT_EQ(trace.substr(trace.size() - 12), "W2147=1000 G");

    // CPU32 module program: bank select 256 << (sector - 1) in D6.
    Use(0, "CPU32", false, "MOTOROLA:68F732", "MotCMFI", 16);
    ASSERT_TRUE(engine->ProgramBlock(0x4000, 16, data.data(), "MOTOROLA:68F732", 0, 0, 0, 0x4000, 3, 1, 2));
    r = Written(0);
    EXPECT_EQ(r[6], 1024u);
    EXPECT_EQ(r[5], sum);
    EXPECT_EQ(r[3], 16u);  // length in bytes
    EXPECT_EQ(r[12], 0x4000u);

    // MIPS64 buffered programming: one preamble step less, R15 = 16 x unit - 1, 8-byte registers.
    Use(94, "MIPS64_5Kc", false, "INTEL:STRATAFLASH", "Intel", 16);
    const PreambleStep steps[] = {{0x100, 0xE8}, {0x100, 0}, {0x100, 0xD0}};
    ASSERT_TRUE(engine->LoadPreamble(3, steps));
    ASSERT_TRUE(engine->BufferedProgramBlock64(0xFFFFFFFFBFC00000ull, 16, data.data(), "INTEL:STRATAFLASH", 0, 0, 0,
                                               0, 0, 1, 2));
    r = Written(0, 8);
    EXPECT_EQ(r[4], 2u);
    EXPECT_EQ(r[15], 31u);
    EXPECT_EQ(r[9], 0xFFFFFFFFBFC00000ull);
    EXPECT_EQ(r[5], 0xFFFFu);  // MIPS passes no checksum
    EXPECT_EQ(r[3], 16u);      // length in bytes

    // SC520 checksum: code, length, start, FFFFh in slot 6, entry point W + 23h in register 22.
    Use(40, "SC520", true, "ATMEL:C8", "Atmel", 8);
    sim.log_clear();
    ASSERT_TRUE(engine->ChecksumStart(0x2000000, 0x2000100)) << engine->LastError();
    EXPECT_EQ(Trace(), "R4-17 R22 R49 W4*14 W22=1023 W49=0 W54=1020 R60 W60=2 R0 W0=10 G");
    r = Written(4);
    EXPECT_EQ(r[4], 1u);
    EXPECT_EQ(r[5], 0x100u);
    EXPECT_EQ(r[6], 0x2000000u);
    EXPECT_EQ(r[10], 0xFFFFu);
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

TEST_F(EngineRules, DataUploadsAndPreambleTables)
{
    const Bytes five = {1, 2, 3, 4, 5};
    struct Case {
        int type;
        const char *chip;
        bool program;
        bool send;
        int access, mode;  // -1: nothing uploaded
        Bytes bytes;
    } cases[] = {
        {21, "ARM920T", true, true, 4, 0, {1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}},  // whole words, padded with FF
        {21, "ARM920T", false, true, 0, 0, five},                             // compare: exact length
        {21, "ARM920T", false, false, -1, 0, {}},                             // target compares its buffer
        {90, "MIPS32_4KC", false, true, 4, 0, {1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}},
        {104, "PPC440GP", false, true, 4, 4, five},
        {86, "MPC8540", true, true, 4, 4, {1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chip + std::string(c.program ? " program" : " compare"));
        Use(c.type, c.chip, false);
        engine->SetSendVerifyData(c.send);
        ASSERT_TRUE(c.program ? engine->ProgramBlock(0x8000, 5, five.data(), "AMD:LV8/16", 0, 0, 0, 0, 0, 1, 2)
                              : engine->VerifyStart(0x8000, 2, 5, five.data()))
            << engine->LastError();
        const auto blocks = Commands(kWriteBlock);
        if (c.access < 0) {
            EXPECT_TRUE(blocks.empty());
            continue;
        }
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(BigAt(blocks[0], 2, 4), kW + 0x400);
        EXPECT_EQ(blocks[0][6], c.access);
        EXPECT_EQ(blocks[0][8], c.mode);
        EXPECT_EQ(Bytes(blocks[0].begin() + 11, blocks[0].end()), c.bytes);
    }

    // Preamble tables: address and value words in the CPU's order, at W + 3D0h.
    const PreambleStep steps[] = {{0x10000AAA, 0xAA}, {0x10000554, 0x55}};
    Use(2, "MPC860", false);
    ASSERT_TRUE(engine->LoadPreamble(2, steps));
    auto blocks = Commands(kWriteBlock);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(BigAt(blocks[0], 2, 4), kW + 0x3D0);
    EXPECT_EQ(blocks[0][6], 4);
    EXPECT_EQ(Bytes(blocks[0].begin() + 11, blocks[0].end()),
              (Bytes{0x10, 0x00, 0x0A, 0xAA, 0, 0, 0, 0xAA, 0x10, 0x00, 0x05, 0x54, 0, 0, 0, 0x55}));
    Use(21, "ARM920T", true);
    ASSERT_TRUE(engine->LoadPreamble(1, steps));
    blocks = Commands(kWriteBlock);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(Bytes(blocks[0].begin() + 11, blocks[0].end()), (Bytes{0xAA, 0x0A, 0x00, 0x10, 0xAA, 0, 0, 0}));
    Use(86, "MPC8540", false);
    ASSERT_TRUE(engine->LoadPreamble(1, steps));
    EXPECT_EQ(Commands(kWriteBlock).at(0)[8], 4) << "mode 4 on the e500";
    Use(94, "MIPS64_5Kc", false);
    ASSERT_TRUE(engine->LoadPreamble(1, steps));
    ASSERT_EQ(Commands(0x33).size(), 1u) << "the 64-bit family writes the table with WriteMemory";
    EXPECT_EQ(BigAt(Commands(0x33)[0], 2, 8), kW + 0x3D0);

    // Seven steps are refused and nothing is sent.
    sim.log_clear();
    const PreambleStep seven[7] = {};
    EXPECT_FALSE(engine->LoadPreamble(7, seven));
    EXPECT_EQ(engine->LastError(), "Flash Device Preamble too long");
    EXPECT_TRUE(Log().empty());
}

// Results read from registers the target code left, family by family.
TEST_F(EngineRules, ResultRulesOfTheFamilies)
{
    std::uint32_t a = 0, e = 0, v = 0;

    // CPU32 blank check: D5 not 0, A3 = 10000h -> first non-blank FFFFh, value D0.
    Use(0, "CPU32", false);
    mem.write_register(0, 5, 0xFFFF);
    mem.write_register(0, 11, 0x10000);
    mem.write_register(0, 0, 0x42);
    EXPECT_FALSE(engine->BlankCheckResult(a, v));
    EXPECT_EQ(a, 0xFFFFu);
    EXPECT_EQ(v, 0x42u);
    EXPECT_EQ(engine->LastError(), "");
    // An interrupted CPU32 compare takes its address from A4.
    mem.write_register(0, 5, 4);
    mem.write_register(0, 12, 0x2222);
    EXPECT_FALSE(engine->VerifyResult(a, e, v));
    EXPECT_EQ(a, 0x2222u);
    EXPECT_EQ(engine->LastError(), "Operation interrupted by target processor");

    // PowerPC compare interrupted: all outputs 0 and the family's own text.
    Use(2, "MPC860", false);
    mem.write_register(0, 2048 + 5, 4);
    mem.write_register(0, 2048 + 1, 0x1234);
    a = e = v = 7;
    EXPECT_FALSE(engine->VerifyResult(a, e, v));
    EXPECT_EQ(a + e + v, 0u);
    EXPECT_EQ(engine->LastError(), "Operation Interrupted by Target");
    // A PowerPC program job interrupted reports address 0.
    EXPECT_FALSE(engine->ProgramResult(a));
    EXPECT_EQ(a, 0u);

    // ARM program: a flash failure (FFFFh) gives R11 and no text; an interruption R11 - 1 and the text.
    Use(21, "ARM920T", true);
    mem.write_register(0, 6, 0xFFFF);
    mem.write_register(0, 12, 0x101);
    EXPECT_FALSE(engine->ProgramResult(a));
    EXPECT_EQ(a, 0x101u);
    EXPECT_EQ(engine->LastError(), "");
    mem.write_register(0, 6, 2);
    EXPECT_FALSE(engine->ProgramResult(a));
    EXPECT_EQ(a, 0x100u);
    EXPECT_EQ(engine->LastError(), "Operation interrupted by target processor");
    // Checksum after a stop for another reason: 0 and the text.
    Use(21, "ARM920T", true);
    mem.write_register(0, 6, 4);
    mem.write_register(0, 1, 0x1234);
    EXPECT_EQ(engine->ChecksumResult(), 0u);
    EXPECT_EQ(engine->LastError(), "Operation interrupted by target processor");

    // MIPS32: checksum in R30, compare expected/actual in R29/R30, address in R3.
    Use(90, "MIPS32_4KC", false);
    mem.write_register(0, 30, 0xBEEF);
    EXPECT_EQ(engine->ChecksumResult(), 0xBEEFu);
    mem.write_register(0, 5, 0xFFFF);
    mem.write_register(0, 3, 0xBFC00010);
    mem.write_register(0, 29, 0x11);
    EXPECT_FALSE(engine->VerifyResult(a, e, v));
    EXPECT_EQ(a, 0xBFC00010u);
    EXPECT_EQ(e, 0x11u);
    EXPECT_EQ(v, 0xBEEFu);
    // The code of another family (CPU32-style markers) is not taken for alive.
    for (auto [reg, value] : {std::pair{1, 0xD1}, {2, 0xD2}, {9, 0xA1}, {10, 0xA2}})
        mem.write_register(0, reg, value);
    EXPECT_FALSE(engine->TargetCodeAlive());
    for (auto [reg, value] : {std::pair{1, 0xA1}, {2, 0xA2}, {3, 0xD1}, {4, 0xD2}})
        mem.write_register(0, reg, value);
    EXPECT_TRUE(engine->TargetCodeAlive());

    // SC520: status in slot 6 (register 10), compare address slot 5, expected slot 3, actual slot 0.
    Use(40, "SC520", true);
    mem.write_register(0, 10, 0xFFFF);
    mem.write_register(0, 9, 0x2000005);
    mem.write_register(0, 7, 0xAA);
    mem.write_register(0, 4, 0x55);
    EXPECT_FALSE(engine->VerifyResult(a, e, v));
    EXPECT_EQ(a, 0x2000005u);
    EXPECT_EQ(e, 0xAAu);
    EXPECT_EQ(v, 0x55u);

    // MIPS64 results are 64-bit.
    Use(94, "MIPS64_5Kc", false);
    std::uint64_t a64 = 0, v64 = 0;
    mem.write_register(0, 5, 0xFFFF);
    mem.write_register(0, 3, 0xFFFFFFFFBFC00020ull);
    mem.write_register(0, 30, 0x7F);
    EXPECT_FALSE(engine->BlankCheckResult64(a64, v64));
    EXPECT_EQ(a64, 0xFFFFFFFFBFC00020ull);
    EXPECT_EQ(v64, 0x7Fu);
}

TEST_F(EngineRules, CpuPreparationByType)
{
    struct Case {
        int type;
        const char *chip;
        bool little;
        const char *trace;
    } cases[] = {
        {0, "CPU32", false, "W18=2700"},
        {76, "FidoA", false, "W32786=2700 M10A0410=1038 M10A041C=20800000"},
        {4, "MCF5206e", false, "W23=10000001"},
        {2, "MPC860", false, "W149=20024000 R638"},
        {2, "MPC555", false, "W149=20024000 R638 W638=800"},
        {2, "MPC505", false, "W149=20024000"},
        {100, "IOP480", false, "A97 W1010=83000000 W1008=FFFFFFFF R2146 W2146=240 W27=240 W26=1000"},
        {82, "MPC740", false, "W1010=FFF00702"},
        {104, "PPC440GP", false, "W2146=200 W308=81000000"},
        {21, "ARM920T", true, "W52=0 W53=FFFFFFFF W54=DEFEDEFE W55=0 W56=100 W57=F7"},
        {61, "IXP425", false, "W49=80"},
        {61, "IXP425", true, "W49=0"},
        {23, "ARM1136", true, ""},
        {90, "MIPS32_4KC", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chip);
        Use(c.type, c.chip, c.little);
        EXPECT_TRUE(engine->PrepareCpu()) << engine->LastError();
        EXPECT_EQ(Trace(), c.trace);
        EXPECT_EQ(engine->LastError(), "");
    }

    // Steps around the go: single step and DBSR before, the DBSR check after a Book E checksum.
    Use(7, "MPC603", false);
    ASSERT_TRUE(engine->ChecksumStart(0, 0x100));
    EXPECT_EQ(Trace(), "R2048-2079 W2048*32 W2147=1000 S W1008=FFFFFFFF G");
    Use(104, "PPC440GP", false);
    ASSERT_TRUE(engine->ChecksumStart(0, 0x100));
    EXPECT_EQ(Trace(), "R2048-2079 W2048*32 W2147=1000 W304=FFFFFFFF W2146=2000200 W308=81000000 G R304");
    // ColdFire prepares again before a checksum job only.
    Use(4, "MCF5206e", false);
    ASSERT_TRUE(engine->ChecksumStart(0, 0x100));
    EXPECT_EQ(Trace().substr(0, 12), "W23=10000001");

    // A failed register write leaves its text; the preparation itself goes on.
    Use(0, "CPU32", false);
    sim.set("ErrorOn", "0x31:9:1");
    EXPECT_TRUE(engine->PrepareCpu());
    EXPECT_EQ(engine->LastError(), "Unable to Write to Status Register");
    notifier.Clear();
}

TEST_F(EngineRules, InvalidCpuTypesAndForms)
{
    Use(21, "ARM920T", true);
    engine->Initialize(1, "X", false, "AMD", "D", "AMD:LV8/16", nullptr, false, 0, 0, 1, 16, kW);
    EXPECT_FALSE(engine->PrepareCpu());
    EXPECT_EQ(engine->LastError(), "");
    EXPECT_FALSE(engine->StartTargetCode());
    EXPECT_EQ(engine->LastError(), "INVALID CPU TYPE");
    engine->Initialize(87, "MPC5554", false, "AMD", "D", "AMD:LV8/16", nullptr, false, 0, 0, 1, 16, kW);
    EXPECT_FALSE(engine->PrepareCpu());
    EXPECT_EQ(engine->LastError(), "INVALID CPU TYPE");

    engine->Initialize(21, "ARM920T", true, "AMD", "D", "AMD:LV8/16", nullptr, false, 0, 0, 1, 16, kW);
    EXPECT_FALSE(engine->ChecksumStart64(0, 16));
    EXPECT_EQ(engine->LastError(), "INVALID CPU TYPE");
    EXPECT_FALSE(engine->BufferedProgramBlock64(0, 0, nullptr, "INTEL:STRATAFLASH", 0, 0, 0, 0, 0, 1, 2));
    EXPECT_EQ(engine->LastError(), "Buffered Programming Not Yet Supported for This CPU Type.");
    // A block longer than the data buffer would run past the work area.
    const Bytes big(0x401, 0);
    EXPECT_FALSE(engine->ProgramBlock(0, std::uint32_t(big.size()), big.data(), "AMD:LV8/16", 0, 0, 0, 0, 0, 1, 2));
    EXPECT_FALSE(engine->LastError().empty());
    EXPECT_TRUE(Log().empty());

    // Register test: the value read back must be A5A5.
    EXPECT_TRUE(engine->TestRegisterAccess());
    sim.set("ErrorOn", "0x31:9:1");
    EXPECT_FALSE(engine->TestRegisterAccess());
    EXPECT_EQ(engine->LastError(), "Unable To Write to Target Register");
    notifier.Clear();
}

// A job stopped half-way (the dialog's Close) keeps what was written and reads as interrupted.
TEST_F(EngineRules, StoppedProgramJobIsInterrupted)
{
    UseBoard("demo", 21);
    engine->Initialize(21, "ARM920T", true, "AMD", "AM29LV160DB", "AMD:LV8/16", nullptr, false, 0x20000000, 0, 1, 16,
                       0x20000000);
    // The CPU prepared as target set-up does (it arms the watchpoint the ARM9 driver halts on),
    // then the shipped driver, downloaded block by block.
    ASSERT_TRUE(engine->PrepareCpu()) << engine->LastError();
    ASSERT_NO_FATAL_FAILURE(Download("armle_half.mcs", 0x20000000, false, false));
    ASSERT_TRUE(engine->StartTargetCode());
    ASSERT_TRUE(engine->TargetCodeAlive());
    const PreambleStep program[] = {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0xA0}};
    ASSERT_TRUE(engine->LoadPreamble(3, program));
    sim.set("ManualClock", "1");
    Bytes data(1024);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 3 + 1);
    ASSERT_TRUE(engine->ProgramBlock(0x10000, 1024, data.data(), "AMD:LV8/16", 0, 0, 0, 0, 0, 1, 2));
    mem.advance(500000);  // 500 us: the data's checksum (about 200 us), then a few words
    ASSERT_EQ(comm->StopTarget(), 1);
    ASSERT_TRUE(comm->CheckReply());
    std::uint32_t fail = 0;
    EXPECT_FALSE(engine->ProgramResult(fail));
    EXPECT_EQ(engine->LastError(), "Operation interrupted by target processor");
    EXPECT_GT(fail, 0x10000u);
    EXPECT_LT(fail, 0x10000u + 1024);
    const Bytes flash = mem.Read(0x10000, 1024);
    const std::size_t done = fail - 0x10000;
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + done), Bytes(data.begin(), data.begin() + done));
    EXPECT_EQ(flash.back(), 0xFF);
}

// The register image is read before a job only when a command since the last read may have
// changed the registers: after a job's results were read, the next job writes its registers at
// once (one register read per job, not two); a register written from outside in between is
// read again and kept (r13 of an AMD job is written back as read).
TEST_F(EngineRules, RegisterImageIsReadAgainOnlyWhenTheRegistersMayHaveChanged)
{
    UseBoard("demo", 21);
    engine->Initialize(21, "ARM920T", true, "AMD", "AM29LV160DB", "AMD:LV8/16", nullptr, false, 0x20000000, 0, 1, 16,
                       0x20000000);
    ASSERT_TRUE(engine->PrepareCpu()) << engine->LastError();
    ASSERT_NO_FATAL_FAILURE(Download("armle_half.mcs", 0x20000000, false, false));
    ASSERT_TRUE(engine->StartTargetCode());
    ASSERT_TRUE(engine->TargetCodeAlive());
    const PreambleStep program[] = {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0xA0}};
    ASSERT_TRUE(engine->LoadPreamble(3, program));
    std::uint32_t at = 0x10000;
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    auto job = [&] {
        ASSERT_TRUE(engine->ProgramBlock(at, 8, data.data(), "AMD:LV8/16", 0, 0, 0, 0, 0, 1, 2)) << engine->LastError();
        std::uint8_t error = 0;
        for (int i = 0; i < 100 && !(comm->ReadStatus(error) & 0x04); ++i)
            comm->AreYouThere();
        std::uint32_t fail = 0;
        ASSERT_TRUE(engine->ProgramResult(fail)) << engine->LastError() << std::hex << fail;
        EXPECT_EQ(mem.Read(at, 8), data);
        at += 8;
    };
    auto imageReads = [&] {
        int n = 0;
        for (const Bytes &b : Commands(0x30))
            n += BigAt(b, 2, 2) == 1 && BigAt(b, 4, 2) == 16;
        return n;
    };
    sim.log_clear();
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(job());
    EXPECT_EQ(imageReads(), 3) << "each job's results";

    struct Case {
        const char *between;
        std::function<void()> act;
        int reads;
    } cases[] = {
        {"status and memory traffic",
         [&] {
             comm->AreYouThere();
             comm->ReadMemory(0x10000, 2, 2);
             comm->WriteMemory(0x20000F00, 4, 0, 4, data.data());
         },
         1},
        {"a register written from outside",
         [&] {
             const std::uint32_t v = 0x4321;
             comm->WriteRegister(14, &v, 1);
         },
         2},
    };
    for (const Case &c : cases) {
        sim.log_clear();
        c.act();
        ASSERT_NO_FATAL_FAILURE(job());
        EXPECT_EQ(imageReads(), c.reads) << c.between;
    }
    EXPECT_EQ(Written(1)[14], 0x4321u) << "r13 as written from outside";
}

// A mini instruction cache job that never returns: 1000 turns of 50 ms, then the
// worker is given up and the probe library is fresh.
TEST_F(EngineRules, HungCacheJobIsAbandoned)
{
    UseBoard("ixp425", 61);
    engine->Initialize(61, "IXP425", false, "Intel", "28F128J3", "INTEL:STRATAFLASH", nullptr, false, 0, 0x50000000, 1,
                       16, 0);
    sim.set("HangTargetSpecific", "1");
    EXPECT_FALSE(engine->ChecksumStart(0x50000000, 0x50000100));
    EXPECT_EQ(sleeper.calls, 1000u);
    EXPECT_EQ(sleeper.totalMilliseconds, 50000u);
    EXPECT_TRUE(comm->LibraryBound());
    EXPECT_FALSE(comm->WorkerActive());
}

TEST_F(EngineRules, CpuEndiannessFollowsTheSelection)
{
    struct Case {
        int type;
        const char *chip;
        bool boardLittle;  // the board's reset order
        bool little;       // the selection
        std::uint16_t reg;
        std::uint32_t mask;
        const char *trace;
    } cases[] = {
        {21, "ARM920T", true, false, 49, 0xFF80, "R49 W49=80"},          // only the low byte of the mask tests
        {21, "ARM920T", false, true, 49, 0x80, "R49 W49=0"},
        {21, "ARM920T", true, true, 49, 0x80, "R49"},                    // already agrees
        {12, "ARM7TMDI", true, false, 49, 0x80, "?16 R49 W49=80"},       // the RAM start goes first
        {90, "MIPS32_4KC", true, false, 528, 0x8000, "R528 W528=80008082"},
        {4, "MCF5206e", false, true, 49, 0x80, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chip);
        Use(c.type, c.chip, c.boardLittle);
        EXPECT_TRUE(engine->SetCpuEndian(c.little, c.reg, c.mask, 0x1000));
        EXPECT_EQ(Trace(), c.trace);
    }
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

TEST_F(EngineRules, CacheJobCommandBlock)
{
    UseBoard("ixp425", 61);
    engine->Initialize(61, "IXP425", false, "Intel", "28F128J3", "INTEL:STRATAFLASH", nullptr, false, 0, 0x50000000, 2,
                       32, 0);
    ASSERT_NO_FATAL_FAILURE(Download("xscalebe_long.mcs", 0, false, true));
    sim.log_clear();
    const PreambleStep steps[] = {{0x50010002, 0x40}, {0x50010004, 0x1234}};
    ASSERT_TRUE(engine->LoadPreamble(2, steps));
    EXPECT_TRUE(Log().empty()) << "the preamble stays in the engine";
    const Bytes data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_TRUE(engine->ProgramBlock(0x50010000, 8, data.data(), "INTEL:STRATAFLASH", 0, 0, 0, 0, 0, 2, 4));
    ASSERT_EQ(engine->LastError(), "");
    const auto cmds = Commands(0xE0);
    ASSERT_EQ(cmds.size(), 1u);
    const Bytes &c = cmds[0];
    ASSERT_EQ(BigAt(c, 2, 2), 52u + 8);
    auto word = [&](int i) {
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | c[8 + 4 * i + k];
        return v;
    };
    EXPECT_EQ(Bytes(c.begin() + 4, c.begin() + 8), (Bytes{0, 0, 0, 8}));
    EXPECT_EQ(word(0), 6u);                         // class
    EXPECT_EQ(word(1), 0x50010000u);                // flash address
    EXPECT_EQ(word(2), 0x5001FF00u | 2);            // address high half, wide-bus flag, step count
    EXPECT_EQ(word(3), 2u);                         // units
    EXPECT_EQ(word(4), 0x00020040u);                // step: low address half, value
    EXPECT_EQ(word(5), 0x00041234u);
    EXPECT_EQ(word(6), 0u);
    EXPECT_EQ(word(10), 0x00800080u);               // busy mask of two 16-bit chips
    EXPECT_EQ(word(11), 8u);                        // data length
    EXPECT_EQ(Bytes(c.begin() + 56, c.end()), data);
}

// The busy mask: the device's {bits}StatusBusyMask (default 80h) spread over the lanes;
// with the flash in the other byte order a 16-bit chip's mask has its bytes exchanged.
TEST_F(EngineRules, BusyMaskOverLanesAndByteOrder)
{
    const TLargeIniFile ini = TLargeIniFile::FromText("[INTEL:8/16]\n16StatusBusyMask=$0080\n", notifier);
    struct Case {
        unsigned bits, chips;
        bool endianChanged;
        std::uint32_t mask;  // 0x1234: left as read
    } cases[] = {
        {8, 1, false, 0x80},         {16, 1, false, 0x0080},    {16, 1, true, 0x8000},
        {8, 2, false, 0x8080},       {16, 2, false, 0x00800080}, {16, 2, true, 0x80008000},
        {8, 4, false, 0x80808080},   {32, 1, false, 0x1234},    {8, 3, false, 0},  // no such unit: 0
    };
    const Bytes data(8, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "x" + std::to_string(c.chips) + (c.endianChanged ? " swapped" : ""));
        LoadBoard(BareBoard(21, "ARM920T", true));
        Bring(21);
        mem.write_register(0, 14, 0x1234);
        const unsigned busBits = c.bits * c.chips;
        engine->Initialize(21, "ARM920T", true, "Intel", "DEV", "INTEL:8/16", &ini, c.endianChanged, 0, 0, c.chips,
                           busBits, kW);
        sim.log_clear();
        ASSERT_TRUE(engine->ProgramBlock(0, 8, data.data(), "INTEL:8/16", 0, 0, 0, 0, 0, c.chips, busBits / 8));
        EXPECT_EQ(Written(1)[14], c.mask);
    }
}
