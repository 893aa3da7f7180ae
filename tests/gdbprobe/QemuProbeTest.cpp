// The library against QEMU's own boards: the probe commands that set-up, the engine
// and the operations use, with every flash result read from QEMU's flash file.
#include "ProbeClient.h"
#include "QemuRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kLibrary = std::string(ROMWRITE_BIN_DIR) + "/libromwrite-gdb.so";

std::string TempDir(const std::string &name)
{
    fs::path dir = fs::path(ROMWRITE_TEST_TMP) / "gdbprobe" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::vector<std::uint8_t> ReadFile(const std::string &path, std::size_t offset, std::size_t n)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> out(n);
    in.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(n));
    return out;
}

std::string ReadText(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ProbeClient &Client()
{
    static ProbeClient client(kLibrary);
    return client;
}

// Little-endian ARM words as target memory bytes.
ProbeClient::Bytes ArmCode(std::initializer_list<std::uint32_t> words)
{
    ProbeClient::Bytes b;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return b;
}

class VexpressA9 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        trace_ = TempDir("trace-" + std::to_string(getpid())) + "/rsp.log";
        setenv("ROMWRITE_GDB_TRACE", trace_.c_str(), 1);
    }
    void SetUp() override
    {
        if (!QemuRunner::Available("qemu-system-arm")) GTEST_SKIP() << "qemu-system-arm is not installed";
        dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        flash0_ = dir_ + "/flash0.img";
        qemu_ = std::make_unique<QemuRunner>("qemu-system-arm", std::vector<std::string>{"-M", "vexpress-a9"},
                                             std::vector<std::pair<std::string, std::size_t>>{
                                                 {flash0_, 64u << 20}, {dir_ + "/flash1.img", 64u << 20}});
        ASSERT_TRUE(qemu_->Started()) << qemu_->Why();
        ProbeClient &p = Client();
        ASSERT_EQ(p.Connect("127.0.0.1", std::to_string(qemu_->Port()), "qemu"), 0);
        ASSERT_EQ(p.Echo(), 0xF0);
        ASSERT_EQ(p.Initialize(23), 0);
        ASSERT_EQ(p.Reset(), 0);
        ASSERT_EQ(p.Status(), 0x04);
    }
    void TearDown() override
    {
        if (qemu_) Client().Disconnect();
    }

    static inline std::string trace_;
    std::string dir_, flash0_;
    std::unique_ptr<QemuRunner> qemu_;
};

constexpr std::uint32_t kRam = 0x60000000;
constexpr std::uint32_t kFlash = 0x40000000;

TEST_F(VexpressA9, MemoryAndRegistersRoundTrip)
{
    ProbeClient &p = Client();
    ProbeClient::Bytes data;
    for (int i = 0; i < 3000; ++i) data.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    // '#', '$', '}' and '*' must survive the escaping of binary writes.
    data[10] = '#', data[11] = '$', data[12] = '}', data[13] = '*';
    ASSERT_EQ(p.WriteBlock(kRam, data), 0);
    ProbeClient::Bytes back;
    ASSERT_EQ(p.ReadBlock(kRam, data.size(), back), 0);
    EXPECT_EQ(back, data);

    ASSERT_EQ(p.WriteWord(kRam + 0x7FC, {0x01, 0xEF, 0xCD, 0xAB}), 0);
    ASSERT_EQ(p.ReadWord(kRam + 0x7FC, 4, back), 0);
    EXPECT_EQ(back, (ProbeClient::Bytes{0x01, 0xEF, 0xCD, 0xAB}));

    std::vector<std::uint32_t> regs;
    for (std::uint32_t i = 0; i < 16; ++i) regs.push_back(0x11110000u + i);
    ASSERT_EQ(p.WriteRegisters(1, regs), 0);
    std::vector<std::uint32_t> got;
    ASSERT_EQ(p.ReadRegisters(1, 17, got), 0);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(got[i], regs[i]) << "r" << i;
    EXPECT_EQ(got[15] & ~1u, regs[15] & ~1u);
    // One register at a time, as the engine's register test does.
    ASSERT_EQ(p.WriteRegisters(1, {0xA5A5}), 0);
    ASSERT_EQ(p.ReadRegisters(1, 1, got), 0);
    EXPECT_EQ(got[0], 0xA5A5u);
    // Registers the server does not have (the ARM9 watchpoint unit) are kept for us.
    ASSERT_EQ(p.WriteRegisters(0x34, {0, 0xFFFFFFFF, 0xDEFEDEFE, 0, 0x100, 0xF7}), 0);
    ASSERT_EQ(p.ReadRegisters(0x36, 0x36, got), 0);
    EXPECT_EQ(got[0], 0xDEFEDEFEu);
}

TEST_F(VexpressA9, DriverRunsToItsHaltWordAndAStuckOneIsStopped)
{
    ProbeClient &p = Client();
    const std::uint32_t w = kRam + 0x1000;
    // mov r0,#0x42; add r0,r0,#1; halt word; bkpt  (the drivers' ending)
    ASSERT_EQ(p.WriteBlock(w, ArmCode({0xE3A00042, 0xE2800001, 0xDEFEDEFE, 0xE1200070}), 4, 1), 0);
    ASSERT_EQ(p.WriteRegisters(16, {w}), 0);
    ASSERT_EQ(p.Go(), 0);
    ASSERT_TRUE(p.WaitStopped(3000));
    std::vector<std::uint32_t> got;
    ASSERT_EQ(p.ReadRegisters(1, 16, got), 0);
    EXPECT_EQ(got[0], 0x43u);
    EXPECT_EQ(got[15], w + 8) << "stopped on the halt word";

    // Again: the breakpoints stay right across runs.
    ASSERT_EQ(p.WriteRegisters(1, {0}), 0);
    ASSERT_EQ(p.GoFrom(w), 0);
    ASSERT_TRUE(p.WaitStopped(3000));
    ASSERT_EQ(p.ReadRegisters(1, 1, got), 0);
    EXPECT_EQ(got[0], 0x43u);

    // A loop that never halts: go, still running, StopTarget stops it.
    ASSERT_EQ(p.WriteBlock(w + 0x100, ArmCode({0xEAFFFFFE}), 4, 1), 0);
    ASSERT_EQ(p.GoFrom(w + 0x100), 0);
    ASSERT_EQ(p.AreYouThere(), 0);
    EXPECT_EQ(p.Status(), 0x00);
    ProbeClient::Bytes back;
    EXPECT_EQ(p.ReadWord(kRam, 4, back), 12) << "Processor Running";
    ASSERT_EQ(p.Stop(), 0);
    EXPECT_EQ(p.Status(), 0x04);
    ASSERT_EQ(p.ReadRegisters(16, 16, got), 0);
    EXPECT_EQ(got[0], w + 0x100);

    // One single step.
    ASSERT_EQ(p.WriteRegisters(16, {w}), 0);
    ASSERT_EQ(p.Step(), 0);
    ASSERT_EQ(p.ReadRegisters(1, 16, got), 0);
    EXPECT_EQ(got[0], 0x42u);
    EXPECT_EQ(got[15], w + 4);
}

TEST_F(VexpressA9, FlashCommandsAreCpuStoresNeverDebuggerWrites)
{
    ProbeClient &p = Client();
    const std::size_t traceStart = ReadText(trace_).size();
    // Two x16 Intel chips side by side: read identifier (90h), program (40h) one bus
    // word, read array (FFh); each bus word as the engine's sequences send it.
    ASSERT_EQ(p.WriteBlock(kFlash, {0x90, 0x00, 0x90, 0x00}), 0);
    ProbeClient::Bytes id;
    ASSERT_EQ(p.ReadBlock(kFlash, 4, id), 0);
    EXPECT_EQ(id, (ProbeClient::Bytes{0x89, 0x00, 0x89, 0x00})) << "Intel manufacturer code on both chips";
    ASSERT_EQ(p.WriteBlock(kFlash, {0xFF, 0x00, 0xFF, 0x00}), 0);
    ASSERT_EQ(p.WriteBlock(kFlash + 0x100, {0x40, 0x00, 0x40, 0x00}), 0);
    ASSERT_EQ(p.WriteBlock(kFlash + 0x100, {0x34, 0x12, 0x78, 0x56}), 0);
    ASSERT_EQ(p.WriteBlock(kFlash, {0xFF, 0x00, 0xFF, 0x00}), 0);
    ProbeClient::Bytes back;
    ASSERT_EQ(p.ReadBlock(kFlash + 0xFC, 12, back), 0);
    EXPECT_EQ(back, (ProbeClient::Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0x78, 0x56, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The registers the stub used are the ones the engine left.
    ASSERT_EQ(p.WriteRegisters(1, {0x1234}), 0);
    ASSERT_EQ(p.WriteBlock(kFlash, {0xFF, 0x00, 0xFF, 0x00}), 0);
    std::vector<std::uint32_t> got;
    ASSERT_EQ(p.ReadRegisters(1, 1, got), 0);
    EXPECT_EQ(got[0], 0x1234u);
    ASSERT_EQ(p.Disconnect(), 0);

    // What QEMU's flash file holds: the programmed word and nothing else.
    auto file = ReadFile(flash0_, 0, 0x200);
    for (std::size_t i = 0; i < file.size(); ++i) {
        std::uint8_t want = 0xFF;
        if (i >= 0x100 && i < 0x104) want = ProbeClient::Bytes{0x34, 0x12, 0x78, 0x56}[i - 0x100];
        ASSERT_EQ(file[i], want) << "flash file offset " << i;
    }
    // And no memory write packet went to the flash.
    std::string log = ReadText(trace_).substr(traceStart);
    EXPECT_EQ(log.find("send M4"), std::string::npos) << log;
    EXPECT_EQ(log.find("send X4"), std::string::npos) << log;
}

}  // namespace
