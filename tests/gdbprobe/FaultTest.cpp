// What the library makes of a server that fails: each fault ends the command with
// one of the probe's error codes within a bounded time, and the library never hangs.
#include "FakeGdbServer.h"
#include "ProbeClient.h"
#include "QemuRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Action = FakeGdbServer::Action;
using Clock = std::chrono::steady_clock;

ProbeClient &Client()
{
    static ProbeClient client(std::string(ROMWRITE_BIN_DIR) + "/libromwrite-gdb.so");
    return client;
}

// Connects (no profile: the library's defaults) and initialises an ARM target.
void Open(FakeGdbServer &server)
{
    ProbeClient &p = Client();
    ASSERT_EQ(p.Connect("127.0.0.1", std::to_string(server.Port())), 0);
    ASSERT_EQ(p.Echo(), 0xF0);
    ASSERT_EQ(p.Initialize(23), 0);
    ASSERT_EQ(p.Status(), 0x04);
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

TEST(GdbSerial, ServerBehindASerialDevice)
{
    FakeGdbServer server([](const std::string &packet) { return FakeGdbServer::Basic(packet); },
                         FakeGdbServer::SerialTag{});
    ProbeClient &p = Client();
    ASSERT_EQ(p.Connect(server.Device(), "115200"), 0);
    ASSERT_EQ(p.Echo(), 0xF0);
    ASSERT_EQ(p.Initialize(23), 0);
    ProbeClient::Bytes out;
    ASSERT_EQ(p.ReadBlock(0x1000, 600, out), 0);
    EXPECT_EQ(out, ProbeClient::Bytes(600, 0xAA));
    ASSERT_EQ(p.WriteBlock(0x1000, ProbeClient::Bytes(700, 0x23)), 0);
    auto packets = server.Packets();
    EXPECT_EQ(std::count_if(packets.begin(), packets.end(), [](auto &s) { return s[0] == 'm'; }), 2)
        << "reads in packets as large as the server allows (400h)";
    EXPECT_EQ(p.Disconnect(), 0);
}

TEST(GdbFaults, SerialDeviceThatDoesNotExist)
{
    EXPECT_EQ(Client().Connect("/dev/romwrite-no-such-device", ""), 3);
    EXPECT_NE(Client().Echo(), 0xF0);
}

TEST(GdbFaults, NothingListening)
{
    ProbeClient &p = Client();
    int port = FreeLocalPort();
    auto t0 = Clock::now();
    EXPECT_EQ(p.Connect("127.0.0.1", std::to_string(port)), 3);
    EXPECT_NE(p.Echo(), 0xF0) << "the program says \"Connect Failed\"";
    // What set-up sends next fails at once with a text, not "not initialised".
    EXPECT_EQ(p.Initialize(23), 3);
    EXPECT_EQ(p.Reset(), 3);
    EXPECT_EQ(p.Status(), 0x10);
    EXPECT_LT(Seconds(t0), 5.0);
}

TEST(GdbFaults, NotGdbAtAll)
{
    // A server that greets with a banner and never frames a packet.
    FakeGdbServer server([](const std::string &) { return Action{Action::Raw, "SSH-2.0-OpenSSH_9.2\r\n"}; });
    auto t0 = Clock::now();
    EXPECT_NE(Client().Connect("127.0.0.1", std::to_string(server.Port())), 0);
    EXPECT_NE(Client().Echo(), 0xF0);
    EXPECT_LT(Seconds(t0), 8.0);
}

// One misbehaviour on the first memory read; the table gives the error code.
struct ReadFault {
    const char *name;
    Action action;
    std::uint8_t error;
    std::uint8_t status;
};

class GdbReadFault : public ::testing::TestWithParam<ReadFault> {};

TEST_P(GdbReadFault, EndsTheCommandWithItsError)
{
    const ReadFault &f = GetParam();
    FakeGdbServer server([&](const std::string &packet) {
        if (packet[0] == 'm') return f.action;
        return FakeGdbServer::Basic(packet);
    });
    Open(server);
    ProbeClient &p = Client();
    auto t0 = Clock::now();
    ProbeClient::Bytes out;
    EXPECT_EQ(p.ReadBlock(0x1000, 16, out), f.error);
    EXPECT_EQ(p.Status(), f.status);
    EXPECT_LT(Seconds(t0), 5.0);
    p.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GdbReadFault,
    ::testing::Values(ReadFault{"HangsUp", {Action::HangUp, ""}, 3, 0x10},
                      ReadFault{"NeverAnswers", {Action::Silent, ""}, 30, 0x10},
                      ReadFault{"Garbage", {Action::Raw, "hello, this is not a packet\n"}, 18, 0x10},
                      ReadFault{"BadChecksums", {Action::Raw, "$00112233#00"}, 18, 0x10},
                      ReadFault{"ErrorReply", {Action::Reply, "E14"}, 17, 0x04},
                      ReadFault{"NotHex", {Action::Reply, "zz"}, 21, 0x04}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GdbFaults, ErrorOnRegistersAndAfterwardsTheLinkIsGone)
{
    FakeGdbServer server([](const std::string &packet) {
        if (packet == "g") return Action{Action::Reply, "E01"};
        return FakeGdbServer::Basic(packet);
    });
    ProbeClient &p = Client();
    ASSERT_EQ(p.Connect("127.0.0.1", std::to_string(server.Port())), 0);
    // The byte order is read from the registers at initialisation.
    EXPECT_EQ(p.Initialize(23), 9);
    p.Disconnect();
}

TEST(GdbFaults, LinkLostMidJobStaysLostUntilTheNextConnect)
{
    int reads = 0;
    FakeGdbServer server([&](const std::string &packet) {
        if (packet[0] == 'm' && ++reads == 2) return Action{Action::HangUp, ""};
        return FakeGdbServer::Basic(packet);
    });
    Open(server);
    ProbeClient &p = Client();
    ProbeClient::Bytes out;
    ASSERT_EQ(p.ReadBlock(0x1000, 16, out), 0);
    EXPECT_EQ(p.ReadBlock(0x1000, 16, out), 3);
    EXPECT_EQ(p.AreYouThere(), 3);
    EXPECT_EQ(p.Status(), 0x10);
    EXPECT_EQ(p.Go(), 3);
    // The server takes a new connection: the next action works again.
    p.Disconnect();
    Open(server);
    EXPECT_EQ(p.ReadBlock(0x1000, 16, out), 0);
    p.Disconnect();
}

TEST(GdbFaults, TargetThatNeverStopsIsInterrupted)
{
    FakeGdbServer server([](const std::string &packet) {
        if (packet == "c") return Action{Action::Silent, ""};  // runs on
        return FakeGdbServer::Basic(packet);
    });
    Open(server);
    ProbeClient &p = Client();
    ASSERT_EQ(p.Go(), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(p.AreYouThere(), 0);
        EXPECT_EQ(p.Status(), 0x00) << "running";
    }
    ProbeClient::Bytes out;
    EXPECT_EQ(p.ReadBlock(0x1000, 4, out), 12) << "Processor Running";
    std::vector<std::uint32_t> regs;
    EXPECT_EQ(p.ReadRegisters(1, 1, regs), 12) << "Processor Running";
    // The debug unit's registers are the library's: readable while the core runs.
    EXPECT_EQ(p.WriteRegisters(0x34, {0x1234}), 0);
    EXPECT_EQ(p.ReadRegisters(0x34, 0x39, regs), 0);
    EXPECT_EQ(regs[0], 0x1234u);
    ASSERT_EQ(p.Stop(), 0);
    EXPECT_EQ(p.Status(), 0x04);
    auto packets = server.Packets();
    EXPECT_NE(std::find(packets.begin(), packets.end(), "\x03"), packets.end()) << "^C sent";
    EXPECT_EQ(p.ReadBlock(0x1000, 4, out), 0);
    p.Disconnect();
}

TEST(GdbFaults, TargetThatIgnoresTheInterrupt)
{
    FakeGdbServer server([](const std::string &packet) {
        if (packet == "c" || packet == "\x03") return Action{Action::Silent, ""};
        return FakeGdbServer::Basic(packet);
    });
    Open(server);
    ProbeClient &p = Client();
    ASSERT_EQ(p.Go(), 0);
    auto t0 = Clock::now();
    EXPECT_EQ(p.Stop(), 4) << "Unable to put Target into Background Mode";
    EXPECT_EQ(p.Status(), 0x00);
    EXPECT_LT(Seconds(t0), 5.0);
    p.Disconnect();
}

TEST(GdbFaults, ResetCommandTheServerDoesNotKnow)
{
    // A server that answers QEMU's own query gets the [qemu] profile; this one says
    // OK to the reset command but tells in its console text that it does not know it,
    // as QEMU does with a command it has not got.
    FakeGdbServer server([](const std::string &packet) {
        if (packet == "qqemu.sstepbits") return Action{Action::Reply, "ENABLE=1,NOIRQ=2,NOTIMER=4"};
        if (packet.rfind("qRcmd,", 0) == 0 && packet != "qRcmd,696e666f206d74726565202d66") {
            std::string text = "unknown command: 'system_reset'\r\n", hex;
            char b[3];
            for (unsigned char c : text) std::snprintf(b, sizeof b, "%02x", c), hex += b;
            std::string o = "O" + hex;
            unsigned sum = 0;
            for (unsigned char c : o) sum += c;
            std::snprintf(b, sizeof b, "%02x", sum & 0xFF);
            return Action{Action::Raw, "$" + o + "#" + b + "$OK#9a"};
        }
        if (packet.rfind("qRcmd,", 0) == 0) return Action{Action::Reply, "OK"};
        return FakeGdbServer::Basic(packet);
    });
    Open(server);
    EXPECT_EQ(Client().Reset(), 4) << "Unable to put Target into Background Mode";
    Client().Disconnect();
}

}  // namespace
