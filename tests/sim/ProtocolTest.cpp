// Command layouts and replies of the probe channel.
#include "SimFixture.h"

namespace {

// Fixture with no helpers of its own: every test starts from a fresh demo board that is not yet
// connected.
class Protocol : public SimTest {};

TEST_F(Protocol, ConnectAnswersPerPortKind)
{
    // A Connect block and the echo it must give: 0xF0 when accepted, 0x00 when refused.
    struct Case {
        Bytes block;
        std::uint8_t echo;
    } cases[] = {
        {{0x55, 0xF0, 0x30}, 0xF0},                                   // USB
        {{0x55, 0xF0, 0x01}, 0xF0},                                   // parallel
        {{0x55, 0xF0, 0xC1}, 0xF0},                                   // serial
        {{0x55, 0xF0, 0x40, 8, '1', '0', '.', '0', '.', '0', '.', '7', 4, '1', '0', '0', '0'}, 0xF0},
        {{0x55, 0xF0, 0x40, 0, 4, '1', '0', '0', '0'}, 0x00},        // Ethernet without an address
        {{0x55, 0xF0, 100}, 0x00},                                   // no such port
    };
    for (const auto &c : cases) {
        Send(c.block);
        // Byte 2 of each block is the port id, printed when a case fails.
        EXPECT_EQ(c.echo, Echo()) << "port id " << int(c.block[2]);
    }
    Send({0x55, 0xF0, 0xC1});
    // The baud rate is four big-endian bytes, 00 01 C2 00.
    Send({0x55, 0x02, 0x00, 0x01, 0xC2, 0x00});  // 115200
    EXPECT_EQ(0x02, Echo());
    EXPECT_EQ(0, Error());
    // A rate of 7 is refused with error 20.
    Send({0x55, 0x02, 0x00, 0x00, 0x00, 0x07});
    EXPECT_EQ(20, Error());
}

TEST_F(Protocol, BoardRestrictsPortsAndEthernetAddress)
{
    // PortIds=64 allows only port 0x40, the Ethernet form, and only with the address and port
    // configured here.
    UseBoard("[Board]\nCpuType=21\nPortIds=64\nIpAddress=10.0.0.7\nIpPort=1000\n[Ram]\nBase=0\nSize=0x800\n");
    Send({0x55, 0xF0, 0x30});
    EXPECT_EQ(0x00, Echo());
    // The same port id with a different address is still refused.
    Send({0x55, 0xF0, 0x40, 8, '1', '0', '.', '0', '.', '0', '.', '8', 4, '1', '0', '0', '0'});
    EXPECT_EQ(0x00, Echo());
    Send({0x55, 0xF0, 0x40, 8, '1', '0', '.', '0', '.', '0', '.', '7', 4, '1', '0', '0', '0'});
    EXPECT_EQ(0xF0, Echo());
}

TEST_F(Protocol, TargetCommandsBeforeInitialisationReportInterfaceNotInitialized)
{
    // Before Connect: status 0x80 and error 6.
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(0x80, Status());
    EXPECT_EQ(6, Error());
    Send({0x55, 0xF0, 0x30});
    EXPECT_EQ(0x80, Status());
    // Connect alone does not end the error; the target must also be initialised.
    Send({0x55, 0x24});
    EXPECT_EQ(6, Error());
}

TEST_F(Protocol, InitializeTargetChecksDivisorAndCpuType)
{
    Send({0x55, 0xF0, 0x30});
    // The two bytes after 0x10 must be accepted before the CPU type is checked: 00 00 and 09 01
    // give error 20, 08 08 passes.
    Send({0x55, 0x10, 0x00, 0x00, 21});
    EXPECT_EQ(20, Error());
    Send({0x55, 0x10, 0x09, 0x01, 21});
    EXPECT_EQ(20, Error());
    // CPU type 90 is unknown to this board: error 23.
    Send({0x55, 0x10, 0x08, 0x08, 90});
    EXPECT_EQ(23, Error());
    Send({0x55, 0x10, 0x08, 0x08, 21});
    EXPECT_EQ(0, Error());
    EXPECT_EQ(0x00, Status());  // powered up and running its own code
}

TEST_F(Protocol, ResetAndHaltStopsTheCpu)
{
    Bringup(21);
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(0x00, Echo());
    // Status 0x04 after the reset, the halted state that Bringup also expects.
    EXPECT_EQ(0x04, Status());
    EXPECT_EQ(0, Error());
}

TEST_F(Protocol, UnknownCodeAnswersError13WithEcho)
{
    Bringup(21);
    Send({0x55, 0x77});
    EXPECT_EQ(0x77, Echo());
    EXPECT_EQ(13, Error());
}

TEST_F(Protocol, ChecksummedQueries)
{
    std::uint8_t r[32] = {};
    std::uint8_t type[] = {0x55, 0xE1, 0x1F};
    // do_command writes straight into r; in these replies r[1] is 0xB0 on success and 0xB1 on
    // failure, with the error code in r[3].
    do_command(type, r);
    EXPECT_EQ(0xB0, r[1]);
    EXPECT_EQ(0, r[3]);
    EXPECT_EQ(0x02, r[4]);

    std::uint8_t version[] = {0x55, 0x01, 0xFF};
    do_command(version, r);
    EXPECT_EQ(0xB0, r[1]);
    EXPECT_EQ(0x24, r[8] + r[9]);

    // The same query with a wrong final byte fails with error 18.
    std::uint8_t bad[] = {0x55, 0x01, 0x00};
    do_command(bad, r);
    EXPECT_EQ(0xB1, r[1]);
    EXPECT_EQ(18, r[3]);

    // This setting changes the sum of reply bytes 8 and 9, from 0x24 to 0x10.
    Set("OutdatedDriver", "1");
    do_command(version, r);
    EXPECT_EQ(0x10, r[8] + r[9]);

    // The injected error hits the next query only; the one after succeeds again.
    Set("ErrorOn", "0x1E1:3:1");
    do_command(type, r);
    EXPECT_EQ(0xB1, r[1]);
    EXPECT_EQ(3, r[3]);
    do_command(type, r);
    EXPECT_EQ(0xB0, r[1]);
}

TEST_F(Protocol, GetProbeInfoOnTheMainChannel)
{
    Send({0x55, 0xF0, 0x30});
    // On the main channel 0xE1 answers even without a valid checksum byte.
    Send({0x55, 0xE1, 0x00});  // byte 2 as left over: not a valid checksum
    EXPECT_EQ(0xE1, Echo());
    EXPECT_EQ(0, Error());
    EXPECT_EQ(0x02, Reply()[4]);
    EXPECT_EQ(0x01, Reply()[17]);
}

TEST_F(Protocol, RegistersRoundTripAndInvalidNumbers)
{
    Bringup(21);
    // Register number 1 with 12 data bytes writes three 4-byte registers, 1 to 3.
    Send({0x55, 0x31, 0x00, 0x01, 12, 0, 0, 0, 1, 0, 0, 0, 2, 0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(0, Error());
    // Reads the range 1 to 3; values start at reply byte 5.
    Send({0x55, 0x30, 0x00, 0x01, 0x00, 0x03});
    EXPECT_EQ(0, Error());
    EXPECT_EQ(Bytes({0, 0, 0, 1, 0, 0, 0, 2, 0xDE, 0xAD, 0xBE, 0xEF}), Bytes(Reply() + 5, Reply() + 17));
    // Register 0x0400 does not exist: error 9, for reads and for writes.
    Send({0x55, 0x30, 0x04, 0x00, 0x04, 0x00});
    EXPECT_EQ(9, Error());
    Send({0x55, 0x31, 0x04, 0x00, 4, 0, 0, 0, 1});
    EXPECT_EQ(9, Error());
    // A range whose first register is above its last, 3 to 1, gives error 20.
    Send({0x55, 0x30, 0x00, 0x03, 0x00, 0x01});
    EXPECT_EQ(20, Error());
}

TEST_F(Protocol, MemoryCommandsAndBlockReplyLayout)
{
    Bringup(21);
    WriteBlock(0x20000010, 4, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(0, Error());
    Bytes got = ReadBlock(0x20000010, 4, 6);
    // Reply bytes 4 to 9 echo the four address bytes and the two count bytes.
    EXPECT_EQ(Bytes({0x20, 0, 0, 0x10, 0, 6}), Bytes(Reply() + 4, Reply() + 10));
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6}), got);

    // WriteMemory and ReadMemory, count 0 meaning 256.
    Send({0x55, 0x33, 0x20, 0x00, 0x01, 0x00, 1, 0, 2, 0xAB, 0xCD});
    EXPECT_EQ(0, Error());
    Send({0x55, 0x32, 0x20, 0x00, 0x01, 0x00, 1, 2});
    EXPECT_EQ(Bytes({0xAB, 0xCD}), Bytes(Reply() + 5, Reply() + 7));
    // Count byte 0 reads 256 bytes; the last one, at 0x200001FF, is the 0xAB written just above.
    Send({0x55, 0x32, 0x20, 0x00, 0x00, 0x01, 1, 0});
    EXPECT_EQ(0, Error());
    EXPECT_EQ(0, Reply()[4]);
    EXPECT_EQ(0xAB, Reply()[5 + 0xFF]);  // the last of the 256 bytes read

    // Unmapped memory: bus error, and a write across the end of RAM changes nothing.
    ReadBlock(0x30000000, 4, 4);
    EXPECT_EQ(17, Error());
    // The write starts 2 bytes before the end of RAM and is refused as a whole.
    WriteBlock(0x2000FFFE, 1, {9, 9, 9, 9});
    EXPECT_EQ(17, Error());
    EXPECT_EQ(Bytes({0, 0}), Peek(0x2000FFFE, 2));
}

TEST_F(Protocol, CommandLogHoldsEachBlockAtItsLength)
{
    // Trailing 0xEE bytes are beyond the command's length and must not appear in the log.
    Send({0x55, 0xF0, 0x30, 0xEE, 0xEE});
    Send({0x55, 0x10, 0x00, 0x01, 21, 0xEE});
    Send({0x55, 0x24});
    // Logged as the full block that WriteBlock built.
    WriteBlock(0x20000000, 4, {1, 2, 3, 4});
    Send({0x55, 0xE0, 0x00, 0x04, 0, 0, 0, 3});
    std::uint8_t q[] = {0x55, 0xE1, 0x1F};
    std::uint8_t r[16];
    do_command(q, r);
    ASSERT_EQ(6u, tremlets_control_log_count());
    std::vector<Bytes> want = {{0x55, 0xF0, 0x30},
                               {0x55, 0x10, 0x00, 0x01, 21},
                               {0x55, 0x24},
                               {0x55, 0x40, 0x20, 0, 0, 0, 4, 0, 0, 0, 4, 1, 2, 3, 4},
                               {0x55, 0xE0, 0x00, 0x04, 0, 0, 0, 3},
                               {0x55, 0xE1, 0x1F}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The buffer is cut down to the length the log entry returns.
        Bytes got(64);
        got.resize(tremlets_control_log_entry(i, got.data(), got.size()));
        EXPECT_EQ(want[i], got) << "entry " << i;
    }
    Bytes rep(8);
    // The reply logged for entry 2 (0x24): echo in byte 1, status 0x04 in byte 2.
    ASSERT_GE(tremlets_control_log_reply(2, rep.data(), rep.size()), 4u);
    EXPECT_EQ(0x24, rep[1]);
    EXPECT_EQ(0x04, rep[2]);
    tremlets_control_log_clear();
    EXPECT_EQ(0u, tremlets_control_log_count());
}

TEST_F(Protocol, SixtyFourBitAddressForms)
{
    UseBoard("[Board]\nCpuType=94\nEndian=BIG\n[Ram]\nBase=0x100000000\nSize=0x1000\n");
    Bringup(94);
    // wide sends an 8-byte address, so the reply's data starts at byte 14 and not 10.
    WriteBlock(0x100000020, 4, {1, 2, 3, 4}, true);
    EXPECT_EQ(0, Error());
    Bytes got = ReadBlock(0x100000020, 4, 4, true);
    EXPECT_EQ(Bytes({0, 0, 0, 1, 0, 0, 0, 0x20, 0, 4}), Bytes(Reply() + 4, Reply() + 14));
    EXPECT_EQ(Bytes({1, 2, 3, 4}), got);
    // Registers are 8 bytes wide.
    Send({0x55, 0x31, 0x00, 0x01, 8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    EXPECT_EQ(0, Error());
    Send({0x55, 0x30, 0x00, 0x01, 0x00, 0x01});
    EXPECT_EQ(Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}), Bytes(Reply() + 5, Reply() + 13));
}

TEST_F(Protocol, ProcessorRunningRefusesAccessUntilStopped)
{
    Bringup(21);
    // 0x21 starts the CPU running at the given address.
    Send({0x55, 0x21, 0x20, 0x00, 0x00, 0x00});  // plain code: runs and never stops
    EXPECT_EQ(0, Error());
    Send({0x55, 0x00, 0x00});
    // Status 0x00 while the CPU runs; memory and register access are then refused with error 12.
    EXPECT_EQ(0x00, Status());
    ReadBlock(0x20000000, 4, 4);
    EXPECT_EQ(12, Error());
    ReadRegister(1);
    EXPECT_EQ(12, Error());
    // 0x22 stops the CPU, and register 16 then reads the start address given to 0x21.
    Send({0x55, 0x22});
    EXPECT_EQ(0x04, Status());
    EXPECT_EQ(0x20000000u, ReadRegister(16));
}

TEST_F(Protocol, ArbitraryBlocksAreAnsweredWithoutHarm)
{
    // Garbage in every field, lengths included, must never read or write past
    // the blocks: each answer stays a reply with the code echoed.
    static const std::uint8_t codes[] = {0x00, 0x01, 0x02, 0x10, 0x14, 0x15, 0x16, 0x18, 0x1A, 0x1C, 0x1F, 0x20,
                                         0x21, 0x22, 0x24, 0x25, 0x30, 0x31, 0x32, 0x33, 0x34, 0x40, 0x41, 0xE0,
                                         0xE1, 0xF0, 0x99};
    // Runs over the demo board and three named boards, each reset fresh.
    for (const char *board : {"", "mips64", "chain", "ixp425"}) {
        ASSERT_EQ(0, tremlets_control_reset(board)) << tremlets_control_last_error();
        Set("TimeScale", "0");
        Set("HangTime", "1ms");  // a cache job without a driver must not block the test
        // xorshift32 with a fixed seed, so every run sends the same blocks.
        std::uint32_t x = 2463534242u;
        auto next = [&] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        Send({0x55, 0xF0, 0x30});
        for (int i = 0; i < 3000; ++i) {
            Bytes block(64);
            for (auto &b : block) b = static_cast<std::uint8_t>(next());
            // The first byte varies among 0x55, 0x56 and 0x57.
            block[0] = static_cast<std::uint8_t>(0x55 + next() % 3);
            block[1] = codes[next() % sizeof codes];
            // Every 50th block is an initialisation with a random CPU type, so the later blocks
            // also reach CPU-specific code.
            if (i % 50 == 0) block = {0x55, 0x10, 0x00, 0x01, static_cast<std::uint8_t>(next())};
            Send(block);
            // Connect, 0x01 and 0xE1 are left out, since a refused Connect echoes 0 and the
            // checksummed replies hold a status byte where the echo would be.
            if (block[1] != 0xF0 && block[1] != 0x01 && block[1] != 0xE1) {
                EXPECT_EQ(block[1], Echo());
            }
        }
    }
}

}  // namespace
