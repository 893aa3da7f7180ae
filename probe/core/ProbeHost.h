#pragma once
// The program's side of the probe host: the process that loads the probe library
// and runs do_command for us (see probe/host). Ending that process is the only safe
// way to stop a command that hangs inside the library and to put the library back
// in its initial state; a library that crashes takes only the host down.
//
// The command and reply blocks live in memory shared with the host and stay at the
// same address for the life of this object, across any number of hosts.
#include "ProbeHostChannel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

class ProbeHost {
public:
    enum class StartResult { Ready, NotLoaded, NoEntry };

    ProbeHost();
    ~ProbeHost(); // ends the host
    ProbeHost(const ProbeHost &) = delete;
    ProbeHost &operator=(const ProbeHost &) = delete;

    // The host program: romwrite-probe-host next to the running executable.
    static std::string DefaultProgram();

    // Ends any running host, then starts `program` to load `library` (a full path, or
    // a bare name for the system's library path). On NotLoaded `reason` says why.
    StartResult Start(const std::string &program, const std::string &library, std::string &reason);
    // Ends the host: it is asked to leave, and killed if it has not left shortly
    // after. A command waiting in Call returns false. Does nothing when none runs.
    void Stop() { Stop(kLeaveGraceMs); }
    // The same with another grace: a host that stopped answering gets little.
    void Stop(int graceMs);
    static constexpr int kLeaveGraceMs = 1500;
    static constexpr int kHungGraceMs = 200;
    // A host is running and has not been found gone.
    bool Running() const;
    // The host ended by itself (crashed or exited) and has not been stopped yet.
    bool Lost() const { return lost_.load(); }
    pid_t Pid() const { return pid_.load(); }
    // The last Start failed because the host program itself could not run (as
    // opposed to the library not loading in it).
    bool HostFailed() const { return hostFailed_; }

    // How long a command may take before the host counts as hung: far above what
    // any probe library takes for one command with its own time-outs (a network
    // probe's connect, a reset), so only a host that stopped answering meets it.
    // The simulated probe runs a driver job to its end inside the run command:
    // seconds for a 16 MiB chip, ten times that on a loaded machine.
    static constexpr int kCommandLimitMs = 60000;

    // Why the last Call returned false.
    enum class CallEnd { Answered, NoHost, HostEnded, TimedOut, Interrupted };

    // Runs do_command on block pair `pair` in the host and waits for it: at most
    // `limitMs` (the command limit when -1 is not given: no limit, for a caller
    // that keeps its own), and, when `interruptible`, no longer once an
    // interruption (Ctrl-C, see Interruption.h) arrives. A dead host is noticed
    // within a few tens of milliseconds. False, with the reply left as it was and
    // LastCallEnd() saying why, when no host runs, the host ends, the limit
    // passes or an interruption came: a host given up on that way must be
    // stopped before the next command (it may still be inside the library). One
    // call at a time; Stop may come from another thread.
    // `waiting`, when given, is called every few tens of milliseconds once the
    // wait has lasted kPumpAfterMs (true), and once when such a wait ends (false):
    // the window keeps its events going and offers to stop waiting.
    bool Call(probehost::Pair pair, int limitMs, bool interruptible = true,
              const std::function<void(bool)> *waiting = nullptr);
    bool Call(probehost::Pair pair) { return Call(pair, commandLimitMs_); }
    // Well above what a busy machine adds to an ordinary answer (a few hundred ms).
    static constexpr int kPumpAfterMs = 1000;
    CallEnd LastCallEnd() const { return lastCallEnd_.load(); }
    // The limit Call(pair) uses (tests shorten it).
    void SetCommandLimit(int ms) { commandLimitMs_ = ms; }
    int CommandLimit() const { return commandLimitMs_; }
    std::uint8_t *Command(probehost::Pair pair) { return channel_->pairs[pair].command; }
    std::uint8_t *Reply(probehost::Pair pair) { return channel_->pairs[pair].reply; }

    // One test-control call of the loaded library, run by the host apart from the
    // commands: `fill` prepares the request, `read` takes the answer. False when no
    // host runs. Calls from several threads are served one after the other.
    bool Control(const std::function<void(probehost::ControlCall &)> &fill,
                 const std::function<void(const probehost::ControlCall &)> &read);

private:
    CallEnd Await(probehost::Lane &lane, std::uint32_t request, bool spin, int giveUpMs, bool interruptible,
                  const std::function<void(bool)> *waiting = nullptr);
    bool HostEnded();
    void WakeWaiters();

    probehost::Channel *channel_ = nullptr;
    int channelFd_ = -1;
    int watchFd_ = -1; // our end of the pipe the host watches
    std::atomic<pid_t> pid_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    bool hostFailed_ = false;
    int commandLimitMs_ = kCommandLimitMs;
    std::atomic<CallEnd> lastCallEnd_{CallEnd::Answered};
    std::mutex controlMutex_;
};
