/*
 * Test fixture that drives the simulator the way a host would, through do_command blocks and the
 * tremlets_control_* side interface. SetUp gives each test its own state folder and a fresh demo
 * board, and TearDown settles pending work and removes that folder. The block builders
 * (WriteBlock, ReadBlock, WriteRegister, ReadRegister) lay out the target command bytes and slice
 * results out of reply_. BusWrite and BusRead sit on top of them and turn values into CPU-ordered
 * bytes. Peek, Poke and Set go around the command channel, so they work whatever state the target
 * is in.
 */
#include "SimFixture.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

void SimTest::SetUp()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id is part of the folder name, so test processes running at once use different
    // folders.
    dir_ = std::string(ROMWRITE_TEST_TMP) + "/sim-" + info->test_suite_name() + "-" + info->name() + "-" +
           std::to_string(getpid());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The state folder must be set before the reset, which loads the board's state from it.
    ASSERT_EQ(0, tremlets_control_set_state_dir(dir_.c_str())) << tremlets_control_last_error();
    ASSERT_EQ(0, tremlets_control_reset("")) << tremlets_control_last_error();
    // Time is advanced only by the tests' own tremlets_control_advance calls.
    ASSERT_EQ(0, tremlets_control_set("TimeScale", "0"));
}

void SimTest::TearDown()
{
    // Pending work is finished before the folder is removed beneath it.
    tremlets_control_release_hang();
    tremlets_control_complete_pending();
    tremlets_control_flush();  // nothing left to write into the folder at exit
    std::filesystem::remove_all(dir_);
}

// Writes the INI into the test's folder and resets with its path; TimeScale is set again after the
// reset, as SetUp does.
void SimTest::UseBoard(const std::string &ini)
{
    std::string path = dir_ + "/board.ini";
    std::ofstream(path) << ini;
    ASSERT_EQ(0, tremlets_control_reset(path.c_str())) << tremlets_control_last_error();
    ASSERT_EQ(0, tremlets_control_set("TimeScale", "0"));
}

const std::uint8_t *SimTest::Send(const Bytes &command)
{
    // Zeroing first keeps bytes of a longer earlier block from trailing behind a shorter one.
    std::fill(command_.begin(), command_.end(), 0);
    std::copy(command.begin(), command.end(), command_.begin());
    do_command(command_.data(), reply_.data());
    return reply_.data();
}

// Big-endian, n bytes, e.g. Be(0x1234, 4) gives 00 00 12 34.
Bytes SimTest::Be(std::uint64_t v, unsigned n)
{
    Bytes b;
    for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * (n - 1 - i))));
    return b;
}

// Connects on port 0x30, initialises the CPU type, then 0x24 halts it, asserting each step's
// reply.
void SimTest::Bringup(int cpuType, std::uint8_t)
{
    Send({0x55, 0xF0, 0x30});
    ASSERT_EQ(0xF0, Echo());
    Send({0x55, 0x10, 0x00, 0x01, static_cast<std::uint8_t>(cpuType)});
    ASSERT_EQ(0, Error());
    Send({0x55, 0x24});
    ASSERT_EQ(0, Error());
    ASSERT_EQ(0x04, Status());
}

void SimTest::WriteBlock(std::uint64_t address, unsigned access, const Bytes &data, bool wide, std::uint8_t target)
{
    // Layout: target, 0x40, 4- or 8-byte address, access size, two zero bytes, 2-byte count, then
    // the data.
    Bytes c{target, 0x40};
    Bytes a = Be(address, wide ? 8 : 4);
    c.insert(c.end(), a.begin(), a.end());
    c.push_back(static_cast<std::uint8_t>(access));
    c.push_back(0);
    c.push_back(0);
    Bytes n = Be(data.size(), 2);
    c.insert(c.end(), n.begin(), n.end());
    c.insert(c.end(), data.begin(), data.end());
    Send(c);
}

Bytes SimTest::ReadBlock(std::uint64_t address, unsigned access, unsigned count, bool wide, std::uint8_t target)
{
    Bytes c{target, 0x41};
    Bytes a = Be(address, wide ? 8 : 4);
    c.insert(c.end(), a.begin(), a.end());
    c.push_back(static_cast<std::uint8_t>(access));
    c.push_back(0);
    Bytes n = Be(count, 2);
    c.insert(c.end(), n.begin(), n.end());
    Send(c);
    // On error the result is empty, not reply bytes that were never filled.
    if (Error()) return {};
    std::size_t head = wide ? 14 : 10;
    return Bytes(reply_.begin() + static_cast<std::ptrdiff_t>(head),
                 reply_.begin() + static_cast<std::ptrdiff_t>(head + count));
}

void SimTest::WriteRegister(unsigned number, std::uint32_t value, std::uint8_t target)
{
    // Register number in two bytes, then a 4-byte data count.
    Bytes c{target, 0x31, static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number), 4};
    Bytes v = Be(value, 4);
    c.insert(c.end(), v.begin(), v.end());
    Send(c);
}

std::uint32_t SimTest::ReadRegister(unsigned number, std::uint8_t target)
{
    auto hi = static_cast<std::uint8_t>(number >> 8), lo = static_cast<std::uint8_t>(number);
    // A one-register range, first and last the same; the value comes from reply bytes 5 to 8, big
    // endian.
    Send({target, 0x30, hi, lo, hi, lo});
    return (std::uint32_t{reply_[5]} << 24) | (std::uint32_t{reply_[6]} << 16) | (std::uint32_t{reply_[7]} << 8) |
           reply_[8];
}

void SimTest::BusWrite(std::uint64_t address, unsigned bytes, std::uint64_t value, bool bigEndian)
{
    Bytes d;
    for (unsigned i = 0; i < bytes; ++i)
        d.push_back(static_cast<std::uint8_t>(value >> (8 * (bigEndian ? bytes - 1 - i : i))));
    WriteBlock(address, bytes, d);
}

std::uint64_t SimTest::BusRead(std::uint64_t address, unsigned bytes, bool bigEndian)
{
    Bytes d = ReadBlock(address, bytes, bytes);
    std::uint64_t v = 0;
    // If the read failed, d is empty and the result is 0.
    for (unsigned i = 0; i < d.size(); ++i)
        v |= std::uint64_t{d[i]} << (8 * (bigEndian ? bytes - 1 - i : i));
    return v;
}

Bytes SimTest::Peek(std::uint64_t address, std::size_t count)
{
    Bytes b(count);
    // Reads through the control interface rather than target commands, so it works while the CPU
    // runs and whatever state the flash is in.
    EXPECT_EQ(0, tremlets_control_read_memory(0, address, b.data(), count)) << tremlets_control_last_error();
    return b;
}

void SimTest::Poke(std::uint64_t address, const Bytes &data)
{
    EXPECT_EQ(0, tremlets_control_write_memory(0, address, data.data(), data.size()))
        << tremlets_control_last_error();
}

void SimTest::Set(const char *key, const char *value)
{
    ASSERT_EQ(0, tremlets_control_set(key, value)) << tremlets_control_last_error();
}
