/*
 * Runs the probe library in a separate host process and talks to it through a shared-memory
 * Channel. The constructor maps the Channel from a memfd. Start spawns the host with that memfd
 * and a watch pipe as fds 3 and 4, then waits for its load answer on the start lane. Call and
 * Control post numbered requests on the command and control lanes and block in Await until the
 * lane's done counter matches; Await wakes every 20 ms to check on the host, interruptions and
 * time limits. Stop closes the pipe, waits and then kills, and the destructor stops the host
 * before unmapping.
 */
#include "ProbeHost.h"

#include "Interruption.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn, so the host inherits this process's environment.
extern char **environ;

using namespace probehost;

namespace {

// How long loading the library may take before the host counts as hung.
constexpr int StartLimitMs = 30000;
// How often a waiting caller looks whether the host is still there (and
// whether an interruption came).
constexpr int LivenessLookMs = 20;
// How long a test-control call may take.
constexpr int ControlLimitMs = 60000;

// Zeroing the counters makes the next request on each lane number 1, which Start's wait on the
// start lane relies on.
void ResetLane(Lane &lane)
{
    lane.request.store(0);
    lane.hostSleeping.store(0);
    lane.done.store(0);
    lane.programSleeping.store(0);
}

} // namespace

ProbeHost::ProbeHost()
{
    // MFD_CLOEXEC keeps the memfd itself out of other children; the host gets it only through the
    // dup2 in Start.
    channelFd_ = memfd_create("romwrite-probe-channel", MFD_CLOEXEC);
    void *mapped = MAP_FAILED;
    if (channelFd_ >= 0 && ftruncate(channelFd_, sizeof(Channel)) == 0)
        mapped = mmap(nullptr, sizeof(Channel), PROT_READ | PROT_WRITE, MAP_SHARED, channelFd_, 0);
    if (mapped == MAP_FAILED) {
        // Without shared memory no host can start; the blocks still exist, so the
        // link behaves as one whose library could not be loaded.
        if (channelFd_ >= 0)
            close(channelFd_);
        channelFd_ = -1;
        // A heap Channel has no fd, so Start refuses with "no shared memory", and Call and Control
        // find no running host because pid_ stays 0.
        channel_ = new Channel();
    } else {
        channel_ = new (mapped) Channel();
    }
    channel_->version = ChannelVersion;
}

ProbeHost::~ProbeHost()
{
    Stop();
    if (channelFd_ >= 0) {
        // The Channel was built with placement new, so it is destroyed by hand before the mapping
        // goes.
        channel_->~Channel();
        munmap(channel_, sizeof(Channel));
        close(channelFd_);
    } else {
        delete channel_;
    }
}

std::string ProbeHost::DefaultProgram()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // When the executable's path cannot be read, the bare program name is returned.
    if (n <= 0)
        return "romwrite-probe-host";
    std::string exe(path, std::size_t(n));
    // Keeps everything up to and including the last slash, so /opt/app/romwrite gives
    // /opt/app/romwrite-probe-host.
    return exe.substr(0, exe.rfind('/') + 1) + "romwrite-probe-host";
}

ProbeHost::StartResult ProbeHost::Start(const std::string &program, const std::string &library, std::string &reason)
{
    // Any earlier host is ended first, so each ProbeHost drives at most one host.
    Stop();
    reason.clear();
    // Stays true on every early failure; only a successful spawn clears it.
    hostFailed_ = true;
    if (channelFd_ < 0) {
        reason = "no shared memory for the probe host";
        return StartResult::NotLoaded;
    }
    ResetLane(channel_->start);
    ResetLane(channel_->command);
    ResetLane(channel_->control);
    // Reset so that a load state left by an earlier host is not read as this host's answer.
    channel_->load = LoadState::Starting;
    channel_->loadError[0] = 0;
    // Stop leaves stopping_ set; clearing it here is what lets Running turn true again once pid_
    // is set.
    stopping_ = false;
    lost_ = false;

    int watch[2];
    // The host gets the read end and this process keeps the write end; closing the write end, or
    // this process ending, gives the host end-of-file.
    if (pipe2(watch, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        return StartResult::NotLoaded;
    }
    // The host finds the channel at fd 3 and the watch pipe at fd 4. Duplicates far
    // above keep the two dup2 steps from overwriting each other's source.
    int channelCopy = fcntl(channelFd_, F_DUPFD_CLOEXEC, 100);
    int watchCopy = fcntl(watch[0], F_DUPFD_CLOEXEC, 100);
    close(watch[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 3 and 4 drops the close-on-exec flag, so only these two reach the host, while the
    // copies at 100 and up close on exec.
    posix_spawn_file_actions_adddup2(&actions, channelCopy, 3);
    posix_spawn_file_actions_adddup2(&actions, watchCopy, 4);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask and default dispositions keep the host from inheriting signals that this
    // process blocks or ignores.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char fd3[] = "3";
    char fd4[] = "4";
    // The host's arguments are its own path, the two fd numbers as text, and the library path.
    char *argv[] = {const_cast<char *>(program.c_str()), fd3, fd4, const_cast<char *>(library.c_str()), nullptr};
    pid_t pid = 0;
    // A failed duplicate is reported as EMFILE without spawning.
    int rc = channelCopy < 0 || watchCopy < 0 ? EMFILE
                                               : posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (channelCopy >= 0)
        close(channelCopy);
    if (watchCopy >= 0)
        close(watchCopy);
    if (rc != 0) {
        close(watch[1]);
        reason = program + ": " + std::strerror(rc);
        return StartResult::NotLoaded;
    }
    watchFd_ = watch[1];
    pid_ = pid;
    hostFailed_ = false;

    // Waits up to 30 s for the host to answer request 1 on the start lane. An interruption or the
    // host ending also ends the wait as a failure.
    if (Await(channel_->start, 1, false, StartLimitMs, true) != CallEnd::Answered) {
        reason = lost_ ? "the probe host ended while loading the library" : "the probe host did not answer";
        Stop();
        return StartResult::NotLoaded;
    }
    switch (channel_->load) {
    case LoadState::Ready:
        return StartResult::Ready;
    case LoadState::NoEntry:
        return StartResult::NoEntry; // the library stays loaded, as a bound one would
    default:
        // loadError carries the host's own text into `reason`.
        reason = channel_->loadError;
        Stop();
        return StartResult::NotLoaded;
    }
}

void ProbeHost::Stop(int graceMs)
{
    // A host asked to leave may take a while (a library may save its state on
    // unloading) before it is killed.
    pid_t pid = pid_.load();
    if (pid <= 0)
        return;
    // Set before waking, so each woken Await loop returns NoHost instead of sleeping again.
    stopping_ = true;
    WakeWaiters();
    // Closing the watch pipe asks the host to leave.
    if (watchFd_ >= 0) {
        close(watchFd_);
        watchFd_ = -1;
    }
    bool reaped = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which also counts as reaped.
        if (r == pid || (r < 0 && errno == ECHILD)) {
            reaped = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= until)
            break;
        // Polls every 0.5 ms for up to graceMs.
        usleep(500);
    }
    if (!reaped) {
        // Past the grace period the host is killed and then reaped with a blocking waitpid,
        // retried on EINTR.
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // stopping_ stays set, so Running stays false until the next Start.
    pid_ = 0;
    lost_ = false;
}

bool ProbeHost::Running() const
{
    return pid_.load() > 0 && !lost_.load() && !stopping_.load();
}

bool ProbeHost::HostEnded()
{
    pid_t pid = pid_.load();
    if (pid <= 0)
        return true;
    siginfo_t info{};
    // Look without reaping: Stop reaps.
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    // With WNOHANG, a child that is still running leaves si_pid zero, so only an exited host
    // matches.
    return info.si_pid == pid;
}

void ProbeHost::WakeWaiters()
{
    FutexWake(channel_->start.done);
    FutexWake(channel_->command.done);
    FutexWake(channel_->control.done);
}

ProbeHost::CallEnd ProbeHost::Await(Lane &lane, std::uint32_t request, bool spin, int giveUpMs, bool interruptible,
                                     const std::function<void(bool)> *waiting)
{
    bool pumped = false;
    // Calls waiting(false) on every return path if waiting(true) was ever called, so a pumping
    // phase begun below is always ended.
    struct EndPump {
        const std::function<void(bool)> *waiting;
        bool &pumped;
        ~EndPump()
        {
            if (pumped)
                (*waiting)(false);
        }
    } endPump{waiting, pumped};
    if (spin) {
        // A short busy wait first catches quick answers without a system call; Call spins, while
        // Start and Control do not.
        for (int i = 0; i < SpinTurns; ++i) {
            if (lane.done.load(std::memory_order_acquire) == request)
                return CallEnd::Answered;
            CpuRelax();
        }
    }
    // Snapshot, so only interruptions that arrive during this wait count.
    const unsigned interruptions = InterruptionCount();
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (lane.done.load(std::memory_order_acquire) == request)
            return CallEnd::Answered;
        if (stopping_.load())
            return CallEnd::NoHost;
        // The flag goes up before done is read again, both seq_cst, so an answer stored after this
        // read can find the flag set and wake the sleeper.
        lane.programSleeping.store(1, std::memory_order_seq_cst);
        std::uint32_t seen = lane.done.load(std::memory_order_seq_cst);
        // The wait is capped at 20 ms, so the checks below run even when no wake comes.
        if (seen != request)
            FutexWait(lane.done, seen, LivenessLookMs);
        lane.programSleeping.store(0, std::memory_order_relaxed);
        if (lane.done.load(std::memory_order_acquire) == request)
            return CallEnd::Answered;
        if (HostEnded()) {
            lost_ = true;
            return CallEnd::HostEnded;
        }
        if (interruptible && InterruptionCount() != interruptions)
            return CallEnd::Interrupted;
        const auto waited = std::chrono::steady_clock::now() - start;
        // A negative giveUpMs waits without limit.
        if (giveUpMs >= 0 && waited > std::chrono::milliseconds(giveUpMs))
            return CallEnd::TimedOut;
        // Once past kPumpAfterMs, waiting(true) is called on each 20 ms round, not just once.
        if (waiting && *waiting && waited > std::chrono::milliseconds(kPumpAfterMs)) {
            pumped = true;
            (*waiting)(true);
        }
    }
}

bool ProbeHost::Call(Pair pair, int limitMs, bool interruptible, const std::function<void(bool)> *waiting)
{
    if (!Running()) {
        lastCallEnd_ = CallEnd::NoHost;
        return false;
    }
    Lane &lane = channel_->command;
    // The pair is written before the request number, whose seq_cst store publishes it.
    channel_->pair = pair;
    // Requests count up from the lane's last number; Await treats done equal to this number as the
    // answer.
    std::uint32_t request = lane.request.load(std::memory_order_relaxed) + 1;
    lane.request.store(request, std::memory_order_seq_cst);
    // A futex wake is made only when the host has flagged that it sleeps, so fast calls make no
    // extra system call.
    if (lane.hostSleeping.load(std::memory_order_seq_cst))
        FutexWake(lane.request);
    const CallEnd end = Await(lane, request, true, limitMs, interruptible, waiting);
    lastCallEnd_ = end;
    return end == CallEnd::Answered;
}

bool ProbeHost::Control(const std::function<void(ControlCall &)> &fill,
                        const std::function<void(const ControlCall &)> &read)
{
    // Serialises control calls, which share channel_->call; command calls use their own lane and
    // are not held up by this lock.
    std::lock_guard lock(controlMutex_);
    if (!Running())
        return false;
    Lane &lane = channel_->control;
    fill(channel_->call);
    std::uint32_t request = lane.request.load(std::memory_order_relaxed) + 1;
    lane.request.store(request, std::memory_order_seq_cst);
    if (lane.hostSleeping.load(std::memory_order_seq_cst))
        FutexWake(lane.request);
    // Test controls run apart from the commands and are answered at once; a
    // library stuck in one is a fault of the test, which gets a bounded wait.
    if (Await(lane, request, false, ControlLimitMs, false) != CallEnd::Answered)
        return false;
    // Results are read only after an answer; when the wait fails, read is never called.
    read(channel_->call);
    return true;
}
