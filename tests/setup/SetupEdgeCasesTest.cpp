// The command blocks target set-up sends in its edge cases, read back from the
// simulator's command log.
#include "SetupFixture.h"
#include "SimRegisters.h"
#include "SpecialSetup.h"

namespace {

// Reads four bytes from at onward as one big-endian word, so b must hold at least at + 4 bytes;
// for example, 20 00 1C 00 gives 0x20001C00, the address field the tests read at offset 2 of
// memory commands.
std::uint32_t Be32(const Bytes &b, std::size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Payloads of the target-specific commands (after the 2-byte count).
std::vector<Bytes> Payloads(const std::vector<Bytes> &commands)
{
    std::vector<Bytes> out;
    for (const Bytes &c : commands)
        out.emplace_back(c.begin() + 4, c.begin() + 4 + ((c[2] << 8) | c[3]));
    return out;
}

// A star in the name is completed by bus width: 8, 16 and 32 bits give _byte, _half and _long with
// .mcs. At 64 bits the star is simply dropped. A name without a star comes back unchanged whatever
// useRam says. The xscale names in RAM resolve to the core3 images, with be kept for big-endian.
TEST(CodeFileName, StarCompletionAndXScaleCodeInRam)
{
    struct Case {
        const char *name;
        unsigned busBits;
        bool useRam, little;
        const char *file;
    } cases[] = {
        {"armle*", 8, false, true, "armle_byte.mcs"},
        {"armle*", 16, false, true, "armle_half.mcs"},
        {"armle*", 32, false, true, "armle_long.mcs"},
        {"armle*", 64, false, true, "armle"},
        {"cpu32.mcs", 16, false, false, "cpu32.mcs"},
        {"cpu32.mcs", 16, true, false, "cpu32.mcs"},
        {"xscale*", 16, true, true, "xscalecore3.mcs"},
        {"xscalebe*", 16, true, false, "xscalecore3be.mcs"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CodeFileName(c.name, c.busBits, c.useRam, c.little), c.file) << c.name << " " << c.busBits;
}

class SetupEdges : public SetupTest {};

TEST_F(SetupEdges, AfterResetClockInitialisesTwiceAndWritesTheRegistersTwice)
{
    UseBoard("demo");
    model().memoryList = {MemoryAction{" ", 0x20001C00, 32, 0x11223344, 0}};
    ASSERT_TRUE(Run()) << Messages();
    // Command 0x10 payloads hold the divisor as two big-endian bytes followed by 21.
    auto inits = Commands(0x10);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(Bytes(inits[0].begin() + 2, inits[0].end()), Bytes({0x00, 0x01, 21}));
    // Counts the memory writes (command 0x33) whose address field equals address, which is one per
    // clock initialisation of the memory list.
    auto writesAt = [&](std::uint32_t address) {
        int n = 0;
        for (const Bytes &c : Commands(0x33))
            n += Be32(c, 2) == address;
        return n;
    };
    EXPECT_EQ(writesAt(0x20001C00), 1);

    model().afterResetJtagSpeed = 3;  // slower than the configured divisor 1
    ASSERT_TRUE(Run()) << Messages();
    inits = Commands(0x10);
    // With the after-reset divisor 3 differing from the configured 1, set-up initialises at 3
    // first and then at 1, writing the memory list after each.
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_EQ(Bytes(inits[0].begin() + 2, inits[0].end()), Bytes({0x00, 0x03, 21}));
    EXPECT_EQ(Bytes(inits[1].begin() + 2, inits[1].end()), Bytes({0x00, 0x01, 21}));
    EXPECT_EQ(writesAt(0x20001C00), 2);
    // The value goes in the little-endian CPU's byte order.
    for (const Bytes &c : Commands(0x33)) {
        if (Be32(c, 2) == 0x20001C00) {
            // Bytes 9 to 12 are the data, so 0x11223344 appears as 44 33 22 11.
            EXPECT_EQ(Bytes(c.begin() + 9, c.begin() + 13), Bytes({0x44, 0x33, 0x22, 0x11}));
        }
    }
}

TEST_F(SetupEdges, ScanChainDevicesAreNamedOnceAndTheActiveOneIsAddressed)
{
    UseBoard("chain");
    model().scanChain = {{"Unknown", 8, 1}, {"Arm:ARM920T", 0, 0}, {"Unknown", 5, 1}};
    model().activeDevice = 1;
    model().afterResetJtagSpeed = 2;
    ASSERT_TRUE(Run()) << Messages();
    const auto chains = Commands(0x1A);
    ASSERT_EQ(chains.size(), 2u);  // at the after-reset clock, then at the configured one
    // The first two payload bytes are the divisor: 2 at the after-reset clock, then the configured
    // 1.
    EXPECT_EQ(Bytes(chains[0].begin() + 2, chains[0].end()), Bytes({0, 2, 0, 3, 0xFF, 21, 0xFF}));
    EXPECT_EQ(Bytes(chains[1].begin() + 2, chains[1].end()), Bytes({0, 1, 0, 3, 0xFF, 21, 0xFF}));
    const auto defined = Commands(0x1F);
    ASSERT_EQ(defined.size(), 2u);  // the unknown devices, once
    // Each payload holds the device index and the length from its scanChain entry as 16-bit
    // fields, four FF bytes, then the entry's third field; device 0 gives 0,0 / 0,8 / FF FF FF FF
    // / 0,1.
    EXPECT_EQ(Bytes(defined[0].begin() + 2, defined[0].end()), Bytes({0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1}));
    EXPECT_EQ(Bytes(defined[1].begin() + 2, defined[1].end()), Bytes({0, 2, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1}));
    for (const Bytes &c : Commands(0x24))
        EXPECT_EQ(c[0], 0x56) << "target commands go to chain device 1";
}

TEST_F(SetupEdges, ResetOptionPayloads)
{
    struct Case {
        const char *board;
        std::int32_t hard, reset, settle;
        std::vector<Bytes> payloads;
    } cases[] = {
        {"demo", 1, 100, 0, {{0, 0, 0, 3}, {0, 0, 0, 4, 0, 0, 0, 100, 0, 0, 0, 2}}},
        {"demo", 0, -5, 7, {{0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 7}}},
        {"arm7", 1, 0, 0, {{1, 0, 0, 0, 0, 0, 0, 0}}},
        {"arm7", 0, 0x12345, 0x10, {{3, 0, 0, 0, 0, 1, 0x23, 0x45, 0, 0, 0, 0x10}}},
        {"demo", 0, 0, 0, {}},
        {"sc520", 0, 0, 0, {{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
    };
    for (const Case &c : cases) {
        UseBoard(c.board);
        model().armHardReset = c.hard;
        model().armResetLength = c.reset;
        model().armSettleLength = c.settle;
        EXPECT_TRUE(Run()) << c.board << Messages();
        EXPECT_EQ(Payloads(Commands(0xE0)), c.payloads) << c.board << " " << c.hard << " " << c.reset;
    }
}

TEST_F(SetupEdges, MiniInstructionCacheCpuSkipsTheRamTestAndLoadsTheCacheInOneCommand)
{
    UseBoard("ixp425");
    model().miniIcacheAddress = 0x12340000;
    ASSERT_TRUE(Run()) << Messages();
    EXPECT_TRUE(Commands(0x33).empty() && Commands(0x32).empty()) << "no RAM test";
    // Addresses at 0x50000000 and above are taken as flash sequence writes here, so any block
    // below that would be code sent to RAM.
    for (const Bytes &c : Commands(0x40))
        EXPECT_GE(Be32(c, 2), 0x50000000u) << "only the flash sequences write blocks, no code goes to RAM";
    const auto payloads = Payloads(Commands(0xE0));
    ASSERT_GE(payloads.size(), 2u);
    EXPECT_EQ(payloads[0], Bytes({0x12, 0x34, 0x00, 0x00}));  // the monitor address
    const Bytes &load = payloads[1];
    ASSERT_GT(load.size(), 8u);
    EXPECT_EQ(Bytes(load.begin(), load.begin() + 4), Bytes({0, 0, 0, 7}));
    // The line count is rounded up to 32-byte lines past the 8-byte header; for example, 100 code
    // bytes give (100 + 31) / 32 = 4.
    EXPECT_EQ(load[4], (load.size() - 8 + 31) / 32);
    EXPECT_EQ(Bytes(load.begin() + 5, load.begin() + 8), Bytes({0, 0, 0}));
    EXPECT_EQ(std::string(load.begin() + 8, load.begin() + 16), "RWDRIVER");
}

TEST_F(SetupEdges, MiniInstructionCacheCpuWithCodeInRam)
{
    UseBoard("ixp425");  // big-endian: the XScale core code for RAM, big-endian image
    model().xscaleUseRam = true;
    ASSERT_TRUE(Run("xscalebe*")) << Messages();
    bool ramTest = false;
    // The RAM test shows up as a write of the bytes 78 56 34 12 at 0x1000.
    for (const Bytes &c : Commands(0x33))
        ramTest |= Be32(c, 2) == 0x1000 && Bytes(c.begin() + 9, c.begin() + 13) == Bytes({0x78, 0x56, 0x34, 0x12});
    EXPECT_TRUE(ramTest);
    std::size_t codeBlocks = 0;
    for (const Bytes &c : Commands(0x40)) {
        if (Be32(c, 2) >= 0x50000000u)
            continue;  // flash sequence writes
        ++codeBlocks;
        EXPECT_EQ(c[6], 1) << "access size";
        EXPECT_EQ(c[7], 1) << "memory space";
        EXPECT_EQ(c[8], 2) << "mode of the XScale CPUs";
    }
    EXPECT_GT(codeBlocks, 0u);
    for (const Bytes &p : Payloads(Commands(0xE0)))
        EXPECT_NE(Bytes(p.begin(), p.begin() + std::min<std::size_t>(4, p.size())), Bytes({0, 0, 0, 7}));
}

TEST_F(SetupEdges, Sc520CodeIsRelocatedIntoTheFirst64K)
{
    const std::string board = "[Board]\nCpuChip=SC520\nCpuType=40\nEndian=LITTLE\n[Ram]\nBase=0\nSize=0x20000\n"
                              "[RamMmcr]\nBase=0xFFFEF000\nSize=0x1000\n[Flash]\nType=PAGE\nFlashDevice=AT29C256\n"
                              "Base=0x02000000\nChipWidth=8\nChipSize=0x8000\nPageSize=64\n";
    auto codeBlocks = [&] {
        std::vector<Bytes> out;
        // Only blocks below 0x20000, the RAM size of this board, are code; flash and RamMmcr
        // writes lie higher.
        for (Bytes &c : Commands(0x40))
            if (Be32(c, 2) < 0x20000)
                out.push_back(std::move(c));
        return out;
    };
    // The same board is tried with the code at 0xFF01, which set-up refuses before any code block
    // is sent, and then at 0xFF00.
    UseBoard(board, 0xFF01);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Messages(), "[AMD CPUs require that the Target RAM resides in the First 64K of Memory] ");
    EXPECT_TRUE(codeBlocks().empty());

    UseBoard(board, 0xFF00);
    ASSERT_TRUE(Run()) << Messages();
    // The first block as the file holds it, and as it went to the target.
    std::vector<std::uint8_t> original(TObjectReader::kRecordBufferSize);
    std::uint32_t address = 1;
    std::uint16_t length = 0;
    // address starts non-zero so that the check further down proves ReadBlock set it to the
    // block's own address of 0.
    ASSERT_TRUE(reader->Open(std::string(ROMWRITE_BIN_DIR) + "/sc520_byte.mcs", 1));
    ASSERT_TRUE(reader->ReadBlock(0x400, address, original.data(), length));
    reader->Close();
    ASSERT_EQ(address, 0u);
    // At least 98 bytes are needed so that the 16-bit word at offset 96 is inside the block.
    ASSERT_GE(length, 98);
    const auto blocks = codeBlocks();
    ASSERT_FALSE(blocks.empty());
    const Bytes &sent = blocks[0];
    ASSERT_EQ(Be32(sent, 2), 0xFF00u);
    // The block's data starts at byte 11 of the 0x40 command.
    const std::uint8_t *data = sent.data() + 11;
    auto le16 = [](const std::uint8_t *p) { return std::uint32_t(p[0] | (p[1] << 8)); };
    auto le32 = [](const std::uint8_t *p) { return std::uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24)); };
    // The 16-bit word at 96 wraps within 64K, while the 32-bit word at 26 does not. The bytes
    // between the two words go through untouched.
    EXPECT_EQ(le16(data + 96), (le16(original.data() + 96) + 0xFF00) & 0xFFFF);
    EXPECT_EQ(le32(data + 26), le32(original.data() + 26) + 0xFF00);
    EXPECT_TRUE(std::equal(data + 30, data + 96, original.data() + 30));
}

TEST(Sc520Relocation, AddsTheRamAddressToBothWords)
{
    std::vector<std::uint8_t> block(100, 0);
    block[26] = 0x23;
    block[96] = 0xF0, block[97] = 0x00;
    std::string error;
    ASSERT_TRUE(RelocateSc520Block(block.data(), block.size(), 0xFF00, error));
    // 0x23 + 0xFF00 = 0xFF23, stored little-endian as 23 FF 00 00; at 96, 0x00F0 + 0xFF00 = 0xFFF0
    // becomes F0 FF.
    EXPECT_EQ(Bytes(block.begin() + 26, block.begin() + 30), Bytes({0x23, 0xFF, 0, 0}));
    EXPECT_EQ(Bytes(block.begin() + 96, block.end() - 2), Bytes({0xF0, 0xFF}));
    EXPECT_FALSE(RelocateSc520Block(block.data(), block.size(), 0xFF01, error));
    EXPECT_EQ(error, "AMD CPUs require that the Target RAM resides in the First 64K of Memory");
    // The 0xFF checked here was put there by the first, successful call.
    EXPECT_EQ(block[27], 0xFF);  // unchanged by the refused call
}

TEST_F(SetupEdges, Mpc555WritesTheFlashControlRegistersOfItsOperation)
{
    UseBoard("mpc555");
    auto controlWrites = [&] {
        std::vector<std::uint32_t> values;
        // Only writes to 0x2FC808 are kept, with their value read from byte 9.
        for (const Bytes &c : Commands(0x33))
            if (Be32(c, 2) == 0x2FC808)
                values.push_back(Be32(c, 9));
        return values;
    };
    ASSERT_TRUE(Run(SetupPurpose::Other)) << Messages();
    EXPECT_EQ(controlWrites(), std::vector<std::uint32_t>({0x00000000}));
    ASSERT_TRUE(Run(SetupPurpose::Erase)) << Messages();
    EXPECT_EQ(controlWrites(), std::vector<std::uint32_t>({0x00000400}));
}

TEST_F(SetupEdges, Mpc555PartAndMaskNumbersMustMatchTheFlashDevice)
{
    std::string board = ReadText(std::string(ROMWRITE_SOURCE_DIR) + "/sim/boards/mpc555.ini");
    const auto at = board.find("638=0x04000000");
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char *immr;
        const char *message;  // empty: set-up goes through
    } cases[] = {
        {"0x04000000", ""},
        {"0x30200000", ""},
        {"0x05000000", "Target Processor IMMR:PARTNUM was : 05. This is NOT a valid MPC555 Part Number"},
        {"0x04300000", "Target Processor IMMR:MASKNUM was : 30.  Select MPC555-K2 flash device and try again"},
    };
    for (const Case &c : cases) {
        std::string text = board;
        // The 14 characters replaced are exactly "638=0x04000000". The top byte of the value is
        // checked as the part number and the next byte as the mask number.
        text.replace(at, 14, std::string("638=") + c.immr);
        UseBoard(text);
        ASSERT_EQ(model().flashCommandType, "MOTOROLA:CMF");
        // An empty message means set-up must succeed and report nothing.
        EXPECT_EQ(Run(), *c.message == 0) << c.immr;
        EXPECT_EQ(Messages(), *c.message ? "[" + std::string(c.message) + "] " : std::string()) << c.immr;
    }
}

TEST_F(SetupEdges, Mpc8540TlbEntriesRunTheTlbSetupCode)
{
    UseBoard("mpc8540");
    ASSERT_TRUE(Run()) << Messages();
    for (const Bytes &c : Commands(0x31))
        EXPECT_FALSE(((c[2] << 8) | c[3]) >= 624 && ((c[2] << 8) | c[3]) <= 628);
    auto tlbRuns = [&] {
        int n = 0;
        for (const Bytes &c : Commands(0x21))
            n += Be32(c, 2) == 0xFFFFF000u;
        return n;
    };
    EXPECT_EQ(tlbRuns(), 0);

    model().tlbType86 = {TlbEntry{1, 0x80000000, 0x5, 0xF0000008, 0xF000003F}};
    ASSERT_TRUE(Run()) << Messages();
    std::vector<std::pair<int, std::uint32_t>> mas;
    for (const Bytes &c : Commands(0x31)) {
        const int reg = (c[2] << 8) | c[3];
        if (reg >= 624 && reg <= 628)
            mas.push_back({reg, Be32(c, 5)});
    }
    // One entry's five fields go to registers 624 to 628 in order, and are followed by a single
    // run of code at 0xFFFFF000 (command 0x21).
    EXPECT_EQ(mas, (std::vector<std::pair<int, std::uint32_t>>{
                       {624, 1}, {625, 0x80000000}, {626, 5}, {627, 0xF0000008}, {628, 0xF000003F}}));
    EXPECT_EQ(tlbRuns(), 1);

    // The preparation places the internal registers; set-up never writes CCSRBAR itself,
    // even when the setup marks it to be written always.
    model().simRegisters[0].alwaysWrite = true;
    ASSERT_TRUE(Run()) << Messages();
    for (const Bytes &c : Commands(0x33))
        EXPECT_NE(Be32(c, 2), 0xFF700000u);
}

TEST_F(SetupEdges, SimRegisterKindsAndFunctionCodes)
{
    UseBoard("coldfire");
    // MBAR (a register write) is bracketed by the CPU-space function code.
    model().simRegisters[0].value = 0x10000021;
    ASSERT_TRUE(Run()) << Messages();
    std::vector<std::uint8_t> order;
    // c[1] is the command code. For command 0x14, c[2] is the function code. 0xFF marks the write
    // to register 0xC0F, so the expected order 7, FF, 5 brackets that write.
    for (const Bytes &c : Log()) {
        if (c[1] == 0x14)
            order.push_back(c[2]);
        if (c[1] == 0x31 && ((c[2] << 8) | c[3]) == 0xC0F)
            order.push_back(0xFF);
    }
    // Written once with the target's own registers after reset, once more after the register test.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(Bytes(order.begin(), order.begin() + 3), Bytes({7, 0xFF, 5}));

    // Sizes the probe cannot take, and kinds nobody defined.
    notifier().Clear();
    sim.log_clear();
    TargetSetupEnv env = Env();
    // Size 3 is refused before anything reaches the probe, so the log stays empty.
    EXPECT_FALSE(SimValueToMemory(env, 0x20001000, 1, 3));
    EXPECT_EQ(Messages(), "[ERROR: SETUP Invalid Size] ");
    EXPECT_TRUE(Log().empty());
    notifier().Clear();
    model().simRegisters[1].kind = 6;
    model().simRegisters[1].value = 0;
    EXPECT_FALSE(WriteToSimRegisters(env, SetupPurpose::Other));
    EXPECT_EQ(Messages(), "[Sim Register SIMR invalid access method] ");
}

TEST_F(SetupEdges, NarrowRegistersGetTheirWholeValue)
{
    UseBoard("demo");  // ARM: register 5 is r4
    model().memoryList = {MemoryAction{"SPR", 5, 16, 0x1234, 0}, MemoryAction{"WAIT", 20, 0, 0, 0}};
    ASSERT_TRUE(Run()) << Messages();
    std::uint64_t r4 = 0;
    bool written = false;
    for (const Bytes &c : Commands(0x31))
        if (((c[2] << 8) | c[3]) == 5) {
            written = true;
            // The payload is the byte 4 followed by the value as a big-endian word, so a 16-bit
            // register value of 0x1234 is sent as 00 00 12 34.
            EXPECT_EQ(Bytes(c.begin() + 4, c.end()), Bytes({4, 0x00, 0x00, 0x12, 0x34}));
        }
    EXPECT_TRUE(written);
    // The WAIT entry of 20 is counted through the sleeper rather than real time.
    EXPECT_GE(sleeper.totalMilliseconds, 20u);
    // The started code has used the registers since; written again, the value reads back whole.
    TargetSetupEnv env = Env();
    model().memoryList = {MemoryAction{"SPR", 5, 16, 0xBEEF, 0}};
    ASSERT_TRUE(WriteToSimRegisters(env, SetupPurpose::Other)) << Messages();
    ASSERT_EQ(sim.read_register(0, 5, &r4), 0);
    EXPECT_EQ(r4, 0xBEEFu);
}

TEST(ReplyToSimValue, BigEndianBySize)
{
    // The first reply byte is skipped, and the value is read big-endian from the next size bytes.
    // A size of 3 yields 0.
    const std::uint8_t reply[] = {0xEE, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ReplyToSimValue(reply, 1), 0x12u);
    EXPECT_EQ(ReplyToSimValue(reply, 2), 0x1234u);
    EXPECT_EQ(ReplyToSimValue(reply, 4), 0x12345678u);
    EXPECT_EQ(ReplyToSimValue(reply, 3), 0u);
}

}  // namespace
