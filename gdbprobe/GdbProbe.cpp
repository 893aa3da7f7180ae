/*
 * Answers the program's fixed-size probe command blocks by driving a GDB remote-protocol server.
 * DoCommand decodes each block and answers in a reply block, turning target operations into
 * protocol packets: g/G and p/P for registers, m/M/X for memory, Z/z for breakpoints, c/s to run
 * and step, and qRcmd for monitor commands. One shared instance holds all state under a mutex: the
 * link and server profile, the connection and run flags, a cached register image, the target
 * description, the memory map, breakpoints and the bytes downloaded as code. Connect opens and
 * probes the link, InitializeTarget loads the description, the memory map and the byte order, and
 * only then are target commands accepted. Stores that the server would not put on the bus are done
 * by a one-instruction stub stepped on the core, and EndStub restores that stub's RAM word and
 * registers before anything else needs them.
 */
#include "GdbProbe.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace gdbprobe {

namespace {

constexpr std::uint8_t kProbeType = 0x47;  // 'G': not one of the probes whose drivers need a version check
// Reported in byte 8 of the 01h and E1h answers.
constexpr unsigned kDriverVersion = 0x24;

// Big-endian 16-bit field: bytes 01 02 give 0x0102.
std::uint32_t Be16(const unsigned char *p) { return (static_cast<std::uint32_t>(p[0]) << 8) | p[1]; }
// Reads n bytes, most significant first; n above 8 keeps only the last 8 bytes.
std::uint64_t BeN(const unsigned char *p, unsigned n)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}
// Appends the low n bytes of v, most significant first: PutBe(r, 0x1234, 2) appends 12, 34.
void PutBe(std::vector<std::uint8_t> &r, std::uint64_t v, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) r.push_back(static_cast<std::uint8_t>(v >> (8 * (n - 1 - i))));
}

// Two lower-case digits per byte, as the protocol's hex payloads need.
std::string Hex(const std::uint8_t *data, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s(2 * n, '0');
    for (std::size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[data[i] >> 4];
        s[2 * i + 1] = digits[data[i] & 15];
    }
    return s;
}
// Lower-case hex with no leading zeros (0 gives "0"); 20 characters hold the 16 digits of any
// 64-bit value.
std::string HexNumber(std::uint64_t v)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Hex text to bytes; false on a malformed text. 'x' digits (unavailable) read as 0.
bool Unhex(const std::string &s, std::vector<std::uint8_t> &out)
{
    // An odd length cannot be whole bytes. An 'x' in either half reads as 0, so "x5" gives 0x05.
    if (s.size() % 2) return false;
    out.resize(s.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = s[2 * i] == 'x' ? 0 : HexDigit(s[2 * i]);
        int lo = s[2 * i + 1] == 'x' ? 0 : HexDigit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}
// Error replies are exactly "E" and two characters.
bool IsError(const std::string &reply) { return reply.size() == 3 && reply[0] == 'E'; }
bool IsStopReply(const std::string &p) { return !p.empty() && (p[0] == 'T' || p[0] == 'S'); }
bool IsExitReply(const std::string &p) { return !p.empty() && (p[0] == 'W' || p[0] == 'X'); }

// The CPU types whose command blocks carry 8-byte addresses and register values; every other type
// uses 4 bytes.
bool Is64BitAddressType(int t) { return t == 94 || t == 95 || t == 140; }

std::string Lower(std::string s)
{
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Register names in the order we try them, by the probe's register numbers.
std::vector<std::string> NamesFor(Arch arch, unsigned n)
{
    // Indexed by MIPS register number, so mipsAbi[29] is "sp".
    static const char *mipsAbi[] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                    "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                    "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra"};
    switch (arch) {
    case Arch::Arm:
        // Probe numbers 1-16 are r0-r15, and the last three also carry their usual names: n = 16
        // gives {"r15", "pc"}.
        if (n >= 1 && n <= 16) {
            std::vector<std::string> v{"r" + std::to_string(n - 1)};
            if (n == 14) v.push_back("sp");
            if (n == 15) v.push_back("lr");
            if (n == 16) v.push_back("pc");
            return v;
        }
        if (n == 17) return {"cpsr"};
        if (n == 49) return {"sctlr"};  // CP15 control
        return {};
    case Arch::Mips:
        // The numeric name is tried before the ABI name; 536 is the probe's number for the MIPS
        // PC.
        if (n < 32) return {"r" + std::to_string(n), mipsAbi[n]};
        if (n == 536) return {"pc"};
        return {};
    case Arch::Ppc:
        // Probe numbers 2048-2079 are the PowerPC GPRs r0-r31.
        if (n >= 2048 && n < 2080) return {"r" + std::to_string(n - 2048)};
        if (n == 2146) return {"msr"};
        if (n == 2147) return {"pc", "nip"};
        if (n == 1) return {"xer"};
        if (n == 8) return {"lr"};
        if (n == 9) return {"ctr"};
        if (n == 26) return {"srr0"};
        if (n == 27) return {"srr1"};
        // The debug unit's registers (DBCR0, DBSR, DER, ...) only made the core's trap
        // stop it for the probe; here breakpoints do that, so they stay ours.
        return {};
    default:
        return {};
    }
}

}  // namespace

// Maps the program's CPU type numbers to a family. Unlisted types give None, and InitializeTarget
// refuses them with kInvalidCpu.
Arch ArchOf(int t)
{
    switch (t) {
    case 12: case 21: case 22: case 23: case 24: case 60: case 61: case 62: case 63: case 64: case 130:
        return Arch::Arm;
    case 90: case 93: case 94: case 95: case 98: case 99: case 135: case 140: case 141:
        return Arch::Mips;
    case 2: case 3: case 7: case 8: case 9: case 82: case 83: case 84: case 85: case 86: case 87: case 88:
    case 100: case 104: case 105:
        return Arch::Ppc;
    default:
        return Arch::None;
    }
}

GdbProbe &GdbProbe::Instance()
{
    // Built on first use; both exported functions reach the same object.
    static GdbProbe probe;
    return probe;
}

// ---------------------------------------------------------------- entry

void GdbProbe::DoCommand(const unsigned char *c, unsigned char *reply)
{
    // Every command runs to completion under the mutex, so commands from several threads never
    // interleave on the link.
    std::lock_guard lk(mu_);
    // Reply header: bytes 0-1 echo the command, byte 2 will hold the status and byte 3 the error
    // code.
    std::vector<std::uint8_t> r(4, 0);
    r.reserve(64);
    r[0] = c[0];
    r[1] = c[1];

    // The checksummed queries of target set-up: 01h always, E1h with a right sum.
    bool checksummed = c[0] >= 0x55 && (c[1] == 0x01 || (c[1] == 0xE1 && static_cast<std::uint8_t>(c[1] + c[2]) == 0));
    if (checksummed) {
        r.resize(10, 0);
        if (static_cast<std::uint8_t>(c[1] + c[2]) != 0) {
            r[1] = 0xB1;
            r[3] = error::kChecksum;
        } else {
            r[1] = 0xB0;
            r[2] = running_ ? status::kRunning : status::kStopped;
            r[4] = kProbeType;
            if (c[1] == 0x01) r[8] = kDriverVersion;
        }
        // These answers return at once, without the status logic that follows.
        std::memcpy(reply, r.data(), r.size());
        return;
    }

    std::uint8_t err = error::kNone;
    try {
        switch (c[1]) {
        case 0xF0:
            err = Connect(c);
            // Byte 1 cleared in the answer means no probe answered.
            if (err) r[1] = 0;  // no probe answered
            break;
        case 0x1C:
            err = Disconnect();
            break;
        case 0xE1:
            // The unchecked E1h query gets an 18-byte answer.
            r.resize(18, 0);
            r[4] = kProbeType;
            r[5] = 1;
            r[7] = 0;
            r[8] = kDriverVersion;
            r[17] = 1;
            break;
        case 0x02:  // SetBaudRate: the serial device's rate was set when it was opened
            break;
        case 0x10:
            if (!link_.IsOpen()) throw Failure{error::kCableDisconnected};
            err = InitializeTarget(c[4]);
            break;
        case 0x1A: {  // InitializeScanChain: the server reaches one CPU; the others are its business
            if (!link_.IsOpen()) throw Failure{error::kCableDisconnected};
            // Bytes 4-5 give the device count, then one byte per device, with 255 marking an entry
            // that is skipped. Exactly one other entry is accepted: {255, 12, 255} initialises CPU
            // type 12, while two such entries give kInvalidParameter.
            std::size_t n = Be16(c + 4);
            int cpu = -1;
            unsigned cpus = 0;
            for (std::size_t i = 0; i < n && i < 64; ++i)
                if (c[6 + i] != 255) {
                    cpu = c[6 + i];
                    ++cpus;
                }
            err = cpus == 1 ? InitializeTarget(cpu) : error::kInvalidParameter;
            break;
        }
        case 0x1F:  // DefineChainDevice: the server knows its chain
            break;
        default:
            err = TargetCommand(c, r);
            break;
        }
    } catch (const Failure &f) {
        // Any Failure replaces the error code and drops whatever payload was built, leaving only
        // the 4-byte header.
        err = f.error;
        r.resize(4);
    }
    r[3] = err;
    // For connect, disconnect, query and baud commands the status reports only the initialised and
    // running state. For all others a closed link comes first, then a missing connection or
    // initialisation, then running or stopped.
    if (c[1] == 0xF0 || c[1] == 0x1C || c[1] == 0xE1 || c[1] == 0x02)
        r[2] = initialized_ ? (running_ ? status::kRunning : status::kStopped) : status::kNotInitialized;
    else if (!link_.IsOpen())
        r[2] = status::kCableDisconnected;
    else if (!connected_ || !initialized_)
        r[2] = status::kNotInitialized;
    else
        r[2] = running_ ? status::kRunning : status::kStopped;
    // Never writes past the reply block, whatever size r reached.
    std::memcpy(reply, r.data(), std::min(r.size(), kReplyBlockSize));
}

// ---------------------------------------------------------------- link

void GdbProbe::LinkFailed(LinkError e)
{
    // After a lost or confused link nothing the server says can be trusted to
    // match our requests: drop it, the next Connect starts afresh.
    link_.Close();
    // Everything cached about the session goes with the link: run state, register image, stub and
    // breakpoint records.
    running_ = false;
    gValid_ = false;
    stubActive_ = false;
    breakpoints_.clear();
    // Always throws, so a caller can treat LinkFailed as not returning; errors other than Timeout
    // and Garbage all become kCableDisconnected.
    switch (e) {
    case LinkError::Timeout: throw Failure{error::kTimeout};
    case LinkError::Garbage: throw Failure{error::kChecksum};
    default: throw Failure{error::kCableDisconnected};
    }
}

std::string GdbProbe::Ask(const std::string &packet, int timeoutMs, std::string *console)
{
    std::string reply;
    // A negative time-out means the profile's reply time-out.
    LinkError e = link_.Request(packet, reply, timeoutMs < 0 ? profile_.replyTimeoutMs : timeoutMs, console);
    if (e != LinkError::None) LinkFailed(e);
    // An exit reply in place of an answer means the target is gone: the link is closed and the
    // command fails as disconnected.
    if (IsExitReply(reply)) {  // the target (or its emulator) is gone
        link_.Close();
        throw Failure{error::kCableDisconnected};
    }
    return reply;
}

// Success is exactly "OK". An empty reply means the server lacks the packet, "E NN" gives the
// caller's error code, and any other text gives kInternal.
void GdbProbe::Expect(const std::string &packet, std::uint8_t errorOnE, int timeoutMs)
{
    std::string reply = Ask(packet, timeoutMs);
    if (reply == "OK") return;
    if (reply.empty()) throw Failure{error::kNotImplemented};
    if (IsError(reply)) throw Failure{errorOnE};
    throw Failure{error::kInternal};
}

std::string GdbProbe::Monitor(const std::string &command, int timeoutMs, std::uint8_t errorOnE)
{
    std::string console;
    // The monitor command travels hex-encoded inside qRcmd; the link collects the server's console
    // output into console.
    std::string reply = Ask("qRcmd," + Hex(reinterpret_cast<const std::uint8_t *>(command.data()), command.size()),
                            timeoutMs, &console);
    if (reply.empty()) throw Failure{error::kNotImplemented};
    if (IsError(reply)) throw Failure{errorOnE};
    if (reply != "OK") {
        // Some servers answer with the text itself.
        std::vector<std::uint8_t> text;
        // A hex reply is decoded and added to the console text; a reply that is not hex is
        // dropped.
        if (Unhex(reply, text)) console.append(text.begin(), text.end());
    }
    // A server may say OK to a command it does not know and tell so only in text.
    std::string low = Lower(console);
    if (low.find("unknown command") != std::string::npos || low.find("invalid command") != std::string::npos)
        throw Failure{errorOnE};
    return console;
}

bool GdbProbe::Handshake(std::string &why)
{
    std::string reply;
    // Uses the link directly rather than Ask, so a failure gives a reason and a false return
    // instead of an exception.
    LinkError e = link_.Request("qSupported:swbreak+;hwbreak+;vContSupported+", reply, profile_.connectTimeoutMs);
    if (e != LinkError::None) {
        why = e == LinkError::Timeout ? "the server does not answer" : "the server's answer is not GDB remote protocol";
        return false;
    }
    // Defaults kept when the server does not offer a size or description: 400 bytes, and no XML
    // description.
    packetSize_ = 400;
    xmlOffered_ = false;
    bool noAckOffered = false;
    std::size_t start = 0;
    // The loop runs while start <= size, so an empty item after a trailing ';' is looked at as
    // well and then ends the loop.
    while (start <= reply.size()) {
        std::size_t semi = reply.find(';', start);
        std::string item = reply.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (item.rfind("PacketSize=", 0) == 0) {
            // The size is hex: "PacketSize=4000" gives 0x4000 = 16384. Values under 64 keep the
            // default, and values above 0x20000 are capped.
            std::size_t v = std::strtoul(item.c_str() + 11, nullptr, 16);
            if (v >= 64) packetSize_ = std::min<std::size_t>(v, 0x20000);
        } else if (item == "qXfer:features:read+") {
            xmlOffered_ = true;
        } else if (item == "QStartNoAckMode+") {
            noAckOffered = true;
        }
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    // No-ack mode needs the server's offer, the profile's consent and a network link, and it is
    // turned on only after an "OK".
    if (noAckOffered && profile_.noAckMode && !link_.IsSerial()) {
        if (link_.Request("QStartNoAckMode", reply, profile_.replyTimeoutMs) == LinkError::None && reply == "OK")
            link_.SetNoAck(true);
    }
    return true;
}

// ---------------------------------------------------------------- connect

std::uint8_t GdbProbe::Connect(const unsigned char *c)
{
    if (c[2] != 0x40) return error::kCableDisconnected;  // only the network kind reaches a GDB server
    // The block holds the kind byte at 2, then the address length and address, the port length and
    // port, and the profile-name length and name.
    std::size_t alen = c[3];
    std::string address(reinterpret_cast<const char *>(c + 4), alen);
    std::size_t plen = c[4 + alen];
    std::string port(reinterpret_cast<const char *>(c + 5 + alen), plen);
    std::string file = DefaultProfilesFile();
    std::string profileName;
    {
        std::size_t nlen = c[5 + alen + plen];
        // At most 32 name bytes are read. A name longer than 32, empty, or holding characters
        // other than letters, digits, '_', '-' and '.' is ignored, as is one with no profile of
        // that name.
        std::string name(reinterpret_cast<const char *>(c + 6 + alen + plen), std::min<std::size_t>(nlen, 32));
        bool plain = nlen >= 1 && nlen <= 32 && std::all_of(name.begin(), name.end(), [](char ch) {
                         return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == '.';
                     });
        if (plain && ProfileExists(file, name)) profileName = name;
    }
    auto trimmed = [](std::string s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
        return s;
    };
    address = trimmed(address);
    port = trimmed(port);
    if (address.empty()) return error::kCableDisconnected;

    // The link stays open between one action's Disconnect and the next Connect:
    // the same server is asked whether it is still there instead of reconnecting.
    bool same = link_.IsOpen() && address == address_ && port == port_ && profileName == profileName_;
    if (same) {
        std::string reply;
        // Input left over from the last session is thrown away, so the '?' answer really belongs
        // to this request.
        link_.Discard();
        if (link_.Request("?", reply, profile_.replyTimeoutMs) == LinkError::None &&
            (IsStopReply(reply) || reply == "OK")) {
            running_ = false;
            connected_ = true;
            // A reused link keeps the description, memory map and byte order, but InitializeTarget
            // still has to be called again.
            initialized_ = false;
            return error::kNone;
        }
        link_.Close();
    }

    // A fresh connection forgets every fact learned about the last server, since the server or
    // profile may now differ.
    profile_ = ServerProfile{};
    if (!profileName.empty()) LoadProfile(file, profileName, profile_);
    address_ = address;
    port_ = port;
    profileName_ = profileName;
    descriptionLoaded_ = false;
    memoryMapLoaded_ = false;
    memoryMap_.clear();
    // Tri-state: -1 not tried yet, 0 found unsupported, 1 seen to work.
    binaryWrites_ = -1;
    singleRegister_ = -1;
    gValid_ = false;
    endianKnown_ = false;
    breakpoints_.clear();
    stubActive_ = false;
    running_ = false;
    connected_ = false;
    initialized_ = false;
    isQemu_ = false;
    ForgetCode();

    std::string why;
    // An address starting with '/' is a serial device, whose "port" is the baud rate (115200 when
    // empty); anything else is TCP.
    bool open = address[0] == '/'
                    ? link_.OpenSerial(address, port.empty() ? 115200 : static_cast<unsigned>(std::strtoul(port.c_str(), nullptr, 10)), why)
                    : link_.OpenTcp(address, port, profile_.connectTimeoutMs, why);
    if (!open) {
        std::fprintf(stderr, "romwrite-gdb: %s\n", why.c_str());
        return error::kCableDisconnected;
    }
    if (!Handshake(why)) {
        std::fprintf(stderr, "romwrite-gdb: %s:%s: %s\n", address.c_str(), port.c_str(), why.c_str());
        link_.Close();
        // A server that opens but does not speak the protocol is reported as a time-out, not as a
        // missing cable.
        return error::kTimeout;
    }
    try {
        if (profileName.empty()) {
            // No profile chosen: QEMU is known by a query only it answers (others
            // answer an empty packet), since its memory writes are not bus cycles.
            std::string reply = Ask("qqemu.sstepbits");
            if (!reply.empty() && !IsError(reply) && ProfileExists(file, "qemu")) {
                LoadProfile(file, "qemu", profile_);
                isQemu_ = true;
            }
        } else {
            isQemu_ = profileName == "qemu";
        }
        // A failing connect command gives kNoBackground; the catch below closes the link and
        // returns that code.
        for (const std::string &cmd : profile_.connectCommands) Monitor(cmd, profile_.resetTimeoutMs, error::kNoBackground);
        if (profile_.attach) {
            std::string reply = Ask("vAttach;1", profile_.resetTimeoutMs);
            if (!IsStopReply(reply)) throw Failure{error::kNoBackground};
        }
        std::string reply = Ask("?");
        if (IsStopReply(reply)) {
            running_ = false;
        } else {
            // All-stop servers answer '?' with the last stop; anything else means
            // the target runs: stop it, the program expects to find it halted.
            running_ = true;
            Stop();
        }
    } catch (const Failure &f) {
        link_.Close();
        return f.error;
    }
    // Set only after every step above succeeded, so a half-made connection never counts as
    // connected.
    connected_ = true;
    return error::kNone;
}

std::uint8_t GdbProbe::Disconnect()
{
    // The link stays open for the next Connect to reuse. The stub and breakpoints are removed only
    // when the core is halted, errors here are swallowed, and the result is always kNone.
    if (link_.IsOpen() && connected_) {
        try {
            if (!running_) {
                EndStub();
                SyncBreakpoints({});
            }
        } catch (const Failure &) {
        }
    }
    connected_ = false;
    initialized_ = false;
    return error::kNone;
}

std::uint8_t GdbProbe::InitializeTarget(int cpuType)
{
    if (!connected_) return error::kNotInitialized;
    Arch arch = ArchOf(cpuType);
    if (arch == Arch::None) return error::kInvalidCpu;
    // A change of CPU type or family makes the description, the byte order and the register image
    // stale.
    if (arch != arch_ || cpuType != cpuType_) {
        descriptionLoaded_ = false;
        endianKnown_ = false;
        gValid_ = false;
    }
    cpuType_ = cpuType;
    arch_ = arch;
    initialized_ = true;
    try {
        if (!descriptionLoaded_) LoadTargetDescription();
        if (!memoryMapLoaded_) LoadMemoryMap();
        if (!endianKnown_ && !running_) DetectEndian();
    } catch (const Failure &f) {
        // A failed load leaves the target uninitialised, so target commands keep being refused.
        initialized_ = false;
        return f.error;
    }
    return error::kNone;
}

void GdbProbe::LoadTargetDescription()
{
    bool ok = false;
    if (xmlOffered_) {
        // Reads the XML annex in pieces of packetSize_ - 32 bytes (256 when the packet size is
        // small). 'm' means more follows, 'l' means last; after 256 pieces the load gives up.
        ok = description_.Load([this](const std::string &annex, std::string &text) {
            text.clear();
            std::size_t offset = 0;
            for (int chunks = 0; chunks < 256; ++chunks) {
                std::string reply = Ask("qXfer:features:read:" + annex + ":" + HexNumber(offset) + "," +
                                        HexNumber(packetSize_ > 32 ? packetSize_ - 32 : 256));
                if (reply.empty() || (reply[0] != 'm' && reply[0] != 'l')) return false;
                // Binary data: '}' escapes the next byte.
                std::string data;
                for (std::size_t i = 1; i < reply.size(); ++i) {
                    // A '}' escapes the next byte, whose value is XORed with 0x20: "}]" gives ']'
                    // ^ 0x20 = '}'.
                    if (reply[i] == '}' && i + 1 < reply.size()) data.push_back(static_cast<char>(reply[++i] ^ 0x20));
                    else data.push_back(reply[i]);
                }
                text += data;
                offset += data.size();
                // An empty piece also ends the load, so a server that never sends 'l' cannot keep
                // this looping.
                if (reply[0] == 'l' || data.empty()) return true;
            }
            return false;
        });
    }
    // With no usable XML, the fixed register layout for the family and address width is used.
    if (!ok || description_.Registers().empty()) {
        unsigned bits = Is64BitAddressType(cpuType_) ? 64 : 32;
        description_.LoadClassic(arch_ == Arch::Arm ? "arm" : arch_ == Arch::Mips ? "mips" : "powerpc", bits);
    }
    descriptionLoaded_ = true;
    // Zero forces the next LoadG to place this description's registers in the image.
    gPlacedFor_ = 0;
    gValid_ = false;
}

void GdbProbe::LoadMemoryMap()
{
    // Marked as loaded before asking, so a map that cannot be had is not asked for again until a
    // fresh Connect.
    memoryMapLoaded_ = true;
    memoryMap_.clear();
    if (profile_.memoryMapCommand.empty()) return;
    std::string text;
    try {
        text = Monitor(profile_.memoryMapCommand, profile_.resetTimeoutMs, error::kNotImplemented);
    } catch (const Failure &f) {
        if (f.error == error::kNotImplemented) return;  // then only StubAddress tells us where RAM is
        throw;
    }
    // QEMU's flat views, in no fixed order: take the one the CPU sees (address
    // space "cpu-memory-0", or "memory"); region lines read
    // "  0000000060000000-0000000067ffffff (prio 0, ram): name".
    std::istringstream in(text);
    std::string line;
    std::vector<MemoryRegion> view;
    bool cpuView = false, taken = false;
    // Ends one view; the first view that is the CPU's is kept, and later ones are ignored.
    auto close = [&] {
        if (cpuView && !taken) {
            memoryMap_ = view;
            taken = true;
        }
        view.clear();
        cpuView = false;
    };
    while (std::getline(in, line)) {
        if (line.rfind("FlatView", 0) == 0) {
            close();
            continue;
        }
        if (line.find(" AS \"cpu-memory-0\"") != std::string::npos || line.find(" AS \"memory\"") != std::string::npos) {
            cpuView = true;
            continue;
        }
        std::size_t dash = line.find('-');
        std::size_t open = line.find("(prio");
        std::size_t shut = line.find(')', open);
        if (dash == std::string::npos || open == std::string::npos || shut == std::string::npos) continue;
        // begin is read from the line's start (strtoull skips the indent) and last from after the
        // first dash. The stored end is exclusive: 0000000060000000-0000000067ffffff gives
        // [0x60000000, 0x68000000).
        std::uint64_t begin = std::strtoull(line.c_str(), nullptr, 16);
        std::uint64_t last = std::strtoull(line.c_str() + dash + 1, nullptr, 16);
        std::string kind = line.substr(open, shut - open);
        std::size_t comma = kind.rfind(',');
        // The type is the text after the last comma inside "(prio …)": "(prio 0, ram" gives "ram".
        std::string type = comma == std::string::npos ? "" : kind.substr(comma + 1);
        while (!type.empty() && type[0] == ' ') type.erase(0, 1);
        // A reversed range is skipped.
        if (last >= begin) view.push_back({begin, last + 1, type == "ram"});
    }
    close();
}

void GdbProbe::DetectEndian()
{
    // A byte order fixed by the profile wins; PowerPC is taken as big-endian without asking.
    if (profile_.endian == "big" || profile_.endian == "little") {
        bigEndian_ = profile_.endian == "big";
        endianKnown_ = true;
        return;
    }
    if (arch_ == Arch::Ppc) {
        bigEndian_ = true;
        endianKnown_ = true;
        return;
    }
    LoadG();
    if (arch_ == Arch::Arm) {
        // The CPSR's mode field (0x10-0x1F) sits in the byte that comes first
        // in little-endian order.
        auto reg = ServerRegisterFor(17);
        if (reg && *reg && (*reg)->gOffset >= 0 && (*reg)->gOffset + 4 <= static_cast<long>(g_.size())) {
            const std::uint8_t *b = g_.data() + (*reg)->gOffset;
            // Every mode value 0x10-0x1F has bit 4 set, so only the byte that holds the mode shows
            // it. If both ends or neither end show it, the order stays unknown: little-endian is
            // used, and detection runs again after a reset.
            bool littleMode = (b[0] & 0x10) != 0, bigMode = (b[3] & 0x10) != 0;
            if (littleMode != bigMode) {
                bigEndian_ = bigMode;
                endianKnown_ = true;
                return;
            }
        }
        bigEndian_ = false;
        return;
    }
    // MIPS: just after reset the PC is the reset vector BFC00000.
    auto reg = ServerRegisterFor(536);
    if (reg && *reg && (*reg)->gOffset >= 0) {
        std::size_t size = ((*reg)->bits + 7) / 8;
        if ((*reg)->gOffset + static_cast<long>(size) <= static_cast<long>(g_.size()) && size >= 4) {
            const std::uint8_t *b = g_.data() + (*reg)->gOffset;
            // A big-endian PC ends in BF C0 00 00 (the last four bytes, which also matches a
            // sign-extended 64-bit PC); a little-endian PC starts with 00 00 C0 BF.
            static const std::uint8_t be[] = {0xBF, 0xC0, 0x00, 0x00}, le[] = {0x00, 0x00, 0xC0, 0xBF};
            if (std::memcmp(b + size - 4, be, 4) == 0) {
                bigEndian_ = true;
                endianKnown_ = true;
                return;
            }
            if (std::memcmp(b, le, 4) == 0) {
                bigEndian_ = false;
                endianKnown_ = true;
                return;
            }
        }
    }
    // endianKnown_ stays false, so a later reset tries again.
    bigEndian_ = true;  // until a reset shows otherwise
}

// ---------------------------------------------------------------- target commands

std::uint8_t GdbProbe::TargetCommand(const unsigned char *c, std::vector<std::uint8_t> &r)
{
    // Unknown command codes are refused before the link and connection are checked.
    switch (c[1]) {
    case 0x00: case 0x14: case 0x15: case 0x16: case 0x18: case 0x20: case 0x21: case 0x22: case 0x24: case 0x25:
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x40: case 0x41: case 0xE0:
        break;
    default:
        return error::kUnknownCommand;
    }
    if (!link_.IsOpen()) return error::kCableDisconnected;
    if (!connected_ || !initialized_) return error::kNotInitialized;
    // Address width in the command blocks: 8 bytes for the 64-bit CPU types, otherwise 4.
    const unsigned A = Is64BitAddressType(cpuType_) ? 8 : 4;
    switch (c[1]) {
    case 0x00:  // AreYouThere: has a stop reply come in? Never waits.
        PollStopped();
        return error::kNone;
    case 0x14: case 0x15: case 0x16: case 0x34:
        // Function codes, control flags, the value word and set-up writes steer a
        // BDM/JTAG probe; a GDB server has no use for them.
        return error::kNone;
    case 0x18:  // StepResetActions: the server resets on its own terms
        return error::kNone;
    case 0x20:
        RequireHalted();
        Go();
        return error::kNone;
    case 0x21: {
        RequireHalted();
        // The probe's PC number for each family; the 4-byte start address follows the command
        // code.
        auto pc = arch_ == Arch::Arm ? 16u : arch_ == Arch::Mips ? 536u : 2147u;
        WriteRegisters({{pc, BeN(c + 2, 4)}});
        Go();
        return error::kNone;
    }
    case 0x22:
        Stop();
        return error::kNone;
    case 0x24:
        Reset();
        return error::kNone;
    case 0x25:
        RequireHalted();
        Step();
        return error::kNone;
    case 0x30: {
        unsigned first = Be16(c + 2), last = Be16(c + 4);
        unsigned rb = Is64BitAddressType(cpuType_) ? 8 : 4;
        // The values must fit the reply block after the 5 header bytes. With 4-byte registers that
        // allows (kReplyBlockSize - 5) / 4 of them.
        if (last < first || (last - first + 1) * rb > kReplyBlockSize - 5) return error::kInvalidParameter;
        // Registers the library keeps (a debug unit's) may be read while the core
        // runs, as the Book E start reads DBSR after its go.
        if (!AllKeptHere(first, last)) {
            RequireHalted();
            EndStub();
        }
        r.push_back(0);
        for (unsigned n = first; n <= last; ++n) PutBe(r, ReadRegister(n), rb);
        // Byte 4 of the reply holds the number of value bytes that follow.
        r[4] = static_cast<std::uint8_t>(r.size() - 5);
        return error::kNone;
    }
    case 0x31: {
        unsigned first = Be16(c + 2), n = c[4];
        unsigned size;
        // Register size comes from the byte count: n = 8 on a 32-bit CPU is two 4-byte registers,
        // n = 2 is one 2-byte register, and n = 6 is refused.
        if (Is64BitAddressType(cpuType_) && n % 8 == 0) size = 8;
        else if (n % 4 == 0) size = 4;
        else if (n < 4) size = n;
        else return error::kInvalidParameter;
        if (n == 0) return error::kInvalidParameter;
        if (!AllKeptHere(first, first + n / size - 1)) {
            RequireHalted();
            EndStub();
        }
        std::vector<std::pair<unsigned, std::uint64_t>> values;
        for (unsigned i = 0; i < n / size; ++i) values.push_back({first + i, BeN(c + 5 + i * size, size)});
        WriteRegisters(values);
        return error::kNone;
    }
    case 0x32: {
        RequireHalted();
        std::uint64_t a = BeN(c + 2, A);
        // A count byte of 0 means 256 bytes.
        std::size_t n = c[3 + A] ? c[3 + A] : 256;
        r.push_back(static_cast<std::uint8_t>(n));
        // The data goes after the 5-byte header, whose byte 4 holds the count.
        r.resize(5 + n);
        ReadMemory(a, r.data() + 5, n);
        return error::kNone;
    }
    case 0x33: {
        RequireHalted();
        std::uint64_t a = BeN(c + 2, A);
        unsigned access = c[2 + A], space = c[3 + A], n = c[4 + A];
        WriteMemory(a, c + 5 + A, n, access, space == 1);
        return error::kNone;
    }
    case 0x40: {
        RequireHalted();
        std::uint64_t a = BeN(c + 2, A);
        unsigned access = c[2 + A], space = c[3 + A], mode = c[4 + A];
        std::size_t n = Be16(c + 5 + A);
        // The 16-bit length must not reach past the command block.
        if (7 + A + n > kCommandBlockSize) return error::kInvalidParameter;
        // Mode 1 fills Book E TLB slots (or an I/O space) on a BDM/JTAG probe. A GDB
        // server's target comes with its own translation set up; nothing to write.
        if (mode == 1) return error::kNone;
        WriteMemory(a, c + 7 + A, n, access, space == 1);
        return error::kNone;
    }
    case 0x41: {
        RequireHalted();
        std::uint64_t a = BeN(c + 2, A);
        std::size_t n = Be16(c + 4 + A);
        // The reply repeats the address and the length before the data; with 4-byte addresses the
        // data starts at byte 10.
        std::size_t head = 4 + A + 2;
        if (head + n > kReplyBlockSize) return error::kInvalidParameter;
        PutBe(r, a, A);
        PutBe(r, n, 2);
        r.resize(head + n);
        ReadMemory(a, r.data() + head, n);
        return error::kNone;
    }
    case 0xE0:
        return TargetSpecific(c + 4, Be16(c + 2));
    }
    return error::kUnknownCommand;
}

std::uint8_t GdbProbe::TargetSpecific(const unsigned char *p, std::size_t n)
{
    // Reset options (hard resets, reset and settle lengths, boot low, the SC520
    // and MPC8540 reset set-ups) belong to the server's own reset: accepted. The
    // XScale mini instruction cache cannot be loaded or run through a GDB server.
    if (cpuType_ >= 60 && cpuType_ <= 63 && n >= 8 && p[0] == 0 && p[1] == 0 && p[2] == 0 && (p[3] == 7 || p[3] == 8))
        return error::kNotImplemented;
    return error::kNone;
}

// ---------------------------------------------------------------- run control

void GdbProbe::RequireHalted()
{
    // The program reads a job's registers a fixed short time after the go (50 ms
    // at set-up); a server over a network, or QEMU on a busy machine, may report
    // the stop later than that. Wait for it a while, but never stop the core.
    if (running_ && PollStopped(profile_.stopTimeoutMs)) return;
    // Still running after the wait: the command fails without touching the core.
    if (running_) throw Failure{error::kProcessorRunning};
}

void GdbProbe::Go()
{
    // The stub comes out first, so RAM and registers are the program's own again, and breakpoints
    // go on every halt site in the downloaded code.
    EndStub();
    SyncBreakpoints(HaltSites());
    gValid_ = false;
    // "c" gets no answer until the core stops; PollStopped or AwaitStop collects that stop reply
    // later.
    if (LinkError e = link_.Send("c"); e != LinkError::None) LinkFailed(e);
    running_ = true;
}

bool GdbProbe::PollStopped(int waitMs)
{
    // Reading packets returns false when nothing stop-like arrives before the deadline. Packets
    // that are neither a stop nor an exit are skipped.
    if (!running_) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        std::string packet;
        LinkError e = link_.Receive(packet, left > 0 ? static_cast<int>(left) : 0);
        if (e == LinkError::Timeout) return false;
        if (e != LinkError::None) LinkFailed(e);
        if (IsStopReply(packet)) {
            running_ = false;
            gValid_ = false;
            return true;
        }
        if (IsExitReply(packet)) {
            running_ = false;
            link_.Close();
            throw Failure{error::kCableDisconnected};
        }
        // anything else while running is noise: keep looking
    }
}

// On a time-out with interruptOnTimeout set, an interrupt is sent once and the wait goes on for
// stopTimeoutMs more. A stop that comes only then still fails with kTimeout; no stop at all gives
// kNoBackground and leaves running_ true.
void GdbProbe::AwaitStop(int timeoutMs, bool interruptOnTimeout)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool interrupted = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        std::string packet;
        LinkError e = link_.Receive(packet, left > 0 ? static_cast<int>(left) : 0);
        if (e == LinkError::Timeout) {
            if (interruptOnTimeout && !interrupted) {
                // A step that does not come back: stop the core, then report.
                interrupted = true;
                // A failed interrupt is reported as a lost link.
                if (link_.Interrupt() != LinkError::None) LinkFailed(LinkError::NotConnected);
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(profile_.stopTimeoutMs);
                continue;
            }
            // The core did not stop, not even when interrupted: it stays running.
            throw Failure{error::kNoBackground};
        }
        if (e != LinkError::None) LinkFailed(e);
        if (IsStopReply(packet)) {
            running_ = false;
            gValid_ = false;
            if (interrupted) throw Failure{error::kTimeout};
            return;
        }
        if (IsExitReply(packet)) {
            running_ = false;
            link_.Close();
            throw Failure{error::kCableDisconnected};
        }
    }
}

void GdbProbe::Stop()
{
    // A stop reply that has already arrived is picked up first, so no interrupt is sent to a core
    // that is already halted.
    if (!running_ || PollStopped()) return;
    if (LinkError e = link_.Interrupt(); e != LinkError::None) LinkFailed(e);
    // The core that does not stop within the time-out stays "running" for the program.
    AwaitStop(profile_.stopTimeoutMs, false);
}

void GdbProbe::Step()
{
    // The stub is put away first so the step runs the program's own code; CpuStore calls StepCore
    // directly because it needs the stub in place.
    EndStub();
    StepCore();
}

void GdbProbe::StepCore()
{
    gValid_ = false;
    // Marked running before sending, so the stop reply that AwaitStop reads is what clears the
    // flag.
    running_ = true;
    if (LinkError e = link_.Send("s"); e != LinkError::None) LinkFailed(e);
    AwaitStop(profile_.replyTimeoutMs, true);
}

void GdbProbe::Reset()
{
    // Order matters: halt, restore the stub, remove breakpoints, forget code and library-kept
    // registers, then run the profile's reset commands.
    if (running_) Stop();
    EndStub();
    SyncBreakpoints({});
    ForgetCode();
    virtualRegisters_.clear();
    gValid_ = false;
    for (const std::string &cmd : profile_.resetCommands) Monitor(cmd, profile_.resetTimeoutMs, error::kNoBackground);
    // The server reports the core stopped after its reset; ask, as its reset may have
    // let it run.
    std::string reply = Ask("?");
    if (!IsStopReply(reply)) {
        running_ = true;
        Stop();
    }
    gValid_ = false;
    // The byte order is found again unless the profile fixes it and it is already known.
    if (!(profile_.endian == "big" || profile_.endian == "little") || !endianKnown_) {
        endianKnown_ = false;
        DetectEndian();
    }
}

// ---------------------------------------------------------------- registers

std::optional<const ServerRegister *> GdbProbe::ServerRegisterFor(unsigned probeNumber) const
{
    // Names are tried in NamesFor's order, and a profile alias for a name is checked before the
    // name itself. No match means the register is not the server's and is kept in
    // virtualRegisters_.
    for (std::string name : NamesFor(arch_, probeNumber)) {
        auto alias = profile_.registerAliases.find(name);
        if (alias != profile_.registerAliases.end()) {
            if (const ServerRegister *r = description_.Find(alias->second)) return r;
        }
        if (const ServerRegister *r = description_.Find(name)) return r;
    }
    return std::nullopt;
}

void GdbProbe::LoadG()
{
    // The image is fetched once per halt; every change of run state or register write clears
    // gValid_.
    if (gValid_) return;
    std::string reply = Ask("g");
    if (IsError(reply) || reply.empty()) throw Failure{error::kInvalidRegister};
    std::vector<std::uint8_t> bytes;
    if (!Unhex(reply, bytes)) throw Failure{error::kInternal};
    g_ = std::move(bytes);
    gValid_ = true;
    // Offsets are placed again only when the image size changes.
    if (gPlacedFor_ != g_.size()) {
        description_.PlaceInImage(g_.size());
        gPlacedFor_ = g_.size();
    }
}

// Bytes 12 34 56 78 read as 0x12345678 on a big-endian target and as 0x78563412 on a little-endian
// one.
std::uint64_t GdbProbe::FromTarget(const std::uint8_t *b, std::size_t n) const
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n && i < 8; ++i) {
        std::size_t k = bigEndian_ ? i : n - 1 - i;
        v = (v << 8) | b[k];
    }
    return v;
}

void GdbProbe::ToTarget(std::uint64_t value, std::uint8_t *b, std::size_t n) const
{
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes past the 8th are written as zero.
        std::uint8_t byte = i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0;
        b[bigEndian_ ? n - 1 - i : i] = byte;
    }
}

std::uint64_t GdbProbe::ImageValue(const ServerRegister &reg) const
{
    std::size_t size = (reg.bits + 7) / 8;
    return FromTarget(g_.data() + reg.gOffset, std::min<std::size_t>(size, 8) == size ? size : size);
}

void GdbProbe::SetImageValue(const ServerRegister &reg, std::uint64_t value)
{
    ToTarget(value, g_.data() + reg.gOffset, (reg.bits + 7) / 8);
}

// True only when no register in the range is the server's; such registers are served from
// virtualRegisters_ even while the core runs.
bool GdbProbe::AllKeptHere(unsigned first, unsigned last) const
{
    for (unsigned n = first; n <= last; ++n)
        if (ServerRegisterFor(n)) return false;
    return true;
}

std::uint64_t GdbProbe::ReadRegister(unsigned n)
{
    auto reg = ServerRegisterFor(n);
    // A register that is not the server's reads back the last value written here, or 0.
    if (!reg) {
        auto it = virtualRegisters_.find(n);
        return it == virtualRegisters_.end() ? 0 : it->second;
    }
    const ServerRegister &sr = **reg;
    LoadG();
    if (sr.gOffset >= 0) return ImageValue(sr);
    if (singleRegister_ == 0) throw Failure{error::kInvalidRegister};
    // A register outside the g image is read with "p". An empty reply marks p as unsupported, so
    // later reads fail at once without asking.
    std::string reply = Ask("p" + HexNumber(sr.number));
    if (reply.empty()) {
        singleRegister_ = 0;
        throw Failure{error::kInvalidRegister};
    }
    if (IsError(reply)) throw Failure{error::kInvalidRegister};
    std::vector<std::uint8_t> bytes;
    if (!Unhex(reply, bytes)) throw Failure{error::kInternal};
    return FromTarget(bytes.data(), bytes.size());
}

void GdbProbe::WriteRegisters(const std::vector<std::pair<unsigned, std::uint64_t>> &values)
{
    bool imageChanged = false;
    std::vector<std::pair<const ServerRegister *, std::uint64_t>> outside;
    std::vector<std::pair<const ServerRegister *, std::uint64_t>> inside;
    // Registers the server does not know are stored here. LoadG comes first because gOffset is
    // placed from the image.
    for (auto [n, v] : values) {
        auto reg = ServerRegisterFor(n);
        if (!reg) {
            virtualRegisters_[n] = v;
            continue;
        }
        LoadG();
        if ((*reg)->gOffset >= 0) inside.push_back({*reg, v});
        else outside.push_back({*reg, v});
    }
    // One register inside the image: a P packet is one exchange as well, and
    // needs no image; more than one go out together as the whole image.
    if (inside.size() == 1 && singleRegister_ != 0) {
        const ServerRegister &sr = *inside[0].first;
        std::vector<std::uint8_t> bytes((sr.bits + 7) / 8);
        ToTarget(inside[0].second, bytes.data(), bytes.size());
        std::string reply = Ask("P" + HexNumber(sr.number) + "=" + Hex(bytes.data(), bytes.size()));
        if (reply == "OK") {
            singleRegister_ = 1;
            SetImageValue(sr, inside[0].second);
            inside.clear();
        } else if (reply.empty()) {
            singleRegister_ = 0;
        } else if (IsError(reply)) {
            // QEMU refuses P on registers it does not list; the image still works
        } else {
            throw Failure{error::kInternal};
        }
    }
    for (auto [reg, v] : inside) {
        SetImageValue(*reg, v);
        imageChanged = true;
    }
    if (imageChanged) {
        // The whole image goes back in one G; if it is refused, the cached image no longer matches
        // the target and is dropped.
        std::string reply = Ask("G" + Hex(g_.data(), g_.size()));
        if (reply != "OK") {
            gValid_ = false;
            throw Failure{reply.empty() ? error::kNotImplemented : error::kInvalidRegister};
        }
    }
    // Registers outside the image can only be written one P at a time.
    for (auto [reg, v] : outside) {
        std::vector<std::uint8_t> bytes((reg->bits + 7) / 8);
        ToTarget(v, bytes.data(), bytes.size());
        std::string reply = Ask("P" + HexNumber(reg->number) + "=" + Hex(bytes.data(), bytes.size()));
        if (reply != "OK") throw Failure{error::kInvalidRegister};
    }
}

// ---------------------------------------------------------------- memory

std::size_t GdbProbe::MaxData() const
{
    // Hex doubles the data; leave room for the command and the frame.
    return packetSize_ > 64 ? (packetSize_ - 32) / 2 : 16;
}

void GdbProbe::ReadMemory(std::uint64_t address, std::uint8_t *out, std::size_t n)
{
    // A read that covers the stub's word restores it first, so the caller sees the program's own
    // bytes.
    if (stubActive_ && Overlaps(address, n, stubAddress_, 4)) EndStub();
    std::size_t done = 0;
    while (done < n) {
        std::size_t chunk = std::min(n - done, MaxData());
        std::string reply = Ask("m" + HexNumber(address + done) + "," + HexNumber(chunk));
        if (IsError(reply) || reply.empty()) throw Failure{error::kBusError};
        std::vector<std::uint8_t> bytes;
        // A shorter reply is allowed and the rest is asked for next; an empty or over-long reply
        // is an internal error.
        if (!Unhex(reply, bytes) || bytes.empty() || bytes.size() > chunk) throw Failure{error::kInternal};
        std::memcpy(out + done, bytes.data(), bytes.size());
        done += bytes.size();  // a server may answer with fewer bytes: ask on
    }
}

void GdbProbe::WritePlain(std::uint64_t address, const std::uint8_t *data, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        if (binaryWrites_ != 0) {
            // Binary writes: escaped bytes, as many as fit in one packet.
            std::string head = "X" + HexNumber(address + done) + ",";
            // Room for escaped data: with the default 400-byte packets that is 352 bytes. '#',
            // '$', '}' and '*' take two bytes each.
            std::size_t room = packetSize_ > 64 ? packetSize_ - 48 : 32;
            std::string body;
            std::size_t count = 0;
            while (done + count < n) {
                char ch = static_cast<char>(data[done + count]);
                std::size_t need = (ch == '#' || ch == '$' || ch == '}' || ch == '*') ? 2 : 1;
                if (body.size() + need > room) break;
                body += RspLink::Escape(std::string(1, ch));
                ++count;
            }
            std::string reply = Ask(head + HexNumber(count) + ":" + body);
            if (reply == "OK") {
                binaryWrites_ = 1;
                done += count;
                continue;
            }
            // An empty reply to the first X means binary writes are not offered, and hex M packets
            // are used from then on. An empty reply after X has once worked is an error.
            if (reply.empty() && binaryWrites_ == -1) {
                binaryWrites_ = 0;  // not offered: hex from now on
                continue;
            }
            throw Failure{IsError(reply) ? error::kBusError : error::kInternal};
        }
        std::size_t chunk = std::min(n - done, MaxData());
        std::string reply = Ask("M" + HexNumber(address + done) + "," + HexNumber(chunk) + ":" + Hex(data + done, chunk));
        if (reply != "OK") throw Failure{IsError(reply) ? error::kBusError : error::kInternal};
        done += chunk;
    }
}

std::optional<std::uint64_t> GdbProbe::PhysicalAddress(std::uint64_t address) const
{
    if (arch_ == Arch::Mips) {
        // kseg0 and kseg1 are the unmapped windows on the first 512 MiB; other
        // segments go through the TLB, which we cannot follow.
        std::uint64_t low = address & 0xFFFFFFFFu;
        // Accepts both a plain 32-bit address and its 64-bit sign extension: 0xBFC00000 and
        // 0xFFFFFFFFBFC00000 both map to 0x1FC00000.
        bool signExtended = (address >> 32) == 0 || (address >> 32) == 0xFFFFFFFFu;
        if (signExtended && low >= 0x80000000u && low < 0xC0000000u) return low & 0x1FFFFFFFu;
        return std::nullopt;
    }
    return address;
}

// True only when the whole range lies inside one listed region, and the first region that holds it
// decides. Unmapped or untranslatable addresses count as not RAM.
bool GdbProbe::IsRam(std::uint64_t address, std::size_t n) const
{
    auto phys = PhysicalAddress(address);
    if (!phys) return false;
    for (const MemoryRegion &m : memoryMap_)
        if (*phys >= m.begin && *phys + n <= m.end) return m.ram;
    return false;
}

void GdbProbe::WriteMemory(std::uint64_t address, const std::uint8_t *data, std::size_t n, unsigned access, bool code)
{
    if (n == 0) return;
    if (code || !code_.empty()) {
        // The driver image: what was downloaded as code, and any later change to it.
        for (std::size_t i = 0; i < n; ++i) {
            auto it = code_.find(address + i);
            if (code) code_[address + i] = data[i];
            else if (it != code_.end()) it->second = data[i];
        }
    }
    // A software breakpoint must not be written over (OpenOCD keeps the original
    // word for it): take those in the range out; the next go puts them back.
    std::set<std::uint64_t> keep;
    // Any breakpoint whose 4 bytes overlap the range is removed before the write.
    for (std::uint64_t b : breakpoints_)
        if (!Overlaps(address, n, b, 4)) keep.insert(b);
    if (keep.size() != breakpoints_.size()) SyncBreakpoints(keep);

    // Plain writes are used when the profile says they reach the bus, for downloaded code, and for
    // RAM.
    if (profile_.memoryWritesAreBusCycles || code || IsRam(address, n)) {
        if (stubActive_ && Overlaps(address, n, stubAddress_, 4)) EndStub();
        WritePlain(address, data, n);
        return;
    }
    // Flash and peripherals on a server whose writes do not reach the bus: the
    // core stores each unit itself. A bus word of 8 bytes is two 4-byte stores.
    unsigned unit = access;
    // Store width: access 0 with n = 2 gives 2, and with n = 3 gives 1. Access 8 becomes 4. A
    // width that does not divide n falls back to byte stores (access 4 with n = 6 gives 1).
    if (unit == 0) unit = (n == 1 || n == 2 || n == 4) ? static_cast<unsigned>(n) : 1;
    if (unit == 8 || unit > 4) unit = 4;
    if (unit == 3) unit = 1;
    if (n % unit) unit = 1;
    for (std::size_t i = 0; i < n; i += unit) CpuStore(address + i, data + i, unit);
}

// ---------------------------------------------------------------- store stub

std::uint64_t GdbProbe::StubAddress()
{
    // Uses the largest RAM region of at least 4 KiB. On MIPS only regions below 512 MiB qualify,
    // and the result is made a kseg0 address. The midpoint is aligned down to 16: [0x60000000,
    // 0x68000000) gives 0x64000000.
    if (profile_.stubAddress) return *profile_.stubAddress;
    // The middle of the largest RAM the server lists; whatever lies there is put
    // back when the stub is done.
    const MemoryRegion *best = nullptr;
    for (const MemoryRegion &m : memoryMap_) {
        if (!m.ram || m.end - m.begin < 0x1000) continue;
        if (arch_ == Arch::Mips && m.begin >= 0x20000000u) continue;
        if (!best || m.end - m.begin > best->end - best->begin) best = &m;
    }
    if (!best) throw Failure{error::kNotImplemented};
    std::uint64_t phys = (best->begin + (best->end - best->begin) / 2) & ~std::uint64_t(0xF);
    if (arch_ == Arch::Mips) return 0x80000000u | phys;
    return phys;
}

void GdbProbe::CpuStore(std::uint64_t address, const std::uint8_t *data, unsigned unit)
{
    // ARM: str/strh/strb r1,[r0]; MIPS: sw/sh/sb $9,0($8); PowerPC: stw/sth/stb r4,0(r3).
    unsigned addrReg, valueReg, pcReg;
    std::uint32_t insn;
    switch (arch_) {
    case Arch::Arm:
        addrReg = 1, valueReg = 2, pcReg = 16;
        insn = unit == 4 ? 0xE5801000u : unit == 2 ? 0xE1C010B0u : 0xE5C01000u;
        break;
    case Arch::Mips:
        addrReg = 8, valueReg = 9, pcReg = 536;
        insn = unit == 4 ? 0xAD090000u : unit == 2 ? 0xA5090000u : 0xA1090000u;
        break;
    case Arch::Ppc:
        addrReg = 2048 + 3, valueReg = 2048 + 4, pcReg = 2147;
        insn = unit == 4 ? 0x90830000u : unit == 2 ? 0xB0830000u : 0x98830000u;
        break;
    default:
        throw Failure{error::kNotImplemented};
    }
    auto ar = ServerRegisterFor(addrReg), vr = ServerRegisterFor(valueReg), pr = ServerRegisterFor(pcReg);
    // All three registers must be known to the server.
    if (!ar || !vr || !pr) throw Failure{error::kInvalidRegister};
    // The first store saves the register image and the 4 bytes at the stub address, so EndStub can
    // restore both.
    if (!stubActive_) {
        std::uint64_t at = StubAddress();
        LoadG();
        stubSavedG_ = g_;
        stubSavedBytes_.assign(4, 0);
        ReadMemory(at, stubSavedBytes_.data(), 4);
        stubAddress_ = at;
        stubUnit_ = 0;
        stubActive_ = true;
    }
    // The store instruction is written only when the store width changes, which saves one memory
    // write per store.
    if (stubUnit_ != unit) {
        std::uint8_t word[4];
        ToTarget(insn, word, 4);
        WritePlain(stubAddress_, word, 4);
        stubUnit_ = unit;
    }
    LoadG();
    if ((*ar)->gOffset < 0 || (*vr)->gOffset < 0 || (*pr)->gOffset < 0) throw Failure{error::kInvalidRegister};
    SetImageValue(**ar, address);
    SetImageValue(**vr, FromTarget(data, unit));
    SetImageValue(**pr, stubAddress_);
    if (arch_ == Arch::Arm) {
        if (auto cpsr = ServerRegisterFor(17); cpsr && (*cpsr)->gOffset >= 0)
            SetImageValue(**cpsr, ImageValue(**cpsr) & ~std::uint64_t(0x20));  // ARM state, not Thumb
    }
    std::string reply = Ask("G" + Hex(g_.data(), g_.size()));
    if (reply != "OK") throw Failure{reply.empty() ? error::kNotImplemented : error::kInvalidRegister};
    StepCore();
    // The store is done when the core stands on the next instruction; anywhere
    // else it took an exception (nothing answers at that address).
    LoadG();
    std::uint64_t pc = ImageValue(**pr);
    // The PC must stand on the stub address + 4, masked to the PC's width; a match on the low 32
    // bits also counts, which covers a sign-extended 64-bit MIPS PC.
    std::uint64_t mask = (*pr)->bits >= 64 ? ~0ULL : ((1ULL << (*pr)->bits) - 1);
    if (pc != ((stubAddress_ + 4) & mask) && (pc & 0xFFFFFFFFu) != ((stubAddress_ + 4) & 0xFFFFFFFFu))
        throw Failure{error::kBusError};
}

void GdbProbe::EndStub()
{
    // Puts back the saved RAM word and then the saved registers; the cached image is valid only if
    // the server accepts the G.
    if (!stubActive_) return;
    stubActive_ = false;
    WritePlain(stubAddress_, stubSavedBytes_.data(), stubSavedBytes_.size());
    g_ = stubSavedG_;
    std::string reply = Ask("G" + Hex(g_.data(), g_.size()));
    gValid_ = reply == "OK";
    if (!gValid_) throw Failure{error::kInvalidRegister};
}

// ---------------------------------------------------------------- halt sites

std::set<std::uint64_t> GdbProbe::HaltSites() const
{
    std::set<std::uint64_t> sites;
    std::uint32_t watch = 0xDEFEDEFE;  // the ARM drivers' halt word
    // On ARM, a nonzero value written to probe register 0x36 replaces the default halt word.
    if (auto it = virtualRegisters_.find(0x36); arch_ == Arch::Arm && it != virtualRegisters_.end() && it->second)
        watch = static_cast<std::uint32_t>(it->second);
    for (auto it = code_.begin(); it != code_.end(); ++it) {
        std::uint64_t a = it->first;
        // Only 4-byte aligned words whose four bytes were all downloaded are checked.
        if (a % 4) continue;
        std::uint8_t b[4];
        bool whole = true;
        auto jt = it;
        for (unsigned i = 0; i < 4; ++i, ++jt) {
            if (jt == code_.end() || jt->first != a + i) {
                whole = false;
                break;
            }
            b[i] = jt->second;
        }
        if (!whole) continue;
        std::uint32_t w = static_cast<std::uint32_t>(FromTarget(b, 4));
        bool halt = false;
        switch (arch_) {
        case Arch::Arm: halt = w == watch || (w & 0xFFF000F0u) == 0xE1200070u; break;  // halt word, bkpt
        case Arch::Mips: halt = (w & 0xFC00003Fu) == 0x7000003Fu; break;               // sdbbp
        case Arch::Ppc: halt = w == 0x7FE00008u; break;                                // trap
        default: break;
        }
        if (halt) sites.insert(a);
    }
    return sites;
}

void GdbProbe::SyncBreakpoints(const std::set<std::uint64_t> &want)
{
    // '1' asks the server for hardware breakpoints, '0' for software ones; every breakpoint covers
    // 4 bytes.
    const char kind = profile_.hardwareBreakpoints ? '1' : '0';
    // Unwanted breakpoints are removed first, whatever the server answers; then the missing ones
    // are added.
    for (auto it = breakpoints_.begin(); it != breakpoints_.end();) {
        if (want.count(*it)) {
            ++it;
            continue;
        }
        std::string reply = Ask(std::string("z") + kind + "," + HexNumber(*it) + ",4");
        (void)reply;  // one that is gone already is as good as removed
        it = breakpoints_.erase(it);
    }
    for (std::uint64_t a : want) {
        if (breakpoints_.count(a)) continue;
        std::string reply = Ask(std::string("Z") + kind + "," + HexNumber(a) + ",4");
        // A refused breakpoint stops the sync; breakpoints_ keeps those placed so far.
        if (reply != "OK") throw Failure{reply.empty() ? error::kNotImplemented : error::kNoBackground};
        breakpoints_.insert(a);
    }
}

void GdbProbe::ForgetCode()
{
    code_.clear();
}

}  // namespace gdbprobe
