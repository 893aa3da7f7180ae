// Every command reaches the simulated probe byte for byte, in both address forms.
#include "SimLinkFixture.h"

#include <functional>

namespace {

// Describes one command case: a label used in failure messages, a call that must return 1, and the
// exact bytes the simulated probe must log for that single call.
struct BlockCase {
    const char *name;
    // Lambdas that need local arrays capture them by reference, so those arrays must outlive the
    // Check call that runs them.
    std::function<int(TTargetComm &)> send;
    Bytes expected;
};

// Eight distinct bytes let a case show exactly how many of them were copied: WriteMemory with a
// count of 3 must append only 01 02 03.
const std::uint8_t kData[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

} // namespace

class CommandBlocks : public SimLink {
protected:
    // Runs each case on a freshly cleared log and expects exactly one block. Because the size
    // check is an ASSERT, a case that logs zero or several blocks ends the whole Check, and later
    // cases do not run.
    void Check(const std::vector<BlockCase> &cases)
    {
        for (const auto &c : cases) {
            sim.log_clear();
            // Every listed command reports success as 1; GetProbeInfo's result is mapped to 1 in
            // its lambda so it fits the same check.
            EXPECT_EQ(c.send(*comm), 1) << c.name;
            auto log = Log();
            ASSERT_EQ(log.size(), 1u) << c.name;
            EXPECT_EQ(log[0], c.expected) << c.name;
            // The link's own block holds the same bytes.
            EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), comm->CommandBlock())) << c.name;
        }
    }
};

TEST_F(CommandBlocks, ProbeAndTargetCommands32)
{
    // Bring receives the same number that a board file gives as CpuType (see 94 below), so these
    // cases use the 32-bit address forms.
    Bring(21);
    const std::uint32_t regs[] = {0x11223344, 0xA0B0C0D0};
    const std::uint8_t chain[] = {0x2A, 0xFF};
    // Multi-byte fields go out high byte first. SetBaudRate(115200) is 0x0001C200, giving 00 01 C2
    // 00. InitializeTarget does not copy its first argument unchanged in every case: 0 goes out as
    // 00 01, 0x0909 as 08 08, and 0x0305 as 03 05. WriteRegister sends the register number, then a
    // byte count (2 words × 4 = 08), then each word. ReadMemory carries its count in one byte, so
    // 16 appears as 10 and 256 as 00. The block commands use a two-byte count instead (0x100 gives
    // 01 00).
    Check({
        {"AreYouThere", [](TTargetComm &c) { return c.AreYouThere(); }, {0x55, 0x00, 0x00}},
        {"SetBaudRate", [](TTargetComm &c) { return c.SetBaudRate(115200); }, {0x55, 0x02, 0x00, 0x01, 0xC2, 0x00}},
        {"InitializeTarget 0", [](TTargetComm &c) { return c.InitializeTarget(0, 21); }, {0x55, 0x10, 0x00, 0x01, 21}},
        {"InitializeTarget 0909", [](TTargetComm &c) { return c.InitializeTarget(0x0909, 21); },
         {0x55, 0x10, 0x08, 0x08, 21}},
        {"InitializeTarget 0305", [](TTargetComm &c) { return c.InitializeTarget(0x0305, 21); },
         {0x55, 0x10, 0x03, 0x05, 21}},
        {"SetFunctionCode", [](TTargetComm &c) { return c.SetFunctionCode(7); }, {0x55, 0x14, 0x07}},
        {"SetControlFlags", [](TTargetComm &c) { return c.SetControlFlags(0x1234); }, {0x55, 0x15, 0x12, 0x34}},
        {"SendValueWord", [](TTargetComm &c) { return c.SendValueWord(0xDEADBEEF); },
         {0x55, 0x16, 0xDE, 0xAD, 0xBE, 0xEF}},
        {"StepResetActions", [](TTargetComm &c) { return c.StepResetActions(3); }, {0x55, 0x18, 0x03}},
        {"InitializeScanChain", [&](TTargetComm &c) { return c.InitializeScanChain(0x0A00, 2, chain); },
         {0x55, 0x1A, 0x08, 0x01, 0x00, 0x02, 0x2A, 0xFF}},
        {"DefineChainDevice", [](TTargetComm &c) { return c.DefineChainDevice(1, 5, 0xFFFFFFFF, 1); },
         {0x55, 0x1F, 0x00, 0x01, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01}},
        {"RunTargetFromPC", [](TTargetComm &c) { return c.RunTargetFromPC(); }, {0x55, 0x20}},
        {"RunTargetFromAddress", [](TTargetComm &c) { return c.RunTargetFromAddress(0x12345678); },
         {0x55, 0x21, 0x12, 0x34, 0x56, 0x78}},
        {"StopTarget", [](TTargetComm &c) { return c.StopTarget(); }, {0x55, 0x22}},
        {"ResetAndHaltTarget", [](TTargetComm &c) { return c.ResetAndHaltTarget(); }, {0x55, 0x24}},
        {"SingleStep", [](TTargetComm &c) { return c.SingleStep(); }, {0x55, 0x25}},
        {"ReadRegister", [](TTargetComm &c) { return c.ReadRegister(0x10, 0x10); }, {0x55, 0x30, 0x00, 0x10, 0x00, 0x10}},
        {"WriteRegister", [&](TTargetComm &c) { return c.WriteRegister(0x0105, regs, 2); },
         {0x55, 0x31, 0x01, 0x05, 0x08, 0x11, 0x22, 0x33, 0x44, 0xA0, 0xB0, 0xC0, 0xD0}},
        {"ReadMemory 256", [](TTargetComm &c) { return c.ReadMemory(0x1000, 2, 256); },
         {0x55, 0x32, 0x00, 0x00, 0x10, 0x00, 0x02, 0x00}},
        {"ReadMemory 16", [](TTargetComm &c) { return c.ReadMemory(0x1000, 1, 16); },
         {0x55, 0x32, 0x00, 0x00, 0x10, 0x00, 0x01, 0x10}},
        {"WriteMemory", [](TTargetComm &c) { return c.WriteMemory(0x2000, 1, 0, 3, kData); },
         {0x55, 0x33, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x03, 0x01, 0x02, 0x03}},
        {"SetupWrite", [](TTargetComm &c) { return c.SetupWrite(0x1000, 0x2000, 0xAB, 2); },
         {0x55, 0x34, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0xAB, 0x02}},
        {"WriteMemoryBlock", [](TTargetComm &c) { return c.WriteMemoryBlock(0x3000, 4, 0, 4, 5, kData); },
         {0x55, 0x40, 0x00, 0x00, 0x30, 0x00, 0x04, 0x00, 0x04, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}},
        {"ReadMemoryBlock", [](TTargetComm &c) { return c.ReadMemoryBlock(0x3000, 4, 0, 0x100); },
         {0x55, 0x41, 0x00, 0x00, 0x30, 0x00, 0x04, 0x00, 0x01, 0x00}},
        {"TargetSpecificCommand", [](TTargetComm &c) { return c.TargetSpecificCommand(8, kData); },
         {0x55, 0xE0, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
        {"GetProbeInfo", [](TTargetComm &c) { return c.GetProbeInfo() >= 0 ? 1 : 0; }, {0x55, 0xE1}},
        {"Disconnect", [](TTargetComm &c) { return c.Disconnect(); }, {0x55, 0x1C}},
    });
}

TEST_F(CommandBlocks, AddressForms64)
{
    // The board text sets CpuType=94, which Bring then receives. With it, the same command codes
    // (31, 32, 33, 40, 41) carry eight address bytes where the 32-bit cases carry four.
    LoadBoard("[Board]\nName=wide\nCpuType=94\nEndian=big\n[Ram]\nBase=0x20000000\nSize=0x10000\n");
    Bring(94);
    const std::uint64_t regs[] = {0x0102030405060708ull};
    // In ReadMemory64, the count 300 goes out as 00. WriteRegister64 sends 08 for one 64-bit word,
    // followed by its eight bytes. WriteMemoryBlock64 sends three one-byte fields and then a
    // two-byte count, 00 04.
    Check({
        {"ReadMemory64", [](TTargetComm &c) { return c.ReadMemory64(0xFFFFFFFF00001000ull, 8, 300); },
         {0x55, 0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x10, 0x00, 0x08, 0x00}},
        {"WriteMemory64", [](TTargetComm &c) { return c.WriteMemory64(0x0000000200002000ull, 1, 0, 2, kData); },
         {0x55, 0x33, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x02, 0x01, 0x02}},
        {"WriteMemoryBlock64",
         [](TTargetComm &c) { return c.WriteMemoryBlock64(0x0000000300003000ull, 4, 0, 0, 4, kData); },
         {0x55, 0x40, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x30, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02,
          0x03, 0x04}},
        {"ReadMemoryBlock64", [](TTargetComm &c) { return c.ReadMemoryBlock64(0x0000000300003000ull, 4, 0, 16); },
         {0x55, 0x41, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x30, 0x00, 0x04, 0x00, 0x00, 0x10}},
        {"WriteRegister64", [&](TTargetComm &c) { return c.WriteRegister64(5, regs, 1); },
         {0x55, 0x31, 0x00, 0x05, 0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
    });
}

// A count of zero is still reported as success (1), but no block reaches the probe, in either
// address form.
TEST_F(CommandBlocks, ZeroLengthWritesSendNothing)
{
    Bring(21);
    EXPECT_EQ(comm->WriteMemory(0x1000, 1, 0, 0, kData), 1);
    EXPECT_EQ(comm->WriteMemory64(0x1000, 1, 0, 0, kData), 1);
    EXPECT_EQ(comm->WriteMemoryBlock(0x1000, 4, 0, 0, 0, kData), 1);
    EXPECT_EQ(comm->WriteMemoryBlock64(0x1000, 4, 0, 0, 0, kData), 1);
    EXPECT_EQ(sim.log_count(), 0u);
}

TEST_F(CommandBlocks, TargetIndexAddressesTheTarget)
{
    Bring(21);
    // Index 2 changes the first byte of target commands from 55 to 57. GetProbeInfo keeps 55, so
    // the index reaches only commands meant for the target.
    comm->SetTargetIndex(2);
    comm->StopTarget();
    comm->GetProbeInfo(); // probe commands keep 55h
    auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (Bytes{0x57, 0x22}));
    EXPECT_EQ(log[1], (Bytes{0x55, 0xE1}));
    // Reloading the library (a fresh one, with a log of its own) resets the index.
    comm->UnloadProbeLibrary();
    comm->LoadProbeLibrary();
    comm->StopTarget();
    EXPECT_EQ(Log(), (std::vector<Bytes>{{0x55, 0x22}}));
}

// StopTarget writes only bytes 0 and 1. Bytes from 2 onward still hold the earlier WriteMemory
// block 55 33 00 00 20 00 01 00 03 01 02 03, so index 4 is 0x20 and index 11 is its last data
// byte, 0x03. Anything reading the block must go by the command's length, not by trailing zeros.
TEST_F(CommandBlocks, BlockIsReusedNotCleared)
{
    Bring(21);
    comm->WriteMemory(0x2000, 1, 0, 3, kData);
    comm->StopTarget();
    const std::uint8_t *block = comm->CommandBlock();
    EXPECT_EQ(block[1], 0x22);
    EXPECT_EQ(block[2], 0x00); // left from the WriteMemory before
    EXPECT_EQ(block[4], 0x20);
    EXPECT_EQ(block[11], 0x03);
}

TEST_F(CommandBlocks, OversizedRequestIsRefused)
{
    Bring(21);
    std::vector<std::uint32_t> regs(64, 0);
    // 64 words (256 bytes) are refused: the call returns 0, and the next CheckReply reports
    // Invalid Parameter Value.
    EXPECT_EQ(comm->WriteRegister(1, regs.data(), regs.size()), 0);
    EXPECT_FALSE(comm->CheckReply());
    EXPECT_EQ(notifier.Last(), "Target Communications Error: Invalid Parameter Value");
    std::vector<std::uint8_t> big(300, 0);
    EXPECT_EQ(comm->WriteMemory(0x1000, 1, 0, big.size(), big.data()), 0);
    big.resize(20000);
    EXPECT_EQ(comm->WriteMemoryBlock(0x1000, 4, 0, 0, big.size(), big.data()), 0);
    // The worker call itself returns true, but it never becomes active. The size error only
    // surfaces through the following CheckReply.
    EXPECT_TRUE(comm->RunTargetSpecificWorker(20000, big.data()));
    EXPECT_FALSE(comm->WorkerActive());
    notifier.Clear();
    EXPECT_FALSE(comm->CheckReply());
    EXPECT_EQ(notifier.Last(), "Target Communications Error: Invalid Parameter Value");
    // None of the refused requests, the worker included, reached the probe.
    EXPECT_EQ(sim.log_count(), 0u);
}

// Connect blocks per port id.
TEST_F(SimLink, ConnectBlocksPerPortId)
{
    // Each case gives the port id and texts passed to Configure, and every block that Connect must
    // send.
    struct Case {
        int portId;
        const char *ip;
        const char *ipPort;
        const char *baud;
        std::vector<Bytes> expected;
    } cases[] = {
        {50, "", "", "115200", {{0x55, 0xF0, 0x30}}},
        {48, "", "", "115200", {{0x55, 0xF0, 0x30}}},
        {64, "10.0.0.7", "1000", "115200",
         {{0x55, 0xF0, 0x40, 0x08, '1', '0', '.', '0', '.', '0', '.', '7', 0x04, '1', '0', '0', '0'}}},
        {2, "", "", "115200", {{0x55, 0xF0, 0x02}}},
        {98, "", "", "115200", {{0x55, 0xF0, 0x62}}},
        {177, "", "", "115200", {{0x55, 0xF0, 0xB1}}},
        {194, "", "", "38400", {{0x55, 0xF0, 0xC2}, {0x55, 0x02, 0x00, 0x00, 0x96, 0x00}}},
    };
    // The library is unloaded before each Configure, and the log is cleared after it, so only the
    // blocks Connect sends are compared.
    for (const auto &c : cases) {
        comm->UnloadProbeLibrary();
        comm->Configure(std::uint8_t(c.portId), c.ip, c.ipPort, c.baud);
        sim.log_clear();
        notifier.Clear();
        EXPECT_EQ(comm->Connect(), 1);
        EXPECT_EQ(Log(), c.expected) << "port id " << c.portId;
        EXPECT_TRUE(notifier.entries.empty()) << c.portId << ": " << notifier.Last();
        comm->Disconnect();
    }
}

// A GDB server's profile follows the port text; without one the block ends as it
// always did, and a profile left in the reused block by an earlier connect is
// not read as chosen (its length byte is cleared).
TEST_F(SimLink, ConnectBlockCarriesTheServerProfile)
{
    CommSettings gdb;
    gdb.portId = 64;
    gdb.ipAddress = "127.0.0.1";
    gdb.ipPort = "1234";
    gdb.gdbServer = "openocd";
    comm->UnloadProbeLibrary();
    comm->Configure(gdb);
    ASSERT_TRUE(comm->LibraryBound()) << notifier.Last();
    EXPECT_EQ(comm->Connect(), 1);
    const Bytes expected{0x55, 0xF0, 0x40, 9,   '1', '2', '7', '.', '0', '.', '0', '.', '1', 4,  '1',
                         '2',  '3',  '4',  7,   'o', 'p', 'e', 'n', 'o', 'c', 'd'};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), comm->CommandBlock()));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    comm->Disconnect();

    comm->SetServerProfile("");
    sim.log_clear();
    comm->Connect();
    ASSERT_EQ(Log().size(), 1u);
    // Without a profile the block ends after the port text, at 18 bytes. Byte 18 still held 7, the
    // "openocd" length, from the connect before.
    EXPECT_EQ(Log()[0], Bytes(expected.begin(), expected.begin() + 18));
    EXPECT_EQ(comm->CommandBlock()[18], 0);
    comm->Disconnect();
}

TEST_F(SimLink, ChecksummedBlocks)
{
    comm->Connect();
    sim.log_clear();
    comm->QueryProbeType(0);
    comm->QueryDriverVersion(1);
    auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    // Each block gains a trailing byte that the link's own GetProbeInfo block (55 E1) lacks. The
    // driver query starts with 56 rather than 55.
    EXPECT_EQ(log[0], (Bytes{0x55, 0xE1, 0x1F}));
    EXPECT_EQ(log[1], (Bytes{0x56, 0x01, 0xFF}));
    // The link's own blocks are not touched by the second path.
    EXPECT_EQ(comm->CommandBlock()[1], 0xF0);
}
