// The Endiflip program end to end on files: arguments, messages, exit codes,
// and its output compared with srec_cat's byte swap of the same data.
#include "../operations/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sys/stat.h>
#include <string>

namespace {

class EndiflipProgram : public ::testing::Test {
protected:
    ~EndiflipProgram() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string Path(const std::string &name) { return (dir / name).string(); }
    std::string Write(const std::string &name, const std::string &text) { return testfiles::Write(dir / name, text); }
    std::string Read(const std::string &name) { return testfiles::Read(dir / name); }
    // Runs Endiflip with standard input at its end; returns the exit status.
    int Run(const std::string &args, std::string *out = nullptr)
    {
        return testfiles::Run(program + " " + args + " </dev/null 2>&1", out);
    }

    std::filesystem::path dir = testfiles::TempDir("endiflip");
    std::string program = std::string(ROMWRITE_BIN_DIR) + "/Endiflip";
};

const std::string kUsage =
    "\nEndiflip  <s19 filename> <swapped S19 filename> [<swap_size>]\n"
    "\tByte Swaps the data of a Motorola .S19 Format File\n"
    "\t(used to convert big endian <-> little endian format files)\n"
    "\t<s19 filename>         - source file\n"
    "\t<swapped s19 filename> - destination file created by utility\n"
    "\t<swap size>            - byte swap size 2 or 4, default = 4\n";

TEST_F(EndiflipProgram, ArgumentsAndExitCodes)
{
    std::string out;
    EXPECT_EQ(Run("", &out), 0);
    EXPECT_EQ(out, kUsage);
    EXPECT_EQ(Run("a b c d", &out), 0);
    EXPECT_EQ(out, kUsage);

    const std::string in = Write("in.s19", "S1070000112233444E\n");
    EXPECT_EQ(Run("'" + in + "' '" + Path("out") + "' 8", &out), 255);
    EXPECT_EQ(out, "\n ERROR : invalid swap size : 8\n\n\n Hit any Key to Exit\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    EXPECT_EQ(Run("'" + in + "' '" + Path("out") + "' 4x", &out), 0);
    EXPECT_EQ(Read("out"), "S1070000443322114E\n");
    EXPECT_EQ(Run("'" + in + "' '" + Path("out") + "' 2", &out), 0);
    EXPECT_EQ(Read("out"), "S1070000221144334E\n");
    EXPECT_EQ(Run("'" + in + "' '" + Path("out") + "'", &out), 0);
    EXPECT_EQ(Read("out"), "S1070000443322114E\n");

    EXPECT_EQ(Run("'" + Path("missing") + "' '" + Path("out") + "'", &out), 255);
    EXPECT_EQ(out, "\n ERROR : Unable to open " + Path("missing") + "\n\n\n Hit any Key to Exit\n");
    EXPECT_EQ(Run("'" + in + "' '" + Path("no/such/dir") + "'", &out), 255);
    EXPECT_EQ(out, "\n ERROR : Unable to create " + Path("no/such/dir") + "\n\n\n Hit any Key to Exit\n");
}

TEST_F(EndiflipProgram, ReportsAndCopiesTheRest)
{
    const std::string in = Write("in.s19",
                                 "S00600004844521B\r\n; comment\r\n\r\nS10900001122334455660F\r\nS1070004112233444A\r\nS9030000FC\r\n");
    std::string out;
    EXPECT_EQ(Run("'" + in + "' '" + Path("out") + "' 4", &out), 0);
    EXPECT_EQ(out, "\nERROR line : 4 : Byte Count : 6 not divisable by swap size :4, line ignored");
    EXPECT_EQ(Read("out"), "S00600004844521B\nS1070004443322114A\nS9030000FC\n");
}

// Nothing the user names by mistake costs data or hangs the tool: the source
// as destination (by name, through a link, through a hard link) is refused and
// kept; a source that is no regular file is refused at once; an earlier
// destination is replaced only by a complete conversion.
TEST_F(EndiflipProgram, RefusesToDestroyItsSourceOrReadDevices)
{
    const std::string text = "S1070000112233444E\n";
    const std::string in = Write("in.s19", text);
    std::filesystem::create_symlink("in.s19", dir / "link.s19");
    std::filesystem::create_hard_link(dir / "in.s19", dir / "hard.s19");
    std::string out;
    for (const std::string &dest : {in, Path("link.s19"), Path("hard.s19"), Path("./in.s19")}) {
        SCOPED_TRACE(dest);
        EXPECT_EQ(Run("'" + in + "' '" + dest + "' 2", &out), 255);
        EXPECT_EQ(out, "\n ERROR : " + in + " and " + dest + " are the same file\n\n\n Hit any Key to Exit\n");
        EXPECT_EQ(Read("in.s19"), text);
    }

    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    for (const std::string &source : {std::string("/dev/zero"), Path("fifo"), dir.string()}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(Run("'" + source + "' '" + Path("out") + "' 2", &out), 255);
        EXPECT_EQ(out, "\n ERROR : Unable to open " + source + "\n\n\n Hit any Key to Exit\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }

    // A destination that cannot be written whole (1 KiB file size limit) keeps
    // its old content; a complete one replaces it through a link.
    std::string big;
    for (int i = 0; i < 200; ++i)
        big += text;
    const std::string bigIn = Write("big.s19", big);
    Write("out", "old\n");
    EXPECT_EQ(testfiles::Run("trap '' XFSZ; ulimit -f 1; " + program + " '" + bigIn + "' '" + Path("out") + "' 2 </dev/null 2>&1", &out),
              255);
    EXPECT_EQ(Read("out"), "old\n");
    std::filesystem::create_symlink("out", dir / "outlink");
    EXPECT_EQ(Run("'" + in + "' '" + Path("outlink") + "' 2", &out), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "outlink"));
    EXPECT_EQ(Read("out"), "S1070000221144334E\n");
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.s19", "fifo", "hard.s19", "in.s19", "link.s19", "out", "outlink"}));
}

// Real files from srec_cat: Endiflip's output holds what srec_cat's own byte
// swap gives, and checksums stay valid (srec_cat refuses bad ones).
TEST_F(EndiflipProgram, MatchesSrecCatByteSwap)
{
    if (system("command -v srec_cat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "srec_cat is not installed";
    std::mt19937 gen(7);
    std::string data(40000, '\0');
    for (auto &c : data)
        c = char(gen());
    Write("data.bin", data);
    for (const char *format : {"-address-length=2", "-address-length=3 -output-block-size=64", "-address-length=4 -crlf -output-block-size=248"}) {
        for (int size : {2, 4}) {
            SCOPED_TRACE(std::string(format) + " swap " + std::to_string(size));
            const std::string cd = "cd '" + dir.string() + "' && ";
            ASSERT_EQ(system((cd + "srec_cat data.bin -binary -offset 0x8000 -o in.s19 " + format + " 2>/dev/null").c_str()), 0);
            std::string out;
            ASSERT_EQ(Run("'" + Path("in.s19") + "' '" + Path("out.s19") + "' " + std::to_string(size), &out), 0);
            EXPECT_TRUE(out.empty()) << out.substr(0, 300);
            ASSERT_EQ(system((cd + "srec_cat out.s19 -offset -0x8000 -o got.bin -binary && srec_cat data.bin -binary -byte-swap " +
                              std::to_string(size) + " -o want.bin -binary 2>/dev/null")
                                 .c_str()),
                      0);
            EXPECT_TRUE(Read("got.bin") == Read("want.bin"));
            EXPECT_EQ(Read("out.s19").find('\r'), std::string::npos);
        }
    }
}

} // namespace
