// Faults give the status and error a real probe would.
#include "SimFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class Fault : public SimTest {
protected:
    // Reply bytes can be written by the simulator's own thread after Send returns, so they are
    // read atomically.
    std::uint8_t ReadByte(const std::uint8_t *reply, int i)
    {
        return std::atomic_ref<const std::uint8_t>(reply[i]).load();
    }
};

TEST_F(Fault, TargetConditionsShowInStatusAndError)
{
    Bringup(21);
    struct Case {
        const char *key;
        std::uint8_t status, error;
    } cases[] = {
        {"PowerFailed", 0x0C, 2},
        {"CableDisconnected", 0x14, 3},
        {"HeldInReset", 0x01, 5},
    };
    // Each condition is switched on, checked through a block read, then cleared with an empty
    // value, after which a read shows error 0 again.
    for (const auto &c : cases) {
        Set(c.key, "1");
        ReadBlock(0x20000000, 4, 4);
        EXPECT_EQ(c.status, Status()) << c.key;
        EXPECT_EQ(c.error, Error()) << c.key;
        Set(c.key, "");
        ReadBlock(0x20000000, 4, 4);
        EXPECT_EQ(0, Error()) << c.key;
    }
    // Checkstop is not cleared; it is the last check of this test.
    Set("Checkstop", "1");
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(0x24, Status());
}

TEST_F(Fault, ChosenErrorOnChosenCommandForSomeCalls)
{
    Bringup(21);
    // Entries are code:error[:calls]; command 0x41 fails with 17 for two calls and then succeeds,
    // and 0x24 fails with 4.
    Set("ErrorOn", "0x41:17:2,0x24:4");
    ReadBlock(0x20000000, 4, 4);
    EXPECT_EQ(17, Error());
    EXPECT_EQ(0x41, Echo());
    ReadBlock(0x20000000, 4, 4);
    EXPECT_EQ(17, Error());
    ReadBlock(0x20000000, 4, 4);
    EXPECT_EQ(0, Error());
    Send({0x55, 0x24});
    EXPECT_EQ(4, Error());
}

TEST_F(Fault, NoAnswerLeavesTheReplyAlone)
{
    Bringup(21);
    // With no answer, the reply buffer keeps what the previous command left: echo 0x24 and error
    // 0.
    Set("NoAnswer", "1");
    Send({0x55, 0x77});  // would answer 13
    EXPECT_EQ(0x24, Echo());
    EXPECT_EQ(0, Error());
    // The unanswered command is still logged, one past the three commands before it.
    EXPECT_EQ(3u + 1u, tremlets_control_log_count());  // still logged
}

TEST_F(Fault, PendingRepliesCompleteLaterOrOnRequest)
{
    Bringup(21);
    // The next two replies are held pending (0xFA in byte 2) and stay so until complete_pending is
    // called.
    Set("PendingReplies", "2");
    Set("PendingTime", "forever");
    const std::uint8_t *r = Send({0x55, 0x00, 0x00});
    EXPECT_EQ(0xFA, ReadByte(r, 2));
    EXPECT_EQ(0x00, ReadByte(r, 1));
    tremlets_control_complete_pending();
    EXPECT_EQ(0x04, ReadByte(r, 2));

    // The reply completes on its own after PendingTime. Whether it was still pending when first
    // read is only known if the read came before that time (a loaded machine may not run this
    // thread for longer).
    Set("PendingTime", "300ms");
    auto sent = std::chrono::steady_clock::now();
    r = Send({0x55, 0x77});
    std::uint8_t first = ReadByte(r, 2);
    // The pending mark is checked only when the first read came well inside the 300 ms.
    if (std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(250)) EXPECT_EQ(0xFA, first);
    // Waits at most 5 s for the reply to complete on its own.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ReadByte(r, 2) == 0xFA && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(0x04, ReadByte(r, 2));
    EXPECT_EQ(13, ReadByte(r, 3));

    r = Send({0x55, 0x00, 0x00});  // only two replies were held
    EXPECT_EQ(0x04, ReadByte(r, 2));
}

TEST_F(Fault, DisconnectPendingHoldsTheErrorByte)
{
    Bringup(21);
    Set("DisconnectPending", "forever");
    // While the disconnect is pending the echo is already there, but the error byte holds 0xFA
    // until completion sets it to 0.
    const std::uint8_t *r = Send({0x55, 0x1C});
    EXPECT_EQ(0x1C, ReadByte(r, 1));
    EXPECT_EQ(0xFA, ReadByte(r, 3));
    tremlets_control_complete_pending();
    EXPECT_EQ(0, ReadByte(r, 3));
}

TEST_F(Fault, HungTargetSpecificCommandShowsPendingUntilReleased)
{
    UseBoard("[Board]\nCpuType=61\n[Ram]\nBase=0\nSize=0x1000\n");
    Bringup(61);
    Set("HangTargetSpecific", "1");
    std::uint8_t cmd[16] = {0x55, 0xE0, 0, 4, 0, 0, 0x20, 0};
    std::uint8_t reply[64] = {};
    std::atomic<bool> done{false};
    // The hung command blocks, so it runs on a second thread while this thread polls the shared
    // reply.
    std::thread worker([&] {
        do_command(cmd, reply);
        done = true;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ReadByte(reply, 2) != 0xFA && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(0xFA, ReadByte(reply, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    // The probe still answers the polling thread meanwhile.
    std::uint8_t poll[4] = {0x55, 0x00, 0x00}, pr[16] = {};
    do_command(poll, pr);
    EXPECT_EQ(0x04, pr[2]);
    // Releasing the hang lets the worker return with error 30; the thread is joined before the
    // reply is read.
    tremlets_control_release_hang();
    worker.join();
    EXPECT_EQ(30, reply[3]);
    EXPECT_EQ(0xE0, reply[1]);
}

TEST_F(Fault, HangEndsAfterHangTime)
{
    UseBoard("[Board]\nCpuType=61\n[Ram]\nBase=0\nSize=0x1000\n");
    Bringup(61);
    Set("HangTargetSpecific", "1");
    Set("HangTime", "10ms");
    // With HangTime set, the same command ends by itself with error 30, so no release is needed.
    Send({0x55, 0xE0, 0, 4, 0, 0, 0x20, 0});
    EXPECT_EQ(30, Error());
}

TEST_F(Fault, RamMissingAtTheEndOfTheWorkArea)
{
    Bringup(21);
    // Writes into the missing RAM report no error but read back as 0xFF, while RAM below that
    // address keeps its data.
    Set("RamMissingFrom", "0x200007FC");
    WriteBlock(0x20000000, 4, {0x78, 0x56, 0x34, 0x12});
    WriteBlock(0x200007FC, 4, {0x01, 0xEF, 0xCD, 0xAB});
    EXPECT_EQ(0, Error());
    EXPECT_EQ(Bytes({0x78, 0x56, 0x34, 0x12}), ReadBlock(0x20000000, 4, 4));
    EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF}), ReadBlock(0x200007FC, 4, 4));
}

TEST_F(Fault, BrokenBoardFileFailsConnect)
{
    std::string path = TempDir() + "/broken.ini";
    {
        std::FILE *f = std::fopen(path.c_str(), "w");
        // A chip width of 12 is refused, and the error text names ChipWidth.
        std::fputs("[Board]\nCpuType=21\n[Flash]\nChipWidth=12\n", f);
        std::fclose(f);
    }
    EXPECT_EQ(-1, tremlets_control_reset(path.c_str()));
    EXPECT_NE(std::string::npos, std::string(tremlets_control_last_error()).find("ChipWidth"));
    {
        std::FILE *f = std::fopen(path.c_str(), "w");
        // The RAM would end at base plus size, which is 2^64 and so past the end of the 64-bit
        // address range.
        std::fputs("[Board]\nCpuType=21\n[Ram]\nBase=0xFFFFFFFFFFFFF000\nSize=0x1000\n", f);
        std::fclose(f);
    }
    EXPECT_EQ(-1, tremlets_control_reset(path.c_str()));
    {
        std::FILE *f = std::fopen(path.c_str(), "w");
        std::fputs("[Board]\nCpuType=21\n[Ram]\nBase=0\nSize=0x100\n[Faults]\nErrorOn=nonsense\n", f);
        std::fclose(f);
    }
    EXPECT_EQ(-1, tremlets_control_reset(path.c_str()));
    // The board in use before stays usable.
    EXPECT_STREQ("demo", tremlets_control_board_name());
    Bringup(21);
    EXPECT_EQ(Bytes({0, 0}), ReadBlock(0x20000000, 4, 2));
    // Setting an unknown fault key also fails with -1.
    EXPECT_EQ(-1, tremlets_control_set("NoSuchFault", "1"));
}

}  // namespace
