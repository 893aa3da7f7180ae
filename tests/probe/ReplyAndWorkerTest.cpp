// Reply judgement, pending replies, reply helpers and the target-specific worker,
// all against the simulated probe.
#include "SimLinkFixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

TEST_F(SimLink, CheckReplyJudgesStatusAndError)
{
    struct Case {
        const char *key;
        const char *value;
        bool good;
        const char *message; // "" when none
    } cases[] = {
        {"", "", true, ""},
        {"ErrorOn", "0x22:2:1", false, "Target Communications Error: Target Power Failed"},
        {"ErrorOn", "0x22:6:1", true, ""},
        {"ErrorOn", "0x22:22:1", true, ""},
        {"ErrorOn", "0x22:15:1", false, "Target Communications Error: Unknown BDM Error Code : 15"},
        {"ErrorOn", "0x22:28:1", false, "Target Communications Error: Unknown Error Type"},
        {"ErrorOn", "0x22:30:1", false, "Target Communications Error: Command Timeout"},
        {"PowerFailed", "1", false, "Target Communication Status : Target Power Failed"},
        {"Checkstop", "1", false, "Target Communication Status : Checkstop"},
        // Stopped and cable disconnected (14h): the highest bit names the mask.
        {"CableDisconnected", "1", false, "Target Communication Status : Cable Disconnected"},
        // Held in reset: status 01h passes, error 5 does not.
        {"HeldInReset", "1", false, "Target Communications Error: Target Being Held in Reset"},
    };
    for (const auto &c : cases) {
        sim.clear_faults();
        Bring(21);
        comm->ResetAndHaltTarget();
        ASSERT_TRUE(comm->CheckReply()) << notifier.Last();
        if (*c.key) {
            ASSERT_EQ(sim.set(c.key, c.value), 0) << sim.last_error();
        }
        notifier.Clear();
        comm->StopTarget();
        EXPECT_EQ(comm->CheckReply(), c.good) << c.key << "=" << c.value;
        EXPECT_EQ(notifier.Last(), c.message) << c.key << "=" << c.value;
    }
}

TEST_F(SimLink, ChipInResetStatusPassesAsGood)
{
    Bring(21);
    sim.set("HeldInReset", "1");
    comm->AreYouThere();
    std::uint8_t error = 0xFF;
    EXPECT_EQ(comm->ReadStatus(error), 0x01);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(comm->CheckReply()) << notifier.Last();
}

TEST_F(SimLink, UninitialisedInterfacePassesAsGood)
{
    comm->Connect();
    comm->AreYouThere();
    std::uint8_t error = 0xFF;
    std::uint8_t status = comm->ReadStatus(error);
    EXPECT_EQ(status, 0x80);
    EXPECT_EQ(error, 6);
    EXPECT_TRUE(comm->CheckReply()) << notifier.Last();
}

TEST_F(SimLink, PendingReplies)
{
    Bring(21);
    // A reply that stays pending is reported after the re-reads.
    sim.set("PendingReplies", "1");
    sim.set("PendingTime", "forever");
    comm->AreYouThere();
    std::uint8_t error;
    EXPECT_EQ(comm->ReadStatus(error), 0xFA);
    EXPECT_FALSE(comm->CheckReply());
    EXPECT_EQ(notifier.Last(), "No response from Target, Connection Timed Out");

    // Once the probe finishes it, the same reply reads good.
    sim.complete_pending();
    notifier.Clear();
    EXPECT_TRUE(comm->CheckReply()) << notifier.Last();
}

TEST_F(SimLink, DisconnectWaitsForPendingReply)
{
    Bring(21);
    sim.set("DisconnectPending", "forever");
    // The probe finishes the disconnect during the third 10 ms wait.
    sleeper.onSleep = [&](unsigned) {
        if (sleeper.calls == 3)
            sim.complete_pending();
    };
    EXPECT_EQ(comm->Disconnect(), 1);
    EXPECT_EQ(sleeper.calls, 3u);
    EXPECT_EQ(sleeper.totalMilliseconds, 30u);

    // One that never finishes: 100 waits, then silence.
    sleeper.onSleep = nullptr;
    sleeper.calls = 0;
    comm->Connect();
    EXPECT_EQ(comm->Disconnect(), 1);
    EXPECT_EQ(sleeper.calls, 100u);
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    sim.complete_pending();
}

TEST_F(SimLink, ConnectAndBaudRateNotEchoed)
{
    comm->UnloadProbeLibrary();
    comm->Configure(193, "", "", "9600");
    sim.set("NoAnswer", "1"); // in the fresh library the new configuration loaded
    notifier.Clear();
    EXPECT_EQ(comm->Connect(), 1);
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Connect Failed"});

}

TEST_F(SimLink, ReadBackThroughCopyReply)
{
    Bring(21);
    const std::uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(comm->WriteMemory(0x20000100, 1, 0, 8, data), 1);
    ASSERT_TRUE(comm->CheckReply()) << notifier.Last();

    // Plain reply: first data byte at element 1.
    comm->ReadMemory(0x20000100, 1, 8);
    ASSERT_TRUE(comm->CheckReply()) << notifier.Last();
    std::uint8_t buffer[300];
    std::memset(buffer, 0xCC, sizeof buffer);
    comm->CopyReply(buffer, sizeof buffer);
    EXPECT_EQ(buffer[0], 0xCC);
    EXPECT_TRUE(std::equal(data, data + 8, buffer + 1));

    // Block reply: address and count echoed, data at element 6, nothing copied past the data.
    comm->ReadMemoryBlock(0x20000100, 1, 0, 8);
    ASSERT_TRUE(comm->CheckReply()) << notifier.Last();
    EXPECT_EQ(comm->ReplyByte(1), 0x41);
    std::memset(buffer, 0xCC, sizeof buffer);
    comm->CopyReply(buffer, sizeof buffer);
    EXPECT_EQ(buffer[0], 0xCC);
    EXPECT_EQ(buffer[1], 0x00); // reply byte 5: the address' second byte
    EXPECT_TRUE(std::equal(data, data + 8, buffer + 6));
    EXPECT_EQ(buffer[14], 0xCC);

    // A small buffer is never overrun.
    std::uint8_t small[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    comm->CopyReply(small, 3);
    EXPECT_EQ(small[3], 0xCC);
}

TEST_F(SimLink, ProbeInfo)
{
    comm->Connect();
    int type = comm->GetProbeInfo();
    EXPECT_EQ(comm->ReplyByte(1), 0xE1);
    EXPECT_EQ(type, comm->ReplyByte(4));
    EXPECT_EQ(comm->GetProbeInfoValue(), comm->ReplyByte(17));
    EXPECT_EQ(comm->QueryProbeType(0), type);
}

TEST_F(SimLink, ChecksummedQueryFailureShowsSecondTable)
{
    comm->Connect();
    // Target index 3 does not exist on the demo board: the probe answers B1h with error 20.
    EXPECT_EQ(comm->QueryProbeType(3), 0);
    EXPECT_EQ(notifier.Last(), "invalid parameter (14:B1)");
    notifier.Clear();
    sim.set("OutdatedDriver", "1");
    EXPECT_EQ(comm->QueryDriverVersion(0), 0x10);
    EXPECT_TRUE(notifier.entries.empty());
}

// ---------------------------------------------------------------- worker

TEST_F(SimLink, WorkerThatFinishes)
{
    Bring(21);
    const std::uint8_t block[] = {0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01};
    int turns = 0;
    sleeper.onSleep = [](unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    comm->SetMessagePump([&] { ++turns; });
    EXPECT_TRUE(comm->RunTargetSpecificWorker(8, block));
    EXPECT_FALSE(comm->WorkerActive());
    EXPECT_EQ(comm->ReplyByte(1), 0xE0); // the worker's reply is now the link's
    auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (Bytes{0x55, 0xE0, 0x00, 0x08, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_LT(turns, 1000);
}

TEST_F(SimLink, HungWorkerIsAbortedAndTheLinkWorksAfterwards)
{
    Bring(21);
    comm->SetTargetIndex(0);
    ASSERT_EQ(sim.set("HangTargetSpecific", "1"), 0) << sim.last_error();
    const std::uint8_t block[] = {0x00, 0x00, 0x00, 0x08};
    int turns = 0;
    std::uint8_t statusSeen = 0;
    EXPECT_FALSE(comm->RunTargetSpecificWorker(4, block, [&] {
        ++turns;
        std::uint8_t e;
        statusSeen = comm->ReadStatus(e); // what the sequence timer would read
    }));
    EXPECT_EQ(turns, 1000);
    EXPECT_EQ(sleeper.calls, 1000u);
    EXPECT_EQ(sleeper.totalMilliseconds, 50000u);
    EXPECT_EQ(statusSeen, 0xFA);
    EXPECT_FALSE(comm->WorkerActive());
    EXPECT_TRUE(comm->LibraryBound());
    EXPECT_EQ(comm->TargetAddress(), 0x55);

    // The next command works.
    notifier.Clear();
    comm->Connect();
    comm->AreYouThere();
    EXPECT_TRUE(comm->CheckReply()) << notifier.Last();
    comm->Disconnect();
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

TEST_F(SimLink, CancelDuringTheWaitAborts)
{
    Bring(21);
    sim.set("HangTargetSpecific", "1");
    const std::uint8_t block[] = {0x00, 0x00, 0x00, 0x08};
    int turns = 0;
    EXPECT_FALSE(comm->RunTargetSpecificWorker(4, block, [&] {
        if (++turns == 5)
            comm->AbortWorker(); // an operation dialog's Cancel button
    }));
    EXPECT_EQ(turns, 5);
    EXPECT_FALSE(comm->WorkerActive());
    comm->AbortWorker(); // nothing left to abort
    comm->AreYouThere();
    EXPECT_TRUE(comm->CheckReply()) << notifier.Last();
}
