// Program files written by common tools (srec_cat, GNU objcopy, as and ld) read
// back through the reader and through romwrite-dump, compared with what they hold.
#include "NumberEntry.h"
#include "Notifier.h"
#include "ObjectReader.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

namespace {

using Memory = std::map<std::uint32_t, std::uint8_t>;

// Seeded Mersenne Twister, so each run writes the same bytes and a failure repeats; each draw
// keeps only its low byte.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v)
        b = std::uint8_t(gen());
    return v;
}

// Expected memory for bytes placed one after another from `address`; the sum is taken in 32 bits,
// so addresses past 0xFFFFFFFF wrap to 0.
Memory At(std::uint32_t address, const std::vector<std::uint8_t> &bytes)
{
    Memory m;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        m[address + std::uint32_t(i)] = bytes[i];
    return m;
}

class RealFilesTest : public ::testing::Test {
protected:
    // The error_code overload keeps a missing or busy folder from throwing out of TearDown.
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A skip in SetUp skips the test body too, so every test in the fixture needs both tools.
    void SetUp() override
    {
        for (const char *tool : {"srec_cat", "objcopy"})
            if (!testfiles::HaveTool(tool))
                GTEST_SKIP() << tool << " is not installed";
    }

    // Everything the reader hands out with unit 1, as a memory map; blocks must
    // never overlap.
    Memory ReadMemory(const std::string &path)
    {
        RecordingNotifier notifier;
        NumberEntry numbers(notifier);
        TObjectReader reader(notifier, numbers);
        Memory m;
        // Open's failure message, if any, is the last one the notifier recorded.
        EXPECT_TRUE(reader.Open(path, 1)) << notifier.Last();
        std::vector<std::uint8_t> buffer(TObjectReader::kRecordBufferSize);
        std::uint32_t address;
        std::uint16_t length;
        // Blocks are asked for at most 1024 bytes each, into a buffer of the reader's own record
        // size; the loop ends when ReadBlock returns false.
        while (reader.ReadBlock(1024, address, buffer.data(), length)) {
            EXPECT_LE(length, 1024);
            for (std::uint16_t i = 0; i < length; ++i)
                EXPECT_TRUE(m.emplace(address + i, buffer[i]).second) << "overlap at " << address + i;
        }
        reader.Close();
        // Any message from the reader fails the test, even when every block came back.
        EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
        return m;
    }

    // Runs in the test folder, with standard error merged so a failing tool's message shows; it
    // returns the path of "out" whatever the command writes.
    std::string Sh(const std::string &command)
    {
        std::string out;
        EXPECT_EQ(testfiles::Run("cd '" + dir.string() + "' && " + command + " 2>&1", &out), 0) << command << "\n" << out;
        return (dir / "out").string();
    }

    // TempDir adds the process id, so runs at the same time use separate folders.
    std::filesystem::path dir = testfiles::TempDir("realfiles");
};

TEST_F(RealFilesTest, SrecCatAndObjcopyFiles)
{
    // 70000 bytes is more than 64 KiB, so the Intel HEX files need extended address records, and
    // the reader splits the data into many 1024-byte blocks.
    const auto data = RandomBytes(70000, 1);
    testfiles::Write(dir / "data.bin", data);
    struct Case {
        const char *command;
        std::uint32_t address;
    } cases[] = {
        {"srec_cat data.bin -binary -offset 0x1002 -o out", 0x1002},
        {"srec_cat data.bin -binary -offset 0x123456 -o out -address-length=3", 0x123456},
        {"srec_cat data.bin -binary -offset 0xFFFE0000 -o out -address-length=4 -crlf", 0xFFFE0000},
        {"srec_cat data.bin -binary -offset 0x1FFF0 -o out -intel", 0x1FFF0},
        {"srec_cat data.bin -binary -offset 0x80000000 -o out -intel -crlf", 0x80000000},
        {"objcopy -I binary -O srec --change-addresses 0x8000 data.bin out", 0x8000},
        {"objcopy -I binary -O ihex --change-addresses 0x1FFF0 data.bin out", 0x1FFF0},  // type 02 and 03 records
        {"objcopy -I binary -O ihex --change-addresses 0x7FFF0 data.bin out", 0x7FFF0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        // Whole maps are compared, so both missing and extra bytes fail.
        EXPECT_EQ(ReadMemory(Sh(c.command)), At(c.address, data));
    }
}

TEST_F(RealFilesTest, LinkedElfExecutables)
{
    for (const char *tool : {"as", "ld"})
        if (!testfiles::HaveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    testfiles::Write(dir / "code.bin", RandomBytes(5000, 2));
    testfiles::Write(dir / "table.bin", RandomBytes(300, 3));
    testfiles::Write(dir / "prog.s",
                     ".section .text,\"ax\"\n.globl _start\n_start:\n.incbin \"code.bin\"\n"
                     ".section .rodata,\"a\"\n.incbin \"table.bin\"\n"
                     ".section .data,\"aw\"\n.long 0x11223344\n"
                     ".section .bss,\"aw\"\n.skip 100\n");
    // A 32-bit object, to match the elf_i386 link below.
    Sh("as --32 prog.s -o prog.o");

    // Separate sections: code and read-only data are loaded, writable data
    // not. The linker also puts the file's headers in a read-only section
    // below the code, and that is loaded too.
    Sh("ld -m elf_i386 -Ttext=0x10000 -o out prog.o && objcopy -O srec -j .text -j .rodata out expected.s19");
    const std::string file = testfiles::Read(dir / "out");
    const Memory elf = ReadMemory((dir / "out").string());
    // Entries from 0x10000 up are .text and .rodata; anything below is the loaded headers.
    const auto code = elf.lower_bound(0x10000);
    EXPECT_EQ(Memory(code, elf.end()), ReadMemory((dir / "expected.s19").string()));
    // Stops here if nothing lies below the code, since elf.begin()->first is used next.
    ASSERT_NE(elf.begin(), code);
    // With n entries below the code, the test requires them to be the file's first n bytes, placed
    // from the lowest loaded address.
    const std::size_t headers = std::size_t(std::distance(elf.begin(), code));
    EXPECT_EQ(Memory(elf.begin(), code),
              At(elf.begin()->first, std::vector<std::uint8_t>(file.begin(), file.begin() + std::ptrdiff_t(headers))));

    // One read-write-execute section (ld -N): everything, and the zeroed part.
    Sh("ld -m elf_i386 -N -Ttext=0x20000 -o out prog.o && objcopy -O binary out image.bin");
    const std::string image = testfiles::Read(dir / "image.bin");
    std::vector<std::uint8_t> expected(image.begin(), image.end());
    const Memory all = ReadMemory((dir / "out").string());
    // The 100 bytes of .bss have no bytes in the file, so the reader must hand out at least that
    // many more bytes than the flat image holds.
    ASSERT_GE(all.size(), expected.size() + 100);
    EXPECT_EQ(Memory(all.begin(), std::next(all.begin(), std::ptrdiff_t(expected.size()))), At(0x20000, expected));
    // Past the image, every byte handed out must be zero.
    for (auto it = std::next(all.begin(), std::ptrdiff_t(expected.size())); it != all.end(); ++it)
        EXPECT_EQ(it->second, 0) << it->first;
}

// romwrite-dump prints what the reader hands out.
TEST_F(RealFilesTest, DumpTool)
{
    const std::string dump = std::string(ROMWRITE_BIN_DIR) + "/romwrite-dump";
    const auto data = RandomBytes(3000, 4);
    testfiles::Write(dir / "data.bin", data);
    Sh("srec_cat data.bin -binary -offset 0x2001 -o out");
    const std::string s19 = (dir / "out").string();

    std::string out;
    ASSERT_EQ(testfiles::Run(dump + " '" + s19 + "'", &out), 0);
    // 3000 bytes in blocks of at most 1024: 1024 + 1024 + 952, each starting where the last ended.
    EXPECT_EQ(out, "00002001 1024\n00002401 1024\n00002801 952\n");
    ASSERT_EQ(testfiles::Run(dump + " --unit 4 --max 2000 '" + s19 + "'", &out), 0);
    // With unit 4 the start 0x2001 is aligned down to 0x2000, adding one byte: 3001 bytes, split
    // at --max 2000 into 2000 and 1001 from 0x2000 + 2000 = 0x27D0.
    EXPECT_EQ(out, "00002000 2000\n000027D0 1001\n");

    ASSERT_EQ(testfiles::Run(dump + " --bytes --max 100 '" + s19 + "'", &out), 0);
    std::istringstream lines(out);
    std::string address, length, hex;
    std::vector<std::uint8_t> joined;
    std::uint32_t expectedAddress = 0x2001;
    // Each line gives its address, length and bytes; each address must be the previous block's
    // end, so the blocks are contiguous and in order.
    while (lines >> address >> length >> hex) {
        EXPECT_EQ(std::stoul(address, nullptr, 16), expectedAddress);
        EXPECT_EQ(hex.size(), 2 * std::stoul(length));
        for (std::size_t i = 0; i < hex.size(); i += 2)
            joined.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        expectedAddress += std::uint32_t(std::stoul(length));
        // Hex digits are upper case, with no spaces inside a block.
        EXPECT_EQ(hex.find_first_of("abcdef "), std::string::npos);
    }
    EXPECT_EQ(joined, data);

    // Refusals: the reader's message on standard error, exit status 1.
    const std::string tiny = testfiles::Write(dir / "tiny", "S1");
    EXPECT_EQ(testfiles::Run(dump + " '" + tiny + "' 2>&1", &out), 1);
    EXPECT_NE(out.find("unknown file type"), std::string::npos);
    const std::string bad = testfiles::Write(dir / "bad", "S1050000GG0000\n");
    EXPECT_EQ(testfiles::Run(dump + " '" + bad + "' 2>&1", &out), 1);
    EXPECT_NE(out.find("'$GG' is not a valid integer value"), std::string::npos);
    EXPECT_EQ(testfiles::Run(dump + " '" + (dir / "missing").string() + "' 2>&1", &out), 1);
    EXPECT_NE(out.find("Error reading file"), std::string::npos);

    EXPECT_EQ(testfiles::Run(dump + " --help", &out), 0);
    EXPECT_NE(out.find("--unit"), std::string::npos);
    // Bad arguments (unit 0) and no file at all exit with 2, not the 1 of a refused file.
    EXPECT_EQ(testfiles::Run(dump + " --unit 0 x 2>/dev/null"), 2);
    EXPECT_EQ(testfiles::Run(dump + " 2>/dev/null"), 2);
}

} // namespace
