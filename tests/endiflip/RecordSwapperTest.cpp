/*
 * Tests endiflip::RecordSwapper by pushing S-record text through it in pieces and collecting both
 * its output text and the reports it passes to its callback. Swap makes repeated Feed calls and
 * then one Finish call, so a case's result must not depend on where the chunks split lines or
 * records. Each table case runs whole, one byte at a time and in chunks of 7. Other cases cover
 * records longer than a chunk and lines past RecordSwapper::kMaxLine, which must be dropped
 * without being held whole.
 */
#include "RecordSwapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Result {
    std::string out;
    std::vector<std::string> reports;
};

// Chunk 0 means one Feed with the whole input. The last piece may be shorter: 19 characters at
// chunk 7 are fed as 7, 7 and 5. On empty input the loop does not run and only Finish is called,
// so anything still pending is flushed by Finish alone.
Result Swap(const std::string &in, int size, std::size_t chunk = 0)
{
    Result r;
    endiflip::RecordSwapper s(size, [&](const std::string &m) { r.reports.push_back(m); });
    if (chunk == 0)
        chunk = in.size() ? in.size() : 1;
    for (std::size_t pos = 0; pos < in.size(); pos += chunk)
        s.Feed(in.data() + pos, std::min(chunk, in.size() - pos), r.out);
    s.Finish(r.out);
    return r;
}

// Builds n consecutive byte values as two upper-case hex digits each, wrapping at 0xFF: Hex(3,
// 0xFE) gives "FEFF00". h holds two digits plus the terminator.
std::string Hex(int n, int start)
{
    std::string s;
    char h[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(h, sizeof h, "%02X", (start + i) & 0xFF);
        s += h;
    }
    return s;
}

TEST(RecordSwapper, Lines)
{
    // The counts in the cases are traced as follows. S1 count 07 is 2 address bytes, 4 data bytes
    // and 1 checksum. Count 1A is 26, leaving 23 data bytes, which swap size 2 rejects. Count 09
    // leaves 6, and 6 % 4 is 2. Checksums are expected back unchanged, because reordering bytes
    // does not change their sum.
    struct Case {
        const char *name;
        std::string in;
        int size;
        std::string out;
        std::vector<std::string> reports;
    } cases[] = {
        {"swap 2", "S1070000112233444E\n", 2, "S1070000221144334E\n", {}},
        {"swap 4", "S1070000112233444E\n", 4, "S1070000443322114E\n", {}},
        {"S2 and S3 headers", "S208123456112233447A\nS30900001000AABBCCDD00\n", 4,
         "S208123456443322117A\nS30900001000DDCCBBAA00\n", {}},
        {"count 1A is 26", "S11A0000" + Hex(23, 0) + "00\n", 2, "", {"\nERROR line : 1 : Byte Count : 23 not divisable by swap size :2, line ignored"}},
        {"not divisible is reported and left out", "S0030000FC\nS10900001122334455660F\nS9030000FC\n", 4, "S0030000FC\nS9030000FC\n",
         {"\nERROR line : 2 : Byte Count : 6 not divisable by swap size :4, line ignored"}},
        {"blank, comment and foreign lines are dropped", "\n; comment\n:00000001FF\nS5030001FB\n", 4, "S5030001FB\n", {}},
        {"other S lines are copied", "S4 anything\nS\nSX\nS7050000000FA\n", 2, "S4 anything\nS\nSX\nS7050000000FA\n", {}},
        {"CR LF is one line end", "S1070000112233444E\r\nS9030000FC\r\n", 2, "S1070000221144334E\nS9030000FC\n", {}},
        {"a last line without line end", "S9030000FC", 4, "S9030000FC\n", {}},
        {"no data bytes", "S1030000FC\n", 4, "S1030000FC\n", {}},
        {"lower case count", "S1070000aabbccdd4E\n", 2, "S1070000bbaaddcc4E\n", {}},
        {"text after the checksum is kept", "S1070000112233444E ; x\n", 2, "S1070000221144334E ; x\n", {}},
        {"unreadable count", "S1G70000112233444E\nS1\n", 2, "",
         {"\nERROR line : 1 : malformed record, line ignored", "\nERROR line : 2 : malformed record, line ignored"}},
        {"line shorter than its count", "S10B00001122334455\n", 2, "", {"\nERROR line : 1 : malformed record, line ignored"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All three chunkings must give identical output and identical reports.
        for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
            Result r = Swap(c.in, c.size, chunk);
            EXPECT_EQ(r.out, c.out) << "chunk " << chunk;
            EXPECT_EQ(r.reports, c.reports) << "chunk " << chunk;
        }
    }
}

// Records of any length are swapped whole, never split at a line buffer.
TEST(RecordSwapper, LongRecordsAreSwappedWhole)
{
    for (int n : {64, 248}) {
        SCOPED_TRACE(n);
        const std::string address = "00001000";
        // For S3 the count byte n + 5 covers 4 address bytes, n data bytes and the checksum. At
        // chunk 50 every record spans several Feed calls.
        const std::string in = "S3" + Hex(1, n + 5) + address + Hex(n, 0) + "5A\n";
        std::string data;
        // Expected data reverses each group of four: group 0 becomes 03 02 01 00, and group 1
        // becomes 07 06 05 04.
        for (int g = 0; g < n / 4; ++g)
            for (int b = 3; b >= 0; --b)
                data += Hex(1, 4 * g + b);
        Result r = Swap(in, 4, 50);
        EXPECT_EQ(r.out, "S3" + Hex(1, n + 5) + address + data + "5A\n");
        EXPECT_TRUE(r.reports.empty());
    }
}

} // namespace

namespace {

// A line longer than any record (a file without line ends, a binary file) is
// reported and left out, and is never held whole, whatever the chunks.
TEST(RecordSwapper, OverlongLinesAreLeftOut)
{
    const std::size_t max = endiflip::RecordSwapper::kMaxLine;
    const std::string longLine = "S1" + std::string(max, '0');
    const std::string in = "S1070000112233444E\n" + longLine + "\nS1070000112233444E\n" + longLine;
    const std::string report2 =
        "\nERROR line : 2 : longer than " + std::to_string(max) + " characters, line ignored";
    const std::string report4 =
        "\nERROR line : 4 : longer than " + std::to_string(max) + " characters, line ignored";
    // Chunk max + 5 hands over more than a whole overlong line in one Feed; chunk 7 hands it over
    // in many small Feeds.
    for (std::size_t chunk : {std::size_t(0), std::size_t(7), std::size_t(4096), max + 5}) {
        SCOPED_TRACE(chunk);
        Result r = Swap(in, 2, chunk);
        EXPECT_EQ(r.out, "S1070000221144334E\nS1070000221144334E\n");
        EXPECT_EQ(r.reports, (std::vector<std::string>{report2, report4}));
    }
    // A line of exactly the limit is still taken.
    Result r = Swap("S0" + std::string(max - 2, 'x') + "\n", 2, 1000);
    // "S0" plus max - 2 characters is exactly kMaxLine long. The output is that line plus "\n".
    EXPECT_EQ(r.out.size(), max + 1);
    EXPECT_TRUE(r.reports.empty());
}

} // namespace
