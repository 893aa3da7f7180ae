// Serial ports found by their Linux names.
#include "SerialPorts.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

// Builds fake sys and dev trees. A ttyS port is listed only with a dev node and a type other than
// 0. ttyUSB0 and ttyACM0 are listed without a type file, while tty1 and ttyprintk are not. ttyS10
// follows ttyS0 in the result.
TEST(SerialPorts, FoundOnTheMachineByName)
{
    TempDir dir("serial-ports");
    namespace fs = std::filesystem;
    const fs::path sys = fs::path(dir.Path()) / "sys", dev = fs::path(dir.Path()) / "dev";
    fs::create_directories(dev);
    // ttyS0 and ttyS10 have UARTs, ttyS1 is a node without one; ttyACM1 has no node.
    for (const char *name : {"ttyS0", "ttyS1", "ttyS10", "ttyUSB0", "ttyACM1", "ttyACM0", "tty1", "ttyprintk"}) {
        fs::create_directories(sys / name);
        dir.Write("dev/" + std::string(name), "");
    }
    fs::remove(dev / "ttyACM1");
    dir.Write("sys/ttyS0/type", "4\n");
    dir.Write("sys/ttyS1/type", "0\n");
    dir.Write("sys/ttyS10/type", "4\n");
    const std::string d = dev.string() + "/";
    EXPECT_EQ(FindSerialDevices(sys.string(), dev.string()),
              (std::vector<std::string>{d + "ttyS0", d + "ttyS10", d + "ttyUSB0", d + "ttyACM0"}));
    // A sys folder that does not exist yields no ports.
    EXPECT_TRUE(FindSerialDevices((sys / "none").string(), dev.string()).empty());

    // Port ids run from 193 for ttyS0 to 196 for ttyS3. Id 197 and names that are not ttyS have no
    // mapping, giving "" and 0.
    EXPECT_EQ(SerialDeviceForPortId(193), "/dev/ttyS0");
    EXPECT_EQ(SerialDeviceForPortId(196), "/dev/ttyS3");
    EXPECT_EQ(SerialDeviceForPortId(197), "");
    EXPECT_EQ(PortIdForSerialDevice("/dev/ttyS2"), 195);
    EXPECT_EQ(PortIdForSerialDevice("/dev/ttyUSB0"), 0);
}
