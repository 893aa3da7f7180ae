// A small GDB server of our own that misbehaves on purpose: it answers the
// library's packets through a script, and can stay silent, hang up, talk garbage
// or answer errors, to show what the library makes of each.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeGdbServer {
public:
    // What to do with one packet from the client.
    struct Action {
        enum Kind { Reply, Silent, HangUp, Raw } kind = Reply;
        std::string text;  // the reply's payload, or raw bytes to send as they are
    };
    using Script = std::function<Action(const std::string &packet)>;

    // Listens on a free local port; every connection is served by `script`
    // (`^C` arrives as the packet "\x03").
    explicit FakeGdbServer(Script script);
    // The same behind a serial device (a pseudo-terminal); Device() names it.
    struct SerialTag {};
    FakeGdbServer(Script script, SerialTag);
    ~FakeGdbServer();

    int Port() const { return port_; }
    const std::string &Device() const { return device_; }
    // Every packet received so far.
    std::vector<std::string> Packets();

    // A well-behaved answer to the handshake and the basic packets, for scripts
    // that only misbehave on one thing.
    static Action Basic(const std::string &packet);

private:
    void Serve();
    void Handle(int fd);

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::string device_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> packets_;
};
