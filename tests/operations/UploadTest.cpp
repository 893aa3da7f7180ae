// Upload to an S-record file on the simulated boards: what the file holds,
// how the range is read, and the ways an upload ends early.
#include "ReadOperationsFixture.h"
#include "ProgramFileFormats.h"
#include "UploadController.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// A full disk for the scope's lifetime: writes beyond 1 KiB fail (file size
// limit, its signal ignored so the write returns an error).
class SmallFileLimit {
public:
    SmallFileLimit()
    {
        getrlimit(RLIMIT_FSIZE, &was_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = was_;
        small.rlim_cur = 1024;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~SmallFileLimit()
    {
        setrlimit(RLIMIT_FSIZE, &was_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    struct rlimit was_ {};
    void (*oldHandler_)(int) = nullptr;
};

class Upload : public ReadOps {
protected:
    std::unique_ptr<UploadController> Open()
    {
        auto c = std::make_unique<UploadController>(*env, UploadController::ForSetup(*env));
        c->fileText = (dir / "out.s19").string();
        return c;
    }
    bool Run(UploadController &c, const std::string &start, const std::string &end)
    {
        c.startText = start;
        c.endText = end;
        c.UploadButtonClick();
        return RunTicks(c);
    }
    // Lengths of the block reads sent since the last target set-up.
    std::vector<unsigned> ReadLengths()
    {
        std::vector<unsigned> out;
        for (const Bytes &b : Log())
            if (b.size() > 9 && b[1] == 0x41)
                out.push_back(unsigned(b[b.size() - 2]) << 8 | b[b.size() - 1]);
        return out;
    }
};

TEST_F(Upload, WritesTheProgrammedLinesAndTheTermination)
{
    Bytes line(32);
    for (std::size_t i = 0; i < line.size(); ++i)
        line[i] = std::uint8_t(i);
    Put(0x20, line);
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    auto c = Open();
    ASSERT_TRUE(Run(*c, "$0000", "$003F"));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    EXPECT_EQ(c->Label(), "Upload Complete");
    EXPECT_EQ(c->Percent(), 100);
    EXPECT_TRUE(c->Enabled(Control::Action));
    EXPECT_EQ(ReadFile(dir / "out.s19"),
              "S32500000020000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FCA\n"
              "S9030000FC\n");
}

TEST_F(Upload, ReadsOneKibChunkPerTickUpToTheInclusiveEnd)
{
    Put(0x5DB, {0x5A});  // the last byte of a 1500-byte range
    Put(0x400, {0x11, 0x22});
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    auto c = Open();
    ASSERT_TRUE(Run(*c, "0", "1499"));
    EXPECT_EQ(ReadLengths(), (std::vector<unsigned>{1024, 476}));
    // Whole 32-byte lines, the last one cut at the end of the range.
    EXPECT_EQ(ReadFile(dir / "out.s19"),
              "S325000004001122FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC1\n"
              "S321000005C0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5ADA\n"
              "S9030000FC\n");
}

TEST_F(Upload, RefusesRangesOutsideTheFlashOrInTheWrongOrder)
{
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    const std::pair<const char *, const char *> ranges[] = {
        {"$1000", "$1000"},      // start equal to end
        {"$2000", "$1000"},
        {"$1000", "$200000"},    // one past the last flash byte
        {"$20000000", "$20000010"},
    };
    for (const auto &[start, end] : ranges) {
        notifier.Clear();
        auto c = Open();
        c->startText = start;
        c->endText = end;
        c->UploadButtonClick();
        EXPECT_FALSE(c->Running());
        EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Invalid Upload Address Range, Upload Aborted"})
            << start << ".." << end;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.s19"));

    // A file that cannot be created.
    notifier.Clear();
    auto c = Open();
    c->fileText = (dir / "no-such-folder" / "out.s19").string();
    c->startText = "0";
    c->endText = "$FF";
    c->UploadButtonClick();
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Error opening " + c->fileText});
    EXPECT_FALSE(c->Running());
}

TEST_F(Upload, AnErasedRangeGivesAnEmptyFile)
{
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    auto c = Open();
    ASSERT_TRUE(Run(*c, "$10000", "$17FFF"));
    EXPECT_EQ(notifier.Texts(),
              std::vector<std::string>{"Flash within address range is blank. Resulting file is empty"});
    EXPECT_EQ(c->Label(), "Upload Complete");
    EXPECT_TRUE(std::filesystem::exists(dir / "out.s19"));
    EXPECT_EQ(ReadFile(dir / "out.s19"), "");
}

TEST_F(Upload, WordReadingCpusReadWholeWordsButWriteOnlyTheRange)
{
    UseBoard("mips32", "CpuVendor=MIPS\nCpuChip=MIPS32_4KC\nCpuEndian=BIG\nFlashVendor=AMD\n"
                       "FlashChip=AM29LV160DB\nRamAddress=$80000000\nFlashAddress=$BFC00000\nFlashWidth=16\n"
                       "FlashChipsPerSector=1\n");
    Bytes data(8);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(0xA0 + i);
    Put(0xBFC00000, data);
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    auto c = Open();
    ASSERT_TRUE(Run(*c, "$BFC00002", "$BFC00005"));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    const auto log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front()[1], 0x41);
    EXPECT_EQ(log.front()[6], 4);  // access width 4, from the word boundary
    EXPECT_EQ(ReadLengths(), std::vector<unsigned>{8});
    EXPECT_EQ(ReadFile(dir / "out.s19"), "S309BFC00002A2A3A4A5E7\nS9030000FC\n");
}

// The file named is replaced only by a complete upload: a run that fails or
// is stopped halfway leaves the file that was there as it was, and no
// temporary file behind.
TEST_F(Upload, ARunThatDoesNotEndLeavesTheOldFileAsItWas)
{
    Put(0x10, {0x01});
    Put(0x2000, Bytes(0x800, 0x42));
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    const std::string old = "S1050000AABB95\nS9030000FC\n";
    auto files = [&] {
        std::vector<std::string> names;
        // What the upload may leave: its file, and no temporary one (the board's
        // flash and the setup lie here too).
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind("out", 0) == 0 || e.path().string().find(".tmp") != std::string::npos)
                names.push_back(e.path().filename().string());
        return names;
    };
    auto start = [&] {
        std::ofstream(dir / "out.s19") << old;
        notifier.Clear();
        auto c = Open();
        c->startText = "0";
        c->endText = "$3FFF";
        c->UploadButtonClick();
        EXPECT_TRUE(c->Running());
        return c;
    };
    {
        // The second block read is refused by the bus.
        auto c = start();
        Fault("ErrorOn", "0x41:17:1");
        EXPECT_TRUE(RunTicks(*c));
        EXPECT_EQ(c->Label(), "Upload Aborted");
        EXPECT_EQ(notifier.Last(), "Flash Read Failed, Upload Aborted");
        EXPECT_TRUE(c->Enabled(Control::Action));
        EXPECT_EQ(ReadFile(dir / "out.s19"), old);
        EXPECT_EQ(files(), std::vector<std::string>{"out.s19"});
    }
    ClearFaults();
    {
        // A non-zero error byte in a tick.
        auto c = start();
        Tick(*c);
        c->Tick(2, 0x08);
        EXPECT_FALSE(c->Running());
        EXPECT_EQ(c->Label(), "Sequence Aborted");
        EXPECT_EQ(c->Percent(), 0);
        ASSERT_FALSE(notifier.entries.empty());
        EXPECT_NE(notifier.Last().find("Target Communications Error"), std::string::npos);
        EXPECT_EQ(ReadFile(dir / "out.s19"), old);
    }
    {
        // Close halfway, and the dialog going away.
        auto c = start();
        Tick(*c);
        c->Cancel();
        c.reset();
        EXPECT_EQ(ReadFile(dir / "out.s19"), old);
        EXPECT_EQ(files(), std::vector<std::string>{"out.s19"});
    }
    {
        decltype(start()) c;
        {
            SmallFileLimit full;
            c = start();
            RunTicks(*c);
        }
        EXPECT_EQ(c->Label(), "Upload Aborted");
        EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Error Writing to File, Upload Aborted"});
        EXPECT_EQ(ReadFile(dir / "out.s19"), old);
        EXPECT_EQ(files(), std::vector<std::string>{"out.s19"});
    }
    {
        // Through a link, a complete upload replaces the file the link names.
        std::filesystem::rename(dir / "out.s19", dir / "real.s19");
        std::filesystem::create_symlink("real.s19", dir / "out.s19");
        auto c = Open();
        notifier.Clear();
        ASSERT_TRUE(Run(*c, "$10", "$11"));
        EXPECT_EQ(c->Label(), "Upload Complete");
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.s19"));
        EXPECT_EQ(ReadFile(dir / "real.s19"), "S3070000001001FFE8\nS9030000FC\n");
    }
}

// Only a regular file (or none yet) is written: a device, a FIFO, a folder or a
// kernel file is refused before anything is read from the target.
TEST_F(Upload, OnlyRegularFilesAreWritten)
{
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    for (const std::string name : {std::string("/proc/version"), (dir / "fifo").string(), (dir / "folder").string(),
                                   std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        notifier.Clear();
        auto c = Open();
        c->fileText = name;
        c->startText = "0";
        c->endText = "$FF";
        c->UploadButtonClick();
        EXPECT_FALSE(c->Running());
        EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Error opening " + name});
    }
    EXPECT_TRUE(Log().empty());
}

TEST_F(Upload, ARangeEndingAtTheTopOfTheAddressSpaceEnds)
{
    UseTopOfAddressSpace();
    Put(0xFFFFFFFC, {0x01, 0x02, 0x03, 0x04});
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    auto c = Open();
    ASSERT_TRUE(Run(*c, "$FFFFF800", "$FFFFFFFF"));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    EXPECT_EQ(ReadLengths(), (std::vector<unsigned>{1024, 1024}));
    EXPECT_EQ(ReadFile(dir / "out.s19"),
              "S325FFFFFFE0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF010203040F\n"
              "S9030000FC\n");
}

// A 64-bit MIPS CPU (which reads in words): its flash at 0xFFFFFFFFBFC00000 is the
// sign extension of 0xBFC00000, which the records hold (a file read back on that
// CPU puts them there again). An address that is no such extension cannot be
// written as an S3 record, unless the records count from the range's start.
TEST_F(Upload, SixtyFourBitAddressesGoInTheirThirtyTwoBitForm)
{
    const std::string mips64 = "CpuVendor=MIPS\nCpuChip=MIPS64_5Kc\nCpuEndian=BIG\nFlashVendor=AMD\n"
                               "FlashChip=AM29LV160DBx2\nRamAddress=$FFFFFFFF80000000\nFlashWidth=16\n"
                               "FlashChipsPerSector=1\n";
    UseBoard("mips64", mips64 + "FlashAddress=$FFFFFFFFBFC00000\n");
    Put(0xFFFFFFFFBFC00002, {0xA2, 0xA3, 0xA4, 0xA5});
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    auto c = Open();
    ASSERT_TRUE(Run(*c, "$FFFFFFFFBFC00002", "$FFFFFFFFBFC00005"));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    EXPECT_EQ(ReadFile(dir / "out.s19"), "S309BFC00002A2A3A4A5E7\nS9030000FC\n");
    c->relativeAddresses = true;
    ASSERT_TRUE(Run(*c, "$FFFFFFFFBFC00002", "$FFFFFFFFBFC00005"));
    EXPECT_EQ(ReadFile(dir / "out.s19"), "S30900000000A2A3A4A568\nS9030000FC\n");

    // Flash set up above 4 GiB (the range is checked before anything is read).
    UseBoard("mips64", mips64 + "FlashAddress=$0000000100000000\n");
    std::filesystem::remove(dir / "out.s19");
    c = Open();
    c->startText = "$0000000100000000";
    c->endText = "$00000001000000FF";
    c->UploadButtonClick();
    EXPECT_FALSE(c->Running());
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"S3 Records Hold 32 Bit Addresses Only, Upload Aborted"});
    EXPECT_FALSE(std::filesystem::exists(dir / "out.s19"));
}

// Under the bar: bytes done of the total, speed and time left, from the
// operation clock; the result line tells the file, range, bytes, time and
// speed, and a cancelled run where it stopped (the file holds what came before).
TEST_F(Upload, ProgressAndResultLinesTellBytesTimeAndSpeed)
{
    Bytes data(0x8000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 7);
    Put(0, data);
    ASSERT_TRUE(PrepareForReading()) << notifier.Last();
    auto c = Open();
    const std::string file = (dir / "out.s19").string();
    std::vector<std::string> lines;
    c->ended = [&](const std::string &line) { lines.push_back(line); };
    c->startText = "0";
    c->endText = "0xFFFF";
    c->UploadButtonClick();
    EXPECT_EQ(c->Detail(), "1.0 KiB of 64.0 KiB");  // one 1 KiB read per tick
    for (int i = 0; i < 31; ++i)
        Tick(*c);
    clock.Advance(std::chrono::seconds(2));
    EXPECT_EQ(c->Detail(), "32.0 KiB of 64.0 KiB, 16.0 KiB/s, 2.0 s left");
    clock.Advance(std::chrono::seconds(2));
    ASSERT_TRUE(RunTicks(*c));
    const std::string done = "0x00000000\u20130x0000FFFF, 64.0 KiB in 4.0 s, 16.0 KiB/s";
    EXPECT_EQ(c->Detail(), done);
    EXPECT_EQ(lines, std::vector<std::string>{"Upload Complete \u2014 " + file + ", " + done});

    // Cancelled after 8 KiB: the line says where, and the file written before is kept whole.
    const std::string whole = ReadFile(file);
    c->UploadButtonClick();
    for (int i = 0; i < 7; ++i)
        Tick(*c);
    clock.Advance(std::chrono::milliseconds(500));
    c->Cancel();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Cancelled by the user \u2014 " + file +
                            ", 0x00000000\u20130x0000FFFF, stopped at 0x00002000 after 0.5 s, 8.0 KiB of 64.0 KiB done");
    EXPECT_EQ(ReadFile(file), whole);
    // Changing an input takes the old result away.
    c->InputChanged();
    EXPECT_EQ(c->Detail(), "");
}

// An upload in another format is made from the S-records afterwards; that file
// too replaces the earlier one only once it is complete: a full disk halfway
// leaves the earlier file and no temporary one.
TEST_F(Upload, OtherFormatsReplaceTheFileOnlyWhenComplete)
{
    const std::string records = (dir / "read.s19").string();
    // 0x1000 bytes at 0x1000, then a line at 0x100: the binary is written out of order.
    std::string text;
    for (unsigned a = 0x1000; a < 0x2000; a += 16) {
        unsigned sum = 21 + (a >> 8) + (a & 0xFF);
        char line[64];
        std::snprintf(line, sizeof line, "S3150000%04X", a);
        text += line;
        for (int i = 0; i < 16; ++i) {
            text += "5A";
            sum += 0x5A;
        }
        std::snprintf(line, sizeof line, "%02X\n", ~sum & 0xFF);
        text += line;
    }
    text += "S1050100A5A5AF\nS9030000FC\n";
    std::ofstream(records) << text;
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().string().find(".tmp") != std::string::npos)
                names.push_back(e.path().filename().string());
        return names;
    };
    for (const ProgramFileFormat format : {ProgramFileFormat::Binary, ProgramFileFormat::IntelHex}) {
        const std::string out = (dir / "out.img").string();
        std::ofstream(out) << "earlier";
        {
            std::string error;
            {
                SmallFileLimit full;
                error = WriteSRecordsAs(env->reader, records, format, 0x100, 0x1FFF, out);
            }
            EXPECT_NE(error.find("Unable to write " + out), std::string::npos) << error;
            EXPECT_EQ(ReadFile(out), "earlier");
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
        }
        ASSERT_EQ(WriteSRecordsAs(env->reader, records, format, 0x100, 0x1FFF, out), "");
        const std::string written = ReadFile(out);
        if (format == ProgramFileFormat::Binary) {
            ASSERT_EQ(written.size(), 0x1F00u);
            EXPECT_EQ(written.substr(0, 3), "\xA5\xA5\xFF");
            EXPECT_EQ(written.substr(0xEFF, 2), "\xFF\x5A");
            EXPECT_EQ(written.back(), '\x5A');
        } else {
            EXPECT_EQ(written.substr(written.size() - 12), ":00000001FF\n");
            EXPECT_NE(written.find(":02010000A5A5B3\n"), std::string::npos) << written;
        }
    }
}

} // namespace
