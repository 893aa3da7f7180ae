/*
 * Tests the communications-settings dialog model without a user interface. Each test builds a
 * CommSettingsModel from stored CommSettings, optionally with an OS flag and a CommChoices list of
 * devices and profiles. It then drives the model through the calls a form would make: method and
 * port changes, direct writes to its text and index fields, and CommOkButtonClick with a
 * RecordingNotifier. The tests check the enabled flags, item lists, focus and messages. After a
 * confirmation, MakeCommunicationsChange compares Working() with the previous settings,
 * ApplyCommunicationsChange pushes the result into a TTargetComm, and
 * SequenceIntervalAfterCommChange picks the polling interval.
 */
#include "CommSettingsModel.h"

#include "Notifier.h"

#include <gtest/gtest.h>

namespace {

// Default-built settings are the baseline for most tests; the IP test relies on a refused
// confirmation leaving Working() equal to this value.
CommSettings Usb48()
{
    return CommSettings{};
}

// Opens the dialog on `start`, chooses `method` and port `portIndex`, confirms.
CommSettings Choose(const std::string &method, int portIndex, CommSettings start = Usb48())
{
    // The false flag gives the full eight-entry method list; the newer-OS test shows that true
    // narrows it to three.
    CommSettingsModel m(start, false);
    // The method change rebuilds the port list and resets portIndex to 0, so the chosen port must
    // be written after it.
    m.CommMethodComboBoxChange(method);
    // A negative index keeps whatever the method change chose; the Ethernet cases use -1 because
    // those methods have no port list.
    if (portIndex >= 0)
        m.portIndex = portIndex;
    // Ethernet methods check the address on confirmation, so one that passes is filled in; the
    // "1000" port the method change supplies also passes.
    if (method == "mxBrontel Ethernet" || method == "Corvane Ethernet")
        m.ipAddressText = "192.168.1.20";
    RecordingNotifier n;
    // EXPECT rather than ASSERT lets the case loop go on; the notifier's last text shows why a
    // confirmation was refused.
    EXPECT_TRUE(m.CommOkButtonClick(n)) << method << ": " << n.Last();
    // On a refused confirmation this still returns the model's working copy, so the port-id check
    // then fails against the start settings.
    return m.Working();
}

} // namespace

TEST(CommSettingsModel, MethodAndPortGivePortId)
{
    struct Case {
        const char *method;
        int port;
        int portId;
    } cases[] = {
        {"mxBrontel Serial", 2, 195}, {"USB", 5, 53},   {"Tremlet Parallel", 1, 2},
        {"Quillon", 0, 97},           {"Pexor Parallel", 2, 99}, {"mxBrontel Parallel", 1, 178},
        {"USB", 15, 63},              {"mxBrontel Ethernet", -1, 64}, {"Corvane Ethernet", -1, 64},
    };
    // Worked example: USB port 5 gives 53 and port 15 gives 63, that is 48 plus the index. Both
    // Ethernet methods give 64 with no port chosen.
    for (const auto &c : cases) {
        CommSettings s = Choose(c.method, c.port);
        // Converted to int so the comparison and its failure output show a number.
        EXPECT_EQ(int(s.portId), c.portId) << c.method;
        EXPECT_EQ(s.commMethod, c.method);
    }
}

TEST(CommSettingsModel, MethodChangeSetsControlsAndClockList)
{
    CommSettingsModel m(Usb48(), false);
    m.CommMethodComboBoxChange("mxBrontel Serial");
    // A serial method enables both the baud rate and the port, and keeps the IP address disabled.
    EXPECT_TRUE(m.baudEnabled);
    EXPECT_TRUE(m.portEnabled);
    EXPECT_FALSE(m.ipAddressEnabled);
    // Serial ports by their Linux names (here none found: the four of COM1-COM4).
    EXPECT_EQ(m.portItems, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}));
    EXPECT_EQ(m.portIndex, 0);
    // Only the ends of the serial clock list are checked: it runs from 18 MHz at divisor 1 down to
    // 4.5 KHz at divisor 8.
    EXPECT_EQ(m.clockItems.front(), "1 :  18 MHz");
    EXPECT_EQ(m.clockItems.back(), "8 : 4.5 KHz");

    // Switching to Ethernet empties the port list and enables both IP fields. It also fills the
    // port text with a default that confirms without editing.
    m.CommMethodComboBoxChange("mxBrontel Ethernet");
    EXPECT_FALSE(m.portEnabled);
    EXPECT_TRUE(m.portItems.empty());
    EXPECT_TRUE(m.ipAddressEnabled);
    EXPECT_TRUE(m.ipPortEnabled);
    EXPECT_EQ(m.ipPortText, "1000");
    EXPECT_FALSE(m.baudEnabled);

    // Each parallel method brings its own fixed LPT list and its own eight-step clock list.
    m.CommMethodComboBoxChange("Tremlet Parallel");
    EXPECT_EQ(m.portItems, (std::vector<std::string>{"LPT1", "LPT2", "LPT3"}));
    EXPECT_EQ(m.clockItems, (std::vector<std::string>{"1 : 380 KHz", "2 : 200 KHz", "3 : 140 KHz", "4 : 100 KHz",
                                                     "5 :  80 KHz", "6 :  68 KHz", "7 :  58 KHz", "8 :   4 KHz"}));
    m.CommMethodComboBoxChange("Quillon");
    EXPECT_EQ(m.clockItems[4], "5 : 500 KHz");
    // USB offers sixteen ports named USB0 to USB15, so the item at index 5 is "USB5". The IP port
    // text becomes a single space, not an empty string.
    m.CommMethodComboBoxChange("USB");
    EXPECT_EQ(m.portItems.size(), 16u);
    EXPECT_EQ(m.portItems[5], "USB5");
    EXPECT_EQ(m.ipPortText, " ");
    EXPECT_FALSE(m.ipPortEnabled);
    EXPECT_EQ(m.clockItems[1], "2 :  12 MHz");

    // An unknown text enables nothing and leaves the clock list as it was.
    m.clockIndex = 3;
    // An unknown method leaves the clock list and clockIndex untouched, but it still clears every
    // enable flag.
    m.CommMethodComboBoxChange("Something");
    EXPECT_FALSE(m.portEnabled || m.ipAddressEnabled || m.ipPortEnabled || m.baudEnabled);
    EXPECT_EQ(m.clockItems[1], "2 :  12 MHz");
    EXPECT_EQ(m.clockIndex, 3);
}

TEST(CommSettingsModel, FormCreateShowsStoredValues)
{
    // The fields run: method, port id, IP address, IP port, baud rate, clock. The stored clock is
    // one-based, so 4 shows as clockIndex 3, and port id 195 maps back to port index 2.
    CommSettings serial{"mxBrontel Serial", 195, "", "", "38400", 4};
    CommSettingsModel m(serial, false);
    EXPECT_EQ(m.methodText, "mxBrontel Serial");
    EXPECT_EQ(m.portIndex, 2);
    EXPECT_TRUE(m.baudEnabled);
    EXPECT_EQ(m.baudText, "38400");
    EXPECT_EQ(m.clockIndex, 3);
    EXPECT_EQ(m.clockLabel, "Debug Port Clock Rate : ");
    EXPECT_EQ(m.methodItems.size(), 8u);

    // Names understood only from the settings file get their port list too.
    CommSettingsModel pexor(CommSettings{"Pexor", 98, "", "", "115200", 2}, false);
    EXPECT_EQ(pexor.portIndex, 1);
    EXPECT_TRUE(pexor.portEnabled);
    EXPECT_TRUE(pexor.clockItems.empty()); // no clock list: cannot be confirmed as it is
    RecordingNotifier n;
    // With an empty clock list, confirmation is refused with the speed message and focus moves to
    // the clock list.
    EXPECT_FALSE(pexor.CommOkButtonClick(n));
    EXPECT_EQ(n.Last(), "Invalid Debug Port Speed. Please enter a value between 1 and 8");
    EXPECT_EQ(pexor.focus, CommSettingsModel::Focus::ClockList);
    // Choosing a listed parallel method supplies a clock list. Index 1 then gives 98 again, while
    // index 2 would give 99, as the port-id table shows.
    pexor.CommMethodComboBoxChange("Pexor Parallel");
    pexor.portIndex = 1;
    EXPECT_TRUE(pexor.CommOkButtonClick(n));
    EXPECT_EQ(int(pexor.Working().portId), 98);

    // The stored id 48 is already reported as 64 by Working() before any click, because an
    // Ethernet method is given that id on construction.
    CommSettingsModel eth(CommSettings{"Corvane Ethernet", 48, "10.0.0.7", "1000", "115200", 1}, false);
    EXPECT_TRUE(eth.ipAddressEnabled);
    EXPECT_EQ(eth.ipAddressText, "10.0.0.7");
    EXPECT_EQ(int(eth.Working().portId), 64);
    EXPECT_EQ(eth.clockItems.front(), "1 :  18 MHz");
}

TEST(CommSettingsModel, NewerOsOffersOnlyEthernetUsbAndGdbServer)
{
    // With the newer-OS flag, a stored serial method keeps its text but enables neither port nor
    // baud rate.
    CommSettingsModel m(CommSettings{"mxBrontel Serial", 193, "", "", "115200", 1}, true);
    EXPECT_EQ(m.methodItems, (std::vector<std::string>{"mxBrontel Ethernet", "USB", "GDB Server"}));
    EXPECT_EQ(m.methodText, "mxBrontel Serial"); // shown although not in the list
    EXPECT_FALSE(m.portEnabled);
    EXPECT_FALSE(m.baudEnabled);
    // Default settings stay usable on the newer OS: their port control is enabled.
    CommSettingsModel usb(CommSettings{}, true);
    EXPECT_TRUE(usb.portEnabled);
}

TEST(CommSettingsModel, IpEntriesAreChecked)
{
    struct Case {
        const char *address;
        const char *port;
        bool ok;
        const char *message;
        CommSettingsModel::Focus focus;
    } cases[] = {
        {"192.168.1.20", "1000", true, "", CommSettingsModel::Focus::None},
        {"192.168.1.20", "6470", false, "Invalid IP Port. Please enter a valid value, ie 1000.",
         CommSettingsModel::Focus::IpPort},
        {"300.1.1.1", "1000", false, "Invalid IP Address. Please re-enter a valid IP Address.",
         CommSettingsModel::Focus::IpAddress},
        {"1.2.3.256", "1000", false, "Invalid IP Address. Please re-enter a valid IP Address.",
         CommSettingsModel::Focus::IpAddress},
        {"localhost", "1000", false, "Invalid IP Address. Please re-enter a valid IP Address.",
         CommSettingsModel::Focus::IpAddress},
        {"10.0.0", "1000", false, "'' is not a valid integer value", CommSettingsModel::Focus::None},
        {"10.x.0.1", "1000", false, "'x' is not a valid integer value", CommSettingsModel::Focus::None},
        {"0.0.0.0", "1000", true, "", CommSettingsModel::Focus::None},
    };
    for (const auto &c : cases) {
        CommSettingsModel m(Usb48(), false);
        m.CommMethodComboBoxChange("mxBrontel Ethernet");
        m.ipAddressText = c.address;
        m.ipPortText = c.port;
        RecordingNotifier n;
        EXPECT_EQ(m.CommOkButtonClick(n), c.ok) << c.address;
        EXPECT_EQ(m.focus, c.focus) << c.address;
        if (!c.ok) {
            EXPECT_EQ(n.Last(), c.message) << c.address;
            // Refused input is never copied, so the working settings still equal the baseline.
            EXPECT_EQ(m.Working(), Usb48()) << "nothing copied for " << c.address;
        } else {
            // A confirmation that passes posts no message at all.
            EXPECT_TRUE(n.entries.empty());
            EXPECT_EQ(m.Working().ipAddress, c.address);
            EXPECT_EQ(m.Working().ipPort, "1000");
        }
    }
}

TEST(CommSettingsModel, CommunicationsChangeAndTimerInterval)
{
    CommSettings before{"mxBrontel Serial", 193, "", "", "115200", 1};
    CommSettingsModel same(before, false);
    // The address text is ignored for a method without IP fields, so confirming gives the same
    // port id and no port-id change.
    same.ipAddressText = "1.2.3.4"; // not an Ethernet method: ignored
    RecordingNotifier n;
    ASSERT_TRUE(same.CommOkButtonClick(n));
    CommunicationsChange ch = MakeCommunicationsChange(before, same, true);
    EXPECT_TRUE(ch.accepted);
    EXPECT_FALSE(ch.portIdChanged);

    CommSettingsModel other(before, false);
    other.CommMethodComboBoxChange("USB");
    other.portIndex = 2;
    ASSERT_TRUE(other.CommOkButtonClick(n));
    // USB at index 2 gives port id 50, which differs from 193, so the change is flagged.
    EXPECT_TRUE(MakeCommunicationsChange(before, other, true).portIdChanged);
    // A cancelled dialog reports the previous settings unchanged and no port-id change, whatever
    // the model holds.
    CommunicationsChange cancelled = MakeCommunicationsChange(before, other, false);
    EXPECT_FALSE(cancelled.portIdChanged);
    EXPECT_EQ(cancelled.settings, before);

    // Boundary table: ids from 0x30 to 0x5F, 64 among them, give 1500. The neighbours 0x2F and
    // 0x60, plus 1, 0x9F and 193, give 2, and 0xA0 gives 200.
    const std::pair<int, int> intervals[] = {{0xA0, 200}, {0x60, 2}, {193, 2}, {64, 1500}, {0x30, 1500},
                                             {0x5F, 1500}, {0x2F, 2}, {1, 2}, {0x9F, 2}};
    for (auto [id, ms] : intervals)
        EXPECT_EQ(SequenceIntervalAfterCommChange(std::uint8_t(id)), ms) << id;
}

#include "Sleeper.h"
#include "TTargetComm.h"

#include <memory>

TEST(CommSettingsModel, NewAddressWithSamePortIdIsSavedButLinkKept)
{
    RecordingNotifier n;
    CountingSleeper sleeper;
    // The comm object is given a folder that does not exist.
    auto comm = std::make_unique<TTargetComm>(n, sleeper, "/nonexistent-probe-folder");
    CommSettings before{"mxBrontel Ethernet", 64, "10.0.0.7", "1000", "115200", 2};
    comm->Configure(before.portId, before.ipAddress, before.ipPort, before.baudRate);
    // Messages from the initial Configure are cleared, so only those caused by the change are
    // counted.
    n.Clear();

    CommSettingsModel m(before, false);
    m.ipAddressText = "10.0.0.8";
    ASSERT_TRUE(m.CommOkButtonClick(n));
    CommunicationsChange ch = MakeCommunicationsChange(before, m, true);
    EXPECT_FALSE(ch.portIdChanged);
    EXPECT_EQ(ch.settings.ipAddress, "10.0.0.8");
    // Same port id 64: no interval is returned and the open link keeps its old address, although
    // the saved settings carry the new one.
    EXPECT_EQ(ApplyCommunicationsChange(*comm, ch, n), std::nullopt);
    EXPECT_EQ(comm->IpAddress(), "10.0.0.7");
    EXPECT_TRUE(n.entries.empty());

    // A new port id re-opens the link and sets the timer by the second rule.
    CommSettingsModel usb(before, false);
    usb.CommMethodComboBoxChange("USB");
    usb.portIndex = 1;
    ASSERT_TRUE(usb.CommOkButtonClick(n));
    // USB index 1 gives port id 49, which lies in the 0x30 to 0x5F range, so the returned interval
    // is 1500.
    EXPECT_EQ(ApplyCommunicationsChange(*comm, MakeCommunicationsChange(before, usb, true), n), 1500);
    EXPECT_EQ(comm->PortName(), "USB1");
    EXPECT_EQ(n.Texts(), std::vector<std::string>{"Unable to Load libtremlets.so"});

    // A bad stored baud rate is shown, and the change still goes through; a USB link
    // does not use the rate, so its library is still looked for.
    n.Clear();
    CommunicationsChange bad = MakeCommunicationsChange(before, usb, true);
    // The rate is spoiled after the change is made, to test how ApplyCommunicationsChange reports
    // a baud rate it cannot parse.
    bad.settings.baudRate = "fast";
    EXPECT_EQ(ApplyCommunicationsChange(*comm, bad, n), 1500);
    // The bad rate is reported as an error first, then the library message follows, so applying
    // the change did not stop at the rate.
    ASSERT_EQ(n.entries.size(), 2u);
    EXPECT_EQ(n.entries[0].kind, RecordingNotifier::Kind::Error);
    EXPECT_EQ(n.entries[0].text, "'fast' is not a valid integer value");
    EXPECT_EQ(n.entries[1].text, "Unable to Load libtremlets.so");
}

// Serial ports by their Linux names: the ports behind COM1-COM4 found on the
// machine; a stored port id keeps its port whether found or not.
TEST(CommSettingsModel, SerialPortsByTheirLinuxNames)
{
    // The first list holds the machine's devices and the second the GDB server profiles. Only
    // ttyS0 and ttyS2 of the four serial names are offered; the USB and ACM devices are not.
    const CommChoices machine{{"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyUSB0", "/dev/ttyACM0"}, {}};
    CommSettingsModel m(Usb48(), false, machine);
    m.CommMethodComboBoxChange("mxBrontel Serial");
    EXPECT_EQ(m.portItems, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS2"}));
    m.portIndex = 1;
    RecordingNotifier n;
    ASSERT_TRUE(m.CommOkButtonClick(n)) << n.Last();
    // The port id follows the device name, not its list position: ttyS2 at index 1 still gives
    // 195, the id of index 2 in the full list.
    EXPECT_EQ(int(m.Working().portId), 195);

    // COM4 from an old file: /dev/ttyS3 is not on this machine but stays chosen.
    CommSettingsModel old(CommSettings{"mxBrontel Serial", 196, "", "", "38400", 1}, false, machine);
    // Stored id 196 names ttyS3, which is appended to the found devices and chosen at index 2.
    EXPECT_EQ(old.portItems, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS3"}));
    EXPECT_EQ(old.portIndex, 2);
    ASSERT_TRUE(old.CommOkButtonClick(n)) << n.Last();
    EXPECT_EQ(int(old.Working().portId), 196);

    // None of the four found: all four are offered.
    CommSettingsModel bare(CommSettings{"mxBrontel Serial", 194, "", "", "38400", 1}, false,
                           CommChoices{{"/dev/ttyUSB0"}, {}});
    EXPECT_EQ(bare.portItems, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}));
    // With none of the four found, the full list is offered, and stored id 194 lands at index 1.
    EXPECT_EQ(bare.portIndex, 1);
}

// "GDB Server": the GDB-remote library, a server over TCP or on a serial device,
// and its profile; no debug clock.
TEST(CommSettingsModel, GdbServerMethod)
{
    const CommChoices machine{{"/dev/ttyACM0"}, {"qemu", "openocd", "bmp"}};
    CommSettingsModel m(Usb48(), false, machine);
    EXPECT_EQ(m.methodItems.back(), "GDB Server");
    EXPECT_EQ(m.libraryText, "libtremlets.so");
    EXPECT_FALSE(m.profileEnabled);
    // The profile list always starts with "(defaults)", followed by the machine's profiles in
    // their given order.
    EXPECT_EQ(m.profileItems, (std::vector<std::string>{"(defaults)", "qemu", "openocd", "bmp"}));

    m.CommMethodComboBoxChange("GDB Server");
    EXPECT_EQ(m.libraryText, "libromwrite-gdb.so");
    // The GDB method lists "TCP/IP" first, then every machine device, including ACM devices that
    // the serial method leaves out.
    EXPECT_EQ(m.portItems, (std::vector<std::string>{"TCP/IP", "/dev/ttyACM0"}));
    EXPECT_EQ(m.portIndex, 0);
    EXPECT_TRUE(m.ipAddressEnabled && m.ipPortEnabled && m.profileEnabled);
    EXPECT_FALSE(m.baudEnabled || m.clockEnabled);
    EXPECT_EQ(m.ipAddressLabel, "Server Host :");
    EXPECT_EQ(m.ipPortLabel, "TCP Port :");

    struct Case {
        const char *host, *port;
        const char *message;
        CommSettingsModel::Focus focus;
    } refused[] = {
        {"", "1234", "Invalid GDB Server Host. Please enter a host name or an IP address.",
         CommSettingsModel::Focus::IpAddress},
        {"my host", "1234", "Invalid GDB Server Host. Please enter a host name or an IP address.",
         CommSettingsModel::Focus::IpAddress},
        {"127.0.0.1", "0", "Invalid GDB Server Port. Please enter a TCP port from 1 to 65535.",
         CommSettingsModel::Focus::IpPort},
        {"127.0.0.1", "70000", "Invalid GDB Server Port. Please enter a TCP port from 1 to 65535.",
         CommSettingsModel::Focus::IpPort},
    };
    for (const auto &c : refused) {
        m.ipAddressText = c.host;
        m.ipPortText = c.port;
        RecordingNotifier n;
        EXPECT_FALSE(m.CommOkButtonClick(n)) << c.host << ":" << c.port;
        EXPECT_EQ(n.Last(), c.message);
        EXPECT_EQ(m.focus, c.focus);
    }
    m.ipAddressText = "127.0.0.1";
    m.ipPortText = "1234";
    m.profileText = "qemu";
    RecordingNotifier n;
    ASSERT_TRUE(m.CommOkButtonClick(n)) << n.Last();
    // The expected result keeps the baseline's baud rate and clock. The TCP choice gets port id
    // 64, and the library and profile are stored.
    CommSettings tcp = Usb48();
    tcp.commMethod = "GDB Server";
    tcp.portId = 64;
    tcp.ipAddress = "127.0.0.1";
    tcp.ipPort = "1234";
    tcp.probeLibrary = "libromwrite-gdb.so";
    tcp.gdbServer = "qemu";
    EXPECT_EQ(m.Working(), tcp);

    // A Black Magic Probe on its serial device: the device is the address, the rate the port.
    m.CommPortComboBoxChange(1);
    EXPECT_FALSE(m.ipAddressEnabled || m.ipPortEnabled);
    EXPECT_TRUE(m.baudEnabled);
    m.baudText = "9600";
    m.profileText = "(defaults)";
    ASSERT_TRUE(m.CommOkButtonClick(n)) << n.Last();
    EXPECT_EQ(m.Working().ipAddress, "/dev/ttyACM0");
    EXPECT_EQ(m.Working().ipPort, "9600");
    // The "(defaults)" profile is stored as an empty profile name.
    EXPECT_EQ(m.Working().gdbServer, "");

    // Opened again on that choice: the device is chosen, even where it is unplugged.
    CommSettingsModel again(m.Working(), true, CommChoices{{}, {"qemu"}});
    EXPECT_EQ(again.portItems, (std::vector<std::string>{"TCP/IP", "/dev/ttyACM0"}));
    EXPECT_EQ(again.portIndex, 1);
    EXPECT_EQ(again.baudText, "9600");
    EXPECT_EQ(again.libraryText, "libromwrite-gdb.so");
    EXPECT_FALSE(again.clockEnabled);
    CommSettingsModel server(tcp, false, machine);
    EXPECT_EQ(server.portIndex, 0);
    EXPECT_EQ(server.ipAddressText, "127.0.0.1");
    EXPECT_EQ(server.profileText, "qemu");

    // Back to USB: the simulator again, no profile, the divisor the clock list gives.
    server.CommMethodComboBoxChange("USB");
    EXPECT_EQ(server.libraryText, "libtremlets.so");
    ASSERT_TRUE(server.CommOkButtonClick(n)) << n.Last();
    // The library text shows the USB library, but the stored library is empty, so only the GDB
    // method stores a library name.
    EXPECT_EQ(server.Working().probeLibrary, "");
    EXPECT_EQ(server.Working().gdbServer, "");
    EXPECT_EQ(int(server.Working().portId), 48);
}

// The link is re-opened when the library, profile or a GDB server's address
// changes, not only on a new port id; a GDB server is polled every 2 ms.
TEST(CommSettingsModel, GdbServerChangesReopenTheLink)
{
    CommSettings ethernet{"mxBrontel Ethernet", 64, "10.0.0.7", "1000", "115200", 1};
    CommSettings gdb = ethernet;
    gdb.commMethod = "GDB Server";
    gdb.probeLibrary = "libromwrite-gdb.so";
    gdb.ipAddress = "127.0.0.1";
    gdb.ipPort = "1234";
    CommSettingsModel m(gdb, false);
    // Both sides use port id 64, so only the method, library and address change, and that alone
    // marks the link as changed.
    auto change = MakeCommunicationsChange(ethernet, m, true);
    EXPECT_FALSE(change.portIdChanged);
    EXPECT_TRUE(change.linkChanged);
    // The settings overload gives 2 for a GDB server and 1500 for the Ethernet probe, although
    // both have port id 64.
    EXPECT_EQ(SequenceIntervalAfterCommChange(change.settings), 2);
    EXPECT_EQ(SequenceIntervalAfterCommChange(ethernet), 1500);

    CommSettings moved = gdb;
    moved.ipPort = "3333";
    // A different TCP port reopens the link; identical settings or a cancelled dialog do not.
    EXPECT_TRUE(MakeCommunicationsChange(moved, m, true).linkChanged);
    EXPECT_FALSE(MakeCommunicationsChange(gdb, m, true).linkChanged);
    EXPECT_FALSE(MakeCommunicationsChange(moved, m, false).linkChanged);
    // The Ethernet probe's address alone still waits for the next start, as before.
    CommSettings otherAddress = ethernet;
    otherAddress.ipAddress = "10.0.0.8";
    CommSettingsModel eth(ethernet, false);
    EXPECT_FALSE(MakeCommunicationsChange(otherAddress, eth, true).linkChanged);
}
