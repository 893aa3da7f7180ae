#include "ConversionError.h"
#include "Notifier.h"
#include "TLargeIniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TLargeIniFile Parse(const std::string &text)
{
    RecordingNotifier n;
    return TLargeIniFile::FromText(text, n);
}

const char *kSample = "Loose=1\n"
                      "[Sec]\n"
                      "Key = 5\n"
                      "Flag\n"
                      "A=\n"
                      "B=x=y\n"
                      "   \n"
                      "\n"
                      "Trail=7   \n"
                      "=empty\n"
                      "C=3\n"
                      "C=4\n"
                      ";C=9\n"
                      "[Bad\n"
                      "D=1\n"
                      "[A]\r\n"
                      "X=1\r\n"
                      "[A]\r"
                      "X=2\r"
                      "Y=2\r"
                      "[Intel]\n"
                      "Z=$1F\n"
                      "H=0x1F\n"
                      "I=31\n"
                      "J=1F\n"
                      "K=  -12\n"
                      "L=X10\n"
                      "\x1A junk\n"
                      "[After]\n"
                      "Q=1\n";

} // namespace

TEST(TLargeIniFile, LookupRulesTable)
{
    const TLargeIniFile f = Parse(kSample);
    struct Case {
        const char *section, *key, *expected;
    } cases[] = {
        {"Sec", "Key", "dflt"},    // blanks around "=" belong to the key
        {"Sec", "Key ", " 5"},
        {"Sec", "Flag", ""},       // a line without "=" is a key with an empty value
        {"Sec", "A", ""},          // present but empty: not the default
        {"Sec", "B", "x=y"},       // later "=" belong to the value
        {"Sec", " ", ""},          // a blank line keeps one blank
        {"Sec", "   ", "dflt"},
        {"Sec", "Trail", "7"},     // trailing blanks removed
        {"Sec", "", "dflt"},       // an empty key never matches ...
        {"Sec", "C", "3"},         // ... and does not end the section; first occurrence wins
        {"Sec", ";C", "9"},        // no comment syntax
        {"Sec", "D", "dflt"},      // stops at the next header
        {"", "D", "1"},            // "[Bad" opens a section with the empty name
        {"Bad", "D", "dflt"},
        {"A", "X", "1"},           // first copy of a repeated section only
        {"A", "Y", "dflt"},
        {"a", "X", "dflt"},        // section names with case
        {"intel", "Z", "dflt"},
        {"Sec", "key ", "dflt"},   // keys with case
        {"Loose", "Loose", "dflt"},
        {"", "Loose", "dflt"},     // lines before the first header are never found
        {"After", "Q", "dflt"},    // Ctrl-Z ends the file
        {"Missing", "X", "dflt"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(f.ReadString(c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;
        EXPECT_EQ(f.ReadStringByScan(c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;
    }
}

TEST(TLargeIniFile, IntegerSyntax)
{
    const TLargeIniFile f = Parse(kSample);
    EXPECT_EQ(f.ReadInteger("Intel", "Z", 0), 31);
    EXPECT_EQ(f.ReadInteger("Intel", "H", 0), 31);
    EXPECT_EQ(f.ReadInteger("Intel", "I", 0), 31);
    EXPECT_EQ(f.ReadInteger("Intel", "K", 0), -12);
    EXPECT_EQ(f.ReadInteger("Intel", "L", 0), 16);
    EXPECT_EQ(f.ReadInteger("Sec", "Flag", 42), 42); // empty value gives the default
    EXPECT_EQ(f.ReadInteger("Sec", "Nope", -3), -3);
    try {
        f.ReadInteger("Intel", "J", 0);
        FAIL() << "1F accepted";
    } catch (const ConversionError &e) {
        EXPECT_STREQ(e.what(), "'1F' is not a valid integer value");
    }
    EXPECT_EQ(f.ReadInteger("Sec", "Key ", 0), 5); // leading blanks are allowed
}

TEST(TLargeIniFile, HeaderLinesAreStoredAsKeys)
{
    const TLargeIniFile f = Parse("[S]\nA=1\n");
    ASSERT_EQ(f.LineCount(), 2u);
    EXPECT_EQ(f.Line(0).first, "[S]");
    EXPECT_EQ(f.Line(0).second, "");
    EXPECT_EQ(f.SectionCount(), 1u);
}

// Files that cannot be read are reported with the reason and answer defaults;
// a FIFO (which would block the open for ever), a device and a file past the
// size limit are not read at all.
TEST(TLargeIniFile, UnreadableFileReportsAndAnswersDefaults)
{
    const std::filesystem::path dir = std::filesystem::path(ROMWRITE_TEST_TMP) / ("large-ini-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    {
        std::ofstream big(dir / "big.ini");
        big << "[A]\nB=1\n";
    }
    std::filesystem::resize_file(dir / "big.ini", TLargeIniFile::kMaxBytes + 1);  // sparse
    const struct {
        std::string name, why;
    } cases[] = {
        {"/nonexistent-dir/cpu.ini", "No such file or directory"},
        {dir.string(), "a folder, not a file"},
        {(dir / "fifo.ini").string(), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {(dir / "big.ini").string(), "larger than 64 MiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingNotifier n;
        TLargeIniFile f(c.name, n);
        ASSERT_EQ(n.entries.size(), 1u);
        EXPECT_EQ(n.entries[0].kind, RecordingNotifier::Kind::Error);
        EXPECT_EQ(n.entries[0].text, "Error reading " + c.name + " (" + c.why + ")");
        EXPECT_EQ(f.ReadString("A", "B", "d"), "d");
    }
    std::filesystem::remove_all(dir);
}

TEST(TLargeIniFile, CapacityIsNeverExceeded)
{
    std::string text = "[S]\n";
    for (int i = 0; i < 50010; ++i)
        text += "K" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    RecordingNotifier n;
    TLargeIniFile f = TLargeIniFile::FromText(text, n);
    EXPECT_EQ(f.LineCount(), TLargeIniFile::kMaxLines);
    EXPECT_TRUE(f.Truncated());
    ASSERT_EQ(n.entries.size(), 1u);
    EXPECT_EQ(f.ReadString("S", "K49999", "d"), "49999"); // header + 50,000 keys
    EXPECT_EQ(f.ReadString("S", "K50000", "d"), "d");

    std::string sections;
    for (int i = 0; i < 10005; ++i)
        sections += "[S" + std::to_string(i) + "]\n";
    RecordingNotifier n2;
    TLargeIniFile g = TLargeIniFile::FromText(sections, n2);
    EXPECT_EQ(g.SectionCount(), TLargeIniFile::kMaxSections);
    EXPECT_EQ(n2.entries.size(), 1u);
}

TEST(TLargeIniFile, IndexAgreesWithTheScanOnRandomFiles)
{
    std::mt19937 rng(7);
    const char *names[] = {"A", "B", "a", "", "C D"};
    const char *keys[] = {"k", "K", "k ", "x", "", " ", "[k"};
    for (int round = 0; round < 20; ++round) {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            const int what = rng() % 10;
            if (what == 0)
                text += std::string("[") + names[rng() % 5] + (rng() % 4 ? "]" : "") + "\n";
            else
                text += std::string(keys[rng() % 7]) + (rng() % 3 ? "=" + std::to_string(i) : "") + "\n";
        }
        const TLargeIniFile f = Parse(text);
        for (const char *s : names)
            for (const char *k : keys)
                ASSERT_EQ(f.ReadString(s, k, "d"), f.ReadStringByScan(s, k, "d")) << text;
    }
}

TEST(TLargeIniFile, ReadsAFileFromDisk)
{
    const auto dir = std::filesystem::path(ROMWRITE_TEST_TMP) / ("reader-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "x.ini";
    std::ofstream(file, std::ios::binary) << "[VENDORS]\r\n1=Intel\r\n\r\n[Intel]\r\n1=80321   \r\n";
    RecordingNotifier n;
    TLargeIniFile f(file.string(), n);
    EXPECT_TRUE(n.entries.empty());
    EXPECT_EQ(f.ReadString("VENDORS", "1", ""), "Intel");
    EXPECT_EQ(f.ReadString("Intel", "1", ""), "80321");
    std::filesystem::remove_all(dir);
}
