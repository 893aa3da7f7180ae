// Reset Target and Get Current TLB Entries against the simulated probe and board.
#include "ConfigFixture.h"
#include "Sleeper.h"
#include "TTargetComm.h"
#include "TargetActions.h"
#include "SimControl.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test gets a fresh TTargetComm bound to the probe library in ROMWRITE_BIN_DIR and a
// SimControl made from it. The helpers reset the simulated board and read back the log of what the
// probe sent. Each log entry is a byte string, and Codes collects its second byte.
class SimBoard : public ::testing::Test {
protected:
    TempDir dir{"config-sim"};
    CountingSleeper sleeper;
    RecordingNotifier linkNotifier;
    std::unique_ptr<TTargetComm> comm;
    SimControl sim; // the simulator's controls, in the link's probe host

    void SetUp() override
    {
        // Set before the link is made, and the overwrite flag 1 replaces any value an earlier test
        // left in the process environment.
        setenv("TREMLETS_STATE", dir.path.c_str(), 1); // for every probe host started
        comm = std::make_unique<TTargetComm>(linkNotifier, sleeper, ROMWRITE_BIN_DIR);
        comm->Configure(48, "", "", "115200");
        // When binding failed, the assert ends the test before SimControl is made from the link,
        // and prints the link's last message as the reason.
        ASSERT_TRUE(comm->LibraryBound()) << linkNotifier.Last();
        sim = SimControl(*comm);
    }
    void TearDown() override
    {
        sim = SimControl{};
        comm.reset();
        unsetenv("TREMLETS_STATE");
    }
    int reset(const char *board) { return sim.reset(board); }
    std::size_t logCount() { return sim.log_count(); }
    std::size_t logEntry(std::size_t i, unsigned char *b, std::size_t n) { return sim.log_entry(i, b, n); }
    void logClear() { sim.log_clear(); }
    int set(const char *key, const char *value) { return sim.set(key, value); }
    int writeRegister(unsigned device, unsigned number, std::uint64_t value)
    {
        return sim.write_register(device, number, value);
    }

    // Writes the text, plus a [Timing] section setting TimeScale=0, into board.ini. It then resets
    // the simulator to that file and clears the log, so a test's Log holds only what its own
    // actions sent.
    void Board(const std::string &text)
    {
        const std::string file = dir.File("board.ini", text + "\n[Timing]\nTimeScale=0\n");
        ASSERT_EQ(reset(file.c_str()), 0);
        logClear();
    }
    // Copies every entry through a 64-byte buffer. The count n from logEntry may exceed the
    // buffer, so min keeps at most 64 bytes, and a shorter entry is trimmed to n.
    std::vector<Bytes> Log()
    {
        std::vector<Bytes> log;
        for (std::size_t i = 0; i < logCount(); ++i) {
            Bytes b(64);
            const std::size_t n = logEntry(i, b.data(), b.size());
            b.resize(std::min(n, b.size()));
            log.push_back(b);
        }
        return log;
    }
    // Takes byte 1 of each entry, or 0 for an entry under two bytes: {0x55, 0x10, 0x00, 0x01, 21}
    // gives 0x10.
    static std::vector<std::uint8_t> Codes(const std::vector<Bytes> &log)
    {
        std::vector<std::uint8_t> codes;
        for (const Bytes &b : log)
            codes.push_back(b.size() > 1 ? b[1] : 0);
        return codes;
    }
};

struct ShippedWorld : ConfigWorld {
    ShippedWorld()
        : ConfigWorld(ReadWhole(std::string(ROMWRITE_SOURCE_DIR) + "/data/cpu.ini"),
                      ReadWhole(std::string(ROMWRITE_SOURCE_DIR) + "/data/flash.ini"))
    {
    }
};

} // namespace

TEST_F(SimBoard, ResetOnTheDemoBoard)
{
    ASSERT_EQ(reset(""), 0);
    logClear();
    ShippedWorld w;
    w.PickCpu("Arm", "ARM920T");
    w.notifier.Clear();
    // The entries checked below begin with 0x55, while the scan chain test expects 0x56 for target
    // index 1. So the click must not send with this leftover index.
    comm->SetTargetIndex(1); // left over from an earlier chain
    EXPECT_TRUE(ResetTargetBtnClick(*comm, w.controller, 1, w.notifier));
    EXPECT_EQ(w.notifier.Last(), "Target Reset Asserted");
    EXPECT_EQ(w.notifier.entries.back().kind, RecordingNotifier::Kind::Information);
    const auto log = Log();
    EXPECT_EQ(Codes(log), (Bytes{0xF0, 0x10, 0x24, 0x1C}));
    // The last byte, 21, is the CpuType the chain boards below give the ARM920T.
    EXPECT_EQ(log[1], (Bytes{0x55, 0x10, 0x00, 0x01, 21}));
    EXPECT_EQ(Bytes(log[2].begin(), log[2].begin() + 2), (Bytes{0x55, 0x24}));
    EXPECT_TRUE(linkNotifier.entries.empty()) << linkNotifier.Last();

    // Reset and run (the last step of a production line): the target is let go
    // from its reset vector before the link closes.
    logClear();
    // The extra true asks for reset and run. The only change in the log is an entry of code 0x20
    // just before the closing 0x1C.
    EXPECT_TRUE(ResetTargetBtnClick(*comm, w.controller, 1, w.notifier, true));
    EXPECT_EQ(Codes(Log()), (Bytes{0xF0, 0x10, 0x24, 0x20, 0x1C}));
}

// A probe library that crashes in the middle of Reset Target ends in the lost
// connection message, not in our end; the next Reset Target works.
TEST_F(SimBoard, ResetTargetAfterTheLibraryCrashed)
{
    ASSERT_EQ(reset(""), 0);
    // The simulated library fails at the message of code 0x24, which is the third entry in the
    // plain reset's log.
    ASSERT_EQ(set("CrashOn", "0x24"), 0); // inside ResetAndHaltTarget
    ShippedWorld w;
    w.PickCpu("Arm", "ARM920T");
    w.notifier.Clear();
    EXPECT_FALSE(ResetTargetBtnClick(*comm, w.controller, 1, w.notifier));
    EXPECT_EQ(linkNotifier.Texts(), std::vector<std::string>{"No response from Target, Connection Timed Out"});

    linkNotifier.Clear();
    w.notifier.Clear();
    EXPECT_TRUE(ResetTargetBtnClick(*comm, w.controller, 1, w.notifier));
    EXPECT_EQ(w.notifier.Last(), "Target Reset Asserted");
    EXPECT_EQ(Codes(Log()), (Bytes{0xF0, 0x10, 0x24, 0x1C})); // all in the fresh library
    EXPECT_TRUE(linkNotifier.entries.empty()) << linkNotifier.Last();
}

TEST_F(SimBoard, ResetOfTheMpc8540SendsItsResetBlock)
{
    Board("[Board]\nCpuType=86\nCpuName=MPC8540\n[Ram]\nBase=0\nSize=0x10000\n");
    ConfigWorld w;
    w.PickCpu("Motorola", "MPC8540");
    EXPECT_TRUE(ResetTargetBtnClick(*comm, w.controller, 1, w.notifier));
    const auto log = Log();
    // Same frame as the ARM reset, with one more entry of code 0xE0 between 0x10 and 0x24; its
    // twelve bytes are pinned below.
    EXPECT_EQ(Codes(log), (Bytes{0xF0, 0x10, 0xE0, 0x24, 0x1C}));
    EXPECT_EQ(log[2], (Bytes{0x55, 0xE0, 0x00, 0x08, 0, 0, 0, 3, 0, 0, 0, 1}));
}

TEST_F(SimBoard, ResetOnAScanChainAddressesTheChosenDevice)
{
    Board("[Board]\nCpuType=21\nCpuName=ARM920T\n[Ram]\nBase=0x20000000\nSize=0x10000\n"
          "[Chain]\nDevices=2\nDevice0=CPLD:255:5\nDevice1=CPU:21:4\nTarget=1\n");
    ShippedWorld w;
    w.PickCpu("Arm", "ARM920T");
    // The model's chain mirrors the board's: first an Unknown device with lengths 5 and 1, which
    // the next test's messages call IR and bypass lengths, then the ARM920T that activeDevice
    // picks.
    w.model.scanChain = {{"Unknown", 5, 1}, {"Arm:ARM920T", 0, 0}};
    w.model.scanChainLines = {"Unknown CPU 5/1", "Arm - ARM920T"};
    w.model.activeDevice = 1;
    EXPECT_TRUE(ResetTargetBtnClick(*comm, w.controller, 1, w.notifier)) << linkNotifier.Last();
    EXPECT_EQ(w.notifier.Last(), "Target Reset Asserted");
    const auto log = Log();
    EXPECT_EQ(Codes(log), (Bytes{0xF0, 0x1A, 0x1F, 0x24, 0x1C}));
    EXPECT_EQ(log[1], (Bytes{0x55, 0x1A, 0x00, 0x01, 0x00, 0x02, 0xFF, 21}));
    EXPECT_EQ(log[2], (Bytes{0x55, 0x1F, 0x00, 0x00, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01}));
    EXPECT_EQ(log[3][0], 0x56); // target index 1
}

TEST_F(SimBoard, AChainDeviceTheProgramCannotDescribeIsReportedBeforeAnythingIsSent)
{
    Board("[Board]\nCpuType=21\nCpuName=ARM920T\n[Ram]\nBase=0x20000000\nSize=0x10000\n"
          "[Chain]\nDevices=2\nDevice0=CPLD:255:5\nDevice1=CPU:21:4\nTarget=1\n");
    // Each case spoils only the first chain device. It is either a vendor and chip absent from the
    // description files, or lengths outside 1 to 65535 (0 and 70000).
    const struct {
        ScanChainEntry first;
        const char *message;
    } cases[] = {
        {{"Acme:Widget", 0, 0}, "Scan chain device 1 (Acme - Widget) is not in "},
        {{"Unknown", 0, 1}, "Scan chain device 1 (Unknown) needs IR and bypass lengths from 1 to 65535."},
        {{"Unknown", 5, 70000}, "Scan chain device 1 (Unknown) needs IR and bypass lengths from 1 to 65535."},
    };
    for (const auto &c : cases) {
        ShippedWorld w;
        w.PickCpu("Arm", "ARM920T");
        w.model.scanChain = {c.first, {"Arm:ARM920T", 0, 0}};
        w.model.scanChainLines = {"first", "Arm - ARM920T"};
        w.model.activeDevice = 1;
        w.notifier.Clear();
        logClear();
        EXPECT_FALSE(ResetTargetBtnClick(*comm, w.controller, 1, w.notifier));
        ASSERT_EQ(w.notifier.entries.size(), 1u);
        // rfind at position 0 is a prefix test, so the first case fixes only the opening words of
        // its message.
        EXPECT_EQ(w.notifier.Last().rfind(c.message, 0), 0u) << w.notifier.Last();
        EXPECT_TRUE(Log().empty());
        EXPECT_TRUE(linkNotifier.entries.empty()) << linkNotifier.Last();
    }
}

TEST_F(SimBoard, FailedInitialisationEndsWithoutResetOrDisconnect)
{
    ASSERT_EQ(reset(""), 0);
    set("PowerFailed", "1");
    logClear();
    ShippedWorld w;
    w.PickCpu("Arm", "ARM920T");
    w.notifier.Clear();
    EXPECT_FALSE(ResetTargetBtnClick(*comm, w.controller, 1, w.notifier));
    // With the simulated power failure only the first two messages go out. The reason reaches
    // linkNotifier, while the click's own notifier stays empty.
    EXPECT_EQ(Codes(Log()), (Bytes{0xF0, 0x10}));
    ASSERT_FALSE(linkNotifier.entries.empty());
    EXPECT_NE(linkNotifier.Last().find("Target Power Failed"), std::string::npos) << linkNotifier.Last();
    EXPECT_TRUE(w.notifier.entries.empty());
}

TEST_F(SimBoard, ReadsValidTlbSlotsOfABookECpu)
{
    Board("[Board]\nCpuType=104\nCpuName=MPC8548\n[Ram]\nBase=0\nSize=0x10000\n");
    // Seed slots 0, 1 and 5 through the probe's TLB write.
    comm->Connect();
    comm->InitializeTarget(1, 104);
    ASSERT_TRUE(comm->CheckReply()) << linkNotifier.Last();
    comm->ResetAndHaltTarget();
    ASSERT_TRUE(comm->CheckReply()) << linkNotifier.Last();
    for (std::uint32_t slot : {0u, 1u, 5u, 9u}) {
        // In this test, bit 31 set marks a slot valid: slots 0, 1 and 5 carry 0x80000200 | slot,
        // and slot 9 gets 0x1000. So three entries are expected back.
        const std::uint32_t word1 = slot == 9 ? 0x1000 : (0x80000200 | slot); // slot 9 not valid
        // Sixteen bytes, most significant first: word1, then slot + 1, then 0x12345678, then 0x3F.
        // Slot 5 thus reads back as $80000205, $6, $12345678, $003F.
        const std::uint8_t e[16] = {std::uint8_t(word1 >> 24), std::uint8_t(word1 >> 16), std::uint8_t(word1 >> 8),
                                    std::uint8_t(word1), 0, 0, 0, std::uint8_t(slot + 1), 0x12, 0x34, 0x56, 0x78,
                                    0, 0, 0, 0x3F};
        comm->WriteMemoryBlock(slot, 4, 1, 1, 16, e);
        ASSERT_TRUE(comm->CheckReply()) << linkNotifier.Last();
    }
    comm->Disconnect();

    ConfigWorld w;
    w.PickCpu("Freescale", "MPC8548");
    btnUpdateTLBClick(*comm, w.controller, 1, w.notifier);
    EXPECT_TRUE(w.notifier.entries.empty()) << w.notifier.Last();
    ASSERT_EQ(w.model.tlbCurrent.size(), 3u);
    EXPECT_EQ(w.model.tlbCurrent[0], (TlbEntry{0, 0x80000200, 1, 0x12345678, 0x3F}));
    EXPECT_EQ(w.model.tlbCurrent[2].entry, 5);
    EXPECT_EQ(w.model.tlbCurrentGrid[2], (TlbGridRow{"5", "$80000205", "$6", "$12345678", "$003F"}));
    const auto codes = Codes(Log());
    EXPECT_EQ(codes.front(), 0xF0);
    EXPECT_EQ(codes.back(), 0x1C);
    // 64 block reads of code 0x41 go out although only four slots were written, so the read covers
    // far more than the seeded slots.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x41), 64);
}

TEST_F(SimBoard, ReadsTlbRegistersOfAnArm1136)
{
    Board("[Board]\nCpuType=23\nCpuName=ARM1136\n[Ram]\nBase=0\nSize=0x10000\n");
    ConfigWorld w;
    w.PickCpu("Arm", "ARM1136");
    btnUpdateTLBClick(*comm, w.controller, 1, w.notifier);
    const auto log = Log();
    // Per slot: write 0x79, read 0x7C (and 0x7B..0x7D for a valid slot).
    ASSERT_GE(log.size(), 4u);
    // log[3] writes slot 0 through 0x79, log[4] reads 0x7C, and log[5] already writes slot 1. With
    // slot 0 invalid, no 0x7B to 0x7D reads come between them.
    EXPECT_EQ(log[3], (Bytes{0x55, 0x31, 0x00, 0x79, 0x04, 0, 0, 0, 0}));
    EXPECT_EQ(log[4], (Bytes{0x55, 0x30, 0x00, 0x7C, 0x00, 0x7C}));
    EXPECT_EQ(log[5], (Bytes{0x55, 0x31, 0x00, 0x79, 0x04, 0, 0, 0, 1}));
    EXPECT_EQ(log.back()[1], 0x1C);
    // After reset the valid bit of register 0x7C is clear: no entry.
    EXPECT_TRUE(w.model.tlbCurrent.empty()) << w.notifier.Last() << linkNotifier.Last();
}

TEST_F(SimBoard, TlbReadStopsAtAFailedReply)
{
    Board("[Board]\nCpuType=104\nCpuName=MPC8548\n[Ram]\nBase=0\nSize=0x10000\n");
    set("ErrorOn", "0x41:3:17"); // the fourth block read answers a bus error
    ConfigWorld w;
    w.PickCpu("Freescale", "MPC8548");
    btnUpdateTLBClick(*comm, w.controller, 1, w.notifier);
    const auto codes = Codes(Log());
    // The read ends early, with fewer than 64 block reads, yet the session still closes with 0x1C.
    EXPECT_LT(std::count(codes.begin(), codes.end(), 0x41), 64);
    EXPECT_EQ(codes.back(), 0x1C);
}

TEST(TlbRead, MessagesWhenNothingCanBeSent)
{
    RecordingNotifier linkNotifier;
    CountingSleeper sleeper;
    TTargetComm comm(linkNotifier, sleeper, "/nonexistent-program-folder"); // no library bound
    ConfigWorld w;
    w.PickCpu("Freescale", "MPC8548");
    // A stale entry, to show that the list is emptied even when the read fails at the very start.
    w.model.tlbCurrent = {{1, 0x200, 0, 0, 0}};
    btnUpdateTLBClick(comm, w.controller, 1, w.notifier);
    EXPECT_EQ(w.notifier.Texts(), (std::vector<std::string>{"Initialize Command Failed", "Read Failed"}));
    EXPECT_TRUE(w.model.tlbCurrent.empty());
}
