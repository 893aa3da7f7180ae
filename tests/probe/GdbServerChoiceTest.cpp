// Choosing a GDB server: the --gdb text, the checks on host and port, and the
// profiles gdbservers.ini offers.
#include "GdbServerChoice.h"

#include "TempDir.h"

#include <gtest/gtest.h>

// A port must be all digits from 1 to 65535. Brackets around an IPv6 host are dropped. A text
// starting with "/" is taken whole as the address, with an empty port. Spaces, a leading "-" and
// an empty host or port are refused.
TEST(GdbServerChoice, TargetTexts)
{
    struct Case {
        const char *text;
        bool ok;
        const char *address;
        const char *port;
    } cases[] = {
        {"127.0.0.1:1234", true, "127.0.0.1", "1234"},
        {"localhost:3333", true, "localhost", "3333"},
        {"[::1]:2331", true, "::1", "2331"},
        {"/dev/ttyACM0", true, "/dev/ttyACM0", ""},
        {"host:65535", true, "host", "65535"},
        {"host:1", true, "host", "1"},
        {"host:0", false, "", ""},
        {"host:65536", false, "", ""},
        {"host:12ab", false, "", ""},
        {"host:", false, "", ""},
        {":1234", false, "", ""},
        {"host", false, "", ""},
        {"", false, "", ""},
        {"my host:1234", false, "", ""},
        {"-oProxy:22", false, "", ""},
        {"[::1]1234", false, "", ""},
    };
    for (const auto &c : cases) {
        GdbServerAddress a;
        std::string why;
        // On failure, address and port stay empty and why holds a reason. On success why stays
        // empty.
        EXPECT_EQ(ParseGdbServerTarget(c.text, a, why), c.ok) << c.text;
        EXPECT_EQ(a.address, c.address) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
        EXPECT_EQ(why.empty(), c.ok) << c.text << ": " << why;
    }
}

TEST(GdbServerChoice, ProfilesComeFromTheFileInTheProgramFolder)
{
    TempDir dir("gdb-profiles");
    // No file: the five known servers, and no name counts as unknown.
    EXPECT_EQ(GdbServerProfiles(dir.Path()),
              (std::vector<std::string>{"qemu", "openocd", "pyocd", "jlink", "bmp"}));
    // With no file present, all five built-in names are offered, so no name is unknown.
    EXPECT_FALSE(UnknownGdbServerProfile(dir.Path(), "mine"));

    dir.Write("gdbservers.ini", "; servers\n[qemu]\nReset=monitor system_reset\n[openocd]\n[my lab]\n[lab-2]\n");
    // Once the file exists, only its sections are offered, in file order. "my lab" is left out
    // because its name contains a space, and pyocd is no longer known.
    EXPECT_EQ(GdbServerProfiles(dir.Path()), (std::vector<std::string>{"qemu", "openocd", "lab-2"}));
    EXPECT_FALSE(UnknownGdbServerProfile(dir.Path(), "QEMU"));  // section names match without case
    EXPECT_FALSE(UnknownGdbServerProfile(dir.Path(), "lab-2"));
    EXPECT_TRUE(UnknownGdbServerProfile(dir.Path(), "pyocd"));

    // An empty name, a space, a slash and a 33-character name are all refused. Dots, dashes and
    // underscores are allowed.
    for (const char *bad : {"", "a b", "x/y", "123456789012345678901234567890123"})
        EXPECT_FALSE(ValidGdbServerProfileName(bad)) << bad;
    EXPECT_TRUE(ValidGdbServerProfileName("j-link_v7.9"));
}
