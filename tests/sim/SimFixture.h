// Drives the simulated probe through do_command with hand-built command blocks.
#pragma once

#include "tremlets_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a board file into the test's folder and loads it.
    void UseBoard(const std::string &ini);
    std::string TempDir() const { return dir_; }

    // Sends a command block (bytes as given, the rest of the block zero).
    const std::uint8_t *Send(const Bytes &command);
    std::uint8_t Status() const { return reply_[2]; }
    std::uint8_t Error() const { return reply_[3]; }
    std::uint8_t Echo() const { return reply_[1]; }
    const std::uint8_t *Reply() const { return reply_.data(); }

    // Connect over USB, InitializeTarget with the CPU type, ResetAndHaltTarget.
    void Bringup(int cpuType, std::uint8_t address = 0x55);

    // Memory and registers through the probe (32-bit address forms unless wide).
    void WriteBlock(std::uint64_t address, unsigned access, const Bytes &data, bool wide = false,
                    std::uint8_t target = 0x55);
    Bytes ReadBlock(std::uint64_t address, unsigned access, unsigned count, bool wide = false,
                    std::uint8_t target = 0x55);
    void WriteRegister(unsigned number, std::uint32_t value, std::uint8_t target = 0x55);
    std::uint32_t ReadRegister(unsigned number, std::uint8_t target = 0x55);

    // One bus word write with the CPU's byte order applied to `value`.
    void BusWrite(std::uint64_t address, unsigned bytes, std::uint64_t value, bool bigEndian);
    std::uint64_t BusRead(std::uint64_t address, unsigned bytes, bool bigEndian);

    Bytes Peek(std::uint64_t address, std::size_t count);
    void Poke(std::uint64_t address, const Bytes &data);
    void Set(const char *key, const char *value);

    static Bytes Be(std::uint64_t v, unsigned n);

private:
    std::string dir_;
    std::vector<std::uint8_t> command_ = std::vector<std::uint8_t>(16501, 0);
    std::vector<std::uint8_t> reply_ = std::vector<std::uint8_t>(16503, 0);
};
