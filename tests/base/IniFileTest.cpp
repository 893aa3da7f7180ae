#include "IniFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(IniFile, MissingFileReadsAsDefaults)
{
    TempDir dir("ini-missing");
    IniFile ini(dir.File("none.ini"));
    EXPECT_EQ(ini.FileName(), dir.File("none.ini"));
    EXPECT_EQ(ini.ReadString("S", "K", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
    EXPECT_FALSE(ini.SectionExists("S"));
    EXPECT_FALSE(ini.ValueExists("S", "K"));
}

TEST(IniFile, MatchesSectionsAndKeysWithoutCase)
{
    TempDir dir("ini-case");
    dir.Write("a.ini", "; comment\n[Burnmate]\nCommMethod = USB \nBaudRate=9600\n[Other]\nCommMethod=X\n");
    IniFile ini(dir.File("a.ini"));
    EXPECT_EQ(ini.ReadString("burnmate", "commmethod", ""), "USB");
    EXPECT_EQ(ini.ReadString("BURNMATE", "BAUDRATE", ""), "9600");
    EXPECT_EQ(ini.ReadString("other", "CommMethod", ""), "X");
    EXPECT_TRUE(ini.SectionExists("OTHER"));
    EXPECT_TRUE(ini.ValueExists("burnmate", "baudrate"));
    EXPECT_FALSE(ini.ValueExists("Other", "BaudRate"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Burnmate", "Other"}));
    EXPECT_EQ(ini.ReadSection("burnmate"), (std::vector<std::string>{"CommMethod", "BaudRate"}));
}

TEST(IniFile, FirstSectionAndFirstKeyWin)
{
    TempDir dir("ini-first");
    dir.Write("a.ini", "top=1\n[S]\nK=first\nk=second\n[T]\nX=1\n[s]\nK=third\nL=only-here\n");
    IniFile ini(dir.File("a.ini"));
    EXPECT_EQ(ini.ReadString("", "top", "-"), "-");  // lines before any section belong to none
    EXPECT_EQ(ini.ReadString("S", "K", ""), "first");
    EXPECT_EQ(ini.ReadString("S", "L", "none"), "none");  // a repeated section is not searched
    ASSERT_TRUE(ini.WriteString("s", "k", "new"));
    ASSERT_TRUE(ini.DeleteKey("S", "K"));  // the first K goes; the second becomes the one read
    EXPECT_EQ(ini.ReadString("S", "K", ""), "second");
    ASSERT_TRUE(ini.EraseSection("S"));  // only the first copy
    EXPECT_EQ(ini.ReadString("S", "L", ""), "only-here");
    EXPECT_EQ(dir.Read("a.ini"), "top=1\n[T]\nX=1\n[s]\nK=third\nL=only-here\n");
}

TEST(IniFile, IntegersThatAreNotNumbersGiveTheDefault)
{
    TempDir dir("ini-int");
    dir.Write("a.ini", "[S]\nA=300\nB=abc\nC=\nD=$1F\nE=0x10\nF=12 x\nG=-4\n");
    IniFile ini(dir.File("a.ini"));
    EXPECT_EQ(ini.ReadInteger("S", "A", 1), 300);
    EXPECT_EQ(ini.ReadInteger("S", "B", 1), 1);
    EXPECT_EQ(ini.ReadInteger("S", "C", 1), 1);
    EXPECT_EQ(ini.ReadInteger("S", "D", 1), 31);
    EXPECT_EQ(ini.ReadInteger("S", "E", 1), 16);
    EXPECT_EQ(ini.ReadInteger("S", "F", 1), 1);
    EXPECT_EQ(ini.ReadInteger("S", "G", 1), -4);
}

TEST(IniFile, WritesInPlaceKeepingOtherLines)
{
    TempDir dir("ini-inplace");
    dir.Write("a.ini", "; keep me\n[First]\nA=1\n\n[Second]\nB=2\nunknown line\n\n");
    IniFile ini(dir.File("a.ini"));
    ASSERT_TRUE(ini.WriteString("first", "a", "10"));   // existing key keeps its spelling
    ASSERT_TRUE(ini.WriteString("First", "New", "x"));  // new key at the end of its section
    ASSERT_TRUE(ini.WriteInteger("Third", "C", 3));     // new section at the end
    EXPECT_EQ(dir.Read("a.ini"), "; keep me\n[First]\nA=10\nNew=x\n\n[Second]\nB=2\nunknown line\n\n[Third]\nC=3\n");
    // A second object sees the writes at once.
    IniFile other(dir.File("a.ini"));
    EXPECT_EQ(other.ReadString("FIRST", "A", ""), "10");
    EXPECT_EQ(other.ReadInteger("third", "c", 0), 3);
}

TEST(IniFile, KeepsWindowsLineEndingsAndFileMode)
{
    TempDir dir("ini-crlf");
    dir.Write("a.ini", "[S]\r\nA=1\r\n");
    ::chmod(dir.File("a.ini").c_str(), 0600);
    IniFile ini(dir.File("a.ini"));
    ASSERT_TRUE(ini.WriteString("S", "B", "2"));
    EXPECT_EQ(dir.Read("a.ini"), "[S]\r\nA=1\r\nB=2\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("a.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IniFile, ValuesCannotInjectLines)
{
    TempDir dir("ini-inject");
    IniFile ini(dir.File("a.ini"));
    ASSERT_TRUE(ini.WriteString("S", "LastFile", "a.s19\n[Burnmate]\nHexPrefix=dollar"));
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"S"});
    EXPECT_FALSE(ini.ValueExists("S", "HexPrefix"));
}

TEST(IniFile, SeesChangesMadeByOthersAndLeavesNoTempFiles)
{
    TempDir dir("ini-refresh");
    IniFile ini(dir.File("a.ini"));
    ASSERT_TRUE(ini.WriteString("S", "A", "1"));
    dir.Write("a.ini", "[S]\nA=1\nB=22\n");
    EXPECT_EQ(ini.ReadString("S", "B", ""), "22");
    ASSERT_TRUE(ini.WriteString("S", "C", "3"));
    EXPECT_EQ(dir.Read("a.ini"), "[S]\nA=1\nB=22\nC=3\n");
    int files = 0;
    for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST(IniFile, BatchWritesOnceAndEraseAndDelete)
{
    TempDir dir("ini-batch");
    IniFile ini(dir.File("a.ini"));
    {
        IniFile::Batch batch(ini);
        ini.WriteString("S", "A", "1");
        ini.WriteBool("S", "B", true);
        EXPECT_FALSE(std::filesystem::exists(dir.File("a.ini")));
        EXPECT_EQ(ini.ReadString("S", "A", ""), "1");  // visible in memory meanwhile
    }
    EXPECT_EQ(dir.Read("a.ini"), "[S]\nA=1\nB=1\n");
    EXPECT_TRUE(ini.ReadBool("S", "B", false));
    ASSERT_TRUE(ini.DeleteKey("S", "a"));
    ASSERT_TRUE(ini.WriteString("T", "X", "y"));
    ASSERT_TRUE(ini.EraseSection("s"));
    EXPECT_EQ(dir.Read("a.ini"), "[T]\nX=y\n");
}

TEST(IniFile, ReportsAFolderThatCannotBeWritten)
{
    TempDir dir("ini-nofolder");
    IniFile ini(dir.File("missing-folder/a.ini"));
    EXPECT_FALSE(ini.WriteString("S", "A", "1"));
    EXPECT_NE(ini.LastError().find("missing-folder/a.ini"), std::string::npos);
    EXPECT_EQ(ini.ReadString("S", "A", ""), "1");  // kept in memory
}

} // namespace
