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
    void Stop();
    // A host is running and has not been found gone.
    bool Running() const;
    // The host ended by itself (crashed or exited) and has not been stopped yet.
    bool Lost() const { return lost_.load(); }
    pid_t Pid() const { return pid_.load(); }
    // The last Start failed because the host program itself could not run (as
    // opposed to the library not loading in it).
    bool HostFailed() const { return hostFailed_; }

    // Runs do_command on block pair `pair` in the host and waits for it. False, with
    // the reply left as it was, when no host runs or the host ends meanwhile. One
    // call at a time; Stop may come from another thread.
    bool Call(probehost::Pair pair);
    std::uint8_t *Command(probehost::Pair pair) { return channel_->pairs[pair].command; }
    std::uint8_t *Reply(probehost::Pair pair) { return channel_->pairs[pair].reply; }

    // One test-control call of the loaded library, run by the host apart from the
    // commands: `fill` prepares the request, `read` takes the answer. False when no
    // host runs. Calls from several threads are served one after the other.
    bool Control(const std::function<void(probehost::ControlCall &)> &fill,
                 const std::function<void(const probehost::ControlCall &)> &read);

private:
    bool Await(probehost::Lane &lane, std::uint32_t request, bool spin, int giveUpMs);
    bool HostEnded();
    void WakeWaiters();

    probehost::Channel *channel_ = nullptr;
    int channelFd_ = -1;
    int watchFd_ = -1; // our end of the pipe the host watches
    std::atomic<pid_t> pid_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    bool hostFailed_ = false;
    std::mutex controlMutex_;
};
