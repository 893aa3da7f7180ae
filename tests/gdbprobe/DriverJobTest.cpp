// Our machine-code flash drivers run on QEMU's CPUs through the library: download
// into RAM as set-up does, the start job's alive markers, then a checksum job over
// QEMU's flash, each architecture with its own register access and halt site; then the
// CPU's read-only loader (cpu.ini's LoadFile) offers the CRC-32 job and computes zlib's CRC.
#include "ProbeClient.h"
#include "QemuRunner.h"
#include "SRecords.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

ProbeClient &Client()
{
    static ProbeClient client(std::string(ROMWRITE_BIN_DIR) + "/libromwrite-gdb.so");
    return client;
}

struct Board {
    const char *name;
    const char *program;
    std::vector<std::string> args;
    std::size_t flashSize;
    int cpuType;
    const char *driver;
    std::uint32_t workArea;
    std::uint32_t flash;
    unsigned firstReg, lastReg;  // the family's register image
    int pcIndex;                 // index of the PC in the image, -1: separate register
    unsigned pcRegister;
    // Start markers: image index -> value; checksum job: command, start, length registers and the sum's.
    std::map<unsigned, std::uint32_t> markers;
    unsigned cmdIdx, startIdx, lengthIdx, statusIdx, sumIdx;
    std::map<unsigned, std::uint32_t> checksumExtra;
    const char *readOnlyDriver;  // the loader with the CRC-32 job
    unsigned unitIdx;            // where the CRC job takes the bus width
};

const Board kBoards[] = {
    {"vexpress_a9", "qemu-system-arm", {"-M", "vexpress-a9"}, 64u << 20, 23, "armle_long.mcs", 0x60010000,
     0x40000000, 1, 16, 15, 16, {{1, 0xD1}, {2, 0xD2}, {8, 0xA1}, {9, 0xA2}}, 7, 11, 3, 5, 0, {{0, 0}, {5, 0}}, "armle.mcs", 6},
    {"malta_be", "qemu-system-mips", {"-M", "malta", "-nic", "none", "-vga", "none"}, 4u << 20, 90,
     "mips32be.mcs", 0x80100000, 0xBE000000, 0, 31, -1, 536, {{1, 0xA1}, {2, 0xA2}, {3, 0xD1}, {4, 0xD2}}, 7, 3, 4,
     5, 30, {{5, 0xFFFF}}, "mips32be.mcs", 2},
    {"malta_le", "qemu-system-mipsel", {"-M", "malta", "-nic", "none", "-vga", "none"}, 4u << 20, 90,
     "mips32le.mcs", 0x80100000, 0xBE000000, 0, 31, -1, 536, {{1, 0xA1}, {2, 0xA2}, {3, 0xD1}, {4, 0xD2}}, 7, 3, 4,
     5, 30, {{5, 0xFFFF}}, "mips32le.mcs", 2},
    {"virtex_ml507", "qemu-system-ppc", {"-M", "virtex-ml507"}, 16u << 20, 104, "ppc.mcs", 0x00100000, 0xFC000000,
     2048, 2079, -1, 2147, {{1, 0xD1}, {2, 0xD2}, {3, 0xA1}, {4, 0xA2}}, 7, 1, 2, 5, 0,
     {{0, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}, "ppc.mcs", 6},
};

class DriverJob : public ::testing::TestWithParam<Board> {
protected:
    // Sets the job registers in the image read from the target, writes it back and
    // runs to the halt site.
    void RunJob(const std::map<unsigned, std::uint32_t> &set)
    {
        const Board &b = GetParam();
        ProbeClient &p = Client();
        std::vector<std::uint32_t> image;
        ASSERT_EQ(p.ReadRegisters(b.firstReg, b.lastReg, image), 0);
        for (auto [i, v] : set) image[i] = v;
        if (b.pcIndex >= 0) image[b.pcIndex] = b.workArea;
        ASSERT_EQ(p.WriteRegisters(b.firstReg, image), 0);
        if (b.pcIndex < 0) {
            ASSERT_EQ(p.WriteRegisters(b.pcRegister, {b.workArea}), 0);
        }
        if (b.cpuType == 104) {
            ASSERT_EQ(p.Step(), 0);  // as the engine starts a Book E core
        }
        ASSERT_EQ(p.Go(), 0);
        ASSERT_TRUE(p.WaitStopped(5000)) << "the driver did not reach its halt site";
        ASSERT_EQ(p.ReadRegisters(b.firstReg, b.lastReg, result_), 0);
    }
    std::vector<std::uint32_t> result_;
};

TEST_P(DriverJob, StartsAndSumsQemusFlash)
{
    const Board &b = GetParam();
    if (!QemuRunner::Available(b.program)) GTEST_SKIP() << b.program << " is not installed";
    fs::path dir = fs::path(ROMWRITE_TEST_TMP) / "gdbprobe" / (std::string("job-") + b.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string flashFile = (dir / "flash.img").string();
    {  // the board's flash comes with data: the sum must be of what QEMU's file holds
        std::ofstream f(flashFile, std::ios::binary);
        for (std::size_t i = 0; i < b.flashSize; ++i) f.put(static_cast<char>(i < 0x1000 ? i * 13 + 5 : 0xFF));
    }
    QemuRunner qemu(b.program, b.args, {{flashFile, b.flashSize}});
    ASSERT_TRUE(qemu.Started()) << qemu.Why();
    ProbeClient &p = Client();
    ASSERT_EQ(p.Connect("127.0.0.1", std::to_string(qemu.Port()), "qemu"), 0);
    ASSERT_EQ(p.Initialize(b.cpuType), 0);
    ASSERT_EQ(p.Reset(), 0);

    const auto bytes = ReadSRecordImage(std::string(ROMWRITE_BIN_DIR) + "/" + b.driver, 0);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(p.WriteBlock(b.workArea, bytes, 1, 1), 0);

    RunJob({{7, 0}});
    for (auto [i, v] : b.markers) EXPECT_EQ(result_[i], v) << "marker in image index " << i;

    constexpr std::uint32_t kLength = 0x1000;
    std::uint32_t want = 0;
    for (std::uint32_t i = 0; i < kLength; ++i) want += static_cast<std::uint8_t>(i * 13 + 5);
    auto set = b.checksumExtra;
    set[b.cmdIdx] = 1;
    set[b.startIdx] = b.flash;
    set[b.lengthIdx] = kLength;
    RunJob(set);
    EXPECT_EQ(result_[b.statusIdx], 0u);
    EXPECT_EQ(result_[b.sumIdx], want);

    // The CRC-32 job, from an odd address over whole 32-bit words and odd ends.
    const auto loader = ReadSRecordImage(std::string(ROMWRITE_BIN_DIR) + "/" + b.readOnlyDriver, 0);
    ASSERT_FALSE(loader.empty());
    ASSERT_EQ(p.WriteBlock(b.workArea, loader, 1, 1), 0);
    RunJob({{7, 0}});
    EXPECT_EQ(result_[7], 0xC1u) << "the start offers the CRC job";
    // The bytes as the CPU reads them (Malta little-endian sees each 32-bit word of the file
    // reversed), through the probe.
    ProbeClient::Bytes data;
    ASSERT_EQ(p.ReadBlock(b.flash + 1, kLength - 3, data, 1), 0);
    ASSERT_EQ(data.size(), kLength - 3);
    set[b.cmdIdx] = 8;
    set[b.startIdx] = b.flash + 1;
    set[b.lengthIdx] = static_cast<std::uint32_t>(data.size());
    set[b.unitIdx] = 4;
    RunJob(set);
    EXPECT_EQ(result_[b.statusIdx], 0u);
    EXPECT_EQ(result_[b.sumIdx], crc32(0L, data.data(), static_cast<uInt>(data.size())));
    EXPECT_EQ(p.Disconnect(), 0);
}

INSTANTIATE_TEST_SUITE_P(Qemu, DriverJob, ::testing::ValuesIn(kBoards),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
