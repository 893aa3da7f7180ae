/*
 * Runs a scripted GDB remote server for tests, on a loopback TCP port or on the master side of a
 * raw pseudo-terminal. Serve accepts one connection at a time and hands it to Handle; the serial
 * constructor calls Handle directly on the pty master. Handle splits incoming bytes into packets,
 * logs each one under the mutex for Packets(), and sends back what the script chooses. Both loops
 * poll every 50 ms so the destructor's stop_ flag ends them. The file-wide g_pty flag picks write
 * over send and makes Handle wait while no one has the device open.
 */
#include "FakeGdbServer.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {
// The checksum is the sum of the payload bytes modulo 256, written as two lowercase hex digits.
// For example "OK" is 0x4F + 0x4B = 0x9A, which gives "$OK#9a".
std::string Framed(const std::string &payload)
{
    unsigned sum = 0;
    for (unsigned char c : payload) sum += c;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + payload + tail;
}
bool g_pty = false;
void SendAll(int fd, const std::string &s)
{
    // A pty descriptor is not a socket, so it needs write. MSG_NOSIGNAL makes a closed peer return
    // an error instead of raising SIGPIPE.
    if (g_pty) (void)!write(fd, s.data(), s.size());
    else (void)!send(fd, s.data(), s.size(), MSG_NOSIGNAL);
}
}  // namespace

FakeGdbServer::FakeGdbServer(Script script) : script_(std::move(script))
{
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in `a` is zero from `a{}`, so the kernel picks a free port, and getsockname reads
    // it back into port_.
    bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listenFd_, 4);
    thread_ = std::thread([this] { Serve(); });
}

FakeGdbServer::FakeGdbServer(Script script, SerialTag) : script_(std::move(script))
{
    // A pseudo-terminal stands in for a Black Magic Probe's serial device.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    // grantpt and unlockpt make the slave side openable, and ptsname gives the path that Device()
    // returns.
    grantpt(master);
    unlockpt(master);
    device_ = ptsname(master);
    termios t{};
    tcgetattr(master, &t);
    // Raw mode passes '$', '#' and 0x03 through unchanged, with no echo and no line buffering.
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    // This is set before the thread starts, so Handle chooses the pty paths from its first read.
    g_pty = true;
    thread_ = std::thread([this, master] {
        Handle(master);
    });
}

FakeGdbServer::~FakeGdbServer()
{
    // Each loop sees stop_ within one 50 ms poll. In serial mode listenFd_ is still -1, and Handle
    // closes the master itself.
    stop_ = true;
    thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
    g_pty = false;
}

std::vector<std::string> FakeGdbServer::Packets()
{
    // Returns a copy, so a test can inspect the packets while the server thread keeps appending.
    std::lock_guard lk(mu_);
    return packets_;
}

void FakeGdbServer::Serve()
{
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Blocks until this client goes away, so a second connection is accepted only after the
        // first ends.
        Handle(fd);
    }
}

void FakeGdbServer::Handle(int fd)
{
    std::string inbox;
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[8192];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            // A pty read fails or returns zero while the slave side is closed. The loop waits
            // instead of ending the session.
            if (g_pty && !stop_) {  // no one has the device open at the moment
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            break;
        }
        inbox.append(buf, static_cast<std::size_t>(n));
        for (;;) {
            std::string packet, ack;
            std::size_t i = 0;
            while (i < inbox.size() && inbox[i] != '$' && inbox[i] != '\x03') ++i;
            // No '$' or 0x03 was found, so the bytes are noise such as '+' acknowledgements and
            // are dropped.
            if (i == inbox.size()) {
                inbox.clear();
                break;
            }
            // The interrupt byte arrives unframed and gets no '+'.
            if (inbox[i] == '\x03') {
                packet = "\x03";
                inbox.erase(0, i + 1);
            } else {
                std::size_t hash = inbox.find('#', i);
                // Two checksum digits must follow '#'. Until they do, the partial packet is kept
                // from its '$' onward.
                if (hash == std::string::npos || hash + 2 >= inbox.size()) {
                    inbox.erase(0, i);
                    break;
                }
                // The checksum digits are skipped without a check. For example "+$g#67" yields
                // packet "g" and erases six bytes.
                packet = inbox.substr(i + 1, hash - i - 1);
                inbox.erase(0, hash + 3);
                ack = "+";
            }
            {
                std::lock_guard lk(mu_);
                packets_.push_back(packet);
            }
            // The script runs outside the lock, so it may take as long as it likes without
            // blocking Packets().
            Action a = script_(packet);
            switch (a.kind) {
            case Action::Reply: SendAll(fd, ack + Framed(a.text)); break;
            case Action::Raw: SendAll(fd, ack + a.text); break;
            case Action::Silent: SendAll(fd, ack); break;
            case Action::HangUp:
                // Returning here skips the close at the end of the function. Serve then goes back
                // to accepting.
                close(fd);
                return;
            }
        }
    }
    close(fd);
}

FakeGdbServer::Action FakeGdbServer::Basic(const std::string &packet)
{
    // "PacketSize=400" caps the client's packets at 0x400 bytes.
    if (packet.rfind("qSupported", 0) == 0) return {Action::Reply, "PacketSize=400"};
    if (packet == "?") return {Action::Reply, "S05"};
    // The reply is sixteen zero registers of eight hex digits each, followed by one more word.
    if (packet == "g") return {Action::Reply, std::string(16 * 8, '0') + "d3010000"};
    if (packet[0] == 'm') {
        std::size_t comma = packet.find(',');
        // The length after the comma is hex. For example "m1000,10" asks for 16 bytes and gets 32
        // 'a' digits, which read as 0xAA bytes.
        unsigned long n = std::stoul(packet.substr(comma + 1), nullptr, 16);
        return {Action::Reply, std::string(2 * n, 'a')};
    }
    if (packet[0] == 'M' || packet[0] == 'G' || packet[0] == 'P' || packet[0] == 'Z' || packet[0] == 'z')
        return {Action::Reply, "OK"};
    if (packet == "\x03") return {Action::Reply, "S02"};
    if (packet == "s") return {Action::Reply, "S05"};
    // An empty reply tells the client the packet is unsupported.
    return {Action::Reply, ""};  // not offered
}
