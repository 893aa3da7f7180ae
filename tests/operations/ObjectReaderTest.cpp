/*
 * Tests for TObjectReader: how it opens S-record, Intel hex and ELF files and tells them apart,
 * how it joins records into blocks aligned to a unit with 0xFF fill, how it counts the data bytes
 * it has read, which files and records it refuses with which messages, and how its program image
 * loads and hands out blocks. The helpers write S-record and Intel hex lines with correct counts
 * and checksums. The fixture writes them into a temporary folder and reads them back through
 * ReadAll (Open, ReadBlock until false, Close). A RecordingNotifier shared by the NumberEntry and
 * the reader collects every message, and the tests check its entries.
 */
#include "ConversionError.h"
#include "NumberEntry.h"
#include "Notifier.h"
#include "ObjectReader.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using testfiles::ElfSegment;

namespace {

// One block as ReadBlock hands it out, with its start address and bytes; operator== lets EXPECT_EQ
// compare whole block lists.
struct Block {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Block &o) const { return address == o.address && bytes == o.bytes; }
};

// Prints a block in failure output as an eight-digit hex address, a colon and two hex digits per
// byte, e.g. "00001000:FFFF010203".
std::ostream &operator<<(std::ostream &os, const Block &b)
{
    char head[32];
    std::snprintf(head, sizeof head, "%08X:", b.address);
    os << head;
    for (auto v : b.bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X", v);
        os << h;
    }
    return os;
}

// Takes ints so brace lists such as {0xFF, 1} need no casts; each value is narrowed to a byte.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<std::uint8_t>(v.begin(), v.end()); }

std::vector<std::uint8_t> Fill(std::size_t n, std::uint8_t value) { return std::vector<std::uint8_t>(n, value); }

// Cuts a file's bytes to its first n (resize would pad with zeros if n were larger); used below to
// cut ELF files short.
std::vector<std::uint8_t> Head(std::vector<std::uint8_t> v, std::size_t n)
{
    v.resize(n);
    return v;
}

std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An S-record line with a correct count and checksum.
std::string SRec(int type, std::uint32_t address, const std::vector<std::uint8_t> &data)
{
    // Address width by record type: S1 and S9 have 2 bytes, S2 and S8 have 3, and every other type
    // gets 4. The count covers the address, the data and the checksum byte. For example, SRec(1,
    // 0x10, {1}) has count 4 and sum 4+0x00+0x10+0x01 = 0x15, so its checksum is ~0x15 & 0xFF =
    // 0xEA and the line is "S104001001EA".
    const int addressBytes = type == 1 || type == 9 ? 2 : type == 2 || type == 8 ? 3 : 4;
    const int count = addressBytes + int(data.size()) + 1;
    std::string s = "S" + std::to_string(type);
    char h[16];
    unsigned sum = unsigned(count);
    std::snprintf(h, sizeof h, "%02X", count);
    s += h;
    // Address bytes go out most significant first.
    for (int i = addressBytes - 1; i >= 0; --i) {
        unsigned b = (address >> (8 * i)) & 0xFF;
        sum += b;
        std::snprintf(h, sizeof h, "%02X", b);
        s += h;
    }
    for (auto b : data) {
        sum += b;
        std::snprintf(h, sizeof h, "%02X", b);
        s += h;
    }
    std::snprintf(h, sizeof h, "%02X", ~sum & 0xFF);
    return s + h + "\n";
}

// An Intel hex line with a correct checksum.
std::string IHex(int type, std::uint16_t offset, const std::vector<std::uint8_t> &data)
{
    char h[16];
    // The Intel hex sum takes in the count, both offset bytes and the type, and the checksum is
    // its two's complement. For example, IHex(1, 0, {}) sums to 1 and gives ":00000001FF".
    unsigned sum = unsigned(data.size()) + (offset >> 8) + (offset & 0xFF) + unsigned(type);
    std::snprintf(h, sizeof h, ":%02X%04X%02X", unsigned(data.size()), offset, type);
    std::string s = h;
    for (auto b : data) {
        sum += b;
        std::snprintf(h, sizeof h, "%02X", b);
        s += h;
    }
    std::snprintf(h, sizeof h, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return s + h + "\n";
}

class ObjectReaderTest : public ::testing::Test {
protected:
    // The dollar prefix is why conversion errors read '$GG' and addresses read $FFFFFFF8;
    // OverlapAndOutsideAreRefused turns it off to get 0x addresses.
    ObjectReaderTest() : numbers(notifier), reader(notifier, numbers) { numbers.SetHexPrefixDollar(true); }
    // Closes the reader before removing the folder so no file is still open. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    ~ObjectReaderTest() override
    {
        reader.Close();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string File(const std::string &name, const std::string &content) { return testfiles::Write(dir / name, content); }
    std::string File(const std::string &name, const std::vector<std::uint8_t> &content)
    {
        return testfiles::Write(dir / name, content);
    }

    // EXPECT rather than ASSERT on Open, so that a failed open still returns (an empty list) and
    // the test goes on to compare it. The buffer is sized by kRecordBufferSize, whatever maxLength
    // is.
    std::vector<Block> ReadAll(const std::string &path, std::uint32_t unit, std::uint16_t maxLength = 1024)
    {
        std::vector<Block> out;
        EXPECT_TRUE(reader.Open(path, unit)) << notifier.Last();
        std::vector<std::uint8_t> buffer(TObjectReader::kRecordBufferSize);
        std::uint32_t address;
        std::uint16_t length;
        while (reader.ReadBlock(maxLength, address, buffer.data(), length))
            out.push_back({address, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + length)});
        reader.Close();
        return out;
    }

    // Members are built in declaration order: the notifier must come before numbers and reader,
    // which take it, and numbers before reader.
    std::filesystem::path dir = testfiles::TempDir("objectreader");
    RecordingNotifier notifier;
    NumberEntry numbers;
    TObjectReader reader;
};

// ---------------------------------------------------------------------------
// Opening and kind detection

TEST_F(ObjectReaderTest, OpenDetectsKindOrRefusesWithTheRightMessage)
{
    // Per case: ok is the expected result of Open and IsOpen, kind the detected kind when it
    // opens, and message the one error text when it fails. The cases show that a 9-character first
    // line is refused while a 10-character one opens, that an unknown first line is passed over if
    // a later one is known, and that an empty first line or a leading Ctrl-Z fails with a read
    // error.
    struct Case {
        const char *name;
        std::string content;
        bool ok;
        int kind;
        std::string message;  // "@" stands for the file's path
    } cases[] = {
        {"nine", "S10400001", false, 0, "@\n\runknown file type"},
        {"ten", "S1040000FF", true, TObjectReader::fkSRecord, ""},
        {"s4first", "S4 not a header\nS1040000FF\n", true, TObjectReader::fkSRecord, ""},
        {"s0", "S00600004844521B\n", true, TObjectReader::fkSRecord, ""},
        {"foreign-first", "; comment line\n:00000001FF\n", true, TObjectReader::fkIntelHex, ""},
        {"empty-first", "\nS1040000FF\nS1040000FF\n", false, 0, "Error reading file"},
        {"nothing-known", "hello world\nS4\nS6123\n", false, 0, "Error reading file"},
        {"ctrl-z", "\x1aS1040000FF\nS1040000FF\n", false, 0, "Error reading file"},
        {"elf", std::string("\x7f" "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x01\0", 18) + std::string(40, '\0'), false, 0,
         "Error: @ not an Executable ELF File"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, because the failing branch checks that exactly one entry is present.
        notifier.Clear();
        const std::string path = File(c.name, c.content);
        EXPECT_EQ(reader.Open(path, 1), c.ok);
        EXPECT_EQ(reader.IsOpen(), c.ok);
        if (c.ok) {
            EXPECT_EQ(int(reader.Kind()), c.kind);
            EXPECT_TRUE(notifier.entries.empty());
        } else {
            std::string expected = c.message;
            if (auto at = expected.find('@'); at != std::string::npos)
                expected.replace(at, 1, path);
            // ASSERT, so that Last is never read from an empty or crowded log.
            ASSERT_EQ(notifier.entries.size(), 1u);
            EXPECT_EQ(notifier.entries[0].kind, RecordingNotifier::Kind::Error);
            EXPECT_EQ(notifier.Last(), expected);
        }
        reader.Close();
    }
    notifier.Clear();
    // A missing path and a folder both fail with the plain read error, while unit 0 throws
    // invalid_argument instead of notifying.
    EXPECT_FALSE(reader.Open((dir / "missing").string(), 1));
    EXPECT_EQ(notifier.Last(), "Error reading file");
    EXPECT_FALSE(reader.Open(dir.string(), 1));
    EXPECT_EQ(notifier.Last(), "Error reading file");
    EXPECT_THROW(reader.Open(File("unit", "S1040000FF"), 0), std::invalid_argument);
}

TEST_F(ObjectReaderTest, LineModeComesFromTheFirstLine)
{
    // The first line's ending decides the mode: a CR LF first line gives CrLf, an LF first line
    // gives Character even when later lines end in CR LF. Open is called again here without Close
    // between the two.
    ASSERT_TRUE(reader.Open(File("crlf", "S00600004844521B\r\nS1040000FF\n"), 1));
    EXPECT_EQ(reader.LineMode(), LineReader::Mode::CrLf);
    ASSERT_TRUE(reader.Open(File("lf", "S00600004844521B\nS1040000FF\r\n"), 1));
    EXPECT_EQ(reader.LineMode(), LineReader::Mode::Character);
    reader.Close();
    // Both modes read CR LF records alike.
    const std::string records = SRec(1, 0x100, {1, 2}) + SRec(1, 0x102, {3});
    // Turns every LF of the records into CR LF.
    std::string crlf;
    for (char c : records)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::vector<Block> expected = {{0x100, Bytes({1, 2, 3})}};
    EXPECT_EQ(ReadAll(File("m1", crlf), 1), expected);
    // The LF-ended S0 line in front puts the reader in Character mode. Both files must still give
    // the single merged block 0x100 with bytes 1, 2, 3.
    EXPECT_EQ(ReadAll(File("m2", "S0030000FC\n" + crlf), 1), expected);
}

TEST_F(ObjectReaderTest, CtrlZEndsTheTextAndOverlongLinesAreCutWhole)
{
    // Byte 0x1A ends the text, so the record after it never appears.
    EXPECT_EQ(ReadAll(File("z", SRec(1, 0x10, {1}) + "\x1a" + SRec(1, 0x11, {2})), 1),
              (std::vector<Block>{{0x10, Bytes({1})}}));
    // The part of a line beyond 2048 characters is never read as a record.
    const std::string longLine = "X" + std::string(2047, 'x') + SRec(1, 0x20, {9});
    EXPECT_EQ(ReadAll(File("long", SRec(1, 0x10, {1}) + longLine + SRec(1, 0x11, {2})), 1),
              (std::vector<Block>{{0x10, Bytes({1, 2})}}));
}

// ---------------------------------------------------------------------------
// S-record block assembly

TEST_F(ObjectReaderTest, SRecordBlockAssembly)
{
    // Traces from the table: with unit 4, a record at 0x1002 starts its block at 0x1000 behind two
    // FF bytes. A record at 0x1006 after data ending at 0x1004 falls in the next unit and its gap
    // is filled, while one at 0x1010 starts a new block. With max 6 and unit 4 the block length is
    // 4, so ten bytes come out as 4, 4 and 2. With max 3 the length is still one unit, 4.
    struct Case {
        const char *name;
        std::string text;
        std::uint32_t unit;
        std::uint16_t maxLength;
        std::vector<Block> blocks;
    } cases[] = {
        {"misaligned start is padded", SRec(1, 0x1002, {1, 2, 3}), 4, 1024, {{0x1000, Bytes({0xFF, 0xFF, 1, 2, 3})}}},
        {"gap in the next unit is filled", SRec(1, 0x1000, {1, 2, 3, 4}) + SRec(1, 0x1006, {5, 6}), 4, 1024,
         {{0x1000, Bytes({1, 2, 3, 4, 0xFF, 0xFF, 5, 6})}}},
        {"far record starts a new segment", SRec(1, 0x1000, {1, 2, 3, 4}) + SRec(1, 0x1010, {5, 6}), 4, 1024,
         {{0x1000, Bytes({1, 2, 3, 4})}, {0x1010, Bytes({5, 6})}}},
        {"gap inside the last unit is filled", SRec(1, 0x1000, {1, 2}) + SRec(1, 0x1003, {3}), 4, 1024,
         {{0x1000, Bytes({1, 2, 0xFF, 3})}}},
        {"unit 1 never fills gaps", SRec(1, 0x1000, {1}) + SRec(1, 0x1002, {2}), 1, 1024,
         {{0x1000, Bytes({1})}, {0x1002, Bytes({2})}}},
        {"pending record is aligned", SRec(1, 0x1000, {1}) + SRec(1, 0x2003, {2}), 4, 1024,
         {{0x1000, Bytes({1})}, {0x2000, Bytes({0xFF, 0xFF, 0xFF, 2})}}},
        {"record going back starts a new segment", SRec(1, 0x2000, {1, 2}) + SRec(1, 0x1000, {3}), 1, 1024,
         {{0x2000, Bytes({1, 2})}, {0x1000, Bytes({3})}}},
        {"blockLen is max rounded down to the unit", SRec(1, 0, Fill(10, 7)), 4, 6, {{0, Fill(4, 7)}, {4, Fill(4, 7)}, {8, Fill(2, 7)}}},
        {"blockLen is one unit when max is smaller", SRec(1, 0, Fill(6, 7)), 4, 3, {{0, Fill(4, 7)}, {4, Fill(2, 7)}}},
        {"S2 and S3 addresses", SRec(2, 0x123456, {1}) + SRec(3, 0x89ABCDEF, {2}), 1, 1024,
         {{0x123456, Bytes({1})}, {0x89ABCDEF, Bytes({2})}}},
        {"other lines and termination records do not stop reading",
         "S00600004844521B\n" + SRec(1, 0x10, {1}) + "S9030000FC\n\njunk\nS5030001FB\n" + SRec(1, 0x11, {2}) + "S8040000FFFC\n",
         1, 1024, {{0x10, Bytes({1, 2})}}},
        {"records without data are passed over",
         "S1FF\n" + SRec(1, 0x10, {1}) + "S1030020DC\nS1GG0011AA\nS105XX1122BB\n" + SRec(1, 0x11, {2}), 1, 1024,
         {{0x10, Bytes({1, 2})}}},
        {"a first record without data does not end the file", "S1030010EC\n" + SRec(1, 0x20, {5}), 4, 1024, {{0x20, Bytes({5})}}},
        {"lower-case hex", "s1040000ff\nS1050010aabb8f\n", 1, 1024, {{0x10, Bytes({0xAA, 0xBB})}}},
        {"checksum is ignored", "S105001011220000\n", 1, 1024, {{0x10, Bytes({0x11, 0x22})}}},
        {"data up to the last byte of the address space", SRec(3, 0xFFFFFFFE, {1, 2}), 1, 1024,
         {{0xFFFFFFFE, Bytes({1, 2})}}},
    };
    // The notifier is not cleared between cases, so a message raised in any case fails that case
    // and every later one. Each case rewrites the same "asm" file.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAll(File("asm", c.text), c.unit, c.maxLength), c.blocks);
        EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    }
}

TEST_F(ObjectReaderTest, BlockLengthFollowsMaxAndUnitOverLongSegments)
{
    // 200 contiguous records of 32 bytes from 0x80000000 make 6400 bytes. The byte values r*7+i
    // wrap modulo 256 so the records differ.
    std::string text;
    std::vector<std::uint8_t> all;
    for (int r = 0; r < 200; ++r) {
        std::vector<std::uint8_t> data;
        for (int i = 0; i < 32; ++i)
            data.push_back(std::uint8_t(r * 7 + i));
        text += SRec(3, 0x80000000u + 32u * r, data);
        all.insert(all.end(), data.begin(), data.end());
    }
    // Unit 6 and max 1024 give blocks of 1020 bytes (170 units). With the two leading FF bytes
    // that is ceil(6402 / 1020) = 7 blocks.
    const auto blocks = ReadAll(File("big", text), 6, 1024);
    ASSERT_EQ(blocks.size(), (all.size() + 2 + 1019) / 1020);
    // 0x80000000 mod 6 is 2: two FF bytes in front, then 1020-byte blocks.
    EXPECT_EQ(blocks[0].address, 0x80000000u - 2);
    std::vector<std::uint8_t> joined;
    // Each block starts 1020 bytes after the previous one, and every block but the last is full.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].address, blocks[0].address + 1020 * i);
        if (i + 1 < blocks.size()) {
            EXPECT_EQ(blocks[i].bytes.size(), 1020u);
        }
        joined.insert(joined.end(), blocks[i].bytes.begin(), blocks[i].bytes.end());
    }
    // Joined, the blocks are exactly the two fill bytes followed by all the data, so nothing is
    // lost or repeated at block boundaries.
    EXPECT_EQ(joined, Cat(Fill(2, 0xFF), all));
}

// Turns text into bytes for File's binary overload.
std::vector<std::uint8_t> Text(const std::string &s) { return {s.begin(), s.end()}; }

// The count of the file's own bytes handed out: the 0xFF put in front of a block
// or into a gap (also one that a block boundary splits) is not counted, so the
// count after each block is what has really been read, and the end is the same
// for any unit.
TEST_F(ObjectReaderTest, DataBytesReadLeaveTheFillOut)
{
    // Traces: in "fill in front", 0x1003 with unit 4 and max 4 gives the block FF FF FF 01, then
    // bytes 2 to 5, then byte 6, so the counts are 1, 5 and 6. In "gap fill split", the gap at
    // 0x1003 and 0x1004 is cut by the boundary at 0x1004: the first block holds 1, 2, 3, FF (count
    // 3), the second FF, 4, 5, 6 (count 6). In the ELF case the three zeroed bytes after the five
    // file bytes count as data and the FF fill does not, so the count ends at 8.
    struct Case {
        const char *name;
        std::vector<std::uint8_t> content;
        std::uint32_t unit;
        std::uint16_t maxLength;
        std::vector<std::uint64_t> counts;  // after each block
    } cases[] = {
        {"fill in front", Text(SRec(1, 0x1003, {1, 2, 3, 4, 5, 6})), 4, 4, {1, 5, 6}},
        {"gap fill split by a block boundary", Text(SRec(1, 0x1000, {1, 2, 3}) + SRec(1, 0x1005, {4, 5, 6})), 4, 4,
         {3, 6}},
        {"fill in front of a pending record", Text(SRec(1, 0x1000, {1}) + SRec(1, 0x2003, {2})), 4, 1024, {1, 2}},
        {"fill in front of later segments too",
         Text(SRec(1, 0x1001, {1, 2}) + SRec(1, 0x2002, {3}) + SRec(1, 0x3003, {4, 5})), 4, 1024, {2, 3, 5}},
        {"ELF section off the unit, with zeroed bytes after the file part",
         testfiles::Elf32(false, {ElfSegment{1, 0x1003, 0, Fill(5, 0x5A), 8, 5}}), 4, 1024, {5, 8}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File("count", c.content);
        std::vector<std::uint64_t> counts;
        ASSERT_TRUE(reader.Open(path, c.unit));
        std::vector<std::uint8_t> buffer(TObjectReader::kRecordBufferSize);
        std::uint32_t address;
        std::uint16_t length;
        while (reader.ReadBlock(c.maxLength, address, buffer.data(), length))
            counts.push_back(reader.DataBytesRead());
        EXPECT_EQ(counts, c.counts);
        // Read again with unit 1, which never pads, the total length must equal the final count,
        // so the count does not depend on the unit.
        std::uint64_t unpadded = 0;
        for (const Block &b : ReadAll(path, 1))
            unpadded += b.bytes.size();
        EXPECT_EQ(unpadded, c.counts.back());
        // Opening again resets the count to zero.
        ASSERT_TRUE(reader.Open(path, c.unit));
        EXPECT_EQ(reader.DataBytesRead(), 0u);
        reader.Close();
    }
}

TEST_F(ObjectReaderTest, BadSRecordDataRaisesAndReadingGoesOn)
{
    // The file is: a good record at 0x10, one with "GG" in its address field, a good record at
    // 0x40, and one whose count promises a byte that is only half there.
    const std::string path = File("bad", SRec(1, 0x10, {1}) + "S1050011GG22AA\n" + SRec(1, 0x40, {3}) + "S1050050A\n");
    ASSERT_TRUE(reader.Open(path, 1));
    std::vector<std::uint8_t> buffer(TObjectReader::kRecordBufferSize);
    std::uint32_t address;
    std::uint16_t length;
    try {
        // The conversion error is raised while the 0x10 block is still pending, so this call hands
        // out nothing.
        reader.ReadBlock(1024, address, buffer.data(), length);
        FAIL() << "no conversion error";
    } catch (const ConversionError &e) {
        // The '$' comes from the fixture's dollar prefix.
        EXPECT_STREQ(e.what(), "'$GG' is not a valid integer value");
    }
    // The first block is still handed out whole; the bad record is gone.
    ASSERT_TRUE(reader.ReadBlock(1024, address, buffer.data(), length));
    EXPECT_EQ(address, 0x10u);
    ASSERT_EQ(length, 1);
    // A record shorter than its count raises for the missing byte.
    try {
        // The 0x40 record is pending when the short record raises, and it comes out on the
        // following call.
        reader.ReadBlock(1024, address, buffer.data(), length);
        FAIL() << "no conversion error";
    } catch (const ConversionError &e) {
        EXPECT_STREQ(e.what(), "'$A' is not a valid integer value");
    }
    ASSERT_TRUE(reader.ReadBlock(1024, address, buffer.data(), length));
    EXPECT_EQ(address, 0x40u);
    // At the end ReadBlock returns false and the reader is no longer open on its own, yet Close
    // still reports true.
    EXPECT_FALSE(reader.ReadBlock(1024, address, buffer.data(), length));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_TRUE(reader.Close());
}

// ---------------------------------------------------------------------------
// Intel hex

TEST_F(ObjectReaderTest, IntelHexAddressesAndMerging)
{
    // Every case reads with unit 4, and "no alignment, gaps split" shows that Intel hex gets no
    // unit padding. Traces: type 02 value 0x1234 gives 0x12340, plus offset 0xFFF0 is 0x22330.
    // Type 04 value 0x0800 gives 0x8000000, plus 0x10. With max 12, the first two 4-byte records
    // join into one block of 8 and the third starts a new block. A 16-byte record with max 8 comes
    // out whole and does not join the next record.
    struct Case {
        const char *name;
        std::string text;
        std::uint16_t maxLength;
        std::vector<Block> blocks;
    } cases[] = {
        {"type 02 adds value * 16", IHex(2, 0, {0x10, 0x00}) + IHex(0, 0x0010, {1}) + IHex(1, 0, {}), 1024,
         {{0x10010, Bytes({1})}}},
        {"type 02 and offset are added", IHex(2, 0, {0x12, 0x34}) + IHex(0, 0xFFF0, {2}) + IHex(1, 0, {}), 1024,
         {{0x22330, Bytes({2})}}},
        {"type 04 adds value * 65536", IHex(4, 0, {0x08, 0x00}) + IHex(0, 0x0010, {3}) + IHex(1, 0, {}), 1024,
         {{0x8000010, Bytes({3})}}},
        {"types 03 and 05 change nothing",
         IHex(0, 0x10, {1}) + IHex(3, 0, {0, 0, 0x10, 0}) + IHex(5, 0, {0, 1, 0, 0}) + IHex(0, 0x11, {2}) + IHex(1, 0, {}), 1024,
         {{0x10, Bytes({1, 2})}}},
        {"contiguous records merge below max", IHex(0, 0, Fill(4, 1)) + IHex(0, 4, Fill(4, 2)) + IHex(0, 8, Fill(4, 3)), 12,
         {{0, Cat(Fill(4, 1), Fill(4, 2))}, {8, Fill(4, 3)}}},
        {"no alignment, gaps split", IHex(0, 0x1001, {1}) + IHex(0, 0x1003, {2}), 1024,
         {{0x1001, Bytes({1})}, {0x1003, Bytes({2})}}},
        {"a record longer than max is handed out whole", IHex(0, 0, Fill(16, 5)) + IHex(0, 16, Fill(16, 6)), 8,
         {{0, Fill(16, 5)}, {16, Fill(16, 6)}}},
        {"bad count, offset or type skips the line",
         ":G10000000100\n:01XX000002FF\n:0100000Z0300\n" + IHex(0, 0x20, {4}), 1024, {{0x20, Bytes({4})}}},
        {"short or foreign lines are passed over", ":0000\nS1040000FF\n" + IHex(0, 0x30, {5}), 1024, {{0x30, Bytes({5})}}},
        {"data ends at the end-of-file record", IHex(0, 0, {1}) + IHex(1, 0, {}) + IHex(0, 1, {2}), 1024, {{0, Bytes({1})}}},
        {"only non-data records", IHex(3, 0, {0, 0, 0, 0}) + IHex(5, 0, {0, 0, 0, 0}) + IHex(1, 0, {}), 1024, {}},
        {"data up to the last byte of the address space", IHex(4, 0, {0xFF, 0xFF}) + IHex(0, 0xFFFE, {1, 2}), 1024,
         {{0xFFFFFFFE, Bytes({1, 2})}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Bad counts, offsets or types and foreign lines are skipped silently, with no message.
        EXPECT_EQ(ReadAll(File("ihex", c.text), 4, c.maxLength), c.blocks);
        EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    }
}

// A record whose data run past 0xFFFFFFFF would lose the bytes beyond the top
// while the rest is programmed as if it were the whole file: it is refused,
// naming the file and its line, before any block is handed out.
TEST_F(ObjectReaderTest, RecordsRunningPastTheTopOfTheAddressSpaceAreRefused)
{
    // line is the expected middle of the message: the line number, the record's start address and
    // its byte count. Traces: 0xFFFFFFF8 plus 16 bytes runs 8 past 0xFFFFFFFF, and 0xFFFFFFFE plus
    // 3 runs one past, while the table above accepts 0xFFFFFFFE with 2 bytes.
    struct Case {
        const char *name;
        std::string text;
        const char *line;
    } cases[] = {
        {"S3 record", SRec(1, 0x10, {1}) + SRec(3, 0xFFFFFFF8, Fill(16, 0x5A)), "line 2: the record at $FFFFFFF8 with 16"},
        {"S3 record one byte over", SRec(3, 0xFFFFFFFE, {1, 2, 3}), "line 1: the record at $FFFFFFFE with 3"},
        {"Intel hex", IHex(4, 0, {0xFF, 0xFF}) + IHex(0, 0xFFF8, Fill(16, 0x5A)) + IHex(1, 0, {}),
         "line 2: the record at $FFFFFFF8 with 16"},
    };
    std::vector<std::uint8_t> buffer(TObjectReader::kRecordBufferSize);
    std::uint32_t address;
    std::uint16_t length;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File("wrap", c.text);
        ASSERT_TRUE(reader.Open(path, 1));
        try {
            // The check inside the loop fails only for a block at or above 0xFFFFFFF0, which is
            // where any block of the refused record would start.
            while (reader.ReadBlock(1024, address, buffer.data(), length))
                EXPECT_LT(address, 0xFFFFFFF0u) << "a block of the refused record was handed out";
            FAIL() << "not refused";
        } catch (const ConversionError &e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error: " + path + " " + c.line + " data bytes runs past the top of the 32-bit address space");
        }
        reader.Close();
    }
}

TEST_F(ObjectReaderTest, BadIntelHexValuesRaise)
{
    std::vector<std::uint8_t> buffer(TObjectReader::kRecordBufferSize);
    std::uint32_t address;
    std::uint16_t length;
    // Each line has a bad hex digit in the value field of a type 04, type 02 or data record, or is
    // short of the bytes its count promises. Unlike the skipped lines of
    // IntelHexAddressesAndMerging, these throw. The valid record that follows each one shows the
    // throw comes from the bad line and not from reaching the end of the file.
    for (const std::string bad : {":020000040G00F0\n", ":020000021Z00EC\n", ":0200100011ZZ00\n", ":0400100011\n", ":030010001122A\n"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(reader.Open(File("badhex", bad + IHex(0, 0, {1})), 1));
        EXPECT_THROW(reader.ReadBlock(1024, address, buffer.data(), length), ConversionError);
        reader.Close();
    }
}

// ---------------------------------------------------------------------------
// ELF

TEST_F(ObjectReaderTest, ElfSectionsInBothByteOrders)
{
    // The same sections are built in both byte orders and must give identical blocks.
    const std::vector<std::uint8_t> code = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        ElfSegment text{1, 0x8000, 0, code, 32, 5};
        ElfSegment data{1, 0x9000, 0, {0xAA, 0xBB}, 0, 6};     // writable only: not loaded
        ElfSegment note{4, 0xA000, 0, {0xCC}, 0, 4};            // not a load section
        ElfSegment ro{1, 0xB002, 0, {0xDD, 0xEE, 0xFF, 0x11}, 0, 4};
        // The text section's memory size of 32 against 16 file bytes comes out as a separate block
        // of 16 zeros at 0x8010. The read-only section at 0xB002 is padded by unit 4 from 0xB000
        // with two FF bytes. The other two sections give nothing.
        const auto blocks = ReadAll(File("elf", testfiles::Elf32(big, {text, data, note, ro})), 4, 1024);
        EXPECT_EQ(blocks, (std::vector<Block>{{0x8000, code},
                                              {0x8010, Fill(16, 0)},
                                              {0xB000, Bytes({0xFF, 0xFF, 0xDD, 0xEE, 0xFF, 0x11})}}));
    }
}

TEST_F(ObjectReaderTest, ElfPhysicalAddressesWhenAnyIsSet)
{
    // Only b has a physical address, yet it moves a to its physical address 0 as well. With b's
    // cleared, both go back to their virtual addresses.
    ElfSegment a{1, 0x8000, 0, {1, 2}, 0, 5};
    ElfSegment b{1, 0x9000, 0x100, {3}, 0, 4};
    EXPECT_EQ(ReadAll(File("phys", testfiles::Elf32(true, {a, b})), 1),
              (std::vector<Block>{{0x0000, Bytes({1, 2})}, {0x100, Bytes({3})}}));
    EXPECT_TRUE(notifier.entries.empty());
    b.paddr = 0;
    EXPECT_EQ(ReadAll(File("virt", testfiles::Elf32(true, {a, b})), 1),
              (std::vector<Block>{{0x8000, Bytes({1, 2})}, {0x9000, Bytes({3})}}));
}

TEST_F(ObjectReaderTest, ElfMisalignedSectionNeverExceedsTheBlockLength)
{
    // 20 bytes at 0x1003 with unit 4 and max 8 give three FF bytes plus 5 data bytes (8 in all),
    // then 8, then the remaining 7, so no block exceeds 8.
    ElfSegment s{1, 0x1003, 0, Fill(20, 0x5A), 0, 7};
    const auto blocks = ReadAll(File("mis", testfiles::Elf32(false, {s})), 4, 8);
    EXPECT_EQ(blocks, (std::vector<Block>{{0x1000, Cat(Fill(3, 0xFF), Fill(5, 0x5A))},
                                          {0x1008, Fill(8, 0x5A)},
                                          {0x1010, Fill(7, 0x5A)}}));
}

TEST_F(ObjectReaderTest, ElfRefusals)
{
    // pastEnd points its data 4000 bytes into a file too short for that, and tooHigh's 0x20 bytes
    // from 0xFFFFFFF0 run past 0xFFFFFFFF.
    const ElfSegment ok{1, 0x1000, 0, {1, 2, 3, 4}, 0, 5};
    ElfSegment pastEnd = ok;
    pastEnd.offsetOverride = 4000;
    ElfSegment tooHigh = ok;
    tooHigh.vaddr = 0xFFFFFFF0;
    tooHigh.memsz = 0x20;
    // A file cut to 90 bytes still gets the truncation message, while one cut to 40 bytes only
    // gets the plain read error.
    struct Case {
        const char *name;
        std::vector<std::uint8_t> file;
        std::string message;
    } cases[] = {
        {"relocatable", testfiles::Elf32(false, {ok}, 1), "Error: @ not an Executable ELF File"},
        {"no table", testfiles::Elf32(false, {ok}, 2, false), "Error: @ does not contain ELF Program Header"},
        {"no loadable", testfiles::Elf32(true, {{1, 0x1000, 0, {1}, 0, 6}, {1, 0x2000, 0, {}, 0, 5}, {2, 0x3000, 0, {1}, 0, 5}}),
         "Error: @ does not contain loadable ELF Program Sections"},
        {"section past the end",
         testfiles::Elf32(false, {pastEnd}), "Error: @ is truncated: its ELF Program Header or Sections lie beyond the end of the file"},
        {"table past the end", Head(testfiles::Elf32(false, {ok, ok}), 90),
         "Error: @ is truncated: its ELF Program Header or Sections lie beyond the end of the file"},
        {"header cut short", Head(testfiles::Elf32(false, {ok}), 40),
         "Error reading file"},
        {"beyond 4 GiB", testfiles::Elf32(false, {tooHigh}), "Error: @ has ELF Program Sections beyond the 32-bit address space"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        notifier.Clear();
        const std::string path = File("refuse", c.file);
        EXPECT_FALSE(reader.Open(path, 1));
        std::string expected = c.message;
        if (auto at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, path);
        EXPECT_EQ(notifier.Last(), expected);
        // Each refusal notifies exactly once.
        EXPECT_EQ(notifier.entries.size(), 1u);
        reader.Close();
    }
}

TEST_F(ObjectReaderTest, Elf64IsCheckedButHandsOutNothing)
{
    // A minimal little-endian ELF64 executable with one loadable section.
    std::vector<std::uint8_t> f(64 + 56 + 4, 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), f.begin());
    f[16] = 2;   // executable
    f[32] = 64;  // program-header table offset
    f[56] = 1;   // one entry
    f[64] = 1;   // PT_LOAD
    f[68] = 5;   // R+X
    f[72] = 120; // offset
    f[64 + 32] = 4;
    f[64 + 40] = 4;
    ASSERT_TRUE(reader.Open(File("elf64", f), 1));
    EXPECT_EQ(reader.ElfClass(), 2);
    std::vector<std::uint8_t> buffer(TObjectReader::kRecordBufferSize);
    std::uint64_t address;
    std::uint16_t length;
    // An ELF64 file opens and reports class 2, but ReadBlock64 hands out no block from it.
    EXPECT_FALSE(reader.ReadBlock64(1024, address, buffer.data(), length));
    f[68] = 6;  // writable only
    // With its one section writable only, the same file is refused at Open.
    EXPECT_FALSE(reader.Open(File("elf64", f), 1));
    EXPECT_NE(notifier.Last().find("does not contain loadable ELF Program Sections"), std::string::npos);
    // ReadBlock64 on a 32-bit file reads as ReadBlock does.
    ASSERT_TRUE(reader.Open(File("elf32", testfiles::Elf32(false, {{1, 0x400, 0, {7, 8}, 0, 5}})), 1));
    ASSERT_TRUE(reader.ReadBlock64(1024, address, buffer.data(), length));
    EXPECT_EQ(address, 0x400u);
    EXPECT_EQ(length, 2);
}

// ---------------------------------------------------------------------------
// Program image

class ProgramImageTest : public ObjectReaderTest {
protected:
    // Reads program image blocks until ReadImageBlock returns false; the cap of 100000 blocks
    // keeps the loop bounded.
    std::vector<Block> ReadImage(std::uint16_t maxLength = 1024)
    {
        std::vector<Block> out;
        std::vector<std::uint8_t> buffer(TObjectReader::kRecordBufferSize);
        std::uint32_t address;
        std::uint16_t length;
        while (reader.ReadImageBlock(maxLength, address, buffer.data(), length)) {
            out.push_back({address, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + length)});
            if (out.size() > 100000)
                break;
        }
        return out;
    }
};

TEST_F(ProgramImageTest, LoadsAndHandsOutSixtyFourByteBlocks)
{
    // 129 bytes from 0x40000: the last one sits one byte past a 64-byte boundary.
    std::vector<std::uint8_t> data(129);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i);
    std::uint32_t blockCount = 0;
    ASSERT_TRUE(reader.LoadImage(File("img", SRec(3, 0x40000, std::vector<std::uint8_t>(data.begin(), data.begin() + 100)) +
                                                  SRec(3, 0x40064, std::vector<std::uint8_t>(data.begin() + 100, data.end()))),
                                 0, blockCount, 64, 4, 0x4000, 0x40000));
    // 129 bytes from 0x40000 touch the 64-byte blocks at 0x40000, 0x40040 and 0x40080, hence 3.
    EXPECT_EQ(blockCount, 3u);
    EXPECT_EQ(reader.SectorStart(0), 0x40000u);
    // Sector starts step by 0x4000 from 0x40000: sector 4 is 0x40000 + 4 * 0x4000 = 0x50000.
    EXPECT_EQ(reader.SectorStart(4), 0x50000u);
    // With max 128 the first two 64-byte blocks come out together. The last one is a single
    // 64-byte block: byte 128 followed by 63 FF bytes.
    const auto blocks = ReadImage(128);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], (Block{0x40000, std::vector<std::uint8_t>(data.begin(), data.begin() + 128)}));
    EXPECT_EQ(blocks[1], (Block{0x40080, Cat({128}, Fill(63, 0xFF))}));
    EXPECT_TRUE(reader.Close());
    // Closing empties the image, so nothing more comes out.
    EXPECT_TRUE(ReadImage().empty());
}

TEST_F(ProgramImageTest, OffsetAndRoundingBelowTheBase)
{
    // File address 0x20 + offset 0x1000 = flash 0x1020, base 0x1010; 256-byte
    // blocks round the cursor down below the base: those bytes read as FF.
    std::uint32_t blockCount = 0;
    ASSERT_TRUE(reader.LoadImage(File("off", SRec(1, 0x20, {1, 2})), 0x1000, blockCount, 256, 1, 0x100, 0x1010));
    EXPECT_EQ(blockCount, 1u);
    const auto blocks = ReadImage(10);  // below 64: one 64-byte block at a time
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].address, 0x1000u);
    // The block is 64 bytes: 0x20 FF bytes from 0x1000 up to the data at 0x1020, the 2 data bytes,
    // then 30 FF bytes.
    EXPECT_EQ(blocks[0].bytes, Cat(Cat(Fill(0x20, 0xFF), Bytes({1, 2})), Fill(30, 0xFF)));
}

TEST_F(ProgramImageTest, OverlapAndOutsideAreRefused)
{
    std::uint32_t blockCount;
    // With the dollar prefix off, addresses in messages read 0x.
    numbers.SetHexPrefixDollar(false);
    const std::string overlap = File("ovl", SRec(1, 0x100, {1, 2}) + SRec(1, 0x101, {3}));
    EXPECT_FALSE(reader.LoadImage(overlap, 0, blockCount, 64, 1, 0x1000, 0));
    // The second record writes 3 at 0x101, where 2 already is. The text is matched exactly,
    // including the missing space, and it arrives as a Message, not an Error.
    EXPECT_EQ(notifier.Last(), overlap + "Contains Overlapping S records at0x00000101");
    EXPECT_EQ(notifier.entries.back().kind, RecordingNotifier::Kind::Message);
    reader.Close();
    // Writing FF over data, or data over FF, is no overlap.
    EXPECT_TRUE(reader.LoadImage(File("ff", SRec(1, 0x100, {1, 0xFF}) + SRec(1, 0x100, {0xFF, 2})), 0, blockCount, 64, 1, 0x1000, 0));
    // 0x100000 lies just past the 1 MiB image that starts at base 0, and the same file is refused
    // again with base 0x100001.
    const std::string outside = File("out", SRec(3, 0x100000, {1}));
    EXPECT_FALSE(reader.LoadImage(outside, 0, blockCount, 64, 1, 0x1000, 0));
    EXPECT_EQ(notifier.Last(), outside + " contains data outside the 1 MiB program image at 0x00100000");
    EXPECT_FALSE(reader.LoadImage(outside, 0, blockCount, 64, 1, 0x1000, 0x100001));
    // An empty file loads as an empty image.
    notifier.Clear();
    // A file of only S0 and S9 lines counts 0 blocks, hands out nothing and raises no message.
    EXPECT_TRUE(reader.LoadImage(File("empty", "S00600004844521B\nS9030000FC\n"), 0, blockCount, 64, 1, 0x1000, 0));
    EXPECT_EQ(blockCount, 0u);
    EXPECT_TRUE(ReadImage().empty());
    EXPECT_TRUE(notifier.entries.empty());
}

} // namespace
