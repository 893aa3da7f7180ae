// romwrite-cli end to end on QEMU's boards through the GDB-remote probe library:
// every result is checked against QEMU's own flash file, never against a model
// of ours.
#include "QemuCli.h"
#include "SRecords.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

class QemuCliBoards : public ::testing::TestWithParam<QemuBoard> {
protected:
    void SetUp() override
    {
        if (const std::string why = QemuMissing(GetParam()); !why.empty())
            GTEST_SKIP() << why;
        board = std::make_unique<QemuCliBoard>(GetParam(), std::string("qemu-cli-") + GetParam().name);
    }
    std::unique_ptr<QemuCliBoard> board;
};

std::vector<std::uint8_t> Pattern(std::size_t count, std::uint8_t seed)
{
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::uint8_t(i * 7 + seed + (i >> 8));
    return out;
}

bool AllErased(const std::vector<std::uint8_t> &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

std::string Hex8(std::uint64_t v)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(v));
    return buf;
}

// Processes whose environment holds `tag` (VAR=value): what a run started and left.
std::vector<int> ProcessesWith(const std::string &tag)
{
    std::vector<int> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        const std::string env = std::string(1, '\0') + std::string((std::istreambuf_iterator<char>(in)), {});
        if (env.find('\0' + tag + '\0') != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// A local port nothing listens on (taken from the system, then let go).
int UnusedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0;
    close(fd);
    return ok ? ntohs(addr.sin_port) : 1;
}

double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

// Identify, program with erase, verify (a match and a mismatch at its address),
// checksum, blank check (failing and passing), upload, memory view.
TEST_P(QemuCliBoards, ProgramVerifyAndTheReadOperations)
{
    const QemuBoard &b = GetParam();
    QemuCliBoard &q = *board;
    const std::uint32_t S = b.sectorSize;

    CliResult r = q.Run("id");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine(), "Flash ID Codes Match") << r.out;

    // 2 KiB and 3 bytes across the end of sector 1 into sector 2 (three 1 KiB jobs).
    const std::uint32_t start = b.flashBase + S - 0x400;
    const auto data = Pattern(0x803, 3);
    const std::string file = q.Write("a.s19", start, data);
    r = q.Run("program --erase " + Quote(file));
    ASSERT_EQ(r.status, 0) << r.out << r.err << q.Qemu().Log();
    EXPECT_EQ(r.LastLine().rfind("Program/Verify Complete", 0), 0u) << r.LastLine();
    EXPECT_EQ(q.Qemu().FlashAt(start, data.size()), data);
    EXPECT_TRUE(AllErased(q.Qemu().FlashAt(b.flashBase, S - 0x400)));
    EXPECT_TRUE(AllErased(q.Qemu().FlashAt(start + 0x803, S - 0x403)));

    r = q.Run("verify " + Quote(file));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine().rfind("Flash Content Matches File", 0), 0u) << r.LastLine();

    auto other = data;
    other[0x456] ^= 0x40;
    r = q.Run("verify " + Quote(q.Write("b.s19", start, other)));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.LastLine().rfind("Verify Mismatch at: " + Hex8(start + 0x456), 0), 0u) << r.LastLine();

    // Checksums are the byte sums of QEMU's file, of two sectors and of the chip.
    const auto flash = q.Qemu().Flash();
    r = q.Run("checksum --sectors 1-2");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine().rfind("Check Sum = " + Hex8(ByteSum({flash.begin(), flash.begin() + 2 * S})), 0), 0u)
        << r.LastLine();
    r = q.Run("checksum");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine().rfind("Check Sum = " + Hex8(ByteSum(flash)), 0), 0u) << r.LastLine();

    // Blank check: the first byte that is not FF in the file, then a sector that is all FF.
    const auto firstData = std::find_if(flash.begin(), flash.end(), [](std::uint8_t v) { return v != 0xFF; });
    r = q.Run("blank-check --sectors 1-2");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.LastLine().rfind("Blank Check Failed At : $" + Hex8(b.flashBase + (firstData - flash.begin())), 0),
              0u)
        << r.LastLine();
    r = q.Run("blank-check --sectors 3-3");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine().rfind("Blank Check Passed", 0), 0u) << r.LastLine();

    // Upload: the S-record file holds what QEMU's file holds (records that would be
    // all FF are left out).
    const std::string up = q.Path("up.s19");
    r = q.Run("upload " + Quote(up) + " --from 0x" + Hex8(start - 0x20) + " --to 0x" + Hex8(start + 0x11F));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto uploaded = ReadSRecords(up);
    const auto expected = q.Qemu().FlashAt(start - 0x20, 0x140);
    std::vector<std::uint8_t> got(expected.size(), 0xFF);
    for (const auto &[address, value] : uploaded) {
        ASSERT_GE(address, start - 0x20);
        ASSERT_LT(address, start + 0x120);
        got[address - (start - 0x20)] = value;
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(uploaded.count(start) && uploaded.count(start + 0x11F));

    // The memory view's first line shows the file's bytes at the address.
    r = q.Run("--json memory 0x" + Hex8(start) + " --size 8");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string firstLine;
    std::istringstream events(r.out);
    for (std::string line; std::getline(events, line);) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("event", "") == "memory")
            firstLine = j["lines"][0].get<std::string>();
    }
    std::string shown;
    for (std::uint8_t v : q.Qemu().FlashAt(start, 16)) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", v);
        shown += std::string(shown.empty() ? "" : " ") + hex;
    }
    EXPECT_NE(firstLine.find(shown), std::string::npos) << firstLine << " vs " << shown;

    // Sector protection: QEMU's flash models keep none, so every sector reads open.
    if (b.protectable) {
        r = q.Run("protect --show");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Protected Sectors : (None)"), std::string::npos) << r.out;
    }
    EXPECT_EQ(q.FlashWritesInTrace(), std::vector<std::string>{});
}

// Fill, program without erase, erase a sector range and the chip, blank check of the chip.
TEST_P(QemuCliBoards, FillProgramWithoutEraseAndErase)
{
    const QemuBoard &b = GetParam();
    QemuCliBoard &q = *board;
    const std::uint32_t S = b.sectorSize;

    // Fill 16-bit units into erased sector 3: high byte first, whatever the CPU's byte order.
    const std::uint32_t from = b.flashBase + 2 * S + 0x100;
    CliResult r = q.Run("fill --value 0xA55A --size 16 --from 0x" + Hex8(from) + " --to 0x" + Hex8(from + 0x3F));
    ASSERT_EQ(r.status, 0) << r.out << r.err << q.Qemu().Log();
    EXPECT_EQ(r.LastLine().rfind("Fill Complete", 0), 0u) << r.LastLine();
    const auto filled = q.Qemu().FlashAt(from, 0x40);
    for (std::size_t i = 0; i < filled.size(); i += 2) {
        EXPECT_EQ(filled[i], 0xA5) << i;
        EXPECT_EQ(filled[i + 1], 0x5A) << i;
    }
    EXPECT_TRUE(AllErased(q.Qemu().FlashAt(from - 0x100, 0x100)));
    EXPECT_TRUE(AllErased(q.Qemu().FlashAt(from + 0x40, 0x100)));

    // Program into erased sectors 1, 2 and 4 without erasing first.
    const auto low = Pattern(0x601, 5), high = Pattern(0x201, 9);
    r = q.Run("program " + Quote(q.Write("low.s19", b.flashBase + S - 0x200, low)));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = q.Run("program " + Quote(q.Write("high.s19", b.flashBase + 3 * S + 0x10, high)));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(q.Qemu().FlashAt(b.flashBase + S - 0x200, low.size()), low);
    EXPECT_EQ(q.Qemu().FlashAt(b.flashBase + 3 * S + 0x10, high.size()), high);

    // Erase sectors 1-3: they are FF again, sector 4 keeps its data.
    r = q.Run("erase --sectors 1-3");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine(), "Erasure of Sectors 1 to 3 Complete");
    EXPECT_TRUE(AllErased(q.Qemu().FlashAt(b.flashBase, 3 * S)));
    EXPECT_EQ(q.Qemu().FlashAt(b.flashBase + 3 * S + 0x10, high.size()), high);

    // Erase the chip: the whole file is FF and the blank check of the chip passes.
    r = q.Run("erase --chip");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine(), "Chip Erase Complete");
    EXPECT_TRUE(AllErased(q.Qemu().Flash()));
    r = q.Run("blank-check");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine().rfind("Blank Check Passed", 0), 0u) << r.LastLine();
    EXPECT_EQ(q.FlashWritesInTrace(), std::vector<std::string>{});
}

// On QEMU a debugger's memory write into flash is copied into the flash's memory
// image: the chip never sees a command, and the copied byte spoils what is
// programmed there later (the cfi02 chip programs by clearing bits). Set-up and
// Flash ID send the reset (F0 at the base) and the unlock cycles (AA at 5555h,
// 55 at 2AAAh words) to musicpal's chip; programming those very addresses without an
// erase must still leave exactly the file in QEMU's flash file. A control run shows
// what one such write as `M` does.
TEST(QemuFlashCommands, NoCommandCycleGoesAsAMemoryWrite)
{
    const QemuBoard &b = QemuBoardNamed("musicpal");
    if (const std::string why = QemuMissing(b); !why.empty())
        GTEST_SKIP() << why;
    // The addresses the command cycles touch, with data around them.
    const std::uint32_t runs[] = {b.flashBase, b.flashBase + 0x5540, b.flashBase + 0xAAA0};
    auto writeFile = [&](QemuCliBoard &q) {
        std::string text;
        for (std::uint32_t at : runs) {
            q.Write("part.s19", at, Pattern(0x40, std::uint8_t(at >> 4)));
            std::ifstream in(q.Path("part.s19"));
            for (std::string line; std::getline(in, line);)
                if (line.rfind("S7", 0) != 0)
                    text += line + "\n";
        }
        std::ofstream(q.Path("cycles.s19")) << text << "S70500000000FA\n";
        return q.Path("cycles.s19");
    };
    auto holdsTheFile = [&](QemuInstance &qemu) {
        bool same = true;
        for (std::uint32_t at : runs)
            same = same && qemu.FlashAt(at, 0x40) == Pattern(0x40, std::uint8_t(at >> 4));
        return same;
    };

    QemuCliBoard q(b, "qemu-cycles");
    CliResult r = q.Run("id");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = q.Run("program " + Quote(writeFile(q)));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(holdsTheFile(q.Qemu()));
    EXPECT_EQ(q.FlashWritesInTrace(), std::vector<std::string>{});

    // Control: the reset cycle written by the debugger (`M`) instead of the CPU.
    QemuCliBoard control(b, "qemu-cycles-control");
    {
        RspClient stub(control.Qemu().Port());
        ASSERT_TRUE(stub.Connected());
        char m[40];
        std::snprintf(m, sizeof m, "M%x,2:f000", b.flashBase);
        ASSERT_EQ(stub.Ask(m), "OK");
    }
    r = control.Run("program " + Quote(writeFile(control)));
    EXPECT_FALSE(holdsTheFile(control.Qemu())) << "a memory write into QEMU's flash did not spoil it";
}

// A GDB server that fails: nothing listening, a QEMU that does not answer (stopped
// with SIGSTOP), and one that dies in the middle of programming. Each run ends with
// the probe link's message, exit 1, within the library's time-outs, and leaves no
// process of its own behind (its probe host included).
TEST(QemuCliFaults, EndWithAMessageAndExit1AndLeaveNoProcess)
{
    const QemuBoard &b = QemuBoardNamed("musicpal");
    if (const std::string why = QemuMissing(b); !why.empty())
        GTEST_SKIP() << why;
    QemuCliBoard q(b, "qemu-cli-faults");
    const std::string tag = "ROMWRITE_FAULT_RUN=" + std::to_string(getpid());
    auto ended = [&](const CliResult &r, const std::string &text) {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        EXPECT_EQ(ProcessesWith(tag), std::vector<int>{}) << "left running";
    };

    auto t0 = std::chrono::steady_clock::now();
    ended(q.Run("id", tag, "127.0.0.1:" + std::to_string(UnusedPort())), "Connect Failed");
    EXPECT_LT(SecondsSince(t0), 10.0);

    ASSERT_EQ(kill(q.Qemu().Pid(), SIGSTOP), 0);
    t0 = std::chrono::steady_clock::now();
    ended(q.Run("id", tag), "Connect Failed");
    EXPECT_LT(SecondsSince(t0), 15.0);
    ASSERT_EQ(kill(q.Qemu().Pid(), SIGCONT), 0);

    // QEMU ends once the driver has run a few jobs.
    const std::string file = q.Write("data.s19", b.flashBase, Pattern(0x10000, 3));
    const std::size_t before = q.SentInTrace("c");
    CliResult r;
    std::thread run([&] { r = q.Run("program " + Quote(file), tag); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (q.SentInTrace("c") < before + 5 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ProcessesWith(tag).empty()) << "the run's processes are seen while they run";
    t0 = std::chrono::steady_clock::now();
    kill(q.Qemu().Pid(), SIGKILL);
    run.join();
    ended(r, "PC to Target Cable Disconnected");
    EXPECT_LT(SecondsSince(t0), 10.0);
    q.Qemu().Stop();
}

INSTANTIATE_TEST_SUITE_P(Boards, QemuCliBoards, ::testing::ValuesIn(QemuBoards()),
                         [](const auto &info) { return std::string(info.param.name); });
