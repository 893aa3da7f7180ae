/*
 * Carries GDB remote protocol packets over a nonblocking file descriptor, which is either a TCP
 * socket or a raw serial device. Send frames a payload with its checksum and WriteAll writes it
 * out. Incoming bytes collect in inbox_ through Fill, and TakeFrame cuts whole frames out of it,
 * checks them and expands run-length encoding. Receive loops over these until a non-console packet
 * arrives, acknowledging good frames unless no-ack mode is on. Both open calls clear noAck_ and
 * inbox_, so each new server starts in acknowledgement mode.
 */
#include "RspLink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace gdbprobe {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped to zero so that a passed deadline makes poll return at once; a negative poll timeout
// would wait forever.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// The checksum is the byte sum modulo 256 as two lowercase hex digits, e.g. payload "g" (0x67)
// becomes "$g#67"; tail holds '#', two digits and the NUL.
std::string Framed(const std::string &payload)
{
    unsigned sum = 0;
    for (unsigned char c : payload) sum += c;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + payload + tail;
}

// Any rate not listed, including 0 and 115200 itself, gives B115200.
speed_t BaudConstant(unsigned baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B115200;
    }
}

}  // namespace

// If the trace file cannot be opened, trace_ stays null and Trace writes nothing.
RspLink::RspLink()
{
    // Tests and the benchmark may ask for every packet to be logged.
    if (const char *file = std::getenv("ROMWRITE_GDB_TRACE"); file && *file) trace_ = std::fopen(file, "a");
}

RspLink::~RspLink()
{
    Close();
    if (trace_) std::fclose(trace_);
}

// Tries each resolved address in turn against one shared deadline and stops at the first that
// connects; `why` keeps the message of the last failed attempt.
bool RspLink::OpenTcp(const std::string &host, const std::string &port, int timeoutMs, std::string &why)
{
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
        why = "cannot resolve " + host + ":" + port + ": " + gai_strerror(rc);
        return false;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    why = "nothing listens on " + host + ":" + port;
    for (addrinfo *a = list; a && fd_ < 0; a = a->ai_next) {
        // A nonblocking connect returns EINPROGRESS and is awaited with poll, so a silent host
        // costs at most the deadline; the socket stays nonblocking for later reads and writes.
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, MsLeft(deadline)) == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                // POLLOUT only says the attempt finished; SO_ERROR tells whether it succeeded.
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err == 0 ? 0 : -1;
                if (err) why = "cannot connect to " + host + ":" + port + ": " + std::strerror(err);
            } else {
                why = "no answer from " + host + ":" + port;
            }
        } else if (rc != 0) {
            why = "cannot connect to " + host + ":" + port + ": " + std::strerror(errno);
        }
        if (rc == 0) {
            int one = 1;
            // Turns off Nagle delay, so small packets and single-byte acks go out at once.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
        } else {
            ::close(fd);
        }
    }
    freeaddrinfo(list);
    serial_ = false;
    noAck_ = false;
    inbox_.clear();
    return fd_ >= 0;
}

bool RspLink::OpenSerial(const std::string &device, unsigned baud, std::string &why)
{
    Close();
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + device + ": " + std::strerror(errno);
        return false;
    }
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        // Raw mode, so that protocol bytes pass through unaltered. CLOCAL ignores modem lines and
        // CREAD enables the receiver. If tcgetattr fails, the device is used as it is.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, BaudConstant(baud));
        cfsetospeed(&t, BaudConstant(baud));
        tcsetattr(fd, TCSANOW, &t);
        // Drops bytes left over from before the open, so they are not parsed as a reply.
        tcflush(fd, TCIOFLUSH);
    }
    fd_ = fd;
    serial_ = true;
    noAck_ = false;
    inbox_.clear();
    return true;
}

void RspLink::Close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    inbox_.clear();
}

void RspLink::Trace(const char *direction, const std::string &payload)
{
    if (!trace_) return;
    std::string line;
    line.reserve(payload.size() + 8);
    for (unsigned char c : payload) {
        // Backslash is escaped too, so every \x sequence in the trace stands for exactly one byte
        // and each packet stays on one line.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            line.push_back(static_cast<char>(c));
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            line += esc;
        }
    }
    std::fprintf(trace_, "%s %s\n", direction, line.c_str());
    std::fflush(trace_);
}

// Loops over partial writes under a five-second deadline; MSG_NOSIGNAL makes a closed peer return
// an error instead of raising SIGPIPE.
LinkError RspLink::WriteAll(const std::string &bytes)
{
    if (fd_ < 0) return LinkError::NotConnected;
    std::size_t done = 0;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (done < bytes.size()) {
        ssize_t n = serial_ ? ::write(fd_, bytes.data() + done, bytes.size() - done)
                            : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            // Only poll finding nothing after the deadline has passed counts as Timeout; an
            // interrupted poll just retries the write.
            if (poll(&p, 1, MsLeft(deadline)) <= 0 && Clock::now() >= deadline) return LinkError::Timeout;
            continue;
        }
        // Any other error, or a write of zero bytes, closes the link.
        Close();
        return LinkError::NotConnected;
    }
    return LinkError::None;
}

bool RspLink::Fill(Clock::time_point deadline, LinkError &error)
{
    if (fd_ < 0) {
        error = LinkError::NotConnected;
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    int rc = poll(&p, 1, MsLeft(deadline));
    if (rc == 0) {
        error = LinkError::Timeout;
        return false;
    }
    if (rc < 0) {
        // An interrupted poll counts as progress, so the caller simply loops and polls again.
        if (errno == EINTR) return true;
        error = LinkError::NotConnected;
        return false;
    }
    char buf[16384];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
        inbox_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // A read of zero bytes is end of stream.
    Close();  // the server went away
    error = LinkError::NotConnected;
    return false;
}

RspLink::Frame RspLink::TakeFrame(std::string &payload)
{
    // Acknowledgements and anything outside a packet are skipped; stray bytes
    // other than acks mark the answer as garbage if no packet follows.
    std::size_t start = 0;
    while (start < inbox_.size() && inbox_[start] != '$') {
        char c = inbox_[start];
        if (c != '+' && c != '-') junkSeen_ = true;
        ++start;
    }
    std::size_t hash = inbox_.find('#', start);
    // A frame is complete only once both checksum digits after '#' have arrived. Until then the
    // skipped bytes are dropped and the partial frame is kept for the next Fill.
    if (start >= inbox_.size() || hash == std::string::npos || hash + 2 >= inbox_.size()) {
        inbox_.erase(0, start);
        return Frame::None;
    }
    std::string raw = inbox_.substr(start + 1, hash - start - 1);
    unsigned sum = 0;
    for (unsigned char c : raw) sum += c;
    char *end = nullptr;
    std::string digits = inbox_.substr(hash + 1, 2);
    unsigned long want = std::strtoul(digits.c_str(), &end, 16);
    // The frame is removed before it is checked, so a bad frame is never parsed a second time.
    inbox_.erase(0, hash + 3);
    // Both digits must be hex and must match, so "#1g" fails even if "1" would match.
    if (end != digits.c_str() + 2 || want != (sum & 0xFF)) {
        Trace("recv-bad", raw);
        return Frame::BadChecksum;
    }
    // Run-length encoding: "x*n" repeats x (n - 29) more times.
    payload.clear();
    payload.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Example: "0* " repeats '0' (32 - 29) = 3 more times, giving "0000". A '*' with no
        // character before it, or as the last byte, is kept as it is.
        if (raw[i] == '*' && i + 1 < raw.size() && !payload.empty()) {
            int count = static_cast<unsigned char>(raw[i + 1]) - 29;
            if (count > 0) payload.append(static_cast<std::size_t>(count), payload.back());
            ++i;
        } else {
            payload.push_back(raw[i]);
        }
    }
    return Frame::Packet;
}

// junkSeen_ is reset on each call, so only stray bytes that arrive during this wait can turn a
// timeout into Garbage.
LinkError RspLink::Receive(std::string &packet, int timeoutMs, std::string *console)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int badFrames = 0;
    junkSeen_ = false;
    for (;;) {
        std::string payload;
        Frame f = TakeFrame(payload);
        if (f == Frame::Packet) {
            ++received_;
            Trace("recv", payload);
            if (!noAck_) {
                if (LinkError e = WriteAll("+"); e != LinkError::None) return e;
            }
            // "OK" is excluded because it also begins with 'O' but is a real answer, not console
            // output.
            if (payload.size() > 1 && payload[0] == 'O' && payload != "OK") {
                // Console output: hex text, then the real answer follows.
                if (console) {
                    // Each pair of hex digits gives one character; an odd trailing digit is
                    // ignored.
                    for (std::size_t i = 1; i + 1 < payload.size(); i += 2)
                        console->push_back(static_cast<char>(std::strtoul(payload.substr(i, 2).c_str(), nullptr, 16)));
                }
                continue;
            }
            packet = std::move(payload);
            return LinkError::None;
        }
        if (f == Frame::BadChecksum) {
            junkSeen_ = true;  // should the retransmission not come either
            // In no-ack mode the server will not resend, so a bad frame fails at once. Otherwise
            // up to three '-' requests go out, and the fourth bad frame fails.
            if (noAck_ || ++badFrames > 3) return LinkError::Garbage;
            if (LinkError e = WriteAll("-"); e != LinkError::None) return e;
            continue;
        }
        LinkError e = LinkError::None;
        if (!Fill(deadline, e)) {
            // A timeout that follows stray bytes or a bad frame is reported as Garbage rather than
            // Timeout.
            if (e == LinkError::Timeout && junkSeen_) return LinkError::Garbage;
            return e;
        }
    }
}

LinkError RspLink::Send(const std::string &payload)
{
    ++sent_;
    Trace("send", payload);
    return WriteAll(Framed(payload));
}

// The interrupt is a single 0x03 byte sent without framing, and it is not counted in sent_.
LinkError RspLink::Interrupt()
{
    Trace("send", "^C");
    return WriteAll(std::string(1, '\x03'));
}

LinkError RspLink::Request(const std::string &payload, std::string &reply, int timeoutMs, std::string *console)
{
    if (LinkError e = Send(payload); e != LinkError::None) return e;
    return Receive(reply, timeoutMs, console);
}

// Reads only what is already available, without waiting; end of stream closes the link. It then
// empties inbox_, including bytes that were buffered earlier.
void RspLink::Discard()
{
    if (fd_ < 0) return;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            if (n == 0) Close();
            break;
        }
    }
    inbox_.clear();
}

std::string RspLink::Escape(const std::string &binary)
{
    std::string out;
    out.reserve(binary.size() + binary.size() / 16);
    // Each special byte becomes '}' followed by the byte XOR 0x20, e.g. '#' (0x23) becomes '}' and
    // 0x03. '*' is escaped so the server does not read it as run-length encoding.
    for (char c : binary) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            out.push_back('}');
            out.push_back(static_cast<char>(c ^ 0x20));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace gdbprobe
