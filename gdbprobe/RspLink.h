// The GDB remote serial protocol link: a byte stream to a debug server (TCP or a
// serial device), packet framing with checksums and acknowledgements, bounded
// waits everywhere, and an optional trace of every packet.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace gdbprobe {

// Why a request got no usable answer. Each maps to one of the probe's error codes.
enum class LinkError {
    None,
    NotConnected,  // no link, or the server closed it
    Timeout,       // nothing (complete) arrived in time
    Garbage,       // bytes arrived, but no well-formed packet
};

class RspLink {
public:
    RspLink();
    ~RspLink();
    RspLink(const RspLink &) = delete;
    RspLink &operator=(const RspLink &) = delete;

    // "host:port"-style TCP (port may be a service name) or a serial device path
    // (a name starting with "/"; baud 0 = 115200). False with `why` filled when
    // nothing answers within `timeoutMs`.
    bool OpenTcp(const std::string &host, const std::string &port, int timeoutMs, std::string &why);
    bool OpenSerial(const std::string &device, unsigned baud, std::string &why);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    bool IsSerial() const { return serial_; }

    // Acknowledgements are on by default; the server may agree to drop them.
    void SetNoAck(bool on) { noAck_ = on; }
    bool NoAck() const { return noAck_; }

    // Sends one packet (payload without framing) and returns the first reply
    // packet that is not console output ('O...'); console output is collected
    // into `console` when given. Bounded by `timeoutMs`.
    LinkError Request(const std::string &payload, std::string &reply, int timeoutMs,
                      std::string *console = nullptr);
    // Sends one packet and returns without waiting for a reply (continue, step).
    LinkError Send(const std::string &payload);
    // Sends the interrupt byte (^C).
    LinkError Interrupt();
    // Waits up to `timeoutMs` (0: only what has already arrived) for the next
    // packet that is not console output.
    LinkError Receive(std::string &packet, int timeoutMs, std::string *console = nullptr);
    // Drops whatever has arrived and not been read.
    void Discard();

    // Counters, for the benchmark and the tests.
    std::uint64_t PacketsSent() const { return sent_; }
    std::uint64_t PacketsReceived() const { return received_; }

    // Packets with binary data are escaped; this is the escaping.
    static std::string Escape(const std::string &binary);

private:
    LinkError WriteAll(const std::string &bytes);
    // Reads what is available within the deadline into inbox_; false on timeout
    // or a closed link (error set).
    bool Fill(std::chrono::steady_clock::time_point deadline, LinkError &error);
    // Takes one framed packet out of inbox_ if a whole one is there.
    enum class Frame { None, Packet, BadChecksum };
    Frame TakeFrame(std::string &payload);
    void Trace(const char *direction, const std::string &payload);

    int fd_ = -1;
    bool serial_ = false;
    bool noAck_ = false;
    bool junkSeen_ = false;
    std::string inbox_;
    std::FILE *trace_ = nullptr;
    std::uint64_t sent_ = 0;
    std::uint64_t received_ = 0;
};

}  // namespace gdbprobe
