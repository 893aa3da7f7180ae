// romwrite-cli end to end: each command in a process of its own against the
// simulated boards, whose flash persists in a state folder between the runs.
#include "CliRun.h"
#include "TempDir.h"
#include "tremlets_control.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

using Result = CliResult;

// How a run is started: extra environment (NAME=value ...), and a hook that is
// told the process id before the program starts (it stays the program's id).
struct RunOptions {
    std::string env;
    std::function<void(pid_t)> started;
};

// A board with its own flash state folder and settings file.
class Board {
public:
    Board(const std::string &name, const std::string &board = "demo") : dir_(name), board_(board)
    {
        dir_.Write("burnmate.ini", "[Burnmate]\nCommMethod=USB\nCommPortId=48\n");
    }
    Result Run(const std::string &args, const std::string &config = std::string(ROMWRITE_BIN_DIR) + "/demo.crv",
               const RunOptions &options = {}) const
    {
        return RunShell(Command(args, config, options.env), dir_.Path() + "/stdout.txt", dir_.Path() + "/stderr.txt",
                        options.started);
    }
    // The shell command of a run on this board.
    std::string Command(const std::string &args, const std::string &config = std::string(ROMWRITE_BIN_DIR) + "/demo.crv",
                        const std::string &env = "") const
    {
        std::string cmd = "exec env TREMLETS_BOARD=" + Quote(board_) + " TREMLETS_STATE=" + Quote(dir_.Path() + "/flash") +
                          " " + env + " " + Quote(std::string(ROMWRITE_BIN_DIR) + "/romwrite-cli") +
                          " --settings " + Quote(dir_.Path() + "/burnmate.ini");
        if (!config.empty())
            cmd += " --config " + Quote(config);
        return cmd + " " + args;
    }
    std::string Path(const std::string &name) const { return dir_.Path() + "/" + name; }
    void Write(const std::string &name, const std::string &text) const { dir_.Write(name, text); }
    // The demo board with faults switched on ("Key=value" lines), as a board file.
    std::string DemoWith(const std::string &faults) const
    {
        Write("faulty.ini", Slurp(std::string(ROMWRITE_BIN_DIR) + "/boards/demo.ini") + "\n[Faults]\n" + faults + "\n");
        return Path("faulty.ini");
    }
    void SetBoard(const std::string &board) { board_ = board; }

private:
    TempDir dir_;
    std::string board_;
};

std::size_t Count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

nlohmann::json LastJson(const Result &r) { return nlohmann::json::parse(r.LastLine()); }

const std::string kDemo = std::string(ROMWRITE_BIN_DIR) + "/demo.s19";

bool StartsWith(const std::string &s, const std::string &p) { return s.rfind(p, 0) == 0; }

// A setup file of the board's folder: the CPU and flash keys given, nothing written after reset.
std::string SetupFile(const Board &b, const std::string &name, const std::string &keys)
{
    b.Write(name, "[SETUP]\n" + keys + "WriteAfterReset=NONE\nSimCount=0\nMemoryCount=0\nTLBCount=0\nScanChainCount=0\n");
    return b.Path(name);
}

}  // namespace

// The MIPS32 board's chip is wired in the other byte order than the CPU ("Endian Changed" in
// the setup): the protection query reads each chip's status in the chip's own order, so no
// sector shows as protected (every one did).
TEST(CliProtect, AChipWiredInTheOtherByteOrderShowsItsRealProtection)
{
    Board b("cli-protect-swapped", std::string(ROMWRITE_BIN_DIR) + "/boards/mips32.ini");
    const std::string crv = SetupFile(b, "mips32.crv",
                                      "CpuVendor=MIPS\nCpuChip=MIPS32_4KC\nCpuEndian=BIG\nFlashVendor=AMD\n"
                                      "FlashChip=AM29LV160DB\nRamAddress=$80000000\nFlashAddress=$BFC00000\n"
                                      "FlashWidth=16\nFlashChipsPerSector=1\nLittleEndian=1\n");
    const Result r = b.Run("protect --show", crv);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Protected Sectors : (None)"), std::string::npos) << r.out << r.err;
}

// Four 32-bit chips side by side: `id` says why it cannot read them instead of sending the
// codes' placeholder as a command.
TEST(CliId, FourThirtyTwoBitChipsAreRefusedWithTheReason)
{
    Board b("cli-id-128", std::string(ROMWRITE_BIN_DIR) + "/boards/mpc860.ini");
    const std::string crv = SetupFile(b, "wide.crv",
                                      "CpuVendor=Motorola\nCpuChip=MPC860\nCpuEndian=BIG\nFlashVendor=Excimer\n"
                                      "FlashChip=EX29LV32032\nRamAddress=$00010000\nFlashAddress=$FFC00000\n"
                                      "FlashWidth=32\nFlashChipsPerSector=4\nLittleEndian=0\n");
    // The PowerPC reads with one loader whatever the bus, so set-up gets this far.
    const Result r = b.Run("id", crv);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Flash ID cannot read 4 chips of 32 bits side by side"), std::string::npos) << r.out << r.err;
}

// The PPC440GP board's boot block chip comes up with every block locked; set-up unlocks them
// one by one. With the probe's commands 1 µs apart (a fast link) every unlock must still take:
// a programmed block erases, and its neighbour keeps its data.
TEST(CliLockedBlocks, BlocksUnlockedByCommandsInQuickSuccessionEraseAndProgram)
{
    Board b("cli-locked-blocks");
    std::string board = Slurp(std::string(ROMWRITE_BIN_DIR) + "/boards/ppc440gp.ini");
    const auto timing = board.find("[Timing]\n");
    ASSERT_NE(timing, std::string::npos);
    board.insert(timing + 9, "TimeScale=0\nCommandTime=1us\n");
    b.Write("fast.ini", board);
    b.SetBoard(b.Path("fast.ini"));
    const std::string crv = SetupFile(b, "ppc440gp.crv",
                                      "CpuVendor=IBM\nCpuChip=PPC440GP\nCpuEndian=BIG\nFlashVendor=Intel\n"
                                      "FlashChip=28F320C3B\nRamAddress=$00010000\nFlashAddress=$FFC00000\n"
                                      "FlashWidth=16\nFlashChipsPerSector=1\nLittleEndian=0\n");
    std::string image(0x20000, '\0');  // blocks 24 and 25
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + (i >> 9));
    b.Write("image.bin", image);
    Result r = b.Run("program --erase --base 0xFFD00000 " + Quote(b.Path("image.bin")), crv);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = b.Run("erase --sectors 24-24", crv);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine(), "Erasure of Sector 24 Complete");
    r = b.Run("upload --from 0xFFD00000 --to 0xFFD1FFFF " + Quote(b.Path("back.bin")), crv);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string back = Slurp(b.Path("back.bin"));
    ASSERT_EQ(back.size(), image.size());
    EXPECT_EQ(back.substr(0, 0x10000), std::string(0x10000, '\xFF'));
    EXPECT_TRUE(back.substr(0x10000) == image.substr(0x10000)) << "block 25 changed";
}

TEST(CliUsage, BadUsageAndUnreadableInputsExitThree)
{
    Board b("cli-usage");
    struct Case {
        std::string args;
        bool withConfig;
        int status;
    } cases[] = {
        {"", true, 3},
        {"frobnicate", true, 3},
        {"program", true, 3},
        {"program /nonexistent.s19", true, 3},
        {"erase --chip --sectors 1-2", true, 3},
        {"fill --value 1 --size 12 --from 0 --to 4", true, 3},
        {"--config /nonexistent.crv checksum", false, 3},
        {"protect", true, 3},
        {"erase --sectors 9-2", true, 3},
        // The memory view would show another window of memory instead.
        {"memory 0x30000000", true, 3},
        {"memory zz", true, 3},
    };
    for (const Case &c : cases) {
        const Result r = b.Run(c.args, c.withConfig ? std::string(ROMWRITE_BIN_DIR) + "/demo.crv" : "");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out << r.err;
    }
    // A mistyped command or option names itself and the nearest one.
    EXPECT_NE(b.Run("progrm " + Quote(kDemo)).err.find("progrm: did you mean program?"), std::string::npos);
    EXPECT_NE(b.Run("program --eras " + Quote(kDemo)).err.find("did you mean --erase?"), std::string::npos);

    const Result help = b.Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("program"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status:\n  0    success"), std::string::npos) << help.out;
    for (const char *command : {"reset", "id", "program", "verify", "erase", "blank-check", "checksum", "upload",
                                "fill", "protect", "init", "list", "memory"}) {
        const Result r = b.Run(std::string(command) + " --help");
        EXPECT_EQ(r.status, 0) << command;
        const std::size_t examples = r.out.find("Example");
        EXPECT_NE(examples, std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  romwrite-cli ", examples), std::string::npos) << r.out;
    }
    const Result version = b.Run("--version", "");
    EXPECT_EQ(version.status, 0);
    // The version and the commit built from.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("romwrite-cli [0-9]+\\.[0-9]+\\.[0-9]+ "
                                                         "\\(([0-9a-f]{12}(-dirty)?|unknown commit)\\)\n")))
        << version.out;
    b.Write("bad.crv", "not a setup\n");
    EXPECT_EQ(b.Run("checksum", b.Path("bad.crv")).status, 3);
    // A setup that cannot be read says why, once.
    ASSERT_EQ(mkfifo(b.Path("fifo.crv").c_str(), 0600), 0);
    const Result fifo = b.Run("checksum", b.Path("fifo.crv"));
    EXPECT_EQ(fifo.status, 3);
    EXPECT_EQ(fifo.err, b.Path("fifo.crv") + " cannot be read as a configuration file: not a regular file\n");

    // A settings file named for the run that cannot be read ends the run at once
    // (a FIFO never stalls it), instead of a run on the default probe.
    ASSERT_EQ(mkfifo(b.Path("fifo.ini").c_str(), 0600), 0);
    b.Write("huge.ini", "[Burnmate]\n" + std::string(2 << 20, ';') + "\n");
    for (const auto &[file, why] : {std::pair<std::string, std::string>{"fifo.ini", "not a regular file"},
                                    {"huge.ini", "larger than 1 MiB (settings files are kilobytes)"}}) {
        const Result r = RunShell("exec env TREMLETS_BOARD=demo TREMLETS_STATE=" + Quote(b.Path("flash")) + " " +
                                      Quote(std::string(ROMWRITE_BIN_DIR) + "/romwrite-cli") + " --settings " +
                                      Quote(b.Path(file)) + " --config " +
                                      Quote(std::string(ROMWRITE_BIN_DIR) + "/demo.crv") + " checksum",
                                  b.Path("stdout.txt"), b.Path("stderr.txt"));
        EXPECT_EQ(r.status, 3) << file << r.out << r.err;
        EXPECT_NE(r.err.find("--settings " + b.Path(file) + " cannot be read as a settings file: " + why),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("Check Sum"), std::string::npos) << r.out;
    }
}

// Every number option refuses what is not a number of its range (letters, a
// bare 0x, nothing, blanks, an exponent, a sign, trailing letters, sector 0 or
// a reversed range) with exit 3 and a message naming it, before the target is
// touched: the flash holds what it held.
TEST(CliUsage, EveryNumberOptionRefusesWhatIsNotANumber)
{
    Board b("cli-numbers");
    ASSERT_EQ(b.Run("program --erase " + Quote(kDemo)).status, 0);
    const std::string flash = Slurp(b.Path("flash/demo-Flash.bin"));
    b.Write("app.bin", std::string(64, 'A'));
    const std::string bin = Quote(b.Path("app.bin")), up = Quote(b.Path("up.s19"));
    const std::string cpu = "--cpu ARM920T --flash AM29LV160DB ";
    struct Option {
        std::string line;   // X stands for the value
        std::string named;  // what the message names (or the option itself)
        bool zeroIsOne;     // 0 is one of its values (an address, a fill value)
    } options[] = {
        {"program --start X " + Quote(kDemo), "--start", true},
        {"verify --start X " + Quote(kDemo), "--start", true},
        {"program --base X " + bin, "--base", true},
        {"verify --base X " + bin, "--base", true},
        {"erase --sectors X", "sector", false},
        {"blank-check --sectors X", "sector", false},
        {"checksum --sectors X", "sector", false},
        {"protect --sectors X", "sector", false},
        {"upload " + up + " --from X --to 0xFF", "--from", true},
        {"upload " + up + " --from 0 --to X", "--to", true},
        {"fill --value X --size 8 --from 0x100 --to 0x1FF", "--value", true},
        {"fill --value 1 --size 8 --from X --to 0x1FF", "--from", true},
        {"fill --value 1 --size 8 --from 0x100 --to X", "--to", true},
        {"memory X", "ADDR", true},
        {"--clock X id", "--clock", false},
        {cpu + "--ram X --flash-base 0 id", "--ram", true},
        {cpu + "--ram 0x20000000 --flash-base X id", "--flash-base", true},
        {cpu + "--ram 0x20000000 --flash-base 0 --flash-width X id", "--flash-width", false},
        {cpu + "--ram 0x20000000 --flash-base 0 --chips X id", "--chips", false},
        {"--method 'mxBrontel Ethernet' --address 127.0.0.2 --ip-port X id", "IP Port", false},
    };
    const std::string values[] = {"zz", "0x", "''", "' '", "1e3", "-1", "12abc", "0", "3-1"};
    for (const Option &o : options)
        for (const std::string &value : values) {
            if ((value == "0" && o.zeroIsOne) || (value == "-1" && o.named == "--value"))
                continue;
            std::string args = o.line;
            args.replace(args.find(" X") + 1, 1, value);
            SCOPED_TRACE(args);
            const bool withCpu = args.rfind("--cpu", 0) == 0;
            const Result r = b.Run(args, withCpu ? "" : std::string(ROMWRITE_BIN_DIR) + "/demo.crv");
            EXPECT_EQ(r.status, 3) << r.out << r.err;
            const std::string option = o.line.substr(0, o.line.find(" X"));
            const bool named = r.err.find(o.named) != std::string::npos ||
                               r.err.find(option.substr(option.rfind(' ') + 1)) != std::string::npos;
            EXPECT_TRUE(named) << r.err;
        }
    EXPECT_TRUE(Slurp(b.Path("flash/demo-Flash.bin")) == flash);
    EXPECT_FALSE(std::filesystem::exists(b.Path("up.s19")));
}

// The main job: erase, program, verify, checksum; then the checks that find
// differences, upload, fill, memory and identification on the same board.
TEST(CliDemoBoard, ProgramVerifyChecksumAndTheirDifferences)
{
    Board b("cli-demo");
    Result r = b.Run("erase --chip");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine(), "Chip Erase Complete");

    EXPECT_EQ(b.Run("blank-check").status, 0);

    r = b.Run("program " + Quote(kDemo));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(StartsWith(r.LastLine(), "Program/Verify Complete (")) << r.LastLine();
    EXPECT_NE(r.LastLine().find(" bytes in "), std::string::npos);

    r = b.Run("verify " + Quote(kDemo));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(StartsWith(r.LastLine(), "Flash Content Matches File")) << r.LastLine();

    r = b.Run("checksum");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(StartsWith(r.LastLine(), "Check Sum = ")) << r.LastLine();

    r = b.Run("blank-check");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(StartsWith(r.LastLine(), "Blank Check Failed At : $")) << r.LastLine();

    // Upload what was programmed and verify the flash against the uploaded file.
    r = b.Run("upload " + Quote(b.Path("up.s19")) + " --from 0 --to 0x3FFF");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(b.Run("verify " + Quote(b.Path("up.s19"))).status, 0);

    // A file that differs from the flash: exit 2 with the mismatch text.
    b.Write("other.s19", "S1070000DEADBEEFC0\nS9030000FC\n");
    r = b.Run("verify " + Quote(b.Path("other.s19")));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(StartsWith(r.LastLine(), "Verify Mismatch at: ")) << r.LastLine();

    r = b.Run("memory 0 --size 8");
    EXPECT_EQ(r.status, 0) << r.err;
    r = b.Run("id");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Manufacturer ID : expected"), std::string::npos);
}

TEST(CliDemoBoard, JsonEventsEndWithTheResult)
{
    Board b("cli-json");
    ASSERT_EQ(b.Run("erase --chip").status, 0);
    const Result r = b.Run("--json program " + Quote(kDemo));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<nlohmann::json> events;
    while (std::getline(lines, line))
        events.push_back(nlohmann::json::parse(line));
    ASSERT_FALSE(events.empty());
    bool progress = false;
    for (const auto &e : events)
        progress = progress || (e["event"] == "progress" && e.contains("percent"));
    EXPECT_TRUE(progress);
    const auto &last = events.back();
    EXPECT_EQ(last["event"], "result");
    EXPECT_EQ(last["text"], "Program/Verify Complete");
    EXPECT_EQ(last["exit_status"], 0);
    EXPECT_GT(last["bytes"].get<std::uint64_t>(), 0u);
}

TEST(CliDemoBoard, SkipUnchangedLeavesMatchingSectorsAlone)
{
    Board b("cli-skip");
    ASSERT_EQ(b.Run("program --erase " + Quote(kDemo)).status, 0);
    const Result again = b.Run("program --erase --skip-unchanged " + Quote(kDemo));
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("sectors already hold the file's data"), std::string::npos) << again.out;
    EXPECT_TRUE(StartsWith(again.LastLine(), "Program/Verify Complete")) << again.LastLine();
    EXPECT_EQ(b.Run("verify " + Quote(kDemo)).status, 0);
}

// The byte counts of the result lines, for ranges that end at the top of the
// 32-bit address space (MPC860: flash from $FFC00000 to $FFFFFFFF) and ordinary
// ones; each command in its own process.
TEST(CliByteCounts, CountTheBytesOfTheRangeWhereverItEnds)
{
    Board demo("cli-bytes-demo"), top("cli-bytes-top", "mpc860");
    top.Write("mpc860.crv", "[SETUP]\nCpuVendor=Motorola\nCpuChip=MPC860\nCpuEndian=BIG\nFlashVendor=AMD\n"
                            "FlashChip=AM29LV160DB\nRamAddress=$00010000\nFlashAddress=$FFC00000\nFlashWidth=16\n"
                            "FlashChipsPerSector=2\nLittleEndian=0\nWriteAfterReset=NONE\nSimCount=0\n"
                            "MemoryCount=0\nTLBCount=0\nScanChainCount=0\n");
    const std::string demoSetup = std::string(ROMWRITE_BIN_DIR) + "/demo.crv", topSetup = top.Path("mpc860.crv");
    struct Case {
        const Board &board;
        std::string setup, args, text;
        std::uint64_t bytes;
    } cases[] = {
        // Two 16-bit chips side by side: sectors of 32K, 16K, 16K, 64K, then 31 of 128K up to the top.
        {top, topSetup, "blank-check --sectors 35-35", "Blank Check Passed", 0x20000},
        {top, topSetup, "checksum --sectors 34-35", "Check Sum = ", 0x40000},
        {top, topSetup, "fill --value 0x1234 --size 16 --from 0xFFFFFFF0 --to 0xFFFFFFFF", "Fill Complete", 0x10},
        {top, topSetup, "upload " + Quote(top.Path("top.s19")) + " --from 0xFFFFFF00 --to 0xFFFFFFFF",
         "Upload Complete", 0x100},
        // The file holds the one record that was not blank: the last 32 bytes, up to the top.
        {top, topSetup, "verify " + Quote(top.Path("top.s19")), "Flash Content Matches File", 0x20},
        {top, topSetup, "program " + Quote(top.Path("top.s19")), "Program/Verify Complete", 0x20},
        {demo, demoSetup, "blank-check --sectors 2-3", "Blank Check Passed", 0x4000},
        {demo, demoSetup, "checksum --sectors 1-1", "Check Sum = ", 0x4000},
        {demo, demoSetup, "upload " + Quote(demo.Path("low.s19")) + " --from 0x100 --to 0x1FF", "Upload Complete",
         0x100},
        {demo, demoSetup, "fill --value 0x1234 --size 16 --from 0x200 --to 0x20F", "Fill Complete", 0x10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = c.board.Run("--json " + c.args, c.setup);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto last = nlohmann::json::parse(r.LastLine());
        EXPECT_TRUE(StartsWith(last["text"].get<std::string>(), c.text)) << last["text"];
        EXPECT_EQ(last["bytes"].get<std::uint64_t>(), c.bytes);
    }
}

// Two probes, two boards, two processes at once, each with its own settings and flash.
TEST(CliDemoBoard, TwoProcessesProgramTwoBoardsAtOnce)
{
    Board first("cli-two-a"), second("cli-two-b");
    Result a, c;
    std::thread t1([&] { a = first.Run("program --erase " + Quote(kDemo)); });
    std::thread t2([&] { c = second.Run("program --erase " + Quote(kDemo)); });
    t1.join();
    t2.join();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(first.Run("verify " + Quote(kDemo)).status, 0);
    EXPECT_EQ(second.Run("verify " + Quote(kDemo)).status, 0);
}

// Program and verify count the data bytes the file holds, not the span from its
// first to its last address, and both count the same.
TEST(CliMends, ByteCountsAreTheBytesTheFileHolds)
{
    Board b("cli-count-gaps");
    // Four bytes at 0 and four at 0x80000 (sector 12): 512 KiB apart.
    b.Write("gaps.s19", "S1070000DEADBEEFC0\nS30900080000112233441C\nS9030000FC\n");
    ASSERT_EQ(b.Run("erase --chip").status, 0);
    for (const char *command : {"program", "verify"}) {
        const Result r = b.Run(std::string("--json ") + command + " " + Quote(b.Path("gaps.s19")));
        ASSERT_EQ(r.status, 0) << command << r.out << r.err;
        EXPECT_EQ(LastJson(r)["bytes"], 8) << command;
    }
    const Result up = b.Run("upload " + Quote(b.Path("up.s19")) + " --from 0x80000 --to 0x8001F");
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_NE(Slurp(b.Path("up.s19")).find("S3250008000011223344FFFF"), std::string::npos) << Slurp(b.Path("up.s19"));
}

// 3 for bad usage, a bad setup or an unreadable input, found before the target
// is touched; 1 for a run that stopped after it began. A scan error is shown once.
TEST(CliMends, ExitStatusesSayWhereARunStopped)
{
    Board b("cli-statuses");
    b.Write("junk.s19", "this is not a program file\n");
    b.Write("gap.s19", "S1070000DEADBEEFC0\nS9030000FC\n");
    ASSERT_EQ(b.Run("erase --chip").status, 0);
    struct Case {
        std::string faults, args;
        int status;
        std::string notInErr;  // nor in the output
    } cases[] = {
        // The file is read first: a dead target is never reached.
        {"PowerFailed=1", "program " + Quote(b.Path("junk.s19")), 3, "Power"},
        {"PowerFailed=1", "verify " + Quote(b.Path("junk.s19")), 3, "Power"},
        {"PowerFailed=1", "program --skip-unchanged " + Quote(b.Path("junk.s19")), 3, "Power"},
        {"PowerFailed=1", "program " + Quote(b.Path("gap.s19")), 1, ""},
        {"WeakBits=0x0:0x01", "program " + Quote(b.Path("gap.s19")), 1, ""},
        {"InterruptRuns=all", "erase --sectors 1", 1, ""},
        {"InterruptRuns=all", "fill --value 1 --size 8 --from 0x100 --to 0x1FF", 1, ""},
        // A check whose runs stopped early found nothing: no sum, no difference.
        {"InterruptRuns=all", "checksum", 1, "Check Sum ="},
        {"InterruptRuns=all", "blank-check --sectors 1", 1, "Failed At"},
        {"InterruptRuns=all", "verify " + Quote(b.Path("gap.s19")), 1, "Mismatch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.faults + " " + c.args);
        b.SetBoard(b.DemoWith(c.faults));
        const Result r = b.Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (!c.notInErr.empty())
            EXPECT_EQ((r.out + r.err).find(c.notInErr), std::string::npos) << r.out << r.err;
    }
    b.SetBoard("demo");
    const Result junk = b.Run("program " + Quote(b.Path("junk.s19")));
    EXPECT_EQ(junk.status, 3);
    EXPECT_EQ(Count(junk.err, "Error reading file"), 1u) << junk.err;
    EXPECT_EQ(Count(junk.err, "Unable to Open"), 1u) << junk.err;
    EXPECT_EQ(junk.out, "");
}

// The changed sectors' file of --skip-unchanged is made where nobody else can
// place a file or a link at its name, and is gone afterwards: after success,
// failure and Ctrl-C alike.
TEST(CliMends, SkipUnchangedKeepsItsTemporaryFileToItself)
{
    Board b("cli-skip-temp");
    const std::string tmp = b.Path("tmp");
    std::filesystem::create_directory(tmp);
    ASSERT_EQ(b.Run("program --erase " + Quote(kDemo)).status, 0);
    // The demo image with sector 1 changed.
    std::string image = Slurp(kDemo);
    const auto at = image.find("18F09FE518F09FE5");
    ASSERT_NE(at, std::string::npos);
    image.replace(at, 16, "18F09FE418F09FE4");
    b.Write("changed.s19", image);
    b.Write("victim.txt", "keep");

    // A link planted where a file named after the process id would go.
    RunOptions plant;
    plant.env = "TMPDIR=" + Quote(tmp);
    plant.started = [&](pid_t pid) {
        std::filesystem::create_symlink(b.Path("victim.txt"),
                                        tmp + "/romwrite-cli-" + std::to_string(pid) + "-changed.s19");
    };
    const std::string args = "program --erase --skip-unchanged " + Quote(b.Path("changed.s19"));
    Result r = b.Run(args, std::string(ROMWRITE_BIN_DIR) + "/demo.crv", plant);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Slurp(b.Path("victim.txt")) == "keep") << "the planted link was followed";
    EXPECT_EQ(b.Run("verify " + Quote(b.Path("changed.s19"))).status, 0);
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(tmp))
            if (!std::filesystem::is_symlink(e.symlink_status()))
                names.push_back(e.path().filename().string());
        return names;
    };
    EXPECT_TRUE(leftovers().empty());

    // Failure: the changed sector does not program. Ctrl-C: while the slowed
    // erase runs, once the temporary folder exists.
    ASSERT_EQ(b.Run("program --erase " + Quote(kDemo)).status, 0);
    b.SetBoard(b.DemoWith("WeakBits=0x0:0x01"));
    r = b.Run(args, std::string(ROMWRITE_BIN_DIR) + "/demo.crv", {"TMPDIR=" + Quote(tmp), {}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(leftovers().empty());

    b.SetBoard(b.DemoWith("EraseSlowdown=200"));
    std::thread interrupter;
    RunOptions interrupt;
    interrupt.env = "TMPDIR=" + Quote(tmp);
    interrupt.started = [&](pid_t pid) {
        interrupter = std::thread([&, pid] {
            for (int i = 0; i < 20000 && leftovers().empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            kill(pid, SIGINT);
        });
    };
    r = b.Run(args, std::string(ROMWRITE_BIN_DIR) + "/demo.crv", interrupt);
    interrupter.join();
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_TRUE(leftovers().empty());
}

// --gdb and --gdb-server choose the GDB-remote probe library and its server for
// one run: wrong texts are usage errors, the chosen library is the one loaded
// (its absence named), and the settings file is left as it was.
TEST(CliGdb, ChoosesTheGdbServerForTheRun)
{
    Board b("cli-gdb");
    const std::string settings = "[Burnmate]\nCommMethod=USB\nCommPortId=48\n";
    for (const char *args : {"--gdb nohost reset", "--gdb host:0 reset", "--gdb 'my host:1234' reset",
                             "--gdb-server 'a b' reset", "--gdb-server qemu reset"}) {
        const Result r = b.Run(args);
        EXPECT_EQ(r.status, 3) << args << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("--gdb"), std::string::npos) << args << ": " << r.err;
    }

    // A server that takes the connection and closes it again.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    std::atomic<int> connections{0};
    std::thread server([&] {
        pollfd p{listener, POLLIN, 0};
        while (poll(&p, 1, 15000) > 0) {
            const int c = accept(listener, nullptr, nullptr);
            if (c < 0)
                break;
            ++connections;
            close(c);
        }
    });
    const Result r = b.Run("--gdb 127.0.0.1:" + std::to_string(port) + " --gdb-server qemu reset");
    shutdown(listener, SHUT_RDWR);
    server.join();
    close(listener);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    if (std::filesystem::exists(std::string(ROMWRITE_BIN_DIR) + "/libromwrite-gdb.so"))
        EXPECT_GE(connections.load(), 1) << r.out << r.err;
    else
        EXPECT_NE(r.err.find("Unable to Load libromwrite-gdb.so"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libtremlets"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(b.Path("burnmate.ini")), settings);
}

namespace {

// The part of JSON Schema the documented schema uses: type, const, enum,
// required, properties, additionalProperties false, items, minimum, maximum,
// oneOf. Returns "" when `value` conforms, else where it does not.
std::string Violation(const nlohmann::json &schema, const nlohmann::json &value, const std::string &at = "$")
{
    using nlohmann::json;
    if (schema.contains("oneOf")) {
        int matches = 0;
        std::string why;
        for (const auto &s : schema["oneOf"]) {
            const std::string v = Violation(s, value, at);
            matches += v.empty();
            why += v + "; ";
        }
        return matches == 1 ? "" : at + ": " + std::to_string(matches) + " of oneOf match (" + why + ")";
    }
    if (schema.contains("type")) {
        const std::string t = schema["type"];
        const bool ok = t == "object"    ? value.is_object()
                        : t == "array"   ? value.is_array()
                        : t == "string"  ? value.is_string()
                        : t == "boolean" ? value.is_boolean()
                        : t == "integer" ? value.is_number_integer()
                        : t == "number"  ? value.is_number()
                                         : false;
        if (!ok)
            return at + ": not " + t;
    }
    if (schema.contains("const") && value != schema["const"])
        return at + ": not " + schema["const"].dump();
    if (schema.contains("enum") &&
        std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
        return at + ": " + value.dump() + " not in " + schema["enum"].dump();
    if (schema.contains("minimum") && value.is_number() && value.get<double>() < schema["minimum"].get<double>())
        return at + ": below the minimum";
    if (schema.contains("maximum") && value.is_number() && value.get<double>() > schema["maximum"].get<double>())
        return at + ": above the maximum";
    if (value.is_object()) {
        for (const auto &r : schema.value("required", json::array()))
            if (!value.contains(r.get<std::string>()))
                return at + ": no " + r.get<std::string>();
        const json properties = schema.value("properties", json::object());
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (properties.contains(it.key())) {
                const std::string v = Violation(properties[it.key()], it.value(), at + "." + it.key());
                if (!v.empty())
                    return v;
            } else if (schema.contains("additionalProperties") && schema["additionalProperties"] == false) {
                return at + ": unexpected " + it.key();
            }
        }
    }
    if (value.is_array() && schema.contains("items"))
        for (std::size_t i = 0; i < value.size(); ++i) {
            const std::string v = Violation(schema["items"], value[i], at + "[" + std::to_string(i) + "]");
            if (!v.empty())
                return v;
        }
    return "";
}

} // namespace

// Every command's --json output, on success, failure, a usage error and Ctrl-C:
// each line an event of the documented schema, the last line the result with
// the status and the command's own fields.
TEST(CliJson, EveryCommandsOutputFollowsTheDocumentedSchema)
{
    const nlohmann::json schema = nlohmann::json::parse(Slurp(ROMWRITE_CLI_SCHEMA));
    Board b("cli-schema");
    b.Write("other.s19", "S1070000DEADBEEFC0\nS9030000FC\n");
    b.Write("outside.s19", "S3090030000001020304BC\nS9030000FC\n");
    const std::string power = b.DemoWith("PowerFailed=1");
    struct Case {
        std::string board, args, status;
        std::vector<std::string> fields;  // the result must carry these
    } cases[] = {
        {"demo", "erase --chip", "ok", {}},
        {"demo", "blank-check", "ok", {"bytes"}},
        {"demo", "program " + Quote(kDemo), "ok", {"bytes"}},
        {"demo", "verify " + Quote(kDemo), "ok", {"bytes"}},
        {"demo", "verify " + Quote(b.Path("other.s19")), "different", {"mismatch"}},
        {"demo", "blank-check --sectors 1", "different", {"mismatch"}},
        {"demo", "checksum", "ok", {"checksum", "bytes"}},
        {"demo", "id", "ok", {"codes"}},
        {"demo", "protect --show", "ok", {"protected"}},
        {"demo", "memory 0", "ok", {"memory"}},
        {"demo", "upload " + Quote(b.Path("up.s19")) + " --from 0 --to 0xFF", "ok", {"bytes"}},
        {"demo", "fill --value 0 --size 8 --from 0x1F0000 --to 0x1F00FF", "ok", {"bytes"}},
        {"demo", "reset", "ok", {}},
        {"demo", "reset --run", "ok", {}},
        {"demo", "list flashes 29lv160", "ok", {"flashes"}},
        {"demo", "init " + Quote(b.Path("board.crv")), "ok", {}},
        {"demo", "init " + Quote(b.Path("board.crv")), "usage", {"error"}},  // kept without --force
        {power, "program " + Quote(kDemo), "failed", {"error"}},
        {power, "checksum", "failed", {"error"}},
        {"demo", "program " + Quote(b.Path("outside.s19")), "usage", {"error"}},
        {"demo", "verify --start zz " + Quote(kDemo), "usage", {"error"}},
        {"demo", "erase --sectors 0", "usage", {"error"}},
        {"demo", "frobnicate", "usage", {"error"}},
        {"demo", "program --eras " + Quote(kDemo), "usage", {"error"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        b.SetBoard(c.board);
        const Result r = b.Run("--json " + c.args);
        std::istringstream lines(r.out);
        std::string line;
        nlohmann::json last;
        while (std::getline(lines, line)) {
            last = nlohmann::json::parse(line);
            EXPECT_EQ(Violation(schema, last), "") << line;
        }
        ASSERT_EQ(last.value("event", ""), "result") << r.out << r.err;
        EXPECT_EQ(last["status"], c.status) << r.out << r.err;
        EXPECT_EQ(last["exit_status"], r.status);
        for (const auto &f : c.fields)
            EXPECT_TRUE(last.contains(f)) << f << ": " << last.dump();
    }
    // The real cause, not only that it failed.
    b.SetBoard(power);
    EXPECT_NE(LastJson(b.Run("--json checksum"))["error"]["message"].get<std::string>().find("Target Power Failed"),
              std::string::npos);
}

// True once the process is romwrite-cli with a handler for SIGINT (SigCgt in /proc/PID/status).
bool CatchesSigint(pid_t pid)
{
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    if (name != "romwrite-cli")
        return false;  // still the shell that starts it
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
    return false;
}

// Ctrl-C: "Interrupted" as the result, exit 130, also while the target is set up.
TEST(CliJson, CtrlCEndsWithInterrupted)
{
    const nlohmann::json schema = nlohmann::json::parse(Slurp(ROMWRITE_CLI_SCHEMA));
    Board b("cli-ctrl-c");
    b.SetBoard(b.DemoWith("EraseSlowdown=200"));
    for (int delayMs : {0, 100, 600}) {
        SCOPED_TRACE(delayMs);
        RunOptions interrupt;
        std::thread interrupter;
        interrupt.started = [&](pid_t pid) {
            interrupter = std::thread([pid, delayMs] {
                // Once the program catches SIGINT (before that, the shell and the
                // loader are still starting it), then a while later.
                for (int i = 0; i < 10000 && !CatchesSigint(pid); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                kill(pid, SIGINT);
            });
        };
        const Result r = b.Run("--json erase --chip --no-id-check", std::string(ROMWRITE_BIN_DIR) + "/demo.crv",
                               interrupt);
        interrupter.join();
        EXPECT_EQ(r.status, 130) << r.out << r.err;
        const nlohmann::json last = LastJson(r);
        EXPECT_EQ(Violation(schema, last), "");
        EXPECT_EQ(last["text"], "Interrupted");
        EXPECT_EQ(last["status"], "interrupted");
    }
}

namespace {

// `n` bytes that differ from each other and from an erased flash.
std::string Pattern(std::size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 16);
    }
    return bytes;
}

// What a board's first flash bank holds from `offset` on, as the simulator
// keeps it (its chips' words, little end first).
std::string FlashBytes(const Board &b, const std::string &board, std::size_t offset, std::size_t n)
{
    return Slurp(b.Path("flash/" + board + "-Flash.bin")).substr(offset, n);
}

std::string SwapHalves(std::string s)
{
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        std::swap(s[i], s[i + 1]);
    return s;
}

bool HaveSrecCat() { return std::system("command -v srec_cat >/dev/null 2>&1") == 0; }

// `bytes` as S3 records of up to 32 bytes from `address` on (no termination record).
std::string SRecords(std::uint32_t address, const std::string &bytes)
{
    std::string records;
    char hex[16];
    for (std::size_t at = 0; at < bytes.size(); at += 32) {
        const std::size_t n = std::min<std::size_t>(32, bytes.size() - at);
        const std::uint32_t a = address + std::uint32_t(at);
        unsigned sum = unsigned(n + 5) + (a >> 24) + ((a >> 16) & 0xFF) + ((a >> 8) & 0xFF) + (a & 0xFF);
        std::snprintf(hex, sizeof hex, "S3%02X%08X", unsigned(n + 5), a);
        records += hex;
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", unsigned(std::uint8_t(bytes[at + i])));
            records += hex;
            sum += std::uint8_t(bytes[at + i]);
        }
        std::snprintf(hex, sizeof hex, "%02X\n", 0xFF - (sum & 0xFF));
        records += hex;
    }
    return records;
}

} // namespace

// One board's flash state is one process's while its probe link is open: a
// second program on it is refused ("Connect Failed", the simulator names the
// holder) and the first one's flash is kept. After the first has disconnected
// the second programs, and the first, which keeps its copy of the board loaded,
// finds the second's work at its next Connect instead of writing over it.
TEST(CliBoardState, ASecondProgramOnABoardInUseIsRefusedAndNothingIsLost)
{
    Board b("cli-state-in-use");
    // This test process is the first program: the simulated probe in-process,
    // on the same board (demo) and state folder as the runs.
    ASSERT_EQ(tremlets_control_set_state_dir(b.Path("flash").c_str()), 0) << tremlets_control_last_error();
    ASSERT_EQ(tremlets_control_reset(""), 0) << tremlets_control_last_error();
    std::vector<unsigned char> command(16501), reply(16503);
    auto send = [&](std::initializer_list<unsigned char> bytes) {
        std::fill(command.begin(), command.end(), 0);
        std::copy(bytes.begin(), bytes.end(), command.begin());
        do_command(command.data(), reply.data());
    };
    auto write = [](std::uint32_t address, const std::string &bytes) {
        ASSERT_EQ(tremlets_control_write_memory(0, address, reinterpret_cast<const unsigned char *>(bytes.data()),
                                                bytes.size()),
                  0);
    };
    const std::string mine = Pattern(64, 1), theirs = Pattern(256, 2), later = Pattern(64, 3);
    b.Write("theirs.bin", theirs);
    const std::string program = "program --erase --base 0x20000 " + Quote(b.Path("theirs.bin"));

    send({0x55, 0xF0, 0x30});  // Connect
    ASSERT_EQ(reply[1], 0xF0);
    write(0x10000, mine);
    Result r = b.Run(program);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Connect Failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in use by process " + std::to_string(getpid())), std::string::npos) << r.err;
    send({0x55, 0x1C});  // Disconnect saves
    ASSERT_EQ(reply[3], 0);
    EXPECT_EQ(FlashBytes(b, "demo", 0x10000, mine.size()), mine);
    EXPECT_EQ(FlashBytes(b, "demo", 0x20000, theirs.size()), std::string(theirs.size(), '\xFF'));

    r = b.Run(program);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    send({0x55, 0xF0, 0x30});
    ASSERT_EQ(reply[1], 0xF0);
    write(0x30000, later);
    send({0x55, 0x1C});
    ASSERT_EQ(reply[3], 0);
    EXPECT_EQ(FlashBytes(b, "demo", 0x10000, mine.size()), mine);
    EXPECT_EQ(FlashBytes(b, "demo", 0x20000, theirs.size()), theirs);
    EXPECT_EQ(FlashBytes(b, "demo", 0x30000, later.size()), later);
}

// A raw binary file lands at --base and verifies there; upload writes raw binary
// and Intel hex that hold what the flash holds (srec_cat reads the hex back).
TEST(CliFormats, RawBinaryAndIntelHexInAndOut)
{
    Board b("cli-formats");
    const std::string image = Pattern(5001, 7);  // odd: the last bus word is half the file's
    b.Write("app.bin", image);
    b.Write("app.img", image);
    Result r = b.Run("program --erase " + Quote(b.Path("app.bin")) + " --base 0x20000");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(FlashBytes(b, "demo", 0x20000, image.size()), image);
    EXPECT_EQ(FlashBytes(b, "demo", 0x20000 + image.size(), 1), "\xFF");
    r = b.Run("--json verify " + Quote(b.Path("app.bin")) + " --base 0x20000");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(LastJson(r)["bytes"], image.size());
    EXPECT_EQ(b.Run("verify --format bin " + Quote(b.Path("app.img")) + " --base 0x20000").status, 0);
    r = b.Run("verify " + Quote(b.Path("app.bin")) + " --base 0x20002");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(StartsWith(r.LastLine(), "Verify Mismatch at: 00020002")) << r.LastLine();

    // Read back: the range from just before the image to just past it.
    const std::string range = " --from 0x1FFF0 --to " + std::to_string(0x20000 + image.size() + 0x0F);
    const std::string expected = std::string(16, '\xFF') + image + std::string(16, '\xFF');
    ASSERT_EQ(b.Run("upload " + Quote(b.Path("up.bin")) + range).status, 0);
    EXPECT_EQ(Slurp(b.Path("up.bin")), expected);
    ASSERT_EQ(b.Run("upload --format bin " + Quote(b.Path("up.raw")) + range).status, 0);
    EXPECT_EQ(Slurp(b.Path("up.raw")), expected);
    ASSERT_EQ(b.Run("upload " + Quote(b.Path("up.hex")) + range).status, 0);
    EXPECT_EQ(Slurp(b.Path("up.hex")).rfind(":00000001FF\n"), Slurp(b.Path("up.hex")).size() - 12);
    ASSERT_EQ(b.Run("upload " + Quote(b.Path("up.s19")) + range).status, 0);
    EXPECT_TRUE(StartsWith(Slurp(b.Path("up.s19")), "S3")) << "S-records stay the default";
    // The hex file programs and verifies as it is.
    EXPECT_EQ(b.Run("verify --format hex " + Quote(b.Path("up.hex"))).status, 0);
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    const std::string cd = "cd " + Quote(b.Path("")) + " && ";
    ASSERT_EQ(std::system((cd + "srec_cat up.hex -intel -fill 0xFF 0x1FFF0 " +
                           std::to_string(0x20000 + image.size() + 0x10) +
                           " -offset -0x1FFF0 -o check.bin -binary 2>&1").c_str()),
              0);
    EXPECT_EQ(Slurp(b.Path("check.bin")), expected);
}

namespace {

// Each phase's progress events in a --json run: the bytes never go back, the total
// stays, and the last event ends at the total. The phases with their totals, in order.
std::vector<std::pair<std::string, std::uint64_t>> CountedPhases(const Result &r)
{
    std::vector<std::pair<std::string, std::uint64_t>> phases;
    std::istringstream lines(r.out);
    std::string line;
    std::uint64_t last = 0;
    auto ended = [&] {
        if (!phases.empty())
            EXPECT_EQ(last, phases.back().second) << phases.back().first << " ends short of its total\n" << r.out;
    };
    while (std::getline(lines, line)) {
        const nlohmann::json e = nlohmann::json::parse(line);
        if (e["event"] != "progress" || !e.contains("total_bytes"))
            continue;
        const std::string phase = e["phase"];
        const std::uint64_t bytes = e["bytes"], total = e["total_bytes"];
        if (phases.empty() || phases.back().first != phase) {
            ended();
            phases.emplace_back(phase, total);
            last = 0;
        }
        EXPECT_EQ(total, phases.back().second) << line;
        EXPECT_GE(bytes, last) << line;
        EXPECT_LE(bytes, total) << line;
        EXPECT_EQ(e["percent"], bytes * 100 / total) << line;
        last = bytes;
    }
    ended();
    return phases;
}

} // namespace

// Progress in bytes, counted as the target confirms each block: for program and
// verify the data bytes the file holds, not the fill that keeps the 16-bit bus
// words whole (the file starts on an odd address and has a one-byte gap), so
// the count ends at the result's bytes; erase before program is its own phase,
// counted in the bytes of the sectors erased.
TEST(CliJson, ProgressCountsTheBytesOfEachPhase)
{
    Board b("cli-progress");
    const std::string first = Pattern(3000, 21), second = Pattern(2000, 22);
    b.Write("gap.s19", SRecords(0x10001, first) + SRecords(0x10001 + 3000 + 1, second) + "S9030000FC\n");
    const std::string file = Quote(b.Path("gap.s19"));
    using Phases = std::vector<std::pair<std::string, std::uint64_t>>;

    Result r = b.Run("--json program --erase " + file);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(CountedPhases(r), (Phases{{"erase", 0x10000}, {"program", 5000}}));  // sector 5: 64 KiB
    EXPECT_EQ(LastJson(r)["bytes"], 5000);
    // The whole run's time, and of it the set-up's.
    EXPECT_GT(LastJson(r)["setup_seconds"].get<double>(), 0.0);
    EXPECT_GT(LastJson(r)["seconds"].get<double>(), LastJson(r)["setup_seconds"].get<double>());
    EXPECT_EQ(FlashBytes(b, "demo", 0x10000, 5003), "\xFF" + first + "\xFF" + second + "\xFF");

    r = b.Run("--json verify " + file);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(CountedPhases(r), (Phases{{"verify", 5000}}));
    EXPECT_EQ(LastJson(r)["bytes"], 5000);

    r = b.Run("--json upload " + Quote(b.Path("up.s19")) + " --from 0x10000 --to 0x11FFF");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(CountedPhases(r), (Phases{{"upload", 0x2000}}));

    r = b.Run("--json fill --value 0x55 --size 8 --from 0x1F0000 --to 0x1F0FFF");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(CountedPhases(r), (Phases{{"fill", 0x1000}}));
    EXPECT_EQ(FlashBytes(b, "demo", 0x1F0000, 0x1000), std::string(0x1000, '\x55'));

    // Erasing sectors 4 (32 KiB) and 5 (64 KiB): while 5 is erased a third is done, not all.
    r = b.Run("--json erase --sectors 4-5");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int erasingFive = -1;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json e = nlohmann::json::parse(line);
        if (e["event"] == "progress" && e["label"] == "Erasing Sector 5")
            erasingFive = e["percent"];
    }
    EXPECT_EQ(erasingFive, 33) << r.out;
}

// The format is checked before the target is touched: a raw binary needs its
// address, other files carry their own, and --format must be the file's.
TEST(CliFormats, FormatMistakesExitThree)
{
    Board b("cli-format-usage");
    b.SetBoard(b.DemoWith("PowerFailed=1"));  // never reached
    b.Write("app.bin", Pattern(256, 3));
    b.Write("empty.bin", "");
    b.Write("big.bin", Pattern(0x200, 5));
    const std::string bin = Quote(b.Path("app.bin"));
    struct Case {
        std::string args, says;
    } cases[] = {
        {"program " + bin, "give --base"},
        {"verify --format bin " + Quote(kDemo), "give --base"},
        {"program --base 0 " + Quote(kDemo), "--base places a raw binary file"},
        {"program --format hex " + Quote(kDemo), "is not an Intel hex file"},
        {"verify --format elf " + Quote(kDemo), "is not an ELF file"},
        {"program --base 0x1FFF00 " + Quote(b.Path("big.bin")), "is not within flash address range"},
        {"program --base 0 " + Quote(b.Path("empty.bin")), "is empty"},
        {"program --base zz " + bin, "--base: zz is not a valid number"},
        {"upload --format bin " + Quote(b.Path("no/such/folder/up.bin")) + " --from 0 --to 0xFF", "Unable to write"},
        {"upload --format tiff " + Quote(b.Path("up.tif")) + " --from 0 --to 0xFF", "--format"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = b.Run("--json " + c.args);
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_NE(LastJson(r).value("text", "").find(c.says), std::string::npos) << r.out;
    }
}

// A 64-bit MIPS CPU: a 32-bit file's addresses stand for their sign extension,
// so an S-record file linked at 0xBFC00000 lands at 0xFFFFFFFFBFC00000 without
// --start; --start and --base take 64-bit addresses.
namespace {

// The 64-bit MIPS board's setup, its flash at `flash`.
std::string Mips64Setup(const Board &b, const std::string &flash = "$FFFFFFFFBFC00000")
{
    return SetupFile(b, "mips64.crv",
                     "CpuVendor=MIPS\nCpuChip=MIPS64_5Kc\nCpuEndian=BIG\nFlashVendor=AMD\n"
                     "FlashChip=AM29LV160DBx2\nRamAddress=$FFFFFFFF80000000\nFlashAddress=" +
                         flash + "\nFlashWidth=16\nFlashChipsPerSector=1\nLittleEndian=0\n");
}

} // namespace

TEST(CliFormats, Mips64PlacesFilesWithoutStart)
{
    Board b("cli-mips64", "mips64");
    const std::string setup = Mips64Setup(b);
    const std::string image = Pattern(64, 11);
    b.Write("boot.bin", image);
    // The same bytes as S-records at 0xBFC00000.
    b.Write("boot.s19", SRecords(0xBFC00000, image) + "S9030000FC\n");

    Result r = b.Run("program --erase " + Quote(b.Path("boot.s19")), setup);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(SwapHalves(FlashBytes(b, "mips64", 0, image.size())), image);  // big-endian CPU, 16-bit chip
    EXPECT_EQ(b.Run("verify " + Quote(b.Path("boot.s19")), setup).status, 0);

    r = b.Run("program --erase --start 0xFFFFFFFFBFC10000 " + Quote(b.Path("boot.s19")), setup);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(SwapHalves(FlashBytes(b, "mips64", 0x10000, image.size())), image);
    EXPECT_EQ(b.Run("verify --start 0xFFFFFFFFBFC10000 " + Quote(b.Path("boot.s19")), setup).status, 0);

    r = b.Run("program --erase --base 0xFFFFFFFFBFC20000 " + Quote(b.Path("boot.bin")), setup);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(SwapHalves(FlashBytes(b, "mips64", 0x20000, image.size())), image);
    r = b.Run("verify --base 0xFFFFFFFFBFC20008 " + Quote(b.Path("boot.bin")), setup);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(StartsWith(r.LastLine(), "Verify Mismatch at: FFFFFFFFBFC20008")) << r.LastLine();
}

// Upload on the 64-bit MIPS board: the flash's addresses (0xFFFFFFFFBFC00000 ...)
// go into S-records and Intel hex in their 32-bit form, and a raw binary holds the
// range alone, so each file programs back where it came from: uploaded, the
// sector erased, the file programmed back, and the flash is as it was. Only a
// range that no 32-bit address stands for is refused, and not as a raw binary.
TEST(CliFormats, Mips64UploadsFilesThatProgramBack)
{
    Board b("cli-mips64-upload", "mips64");
    const std::string setup = Mips64Setup(b);
    b.Write("app.bin", Pattern(300, 12));
    ASSERT_EQ(b.Run("program --erase --base 0xFFFFFFFFBFC00010 " + Quote(b.Path("app.bin")), setup).status, 0);
    const std::string flashFile = b.Path("flash/mips64-Flash.bin");
    const std::string programmed = Slurp(flashFile);
    const std::string range = " --from 0xFFFFFFFFBFC00000 --to 0xFFFFFFFFBFC001FF";
    struct Case {
        std::string file, programBack;
    } cases[] = {{"up.s19", ""}, {"up.hex", ""}, {"up.bin", " --base 0xFFFFFFFFBFC00000"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Result r = b.Run("upload " + Quote(b.Path(c.file)) + range, setup);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(b.Run("erase --sectors 1", setup).status, 0);
        ASSERT_NE(Slurp(flashFile), programmed);
        r = b.Run("program " + Quote(b.Path(c.file)) + c.programBack, setup);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Slurp(flashFile), programmed);
    }
    EXPECT_EQ(Slurp(b.Path("up.bin")).size(), 0x200u);
    EXPECT_TRUE(StartsWith(Slurp(b.Path("up.s19")), "S325BFC00000")) << Slurp(b.Path("up.s19"));

    const std::string high = Mips64Setup(b, "$0000000100000000");
    for (const char *file : {"high.s19", "high.hex"}) {
        const Result r = b.Run("--json upload " + Quote(b.Path(file)) + " --from 0x100000000 --to 0x1000000FF", high);
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_NE(LastJson(r)["text"].get<std::string>().find("cannot be written to an"), std::string::npos) << r.out;
    }
}

namespace {

// A program folder with nothing but the program, its probe host, the simulator
// and the description files: no settings file, no setup.
class FreshFolder {
public:
    FreshFolder() : dir_("cli-fresh")
    {
        namespace fs = std::filesystem;
        const fs::path bin = ROMWRITE_BIN_DIR;
        fs::create_directory(dir_.File("bin"));
        for (const auto &e : fs::directory_iterator(bin)) {
            const std::string name = e.path().filename().string();
            if (name == "romwrite-cli" || name == "romwrite-probe-host" || name == "libtremlets.so" ||
                name == "cpu.ini" || name == "flash.ini" || e.path().extension() == ".mcs")
                fs::copy(e.path(), dir_.File("bin/" + name));
        }
        fs::copy(bin / "boards", dir_.File("bin/boards"), fs::copy_options::recursive);
    }
    Result Run(const std::string &args) const
    {
        const std::string cmd = "cd " + Quote(dir_.File("bin")) + " && TREMLETS_BOARD=demo TREMLETS_STATE=" +
                                Quote(dir_.File("flash")) + " ./romwrite-cli " + args + " </dev/null >" +
                                Quote(dir_.File("out")) + " 2>" + Quote(dir_.File("err"));
        const int raw = std::system(cmd.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = dir_.Read("out");
        r.err = dir_.Read("err");
        return r;
    }
    std::string Path(const std::string &name) const { return dir_.File(name); }
    bool Has(const std::string &name) const { return std::filesystem::exists(dir_.File("bin/" + name)); }

private:
    TempDir dir_;
};

const std::string kDemoSetup = "--cpu ARM920T --flash AM29LV160DB --ram 0x20000000 --flash-base 0";

} // namespace

// From a fresh program folder: the board is programmed with the CPU and flash
// named on the command line, and init writes that setup for the next runs.
TEST(CliSetup, ProgramsFromAFreshFolderWithoutSetupOrSettings)
{
    FreshFolder f;
    Result r = f.Run("--json " + kDemoSetup + " program --erase " + Quote(kDemo));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // What the file holds is what the flash holds: the demo file from 0 on.
    const std::string flash = Slurp(f.Path("flash/demo-Flash.bin"));
    ASSERT_EQ(flash.size(), 0x200000u);
    Board reference("cli-fresh-reference");
    ASSERT_EQ(reference.Run("program --erase " + Quote(kDemo)).status, 0);
    EXPECT_TRUE(Slurp(reference.Path("flash/demo-Flash.bin")) == flash);
    EXPECT_FALSE(f.Has("burnmate.ini")) << "no settings file is made";

    // Lower case and the vendor's name are accepted too.
    r = f.Run("--cpu arm:arm920t --flash am29lv160db --ram 0x20000000 --flash-base 0 init board.crv");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string setup = Slurp(f.Path("bin/board.crv"));
    EXPECT_NE(setup.find("CpuChip=ARM920T"), std::string::npos) << setup;
    EXPECT_NE(setup.find("FlashChip=AM29LV160DB"), std::string::npos) << setup;
    EXPECT_NE(setup.find("FlashWidth=16"), std::string::npos) << "the device's widest, as the Flash tab chooses";
    r = f.Run("--config board.crv verify " + Quote(kDemo));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // An existing file is kept unless --force.
    r = f.Run(kDemoSetup + " --flash-width 8 init board.crv");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(Slurp(f.Path("bin/board.crv")), setup);
    ASSERT_EQ(f.Run(kDemoSetup + " --flash-width 8 init --force board.crv").status, 0);
    EXPECT_NE(Slurp(f.Path("bin/board.crv")).find("FlashWidth=8"), std::string::npos);
}

// Names and choices the catalogs do not have are refused before the target is
// touched, each with its reason; list prints the catalogs.
TEST(CliSetup, CatalogChoicesAndLists)
{
    const nlohmann::json schema = nlohmann::json::parse(Slurp(ROMWRITE_CLI_SCHEMA));
    Board b("cli-catalog");
    b.SetBoard(b.DemoWith("PowerFailed=1"));  // never reached
    struct Case {
        std::string args, says;
    } cases[] = {
        {"--cpu ARM92OT --flash AM29LV160DB --ram 0 --flash-base 0 id", "did you mean ARM920T?"},
        {"--cpu ARM920T --flash AM29LV161DB --ram 0 --flash-base 0 id", "no flash device named AM29LV161DB"},
        {"--cpu ARM920T --flash AM29LV160DB --flash-base 0 id", "needs --ram"},
        {"--cpu ARM920T --flash AM29LV160DB --ram 0 --flash-base 0 --flash-width 32 id", "8 or 16 bits wide"},
        {"--cpu MPC860 --flash AM29LV160DB --ram 0 --flash-base 0 --cpu-endian little id", "big-endian only"},
        {"--cpu ARM920T --flash AM29LV160DB --ram 0 --flash-base 0 --flash-width 8 --swapped id", "--swapped"},
        {"--cpu ARM920T --flash AM29LV160DB --ram 0x1FFFFFFFF --flash-base 0 id", "--ram"},
        {"--cpu ARM920T --config " + Quote(std::string(ROMWRITE_BIN_DIR) + "/demo.crv") +
             " --flash AM29LV160DB --ram 0 --flash-base 0 id", "leave out --config"},
        {"--flash AM29LV160DB id", "--flash"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = b.Run("--json " + c.args, "");
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_NE(LastJson(r).value("text", "").find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(Violation(schema, LastJson(r)), "");
    }

    Result r = b.Run("--json list flashes 29lv160", "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    nlohmann::json last = LastJson(r);
    EXPECT_EQ(Violation(schema, last), "");
    ASSERT_EQ(last["flashes"].size(), 3u) << last.dump();  // AM29LV160DB, DT, DBx2
    const nlohmann::json first = last["flashes"][0];
    EXPECT_EQ(first["name"], "AM29LV160DB");
    EXPECT_EQ(first["vendor"], "AMD");
    EXPECT_EQ(first["widths"], nlohmann::json::array({8, 16}));
    EXPECT_EQ(first["size"], 0x200000);
    EXPECT_EQ(first["sectors"], 35);
    r = b.Run("--json list cpus mpc86", "");
    last = LastJson(r);
    EXPECT_EQ(Violation(schema, last), "");
    ASSERT_FALSE(last["cpus"].empty());
    EXPECT_EQ(last["cpus"][0]["endian"], "big");
    r = b.Run("list cpus nosuchcpu", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.LastLine(), "0 CPUs matching nosuchcpu");
}

// A vendor with more CPUs than a setup can select (the CPU tab refuses the 200th
// and later): list shows them all, those marked with the reason, and --cpu
// refuses them with it.
TEST(CliSetup, ListMarksTheDevicesASetupCannotSelect)
{
    FreshFolder f;
    std::string ini = Slurp(f.Path("bin/cpu.ini"));
    // One more vendor at the end of [VENDORS], with 201 chips.
    const std::size_t vendors = ini.find("[VENDORS]\n");
    ASSERT_NE(vendors, std::string::npos);
    std::size_t end = ini.find("\n\n", vendors);
    const int count = int(std::count(ini.begin() + std::ptrdiff_t(vendors), ini.begin() + std::ptrdiff_t(end), '='));
    ini.insert(end + 1, std::to_string(count + 1) + "=Bulk\n");
    ini += "\n[Bulk]\n";
    for (int n = 1; n <= 201; ++n)
        ini += std::to_string(n) + "=BULK" + std::to_string(n) + "\n";
    for (int n = 1; n <= 201; ++n)
        ini += "\n[BULK" + std::to_string(n) + "]\nCpuType=21\nEndian=LITTLE\nMaxDataBusWidth=4\n";
    std::ofstream(f.Path("bin/cpu.ini"), std::ios::trunc) << ini;

    const nlohmann::json schema = nlohmann::json::parse(Slurp(ROMWRITE_CLI_SCHEMA));
    Result r = f.Run("--json list cpus bulk");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const nlohmann::json last = LastJson(r);
    EXPECT_EQ(Violation(schema, last), "");
    ASSERT_EQ(last["cpus"].size(), 201u);
    EXPECT_EQ(last["cpus"][198]["name"], "BULK199");
    EXPECT_EQ(last["cpus"][198]["selectable"], true);
    EXPECT_EQ(last["cpus"][199]["selectable"], false);
    EXPECT_EQ(last["cpus"][200]["selectable"], false);
    r = f.Run("list cpus bulk200");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("cannot be chosen: a setup selects only the first 199 devices of a vendor"), std::string::npos)
        << r.out;
    EXPECT_EQ(f.Run("list cpus bulk199").out.find("cannot be chosen"), std::string::npos);

    r = f.Run("--json --cpu bulk200 --flash AM29LV160DB --ram 0 --flash-base 0 init " + Quote(f.Path("x.crv")));
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(LastJson(r)["text"].get<std::string>().find("Bulk:BULK200 cannot be chosen"), std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(f.Path("x.crv")));
}

// A probe host that stops answering in the middle of a run: Ctrl-C ends the
// command line's wait at once (it does not sit in it until the command limit),
// and the stopped host does not outlive it.
TEST(CliProbeHost, CtrlCEndsAWaitOnAStoppedHostAtOnce)
{
    TempDir dir("cli-stopped-host");
    dir.Write("burnmate.ini", "[Burnmate]\nCommMethod=USB\nCommPortId=48\n");
    const std::string script =
        "TREMLETS_STATE=" + Quote(dir.Path() + "/flash") + " " + Quote(std::string(ROMWRITE_BIN_DIR) + "/romwrite-cli") +
        " --settings " + Quote(dir.Path() + "/burnmate.ini") + " --config " +
        Quote(std::string(ROMWRITE_BIN_DIR) + "/demo.crv") + " checksum </dev/null >/dev/null 2>&1 & cli=$!\n"
        "for i in $(seq 200); do host=$(pgrep -P $cli romwrite-probe); [ -n \"$host\" ] && break; sleep 0.01; done\n"
        "kill -STOP $host\n"
        "sleep 0.5\n"
        "start=$(date +%s%N)\n"
        "kill -INT $cli\n"
        "wait $cli; status=$?\n"
        "end=$(date +%s%N)\n"
        "sleep 0.3\n"
        "if kill -0 $host 2>/dev/null; then echo host-left; kill -KILL $host; fi\n"
        "echo $status $(( (end - start) / 1000000 ))\n";
    std::FILE *p = popen(script.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    EXPECT_EQ(out.find("host-left"), std::string::npos) << out;
    int status = -1, ms = -1;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d", &status, &ms), 2) << out;
    EXPECT_NE(status, 0) << out;
    EXPECT_LT(ms, 2000) << out;  // well below the command limit
}

// --method, --port, --address, --ip-port, --clock choose the probe for one run,
// checked as the communications dialog checks them; the settings file stays as
// it was. The boards answer only on their own port.
TEST(CliProbe, ChoosesTheProbeConnectionForTheRun)
{
    Board b("cli-probe");
    const std::string settings = Slurp(b.Path("burnmate.ini"));
    const std::string demo = Slurp(std::string(ROMWRITE_BIN_DIR) + "/boards/demo.ini");
    auto only = [&](const std::string &name, const std::string &keys) {
        std::string board = demo;
        board.replace(board.find("[Board]\n"), 8, "[Board]\n" + keys);
        b.Write(name, board);
        return b.Path(name);
    };
    const std::string ethernet = only("ethernet.ini", "PortIds=64\nIpAddress=127.0.0.2\nIpPort=1000\n");
    const std::string usb = only("usb.ini", "PortIds=48\n");
    const std::string eth = "--method 'mxBrontel Ethernet' --ip-port 1000 --address ";
    struct Case {
        std::string board, args;
        int status;
        std::string says;
    } cases[] = {
        {ethernet, "id", 1, ""},  // the settings' USB0: no probe there
        {ethernet, eth + "127.0.0.2 id", 0, ""},
        {ethernet, eth + "127.0.0.2 --clock 3 id", 0, ""},
        {ethernet, eth + "127.0.0.3 id", 1, ""},
        {usb, "--method usb --port usb0 id", 0, ""},
        {usb, "--port USB16 id", 3, "not one of USB0"},
        {usb, "--method Ethernet id", 3, "not one of"},
        {usb, "--method 'GDB Server' id", 3, "--gdb"},
        {usb, "--baud 9600 id", 3, "the method USB has none"},
        {usb, "--clock 9 id", 3, "1 to 8"},
        {usb, eth + "127.0.0 id", 3, "Probe connection mxBrontel Ethernet"},
        {usb, "--method 'mxBrontel Ethernet' --address 127.0.0.2 --ip-port 80 id", 3, "Invalid IP Port"},
        {usb, "--gdb 127.0.0.1:3333 --port USB0 id", 3, "--gdb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        b.SetBoard(c.board);
        const Result r = b.Run("--json " + c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (!c.says.empty())
            EXPECT_NE(LastJson(r).value("text", "").find(c.says), std::string::npos) << r.out;
    }
    EXPECT_EQ(Slurp(b.Path("burnmate.ini")), settings);
    // From an Ethernet probe in the settings to the USB one for this run.
    b.Write("burnmate.ini", "[Burnmate]\nCommMethod=mxBrontel Ethernet\nCommPortId=64\nIPAddress=127.0.0.3\n"
                            "IPPort=1000\n");
    b.SetBoard(usb);
    EXPECT_EQ(b.Run("id").status, 1);
    EXPECT_EQ(b.Run("--method USB --port USB0 id").status, 0);
}

// No silent relocation: a file goes where it is linked. An image linked outside the
// flash is refused by program and verify (exit 3, nothing written); with --start it
// lands where asked and verifies there, and --start means the same for both, also
// for a file whose first byte is in the middle of a 16-bit bus word.
TEST(CliPlacement, FilesGoWhereTheyAreLinkedOrWhereStartSays)
{
    Board b("cli-placement");
    const std::string image = Pattern(100, 31);
    b.Write("linked.s19", SRecords(0x30000000, image) + "S9030000FC\n");
    b.Write("odd.s19", SRecords(0x20001, image) + "S9030000FC\n");
    const std::string linked = Quote(b.Path("linked.s19")), odd = Quote(b.Path("odd.s19"));
    ASSERT_EQ(b.Run("erase --chip").status, 0);
    const std::string erased = Slurp(b.Path("flash/demo-Flash.bin"));

    for (const char *command : {"program ", "verify "}) {
        const Result r = b.Run(std::string(command) + linked);
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_NE(r.err.find("0x30000000 - 0x30000063 is not within flash address range"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Slurp(b.Path("flash/demo-Flash.bin")), erased);

    Result r = b.Run("program --start 0x40000 " + linked);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(FlashBytes(b, "demo", 0x40000, image.size()), image);
    EXPECT_EQ(b.Run("verify --start 0x40000 " + linked).status, 0);

    // Odd first byte: where the file says, and moved by --start to the same odd place.
    ASSERT_EQ(b.Run("program " + odd).status, 0);
    EXPECT_EQ(FlashBytes(b, "demo", 0x20000, image.size() + 1), "\xFF" + image);
    EXPECT_EQ(b.Run("verify " + odd).status, 0);
    ASSERT_EQ(b.Run("program --start 0x50001 " + odd).status, 0);
    EXPECT_EQ(FlashBytes(b, "demo", 0x50000, image.size() + 1), "\xFF" + image);
    EXPECT_EQ(b.Run("verify --start 0x50001 " + odd).status, 0);
    r = b.Run("verify --start 0x50000 " + odd);
    EXPECT_EQ(r.status, 3) << r.out << r.err;  // the bytes would move off their bus words
    EXPECT_NE(r.err.find("off the 2-byte bus words"), std::string::npos) << r.err;
}

// Identify before writing: chips that answer with other codes than the setup's
// device are neither erased nor programmed (exit 2, both codes shown), unless
// --no-id-check.
TEST(CliIdCheck, ChipsWithOtherCodesAreLeftUnwritten)
{
    Board b("cli-id-check");
    std::string board = Slurp(std::string(ROMWRITE_BIN_DIR) + "/boards/demo.ini");
    const std::size_t at = board.find("DeviceId=0x2249");
    ASSERT_NE(at, std::string::npos);
    board.replace(at, 15, "DeviceId=0x22C4");  // the top boot part
    b.Write("other-chip.ini", board);
    b.SetBoard(b.Path("other-chip.ini"));
    ASSERT_EQ(b.Run("fill --value 0x11 --size 8 --from 0 --to 0xFF").status, 0);
    const std::string before = Slurp(b.Path("flash/demo-Flash.bin"));

    for (const std::string args : {"program --erase " + Quote(kDemo), std::string("erase --chip")}) {
        SCOPED_TRACE(args);
        const Result r = b.Run("--json " + args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        const nlohmann::json last = LastJson(r);
        EXPECT_EQ(last["codes"]["expected_device"], "0x2249") << r.out;
        EXPECT_EQ(last["codes"]["read_device"], "0x22C4") << r.out;
        EXPECT_EQ(Slurp(b.Path("flash/demo-Flash.bin")), before);
    }
    ASSERT_EQ(b.Run("erase --chip --no-id-check").status, 0);
    EXPECT_EQ(FlashBytes(b, "demo", 0, 0x100), std::string(0x100, '\xFF'));
}

namespace {

// What a terminal shows once the output is written: carriage returns and "erase to
// the end of the line" applied.
std::vector<std::string> Screen(const std::string &raw)
{
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::string &line = lines.back();
        if (raw[i] == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (raw[i] == '\r') {
            column = 0;
        } else if (raw.compare(i, 3, "\033[K") == 0) {
            line.resize(std::min(line.size(), column));
            i += 2;
        } else {
            if (column < line.size())
                line[column] = raw[i];
            else
                line += raw[i];
            ++column;
        }
    }
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

// A shell command run with a terminal (a pseudo-terminal) as its standard output
// and error: all it wrote there, and its exit status.
Result RunOnTerminal(const std::string &command)
{
    int terminal = -1;
    const std::string cmd = command + " </dev/null";
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    Result r;
    if (pid < 0)
        return r;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0)
            r.out.append(buffer, std::size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EIO once the program has ended
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    ::close(terminal);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

} // namespace

// On a terminal the bar shows the bytes done of the total, the speed and the time
// left; once the run ends the final text with its summary takes the bar's place,
// shown once.
TEST(CliTerminal, TheBarShowsBytesSpeedAndTimeLeftThenTheFinalTextOnce)
{
    Board b("cli-terminal");
    const Result r = RunOnTerminal(b.Command("fill --value 0x5A --size 8 --from 0x1E0000 --to 0x1FFFFF"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" of 128.0 KiB"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("KiB/s, [0-9]+ s left"))) << r.out;
    const std::vector<std::string> screen = Screen(r.out);
    ASSERT_FALSE(screen.empty()) << r.out;
    EXPECT_TRUE(StartsWith(screen.back(), "Fill Complete (131072 bytes in ")) << screen.back();
    std::size_t shown = 0;
    for (const std::string &line : screen)
        shown += Count(line, "Fill Complete");
    EXPECT_EQ(shown, 1u) << r.out;
    EXPECT_EQ(FlashBytes(b, "demo", 0x1E0000, 0x20000), std::string(0x20000, '\x5A'));
}

// The bash completion lies next to the program and offers every command and, per
// command, every option its help lists (a new option left out of it is caught here).
TEST(CliCompletion, OffersEveryCommandAndOptionTheHelpLists)
{
    const std::string script = std::string(ROMWRITE_BIN_DIR) + "/romwrite-cli.bash";
    ASSERT_TRUE(std::filesystem::exists(script));
    Board b("cli-completion");
    auto complete = [&](const std::string &words) {
        b.Write("complete.sh", "source " + Quote(script) + "\nCOMP_WORDS=(" + words +
                                   ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_romwrite_cli\n"
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
        return RunShell("bash " + Quote(b.Path("complete.sh")), b.Path("out.txt"), b.Path("err.txt")).out;
    };
    auto options = [&](const std::string &help) {
        std::vector<std::string> found;
        std::istringstream lines(help);
        std::string line;
        const std::regex option("^  (?:-h,)?(--[a-z-]+)");
        std::smatch m;
        while (std::getline(lines, line))
            if (std::regex_search(line, m, option) && m[1] != "--help")
                found.push_back(m[1]);
        return found;
    };
    const std::string commands = complete("romwrite-cli ''");
    const std::string help = b.Run("--help").out;
    for (const std::string &o : options(help))
        EXPECT_NE(complete("romwrite-cli " + o.substr(0, 4)).find(o + "\n"), std::string::npos) << o;
    for (const char *command : {"reset", "id", "program", "verify", "erase", "blank-check", "checksum", "upload",
                                "fill", "protect", "init", "list", "memory"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(commands.find(std::string(command) + "\n"), std::string::npos) << commands;
        const std::string offered = complete(std::string("romwrite-cli ") + command + " --");
        for (const std::string &o : options(b.Run(std::string(command) + " --help").out))
            EXPECT_NE(offered.find(o + "\n"), std::string::npos) << o << " not offered: " << offered;
    }
}
