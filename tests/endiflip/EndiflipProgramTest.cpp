// The Endiflip program end to end on files: arguments, messages, exit codes,
// and its output compared with srec_cat's byte swap of the same data.
#include "../operations/TestFiles.h"

#include <gtest/gtest.h>

#include <random>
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
