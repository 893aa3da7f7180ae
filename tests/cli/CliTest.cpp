// romwrite-cli end to end: each command in a process of its own against the
// simulated boards, whose flash persists in a state folder between the runs.
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

struct Result {
    int status = -1;
    std::string out, err;
    std::string LastLine() const
    {
        std::string s = out;
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        const auto nl = s.rfind('\n');
        return nl == std::string::npos ? s : s.substr(nl + 1);
    }
};

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Quote(const std::string &s) { return "'" + s + "'"; }

// A board with its own flash state folder and settings file.
class Board {
public:
    Board(const std::string &name, const std::string &board = "demo") : dir_(name), board_(board)
    {
        dir_.Write("burnmate.ini", "[Burnmate]\nCommMethod=USB\nCommPortId=48\n");
    }
    Result Run(const std::string &args, const std::string &config = std::string(ROMWRITE_BIN_DIR) + "/demo.crv") const
    {
        const std::string errFile = dir_.Path() + "/stderr.txt";
        std::string cmd = "TREMLETS_BOARD=" + board_ + " TREMLETS_STATE=" + Quote(dir_.Path() + "/flash") + " " +
                          Quote(std::string(ROMWRITE_BIN_DIR) + "/romwrite-cli") + " --settings " +
                          Quote(dir_.Path() + "/burnmate.ini");
        if (!config.empty())
            cmd += " --config " + Quote(config);
        cmd += " " + args + " </dev/null 2>" + Quote(errFile);
        Result r;
        std::FILE *p = popen(cmd.c_str(), "r");
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            r.out.append(buf, n);
        const int raw = pclose(p);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = Slurp(errFile);
        return r;
    }
    std::string Path(const std::string &name) const { return dir_.Path() + "/" + name; }
    void Write(const std::string &name, const std::string &text) const { dir_.Write(name, text); }

private:
    TempDir dir_;
    std::string board_;
};

const std::string kDemo = std::string(ROMWRITE_BIN_DIR) + "/demo.s19";

bool StartsWith(const std::string &s, const std::string &p) { return s.rfind(p, 0) == 0; }

}  // namespace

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
    };
    for (const Case &c : cases) {
        const Result r = b.Run(c.args, c.withConfig ? std::string(ROMWRITE_BIN_DIR) + "/demo.crv" : "");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out << r.err;
    }
    const Result help = b.Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("program"), std::string::npos);
    const Result version = b.Run("--version", "");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(StartsWith(version.out, "romwrite-cli ")) << version.out;
    b.Write("bad.crv", "not a setup\n");
    EXPECT_EQ(b.Run("checksum", b.Path("bad.crv")).status, 3);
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
