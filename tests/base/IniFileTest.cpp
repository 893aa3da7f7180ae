#include "IniFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(IniFile, ReadsByteOrderMarksAndEveryLineEnding)
{
    // Editors write a UTF-8 byte-order mark and CR-only or mixed line ends; each is
    // read, and a write keeps the mark and the file's own line end.
    struct Case {
        const char *text;
        const char *afterWrite;
    } cases[] = {
        {"\xEF\xBB\xBF[SETUP]\nCpuVendor=Arm\n", "\xEF\xBB\xBF[SETUP]\nCpuVendor=Arm\nB=2\n"},
        {"[SETUP]\rCpuVendor=Arm\r", "[SETUP]\rCpuVendor=Arm\rB=2\r"},
        {"\xEF\xBB\xBF[SETUP]\r\nCpuVendor=Arm\r\n", "\xEF\xBB\xBF[SETUP]\r\nCpuVendor=Arm\r\nB=2\r\n"},
        {"[SETUP]\rCpuVendor=Arm\nX=1\r\n", "[SETUP]\rCpuVendor=Arm\rX=1\rB=2\r"},
    };
    for (const Case &c : cases) {
        TempDir dir("ini-eol");
        dir.Write("a.crv", c.text);
        IniFile ini(dir.File("a.crv"));
        EXPECT_EQ(ini.ReadString("SETUP", "CpuVendor", ""), "Arm") << c.text;
        EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"SETUP"}) << c.text;
        ASSERT_TRUE(ini.WriteString("SETUP", "B", "2"));
        EXPECT_EQ(dir.Read("a.crv"), c.afterWrite);
    }
}

TEST(IniFile, WritesThroughASymbolicLinkToTheFileItNames)
{
    TempDir dir("ini-link");
    std::filesystem::create_directories(dir.File("real"));
    dir.Write("real/burnmate.ini", "[Burnmate]\nA=1\n");
    std::filesystem::create_symlink("real/burnmate.ini", dir.File("burnmate.ini"));
    IniFile ini(dir.File("burnmate.ini"));
    ASSERT_TRUE(ini.WriteString("Burnmate", "B", "2")) << ini.LastError();
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("burnmate.ini")));
    EXPECT_EQ(dir.Read("real/burnmate.ini"), "[Burnmate]\nA=1\nB=2\n");
    // A link to a file not made yet creates that file.
    std::filesystem::create_symlink("real/new.crv", dir.File("new.crv"));
    IniFile fresh(dir.File("new.crv"));
    ASSERT_TRUE(fresh.WriteString("SETUP", "A", "1")) << fresh.LastError();
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("new.crv")));
    EXPECT_EQ(dir.Read("real/new.crv"), "[SETUP]\nA=1\n");
}

TEST(IniFile, LeavesAFileItMayNotWriteOrCannotReadAlone)
{
    // A read-only file, and a name that exists but is no readable file (a folder
    // here; a file without read permission for an ordinary user), are reported
    // and never replaced: a write over a file read as empty would lose every
    // other setting in it.
    TempDir dir("ini-refuse");
    dir.Write("ro.ini", "[Burnmate]\nA=1\n");
    ::chmod(dir.File("ro.ini").c_str(), 0444);
    IniFile ro(dir.File("ro.ini"));
    EXPECT_FALSE(ro.WriteString("Burnmate", "B", "2"));
    EXPECT_NE(ro.LastError().find("read-only"), std::string::npos) << ro.LastError();
    EXPECT_EQ(dir.Read("ro.ini"), "[Burnmate]\nA=1\n");

    std::filesystem::create_directories(dir.File("dir.ini"));
    IniFile unreadable(dir.File("dir.ini"));
    EXPECT_EQ(unreadable.ReadString("Burnmate", "A", "def"), "def");
    EXPECT_FALSE(unreadable.WriteString("Burnmate", "B", "2"));
    EXPECT_NE(unreadable.LastError().find("cannot be read"), std::string::npos) << unreadable.LastError();
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("dir.ini")));

    if (::geteuid() != 0) {  // permissions do not stop root from reading
        dir.Write("locked.ini", "[Burnmate]\nA=1\nB=2\n");
        ::chmod(dir.File("locked.ini").c_str(), 0200);
        IniFile locked(dir.File("locked.ini"));
        EXPECT_FALSE(locked.WriteString("Burnmate", "C", "3"));
        ::chmod(dir.File("locked.ini").c_str(), 0600);
        EXPECT_EQ(dir.Read("locked.ini"), "[Burnmate]\nA=1\nB=2\n");
    }
}

TEST(IniFile, RefusesNamesThatWouldReadBackAsSomethingElse)
{
    TempDir dir("ini-names");
    dir.Write("a.ini", "[x]\nK=real\n");
    IniFile ini(dir.File("a.ini"));
    for (const char *key : {"a=b", ";k", "#k", "[x]", " [x]", "", "a\nb"}) {
        EXPECT_FALSE(ini.WriteString("x", key, "v")) << key;
        EXPECT_FALSE(ini.LastError().empty()) << key;
    }
    for (const char *section : {"a]b", "a\nb"})
        EXPECT_FALSE(ini.WriteString(section, "K", "v")) << section;
    EXPECT_EQ(dir.Read("a.ini"), "[x]\nK=real\n");
    EXPECT_EQ(ini.ReadString("x", "K", ""), "real");
    // Blanks around a name are cleaned the same way on write and on lookup.
    ASSERT_TRUE(ini.WriteString(" x ", " New ", "1"));
    EXPECT_EQ(ini.ReadString(" x", "New ", ""), "1");
    EXPECT_TRUE(ini.ValueExists("x ", " new"));
    EXPECT_EQ(dir.Read("a.ini"), "[x]\nK=real\nNew=1\n");
}

TEST(IniFile, ReportsAFolderThatCannotBeWritten)
{
    TempDir dir("ini-nofolder");
    IniFile ini(dir.File("missing-folder/a.ini"));
    EXPECT_FALSE(ini.WriteString("S", "A", "1"));
    EXPECT_NE(ini.LastError().find("missing-folder/a.ini"), std::string::npos);
    EXPECT_EQ(ini.ReadString("S", "A", ""), "1");  // kept in memory
}

// Processes writing keys to one file at the same time (two windows, a script
// running romwrite-cli next to the window) each add their keys to what the file
// holds then: no key is lost.
TEST(IniFile, ConcurrentWritersLoseNoKeys)
{
    TempDir dir("ini-concurrent");
    const std::string file = dir.File("burnmate.ini");
    constexpr int kWriters = 4, kKeys = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            IniFile ini(file);
            bool ok = true;
            for (int k = 0; k < kKeys; ++k)
                ok = ini.WriteString("Burnmate", "W" + std::to_string(w) + "K" + std::to_string(k), "1") && ok;
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    IniFile ini(file);
    EXPECT_EQ(ini.ReadSection("Burnmate").size(), std::size_t(kWriters * kKeys));
    int files = 0;
    for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    EXPECT_EQ(files, 1);  // no temporary file left behind
}

// A name that is no regular file, or one far larger than a settings file, is
// not read (it neither blocks nor exhausts the program) and never replaced; a
// chain of links that loops is reported, and the links stay.
TEST(IniFile, ReadsOnlyRegularFilesOfASaneSize)
{
    TempDir dir("ini-kinds");
    ASSERT_EQ(mkfifo(dir.File("fifo.ini").c_str(), 0600), 0);
    dir.Write("big.ini", "[Burnmate]\nA=1\n");
    std::filesystem::resize_file(dir.File("big.ini"), IniFile::kMaxBytes + 1);
    std::filesystem::create_symlink("loop2.ini", dir.File("loop1.ini"));
    std::filesystem::create_symlink("loop1.ini", dir.File("loop2.ini"));
    const struct {
        std::string name, problem;
    } cases[] = {
        {"/dev/zero", "not a regular file"},
        {dir.File("fifo.ini"), "not a regular file"},
        {dir.File("big.ini"), "larger than 1 MiB"},
        {dir.File("loop1.ini"), "Too many levels of symbolic links"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IniFile ini(c.name);
        EXPECT_EQ(ini.ReadString("Burnmate", "A", "def"), "def");
        EXPECT_EQ(ini.ReadProblem(), c.problem);
        EXPECT_FALSE(ini.WriteString("Burnmate", "B", "2"));
        EXPECT_NE(ini.LastError().find(c.problem), std::string::npos) << ini.LastError();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("loop1.ini")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("loop2.ini")));
    EXPECT_EQ(std::filesystem::file_size(dir.File("big.ini")), IniFile::kMaxBytes + 1);
}

} // namespace
