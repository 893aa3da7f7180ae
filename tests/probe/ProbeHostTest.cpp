// The probe library in its probe host: an abort ends the host and the next command
// meets a fresh library; a library that crashes is a lost connection, not our end;
// each link has a host of its own, and no host outlives its program.
#include "SimLinkFixture.h"

#include "Interruption.h"
#include "ProbeHost.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <thread>

namespace {

// Whether `pid` still runs (a zombie nobody reaps counts as gone).
bool ProcessRuns(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::size_t ThreadCount()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

const std::uint8_t kJob[] = {0x00, 0x00, 0x00, 0x08};

} // namespace

TEST_F(SimLink, AbortedHungWorkerLeavesNothingBehindAndTheNextCommandMeetsAFreshLibrary)
{
    const std::size_t threadsBefore = ThreadCount();
    Bring(21);
    ASSERT_EQ(sim.set("HangTargetSpecific", "1"), 0) << sim.last_error();
    const pid_t oldHost = comm->Host().Pid();

    int turns = 0;
    EXPECT_FALSE(comm->RunTargetSpecificWorker(4, kJob, [&] {
        if (++turns == 3)
            comm->AbortWorker(); // an operation dialog's Cancel
    }));
    EXPECT_FALSE(comm->WorkerActive());

    // The old host is gone with the hung command in it; our worker thread is joined.
    EXPECT_FALSE(ProcessRuns(oldHost));
    EXPECT_NE(comm->Host().Pid(), oldHost);
    EXPECT_TRUE(comm->LibraryBound());
    EXPECT_EQ(ThreadCount(), threadsBefore);

    // The fresh library is at power-on: nothing logged, probe not yet initialised,
    // and no hang fault: the same job now comes back at once.
    EXPECT_EQ(sim.log_count(), 0u);
    comm->Connect();
    comm->AreYouThere();
    std::uint8_t error = 0;
    EXPECT_EQ(comm->ReadStatus(error), 0x80);
    EXPECT_EQ(error, 6);
    sim.set("TimeScale", "0");
    notifier.Clear();
    Bring(21);
    sleeper.onSleep = [](unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    EXPECT_TRUE(comm->RunTargetSpecificWorker(4, kJob, nullptr));
    EXPECT_EQ(comm->ReplyByte(1), 0xE0);
    EXPECT_NE(comm->ReplyByte(3), 30) << "the command hung again";
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

// A library that crashes or exits inside do_command, on the link's own blocks, the
// checksummed path or the worker's: the command reads as unanswered, the link
// reports the lost connection in its usual words, and the next action (Connect)
// starts a fresh host in which Reset Target works.
TEST_F(SimLink, LibraryThatFallsOverIsALostConnectionAndTheNextActionRecovers)
{
    struct Case {
        const char *name;
        const char *crashOn;
        std::function<void(TTargetComm &)> send;
    } cases[] = {
        {"crash in StopTarget", "0x22", [](TTargetComm &c) { c.StopTarget(); }},
        {"exit in ReadMemory", "0x32:exit", [](TTargetComm &c) { c.ReadMemory(0x20000000, 4, 4); }},
        {"crash in the worker's command", "0xE0",
         [](TTargetComm &c) { EXPECT_TRUE(c.RunTargetSpecificWorker(4, kJob, nullptr)); }},
    };
    // The worker's wait takes real time, so the crash is met within its turns.
    sleeper.onSleep = [](unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bring(21);
        const pid_t oldHost = comm->Host().Pid();
        ASSERT_EQ(sim.set("CrashOn", c.crashOn), 0) << sim.last_error();
        notifier.Clear();
        c.send(*comm);
        EXPECT_FALSE(comm->CheckReply());
        EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"No response from Target, Connection Timed Out"});
        EXPECT_FALSE(ProcessRuns(oldHost));

        // The rest of the failed action sends nothing and waits for nothing.
        notifier.Clear();
        sleeper.calls = 0;
        comm->StopTarget();
        EXPECT_FALSE(comm->CheckReply());
        comm->Disconnect();
        EXPECT_LE(sleeper.calls, 1u);

        // Reset Target: connect, initialise, reset and halt, in a fresh host.
        notifier.Clear();
        comm->Connect();
        EXPECT_NE(comm->Host().Pid(), oldHost);
        sim.set("TimeScale", "0");
        comm->InitializeTarget(1, 21);
        EXPECT_TRUE(comm->CheckReply()) << notifier.Last();
        comm->ResetAndHaltTarget();
        EXPECT_TRUE(comm->CheckReply()) << notifier.Last();
        comm->Disconnect();
        EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    }
}

TEST_F(SimLink, EachLinkHasAHostOfItsOwn)
{
    RecordingNotifier otherNotifier;
    CountingSleeper otherSleeper;
    TTargetComm other(otherNotifier, otherSleeper, ROMWRITE_BIN_DIR);
    other.Configure(48, "", "", "115200");
    ASSERT_TRUE(other.LibraryBound()) << otherNotifier.Last();
    EXPECT_NE(other.Host().Pid(), comm->Host().Pid());

    // A fault in one library is not seen by the other, and aborting one host
    // leaves the other running.
    SimControl otherSim(other);
    otherSim.set("TimeScale", "0");
    Bring(21);
    ASSERT_EQ(sim.set("PowerFailed", "1"), 0);
    other.Connect();
    other.InitializeTarget(1, 21);
    EXPECT_TRUE(other.CheckReply()) << otherNotifier.Last();
    comm->StopTarget();
    EXPECT_FALSE(comm->CheckReply());

    const pid_t otherHost = other.Host().Pid();
    comm->UnloadProbeLibrary();
    EXPECT_TRUE(ProcessRuns(otherHost));
    other.AreYouThere();
    EXPECT_TRUE(other.CheckReply()) << otherNotifier.Last();
}

// The host inherits the program's environment at start, so the simulator's board
// and state folder chosen there reach the library.
TEST_F(SimLink, HostInheritsTheEnvironment)
{
    setenv("TREMLETS_BOARD", "mips32", 1);
    comm->UnloadProbeLibrary();
    comm->LoadProbeLibrary();
    unsetenv("TREMLETS_BOARD");
    EXPECT_STREQ(sim.board_name(), "mips32");
}

// A program that ends without unloading (it crashed, or was killed) takes its host
// with it.
TEST_F(SimLink, HostDoesNotOutliveItsProgram)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        RecordingNotifier n;
        CountingSleeper s;
        TTargetComm link(n, s, ROMWRITE_BIN_DIR);
        link.Configure(48, "", "", "115200");
        pid_t host = link.Host().Pid();
        if (write(pipeFds[1], &host, sizeof host) != sizeof host)
            _exit(1);
        raise(SIGKILL);
    }
    close(pipeFds[1]);
    pid_t host = 0;
    ASSERT_EQ(read(pipeFds[0], &host, sizeof host), ssize_t(sizeof host));
    close(pipeFds[0]);
    int status = 0;
    waitpid(program, &status, 0);
    ASSERT_GT(host, 0);
    for (int i = 0; i < 200 && ProcessRuns(host); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(ProcessRuns(host));
}

// A host that cannot run, or ends before it reports, is a failed load with the
// reason, never a wait for good.
TEST(ProbeHostStart, HostThatDoesNotRunIsAFailedLoad)
{
    struct Case {
        const char *program;
        bool hostFailed;
        const char *reasonHas;
    } cases[] = {
        {"/nonexistent/romwrite-probe-host", true, "/nonexistent/romwrite-probe-host: No such file or directory"},
        {"/bin/true", false, "ended while loading"},
    };
    for (const auto &c : cases) {
        ProbeHost host;
        std::string reason;
        EXPECT_EQ(host.Start(c.program, std::string(ROMWRITE_BIN_DIR) + "/libtremlets.so", reason),
                  ProbeHost::StartResult::NotLoaded)
            << c.program;
        EXPECT_EQ(host.HostFailed(), c.hostFailed) << c.program;
        EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;
        EXPECT_FALSE(host.Running());
        EXPECT_FALSE(host.Call(probehost::MainPair));
    }
}

// A host that stops answering (SIGSTOP here; a library stuck in a call is the
// same to us) is given up after the command limit, at once on Ctrl-C, and a
// host that dies is noticed within a second. The command then reads as
// unanswered in the link's usual words, the stuck host is ended, and the next
// Connect starts a fresh one.
TEST_F(SimLink, AHostThatStopsAnsweringIsGivenUpWithinTheLimitAndOnCtrlC)
{
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    struct Case {
        const char *name;
        int limitMs;
        std::function<void(pid_t)> meanwhile;  // after 100 ms of waiting
        double atMost;                         // seconds the command may take
    } cases[] = {
        {"command limit", 300, [](pid_t) {}, 2.0},
        {"Ctrl-C", ProbeHost::kCommandLimitMs, [](pid_t) { RequestInterruption(); }, 1.0},
        {"host killed", ProbeHost::kCommandLimitMs, [](pid_t pid) { kill(pid, SIGKILL); }, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bring(21);
        EXPECT_EQ(comm->ProbeAnswer(), TTargetComm::Answer::Answering);
        comm->Host().SetCommandLimit(c.limitMs);
        const pid_t host = comm->Host().Pid();
        ASSERT_EQ(kill(host, SIGSTOP), 0);
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            c.meanwhile(host);
        });
        notifier.Clear();
        const auto start = Clock::now();
        EXPECT_EQ(comm->AreYouThere(), 1);
        const double took = seconds(Clock::now() - start);
        other.join();
        EXPECT_LT(took, c.atMost);
        EXPECT_FALSE(comm->CheckReply());
        EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"No response from Target, Connection Timed Out"});
        EXPECT_EQ(comm->ProbeAnswer(), TTargetComm::Answer::NotAnswering);
        EXPECT_FALSE(ProcessRuns(host));

        // An operation's next tick sees the error of the unanswered reply at once.
        std::uint8_t error = 0;
        EXPECT_EQ(comm->ReadStatus(error), TTargetComm::Pending);
        EXPECT_EQ(error, TTargetComm::kNoResponseError);
        notifier.Clear();
        comm->ShowErrorReport(error);
        EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"No response from Target, Connection Timed Out"});

        // The rest of the action waits for nothing; the next one gets a fresh host.
        const auto rest = Clock::now();
        comm->StopTarget();
        comm->Disconnect();
        EXPECT_LT(seconds(Clock::now() - rest), 0.5);
        comm->Host().SetCommandLimit(ProbeHost::kCommandLimitMs);
        notifier.Clear();
        sim = SimControl(*comm);
        comm->Connect();
        EXPECT_NE(comm->Host().Pid(), host);
        sim = SimControl(*comm);
        sim.set("TimeScale", "0");
        EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    }
}
