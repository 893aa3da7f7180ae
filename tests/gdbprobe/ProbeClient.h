// Drives a probe library through its do_command entry alone, as the program's
// probe host does: the library is loaded by name and gets raw command blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ProbeClient {
public:
    explicit ProbeClient(const std::string &library);
    ~ProbeClient();

    using Bytes = std::vector<std::uint8_t>;

    // One command block; returns the reply's first `replyBytes` bytes.
    Bytes Send(const Bytes &block, std::size_t replyBytes = 16);

    // The commands, each returning the reply's error byte (status in Status()).
    std::uint8_t Connect(const std::string &address, const std::string &port, const std::string &profile = "");
    std::uint8_t Initialize(int cpuType);
    std::uint8_t Disconnect();
    std::uint8_t Reset();
    std::uint8_t Stop();
    std::uint8_t Go();
    std::uint8_t GoFrom(std::uint32_t address);
    std::uint8_t Step();
    std::uint8_t AreYouThere();
    std::uint8_t WriteBlock(std::uint32_t address, const Bytes &data, unsigned access = 4, unsigned space = 0);
    std::uint8_t WriteWord(std::uint32_t address, const Bytes &data, unsigned access = 4);
    std::uint8_t ReadBlock(std::uint32_t address, std::size_t n, Bytes &out, unsigned access = 4);
    std::uint8_t ReadWord(std::uint32_t address, unsigned n, Bytes &out);
    std::uint8_t WriteRegisters(unsigned first, const std::vector<std::uint32_t> &values);
    std::uint8_t ReadRegisters(unsigned first, unsigned last, std::vector<std::uint32_t> &values);
    // Polls AreYouThere until the target reports stopped; false after `ms`.
    bool WaitStopped(int ms);

    std::uint8_t Status() const { return status_; }
    std::uint8_t Echo() const { return echo_; }

private:
    std::uint8_t Simple(std::uint8_t code);

    void *library_ = nullptr;
    void (*doCommand_)(unsigned char *, unsigned char *) = nullptr;
    std::vector<unsigned char> command_;
    std::vector<unsigned char> reply_;
    std::uint8_t status_ = 0;
    std::uint8_t echo_ = 0;
};
