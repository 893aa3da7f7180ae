/*
 * Drives the probe library through do_command alone, using two fixed buffers that every call
 * reuses. Each command is a byte block that starts with 0x55 and a command code, with addresses
 * and register numbers sent big-endian. Send copies the block in, makes the call, and stores reply
 * byte 1 as the echo and byte 2 as the status. It then returns the first bytes of the reply. The
 * wrappers return reply byte 3 as the error code, and the read commands take their data from a
 * fixed offset after the header.
 */
#include "ProbeClient.h"

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <stdexcept>
#include <thread>

ProbeClient::ProbeClient(const std::string &library) : command_(16501), reply_(16503)
{
    // RTLD_NOW makes unresolved symbols fail here rather than during a test, and RTLD_LOCAL keeps
    // the library's symbols out of the global namespace.
    library_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw std::runtime_error(std::string("cannot load ") + library + ": " + dlerror());
    doCommand_ = reinterpret_cast<void (*)(unsigned char *, unsigned char *)>(dlsym(library_, "do_command"));
    if (!doCommand_) throw std::runtime_error("no do_command in " + library);
}

// No dlclose is done, so a static client outlives every test that uses it.
ProbeClient::~ProbeClient()
{
    // The library stays loaded: its link is closed by Disconnect and at exit.
}

ProbeClient::Bytes ProbeClient::Send(const Bytes &block, std::size_t replyBytes)
{
    std::memcpy(command_.data(), block.data(), block.size());
    // The same reply buffer is reused on every call. Bytes the library does not write keep earlier
    // contents.
    doCommand_(command_.data(), reply_.data());
    echo_ = reply_[1];
    status_ = reply_[2];
    // The cast converts the count to a signed iterator offset.
    return Bytes(reply_.begin(), reply_.begin() + static_cast<long>(replyBytes));
}

std::uint8_t ProbeClient::Simple(std::uint8_t code) { return Send({0x55, code})[3]; }

std::uint8_t ProbeClient::Connect(const std::string &address, const std::string &port, const std::string &profile)
{
    Bytes b{0x55, 0xF0, 0x40, static_cast<std::uint8_t>(address.size())};
    b.insert(b.end(), address.begin(), address.end());
    b.push_back(static_cast<std::uint8_t>(port.size()));
    b.insert(b.end(), port.begin(), port.end());
    b.push_back(static_cast<std::uint8_t>(profile.size()));
    b.insert(b.end(), profile.begin(), profile.end());
    return Send(b)[3];
}

std::uint8_t ProbeClient::Initialize(int cpuType)
{
    // Only the low eight bits of the CPU type are sent.
    return Send({0x55, 0x10, 0x00, 0x01, static_cast<std::uint8_t>(cpuType)})[3];
}

std::uint8_t ProbeClient::Disconnect() { return Simple(0x1C); }
std::uint8_t ProbeClient::Reset() { return Simple(0x24); }
std::uint8_t ProbeClient::Stop() { return Simple(0x22); }
std::uint8_t ProbeClient::Go() { return Simple(0x20); }
std::uint8_t ProbeClient::Step() { return Simple(0x25); }
std::uint8_t ProbeClient::AreYouThere() { return Send({0x55, 0x00, 0x00})[3]; }

std::uint8_t ProbeClient::GoFrom(std::uint32_t a)
{
    // For example 0x60010000 is sent as 60 01 00 00.
    return Send({0x55, 0x21, std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)})[3];
}

std::uint8_t ProbeClient::WriteBlock(std::uint32_t a, const Bytes &data, unsigned access, unsigned space)
{
    // The header is 11 bytes long and ends with the data length in two bytes. For example 700
    // bytes are sent as 02 BC.
    Bytes b{0x55, 0x40, std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a),
            std::uint8_t(access), std::uint8_t(space), 0, std::uint8_t(data.size() >> 8), std::uint8_t(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return Send(b)[3];
}

std::uint8_t ProbeClient::WriteWord(std::uint32_t a, const Bytes &data, unsigned access)
{
    // Here the length fits in a single byte.
    Bytes b{0x55, 0x33, std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a),
            std::uint8_t(access), 0, std::uint8_t(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return Send(b)[3];
}

std::uint8_t ProbeClient::ReadBlock(std::uint32_t a, std::size_t n, Bytes &out, unsigned access)
{
    // The data starts after a ten-byte reply header, so Send is asked for 10 + n bytes.
    Bytes r = Send({0x55, 0x41, std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a),
                    std::uint8_t(access), 0, std::uint8_t(n >> 8), std::uint8_t(n)},
                   10 + n);
    out.assign(r.begin() + 10, r.end());
    return r[3];
}

std::uint8_t ProbeClient::ReadWord(std::uint32_t a, unsigned n, Bytes &out)
{
    Bytes r = Send({0x55, 0x32, std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a),
                    std::uint8_t(n), std::uint8_t(n)},
                   5 + n);
    out.assign(r.begin() + 5, r.end());
    return r[3];
}

std::uint8_t ProbeClient::WriteRegisters(unsigned first, const std::vector<std::uint32_t> &values)
{
    // The fifth byte counts bytes, four per register. Each value follows most significant byte
    // first.
    Bytes b{0x55, 0x31, std::uint8_t(first >> 8), std::uint8_t(first), std::uint8_t(values.size() * 4)};
    for (std::uint32_t v : values) {
        b.push_back(std::uint8_t(v >> 24));
        b.push_back(std::uint8_t(v >> 16));
        b.push_back(std::uint8_t(v >> 8));
        b.push_back(std::uint8_t(v));
    }
    return Send(b)[3];
}

std::uint8_t ProbeClient::ReadRegisters(unsigned first, unsigned last, std::vector<std::uint32_t> &values)
{
    // For example first 1 and last 16 give 16 registers, and the reply is 5 + 64 = 69 bytes.
    std::size_t count = last - first + 1;
    Bytes r = Send({0x55, 0x30, std::uint8_t(first >> 8), std::uint8_t(first), std::uint8_t(last >> 8), std::uint8_t(last)},
                   5 + 4 * count);
    values.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *p = r.data() + 5 + 4 * i;
        values.push_back((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]);
    }
    return r[3];
}

bool ProbeClient::WaitStopped(int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        // Any error ends the wait at once. Status 0x04 counts as stopped, and polling repeats
        // every millisecond until the deadline.
        if (AreYouThere() != 0) return false;
        if (status_ == 0x04) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
