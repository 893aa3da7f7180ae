/*
 * Covers Settings, which reads the [Burnmate] keys of one INI file into its communication,
 * defaultFileType and lastFiles fields, and writes them back key by key. ReadStartup fills every
 * field and uses defaults for keys that are missing or not numbers. Each Write call reaches the
 * file at once: keys already present keep their place, new keys go after them, and unknown keys
 * stay. ResolveConfigurationFile joins a relative configuration name onto a folder.
 */
#include "Settings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

// Without a file every field takes its default, and reading alone creates no file.
TEST(Settings, NoFileGivesTheDefaults)
{
    TempDir dir("settings-defaults");
    Settings s(dir.File("burnmate.ini"));
    s.ReadStartup();
    EXPECT_EQ(s.communication.commMethod, "USB");
    EXPECT_EQ(s.communication.portId, 48);
    EXPECT_EQ(s.communication.ipAddress, "");
    EXPECT_EQ(s.communication.ipPort, "");
    EXPECT_EQ(s.communication.baudRate, "115200");
    EXPECT_EQ(s.communication.clockDivisor, 1);
    EXPECT_EQ(s.defaultFileType, ".s19");
    EXPECT_EQ(s.lastFiles.program, "");
    EXPECT_EQ(s.ReadConfigurationFile(), "");
    EXPECT_FALSE(s.ReadHexPrefixDollar());
    EXPECT_FALSE(std::filesystem::exists(dir.File("burnmate.ini")));  // reading creates nothing
}

TEST(Settings, ReadsEveryKeyWithTheLegacyAndByteRules)
{
    TempDir dir("settings-read");
    dir.Write("burnmate.ini",
              "[Burnmate]\nCommMethod=Tremlet\nCommPortId=193\nIPAddress=10.0.0.2\nIPPort=2000\nBaudRate=57600\n"
              "DebugClockDivisor=70000\nDefaultFileType=.S19\nLastFile=a.s19\nLastFileVer=b.s19\nLastFileUpload=c.s19\n"
              "ConfigurationFile=setup.crv\nHexPrefix=dollar\n");
    Settings s(dir.File("burnmate.ini"));
    s.ReadStartup();
    // A stored "Tremlet" is read back as "Tremlet Parallel".
    EXPECT_EQ(s.communication.commMethod, "Tremlet Parallel");
    EXPECT_EQ(s.communication.portId, 193);
    EXPECT_EQ(s.communication.ipAddress, "10.0.0.2");
    EXPECT_EQ(s.communication.ipPort, "2000");
    EXPECT_EQ(s.communication.baudRate, "57600");
    // The divisor is kept in 16 bits, so 70000 becomes 70000 - 65536 = 4464.
    EXPECT_EQ(s.communication.clockDivisor, std::uint16_t(70000));
    EXPECT_EQ(s.defaultFileType, ".S19");
    EXPECT_EQ(s.lastFiles.program, "a.s19");
    EXPECT_EQ(s.lastFiles.verify, "b.s19");
    EXPECT_EQ(s.lastFiles.upload, "c.s19");
    EXPECT_EQ(s.ReadConfigurationFile(), "setup.crv");
    EXPECT_TRUE(s.ReadHexPrefixDollar());
}

TEST(Settings, PortIdIsAByteAndBadIntegersGiveDefaults)
{
    struct Case {
        const char *text;
        int port;
        int divisor;
    } cases[] = {{"300", 44, 300}, {"abc", 48, 1}, {"-1", 255, 65535}, {"$C1", 193, 193}};
    for (const auto &c : cases) {
        TempDir dir("settings-byte");
        dir.Write("burnmate.ini", std::string("[Burnmate]\nCommPortId=") + c.text + "\nDebugClockDivisor=" + c.text + "\n");
        Settings s(dir.File("burnmate.ini"));
        s.ReadStartup();
        EXPECT_EQ(s.communication.portId, c.port) << c.text;
        EXPECT_EQ(s.communication.clockDivisor, c.divisor) << c.text;
    }
}

TEST(Settings, HexPrefixOnlyExactDollar)
{
    for (const char *value : {"Dollar", "0x", "", "dollar "}) {
        TempDir dir("settings-prefix");
        dir.Write("burnmate.ini", std::string("[Burnmate]\nHexPrefix=") + value + "\n");
        Settings s(dir.File("burnmate.ini"));
        // Values are trimmed like the platform's INI reader does, so "dollar " is "dollar".
        EXPECT_EQ(s.ReadHexPrefixDollar(), std::string(value) == "dollar ") << value;
    }
}

TEST(Settings, WritesReachTheFileAtOnce)
{
    TempDir dir("settings-write");
    dir.Write("burnmate.ini", "[Burnmate]\nCustom=keep\n");
    Settings s(dir.File("burnmate.ini"));
    s.ReadStartup();
    ASSERT_TRUE(s.WriteDefaultFileType(".elf"));
    ASSERT_TRUE(s.WriteHexPrefix(true));
    s.lastFiles.program = "p.s19";
    ASSERT_TRUE(s.WriteLastFiles());
    CommSettings c;
    c.commMethod = "Ethernet";
    c.portId = 0x31;
    c.ipAddress = "192.168.1.5";
    c.ipPort = "1000";
    ASSERT_TRUE(s.WriteCommunication(c));
    ASSERT_TRUE(s.WriteConfigurationFile("/tmp/x.crv"));
    // Keys appear in the order of the write calls. WriteLastFiles writes all three names, empty
    // ones too. WriteCommunication also writes BaudRate and DebugClockDivisor from c, which
    // carries 115200 and 1 untouched. Port 0x31 is written as decimal 49.
    EXPECT_EQ(dir.Read("burnmate.ini"),
              "[Burnmate]\nCustom=keep\nDefaultFileType=.elf\nHexPrefix=dollar\nLastFile=p.s19\nLastFileVer=\n"
              "LastFileUpload=\nCommMethod=Ethernet\nCommPortId=49\nIPAddress=192.168.1.5\nIPPort=1000\n"
              "BaudRate=115200\nDebugClockDivisor=1\nConfigurationFile=/tmp/x.crv\n");
    ASSERT_TRUE(s.WriteHexPrefix(false));
    Settings again(dir.File("burnmate.ini"));
    again.ReadStartup();
    EXPECT_EQ(again.communication, c);
    EXPECT_EQ(again.defaultFileType, ".elf");
    EXPECT_FALSE(again.ReadHexPrefixDollar());
    // Turning the dollar prefix off stores "0x" rather than removing the key.
    EXPECT_EQ(again.ReadString("HexPrefix", ""), "0x");
}

// The probe library and GDB server: absent from old files (the simulator, as
// always), stored once chosen, read back, and removed again when set back.
TEST(Settings, ProbeLibraryAndGdbServerRoundTrip)
{
    // This file has no ProbeLibrary or GdbServer keys, so both fields read as empty.
    TempDir dir("settings-probe");
    const std::string old = "[Burnmate]\nCommMethod=USB\nCommPortId=50\nIPAddress=\nIPPort=\nBaudRate=115200\n"
                            "DebugClockDivisor=2\n";
    dir.Write("burnmate.ini", old);
    Settings s(dir.File("burnmate.ini"));
    s.ReadStartup();
    EXPECT_EQ(s.communication.probeLibrary, "");
    EXPECT_EQ(s.communication.gdbServer, "");
    // An empty probe library stands for the simulator library, and no GDB server is used.
    EXPECT_EQ(ProbeLibraryOf(s.communication), "libtremlets.so");
    EXPECT_FALSE(UsesGdbServer(s.communication));
    // Confirming the dialog unchanged leaves an old file byte for byte as it was.
    const CommSettings simulator = s.communication;
    // Writing the unchanged settings rewrites each key in place with the same value and adds no
    // empty probe keys, so the bytes do not change.
    ASSERT_TRUE(s.WriteCommunication(simulator));
    EXPECT_EQ(dir.Read("burnmate.ini"), old);

    CommSettings gdb = simulator;
    gdb.commMethod = "GDB Server";
    gdb.portId = 64;
    gdb.ipAddress = "127.0.0.1";
    gdb.ipPort = "1234";
    gdb.probeLibrary = "libromwrite-gdb.so";
    gdb.gdbServer = "qemu";
    ASSERT_TRUE(s.WriteCommunication(gdb));
    // The two new keys follow the existing ones, after DebugClockDivisor.
    EXPECT_EQ(dir.Read("burnmate.ini"),
              "[Burnmate]\nCommMethod=GDB Server\nCommPortId=64\nIPAddress=127.0.0.1\nIPPort=1234\n"
              "BaudRate=115200\nDebugClockDivisor=2\nProbeLibrary=libromwrite-gdb.so\nGdbServer=qemu\n");
    Settings again(dir.File("burnmate.ini"));
    again.ReadStartup();
    EXPECT_EQ(again.communication, gdb);
    EXPECT_TRUE(UsesGdbServer(again.communication));

    // Back to the simulator: the keys go, the file reads as an old one again.
    ASSERT_TRUE(again.WriteCommunication(simulator));
    // Clearing both fields deletes their keys, so the file matches the old text exactly.
    EXPECT_EQ(dir.Read("burnmate.ini"), old);
}

TEST(Settings, ConfigurationFileNameRule)
{
    // An empty name stays empty. A relative name is joined with one slash whether or not the
    // folder ends in one. A POSIX absolute path or a drive-letter path is kept as given.
    EXPECT_EQ(ResolveConfigurationFile("/opt/rw/bin", ""), "");
    EXPECT_EQ(ResolveConfigurationFile("/opt/rw/bin", "setup.crv"), "/opt/rw/bin/setup.crv");
    EXPECT_EQ(ResolveConfigurationFile("/opt/rw/bin/", "setup.crv"), "/opt/rw/bin/setup.crv");
    EXPECT_EQ(ResolveConfigurationFile("/opt/rw/bin", "/home/u/setup.crv"), "/home/u/setup.crv");
    EXPECT_EQ(ResolveConfigurationFile("/opt/rw/bin", "D:\\work\\setup.crv"), "D:\\work\\setup.crv");
}

} // namespace
