/*
 * Tests for the programmer's start-up. The pure helpers are checked first: program paths, the
 * missing-description-file message, the timer interval, button enabling, OS release parsing, the
 * window title and the configuration dialog's folder. The fixture then drives AppContext::StartUp
 * in a fresh temporary program folder, using a recording view, notifier, sleeper and fixed OS
 * version, and replaces some start-up steps through its hooks. Later tests copy built files (the
 * simulated probe library, description files, code files) into that folder and reach the simulated
 * board; several skip when those files are not built. The last test runs the built executable
 * itself, headless.
 */
#include "AppContext.h"
#include "ConversionError.h"
#include "IdentifyProtect.h"
#include "TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// With or without a trailing slash, the folder comes back with exactly one trailing slash, and
// every file path is that folder plus a fixed file name.
TEST(StartupDecisions, ProgramPaths)
{
    for (const char *folder : {"/opt/rw/bin", "/opt/rw/bin/"}) {
        const ProgramPaths p = BuildProgramPaths(folder);
        EXPECT_EQ(p.folder, "/opt/rw/bin/");
        EXPECT_EQ(p.cpuIni, "/opt/rw/bin/cpu.ini");
        EXPECT_EQ(p.flashIni, "/opt/rw/bin/flash.ini");
        EXPECT_EQ(p.settingsFile, "/opt/rw/bin/burnmate.ini");
        EXPECT_EQ(p.helpFile, "/opt/rw/bin/crv_flsh.hlp");
    }
}

// The check looks at cpu.ini before flash.ini and reports only the first one missing. Presence is
// all that counts: empty files pass, and when both exist the message is empty.
TEST(StartupDecisions, OnlyTheFirstMissingDescriptionFileIsReported)
{
    TempDir dir("startup-missing");
    const ProgramPaths p = BuildProgramPaths(dir.Path());
    EXPECT_EQ(MissingDescriptionFileMessage(p), p.cpuIni + " does not exist. Application will be terminated.");
    dir.Write("flash.ini", "");
    EXPECT_EQ(MissingDescriptionFileMessage(p), p.cpuIni + " does not exist. Application will be terminated.");
    // flash.ini is removed before cpu.ini is written, so the next check sees cpu.ini alone and
    // must name flash.ini.
    std::filesystem::remove(dir.File("flash.ini"));
    dir.Write("cpu.ini", "");
    EXPECT_EQ(MissingDescriptionFileMessage(p), p.flashIni + " does not exist. Application will be terminated.");
    dir.Write("flash.ini", "");
    EXPECT_EQ(MissingDescriptionFileMessage(p), "");
}

// Port ids from 0xC0 through 0xCF (193 is 0xC1) give 1500 ms. The values just outside, 0xBF and
// 0xD0, and the low ids give 2 ms.
TEST(StartupDecisions, TimerIntervals)
{
    struct Case {
        int port;
        unsigned atStart;
    } cases[] = {{193, 1500}, {0xC0, 1500}, {0xCF, 1500}, {48, 2}, {64, 2}, {1, 2}, {0xA0, 2}, {0xBF, 2}, {0xD0, 2}};
    // The id is narrowed to std::uint8_t as the function takes it, and streamed on failure to name
    // the case.
    for (const auto &c : cases)
        EXPECT_EQ(StartupTimerInterval(std::uint8_t(c.port)), c.atStart) << c.port;
}

// Enabled returns an optional. Protect has no value because the computation leaves it as it is,
// while every other button gets true or false.
TEST(StartupDecisions, ButtonStates)
{
    // value() would throw std::bad_optional_access on an empty state, so this helper is used only
    // for buttons other than Protect.
    auto enabled = [](const ButtonStates &s, ProgramButton b) { return s.Enabled(b).value(); };
    SetupModel setup;
    ButtonStates none = ComputeButtonStates(setup);
    for (const auto &info : kProgramButtons) {
        if (info.button == ProgramButton::Protect)
            EXPECT_FALSE(none.Enabled(info.button).has_value());  // left as it is
        else
            EXPECT_FALSE(enabled(none, info.button)) << info.caption;
    }
    // A CPU alone is not enough: Program stays disabled until a flash device is chosen too.
    setup.cpuTypeText = "MPC555";
    EXPECT_FALSE(enabled(ComputeButtonStates(setup), ProgramButton::Program));  // flash missing too

    // With CPU text, flash device, manufacturer and a CPU type code set, every button but Protect
    // is enabled.
    setup.flashDeviceText = "AM29F400B";
    setup.flashManufacturerName = "AMD";
    setup.cpuTypeCode = 10;
    ButtonStates both = ComputeButtonStates(setup);
    for (const auto &info : kProgramButtons) {
        if (info.button != ProgramButton::Protect) {
            EXPECT_TRUE(enabled(both, info.button)) << info.caption;
        }
    }

    // For each of these manufacturer names Fill is disabled while Erase stays enabled.
    for (const char *onChip : {"MotCMF", "MotC3F", "MotCMFI"}) {
        setup.flashManufacturerName = onChip;
        const ButtonStates s = ComputeButtonStates(setup);
        EXPECT_FALSE(enabled(s, ProgramButton::Fill)) << onChip;
        EXPECT_TRUE(enabled(s, ProgramButton::Erase)) << onChip;
    }
    // The manufacturer goes back to AMD, so the following changes come from CPU type code 76
    // alone: it disables Verify and leaves Fill enabled.
    setup.flashManufacturerName = "AMD";
    setup.cpuTypeCode = 76;
    EXPECT_FALSE(enabled(ComputeButtonStates(setup), ProgramButton::Verify));
    EXPECT_TRUE(enabled(ComputeButtonStates(setup), ProgramButton::Fill));
}

// ParseOsRelease takes major and minor from the leading numbers, so "6.1.0-18-amd64" gives 6 and
// 1. It fails on text that is not a number and on a major with no minor.
TEST(StartupDecisions, OsVersion)
{
    int major = 0, minor = 0;
    EXPECT_TRUE(ParseOsRelease("6.1.0-18-amd64", major, minor));
    EXPECT_EQ(major, 6);
    EXPECT_EQ(minor, 1);
    EXPECT_FALSE(ParseOsRelease("abc", major, minor));
    EXPECT_FALSE(ParseOsRelease("6", major, minor));
    // This queries the machine the test runs on, so it must succeed on any kernel.
    EXPECT_TRUE(KernelOsVersion().Query(major, minor));
    // Only the call returning is checked; the answer depends on the machine's hardware.
    KernelOsVersion().HasLegacyPorts();  // answers on any machine
    EXPECT_EQ(WindowTitleFor(""), "Corvane Flash Memory Programmer");
    EXPECT_EQ(WindowTitleFor("/a/b.crv"), "Corvane Flash Memory Programmer - /a/b.crv");
    EXPECT_EQ(ConfigDialogFolder("/opt/rw/bin/", ""), "/opt/rw/bin/");
    // A bare file name has no folder of its own, so the program folder is used, as for no file at
    // all.
    EXPECT_EQ(ConfigDialogFolder("/opt/rw/bin/", "setup.crv"), "/opt/rw/bin/");
    EXPECT_EQ(ConfigDialogFolder("/opt/rw/bin/", "/home/u/boards/a.crv"), "/home/u/boards");
    // A backslash-separated path gives its parent with no trailing separator, on any platform.
    EXPECT_EQ(ConfigDialogFolder("/opt/rw/bin/", "D:\\work\\a.crv"), "D:\\work");
}

// Records what the start-up does to the window.
struct RecordingView : StartupView {
    std::vector<std::string> calls;
    unsigned interval = 0;
    std::string fileType = "?";
    // Stays -1 until ShowHexPrefix runs, then holds 0 or 1 from the bool.
    int dollar = -1;
    void HideOptionalTabs() override { calls.push_back("hide tabs"); }
    void EnableSequenceTimer(bool on) override { calls.push_back(on ? "timer on" : "timer off"); }
    void SetGridHeadings() override { calls.push_back("headings"); }
    void CheckDefaultFileType(const std::string &type) override
    {
        calls.push_back("file type");
        fileType = type;
    }
    void SetSequenceTimerInterval(unsigned ms) override
    {
        calls.push_back("interval");
        interval = ms;
    }
    void ShowHexPrefix(bool d) override
    {
        calls.push_back("prefix");
        dollar = d;
    }
    void ShowProgramTab() override { calls.push_back("program tab"); }
};

// Each test gets its own temporary folder as the program folder. The fixed OS version reports 6.1,
// and the recording view captures what StartUp does to the window.
struct StartupFixture : ::testing::Test {
    TempDir dir{"startup-context"};
    RecordingNotifier notifier;
    CountingSleeper sleeper;
    FixedOsVersion os{6, 1};
    RecordingView view;

    void InstallDescriptionFiles()
    {
        // std::filesystem::copy_file fails by default when the target exists, so each test
        // installs the files at most once.
        std::filesystem::copy_file(std::string(ROMWRITE_SOURCE_DIR) + "/tests/app/fixtures/cpu.ini", dir.File("cpu.ini"));
        std::filesystem::copy_file(std::string(ROMWRITE_SOURCE_DIR) + "/tests/app/fixtures/flash.ini", dir.File("flash.ini"));
    }

    // The description files and the simulated probe library in the program folder;
    // false (and nothing installed) when the library is not built.
    bool InstallSimulatedProbe()
    {
        const std::string simulated = std::string(ROMWRITE_BIN_DIR) + "/libtremlets.so";
        // Returns before copying anything, so a caller can skip without a half-installed folder.
        if (!std::filesystem::exists(simulated))
            return false;
        InstallDescriptionFiles();
        std::filesystem::copy_file(simulated, dir.File("libtremlets.so"));
        return true;
    }

    // Built files (the simulated probe library, the shipped description files, code
    // files) in the program folder, the simulator keeping its state there and
    // answering as its built-in demo board.
    void InstallBuiltFiles(std::initializer_list<const char *> names)
    {
        const std::string bin = ROMWRITE_BIN_DIR;
        // The environment changes below persist for the rest of the test process, since setenv is
        // called with overwrite set.
        for (const char *name : names)
            std::filesystem::copy_file(bin + "/" + name, dir.File(name));
        ::setenv("TREMLETS_STATE", dir.File("state").c_str(), 1);
        ::unsetenv("TREMLETS_BOARD");
    }

    // The demo board's set-up: an ARM920T with an AM29LV160DB on a 16-bit bus at 0,
    // target RAM at $20001000.
    static void ChooseDemoBoardSetup(AppContext &context)
    {
        // Each node selection is followed by its click handler, which is what puts the choice into
        // the set-up (cpuTypeText reads ARM920T only after the click). Width and start address are
        // set before FlashEEPROMPageExit runs; the RAM start is set after it.
        SetupController &c = *context.setupController;
        c.SelectCpuNode("Arm", "ARM920T");
        c.CPUOutlineClick();
        c.SelectFlashNode("AMD", "AM29LV160DB");
        c.FlashOutlineClick();
        context.setup.flashWidthText = "16";
        context.setup.flashStartsAtText = "$0";
        c.FlashEEPROMPageExit();
        context.setup.targetRamStartText = "$20001000";
    }
};

// Without cpu.ini, StartUp gets only as far as hiding the tabs and stopping the timer. It then
// reports the message and returns Terminate without loading any settings.
TEST_F(StartupFixture, MissingCpuIniEndsTheStartUp)
{
    AppContext context(notifier, sleeper, os, dir.Path());
    EXPECT_EQ(context.StartUp(view), AppContext::StartupResult::Terminate);
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{dir.File("cpu.ini") + " does not exist. Application will be terminated."});
    EXPECT_EQ(view.calls, (std::vector<std::string>{"hide tabs", "timer off"}));
    EXPECT_FALSE(context.settings);
}

// The hooks replace catalog building, probe configuration and set-up loading, so only their order
// is recorded. With no settings file, readConfigFile is never reached.
TEST_F(StartupFixture, StepsRunInOrderWithDefaults)
{
    InstallDescriptionFiles();
    AppContext context(notifier, sleeper, os, dir.Path());
    std::vector<std::string> order;
    context.hooks.buildCatalogs = [&] { order.push_back("catalogs"); };
    context.hooks.configureProbe = [&] { order.push_back("probe"); };
    context.hooks.readConfigFile = [&](const std::string &) { order.push_back("setup"); };
    EXPECT_EQ(context.StartUp(view), AppContext::StartupResult::Ready);
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    EXPECT_EQ(view.calls, (std::vector<std::string>{"hide tabs", "timer off", "headings", "file type", "interval",
                                                     "prefix", "program tab"}));
    EXPECT_EQ(order, (std::vector<std::string>{"catalogs", "probe"}));  // no setup file to load
    ASSERT_TRUE(context.settings);
    EXPECT_EQ(context.settings->communication.commMethod, "USB");
    // The default port id is 48, which is why the interval comes out as 2 ms.
    EXPECT_EQ(context.settings->communication.portId, 48);
    EXPECT_EQ(context.settings->communication.baudRate, "115200");
    EXPECT_EQ(context.settings->communication.clockDivisor, 1);
    EXPECT_EQ(view.fileType, ".s19");
    EXPECT_EQ(view.interval, 2u);
    EXPECT_EQ(view.dollar, 0);
    EXPECT_EQ(context.configurationFile, "");
    // newerOs follows the ports and not the version (see below), so here the fixture's
    // FixedOsVersion reports no legacy ports.
    EXPECT_TRUE(context.newerOs);
    // The defaults stay in memory; the settings file is written only when a setting changes.
    EXPECT_FALSE(std::filesystem::exists(dir.File("burnmate.ini")));  // nothing written at start-up
}

// A stored relative file name is resolved into the program folder, while Unix and Windows absolute
// paths are kept unchanged. CommPortId=193 gives the 1500 ms interval, and the file type keeps its
// stored case.
TEST_F(StartupFixture, SettingsDecideIntervalPrefixAndSetupFile)
{
    InstallDescriptionFiles();
    struct Case {
        const char *stored;
        std::string expected;
    } cases[] = {{"setup.crv", dir.File("setup.crv")}, {"D:\\work\\setup.crv", "D:\\work\\setup.crv"},
                 {"/home/u/a.crv", "/home/u/a.crv"}};
    for (const auto &c : cases) {
        // The settings file is rewritten and a new context built for every case, so no case sees
        // another's state.
        dir.Write("burnmate.ini", std::string("[Burnmate]\nCommPortId=193\nHexPrefix=dollar\nDefaultFileType=.S19\nConfigurationFile=") +
                                      c.stored + "\n");
        AppContext context(notifier, sleeper, os, dir.Path());
        std::string loaded;
        // Probe configuration is stubbed out, so a missing probe library adds no message.
        context.hooks.configureProbe = [] {};
        context.hooks.readConfigFile = [&](const std::string &path) { loaded = path; };
        RecordingView v;
        EXPECT_EQ(context.StartUp(v), AppContext::StartupResult::Ready);
        EXPECT_EQ(loaded, c.expected);
        EXPECT_EQ(context.configurationFile, c.expected);
        EXPECT_EQ(v.interval, 1500u);
        EXPECT_EQ(v.dollar, 1);
        EXPECT_TRUE(context.numberEntry.HexPrefixDollar());
        EXPECT_EQ(v.fileType, ".S19");  // the window checks none of its three items for it
    }
}

// When the version query fails, StartUp reports an Error-kind message and returns before the view
// reaches the program tab.
TEST_F(StartupFixture, VersionQueryFailureSkipsTheRest)
{
    InstallDescriptionFiles();
    FixedOsVersion failing(0, 0, false);
    AppContext context(notifier, sleeper, failing, dir.Path());
    context.hooks.configureProbe = [] {};
    EXPECT_EQ(context.StartUp(view), AppContext::StartupResult::VersionQueryFailed);
    EXPECT_EQ(notifier.Last(), "Error calling GetVersionEx");
    EXPECT_EQ(notifier.entries.back().kind, RecordingNotifier::Kind::Error);
    EXPECT_NE(view.calls.back(), "program tab");
}

TEST_F(StartupFixture, NewerOsFlagFollowsThePortsNotTheVersion)
{
    // The flag hides the parallel and serial methods: it follows whether the machine
    // has such ports, on any kernel version.
    InstallDescriptionFiles();
    const struct {
        int major;
        bool ports;
        bool newerOs;
    } cases[] = {{6, true, false}, {6, false, true}, {5, true, false}, {5, false, true}};
    for (const auto &c : cases) {
        // The third argument makes the query succeed (false is the failing case above); the fourth
        // sets whether the ports exist.
        FixedOsVersion os(c.major, 1, true, c.ports);
        AppContext context(notifier, sleeper, os, dir.Path());
        context.hooks.configureProbe = [] {};
        ASSERT_EQ(context.StartUp(view), AppContext::StartupResult::Ready);
        EXPECT_EQ(context.newerOs, c.newerOs) << c.major << " " << c.ports;
    }
}

// A tick returns false while no operation is active. Otherwise it reads the status once and passes
// error and status to one active operation, chosen in a fixed order: Verify before Erase before
// Checksum, whatever order they were set in.
TEST_F(StartupFixture, SequenceTimerFeedsTheFirstActiveOperation)
{
    AppContext context(notifier, sleeper, os, dir.Path());
    context.readStatus = [](std::uint8_t &error) {
        error = 22;
        return std::uint8_t(0x04);
    };
    EXPECT_FALSE(context.SequenceTimerTick());
    std::vector<std::string> ticks;
    auto record = [&](const char *name) {
        // ticks is captured by reference and name by value; name points at a string literal, so it
        // outlives the callbacks.
        return [&ticks, name](std::uint8_t error, std::uint8_t status) {
            ticks.push_back(std::string(name) + ":" + std::to_string(error) + "/" + std::to_string(status));
        };
    };
    context.SetOperationActive(Operation::Checksum, record("checksum"));
    context.SetOperationActive(Operation::Erase, record("erase"));
    context.SetOperationActive(Operation::Verify, record("verify"));
    EXPECT_TRUE(context.SequenceTimerTick());
    context.ClearOperationActive(Operation::Verify);
    EXPECT_TRUE(context.SequenceTimerTick());
    context.ClearOperationActive(Operation::Erase);
    EXPECT_TRUE(context.SequenceTimerTick());
    EXPECT_EQ(ticks, (std::vector<std::string>{"verify:22/4", "erase:22/4", "checksum:22/4"}));
    // Every tick also keeps the status (4) and error (22) it read, in lastStatus and lastError.
    EXPECT_EQ(context.lastStatus, 4);
    EXPECT_EQ(context.lastError, 22);
    context.ClearOperationFlags();
    EXPECT_FALSE(context.OperationActive(Operation::Checksum));
}

// Changing the prefix rewrites each address text in the new form, so "0xFFF00000" becomes
// "$FFF00000" and back. A blank field is reported once and replaced by $00000000. The new prefix
// is written to the settings file.
TEST_F(StartupFixture, HexPrefixChangeRedisplaysAndWrites)
{
    InstallDescriptionFiles();
    AppContext context(notifier, sleeper, os, dir.Path());
    context.hooks.configureProbe = [] {};
    ASSERT_EQ(context.StartUp(view), AppContext::StartupResult::Ready);
    // A field holding only spaces counts as blank.
    context.setup.targetRamStartText = "  ";
    context.setup.flashStartText = "0xFFF00000";
    context.ChangeHexPrefix(true);
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Field is Blank. Entry Ignored"});
    EXPECT_EQ(context.setup.targetRamStartText, "$00000000");
    EXPECT_EQ(context.setup.flashStartText, "$FFF00000");
    // Start-up wrote nothing, so the file holds just the key that changed.
    EXPECT_EQ(dir.Read("burnmate.ini"), "[Burnmate]\nHexPrefix=dollar\n");
    context.ChangeHexPrefix(false);
    EXPECT_EQ(context.setup.flashStartText, "0xFFF00000");
    EXPECT_EQ(dir.Read("burnmate.ini"), "[Burnmate]\nHexPrefix=0x\n");
    // A "$" entry that is not a number goes to the caller unguarded.
    context.setup.targetRamStartText = "$12G";
    EXPECT_THROW(context.ChangeHexPrefix(true), ConversionError);
}

// A directory stands where the settings file should be. Reading it silently gives the defaults,
// and writing fails with an Error-kind message.
TEST_F(StartupFixture, ASettingThatCannotBeWrittenIsReported)
{
    InstallDescriptionFiles();
    std::filesystem::create_directory(dir.File("burnmate.ini"));  // cannot be replaced by a file
    AppContext context(notifier, sleeper, os, dir.Path());
    context.hooks.configureProbe = [] {};
    ASSERT_EQ(context.StartUp(view), AppContext::StartupResult::Ready);
    EXPECT_TRUE(notifier.entries.empty());  // an unreadable settings file gives the defaults silently
    context.ChangeDefaultFileType(".hex");
    ASSERT_EQ(notifier.entries.size(), 1u);
    EXPECT_EQ(notifier.entries[0].kind, RecordingNotifier::Kind::Error);
    // rfind(text, 0) == 0 tests that the message begins with this text; the reason follows it.
    EXPECT_EQ(notifier.Last().rfind("Unable to write to " + dir.File("burnmate.ini"), 0), 0u) << notifier.Last();
    // The failed write still changes the in-memory setting.
    EXPECT_EQ(context.settings->defaultFileType, ".hex");  // in effect for this run
    // The write goes through a temporary file named after the process id, and none is left behind
    // when the write fails.
    EXPECT_FALSE(std::filesystem::exists(dir.File("burnmate.ini.tmp" + std::to_string(::getpid()))));
}

// A bad baud rate is reported but start-up still reaches the program tab. Without any probe
// library, the link and engine objects are still made, the library stays unbound and one load
// message is given.
TEST_F(StartupFixture, ProbeLinkProblemsDoNotStopTheStartUp)
{
    InstallDescriptionFiles();
    dir.Write("burnmate.ini", "[Burnmate]\nBaudRate=fast\n");
    {
        // This scope ends the first context before the second is built over the same program
        // folder.
        AppContext context(notifier, sleeper, os, dir.Path());
        EXPECT_EQ(context.StartUp(view), AppContext::StartupResult::Ready);
        EXPECT_EQ(notifier.Texts().front(), "'fast' is not a valid integer value");
        EXPECT_EQ(view.calls.back(), "program tab");
    }
    notifier.Clear();
    // No probe library in the program folder (nor on the library path).
    dir.Write("burnmate.ini", "[Burnmate]\n");
    notifier.Clear();
    AppContext context(notifier, sleeper, os, dir.Path());
    EXPECT_EQ(context.StartUp(view), AppContext::StartupResult::Ready);
    ASSERT_TRUE(context.targetComm);
    EXPECT_TRUE(context.flashProbe) << "the engine is made even without a probe library";
    EXPECT_FALSE(context.targetComm->LibraryBound());
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Unable to Load libtremlets.so"});
}

TEST_F(StartupFixture, ABadBaudRateStopsOnlyASerialLink)
{
    // The rate is shown as bad either way; a link that does not use it (USB) still
    // binds its library, a serial one cannot open.
    if (!InstallSimulatedProbe())
        GTEST_SKIP() << "the simulated probe library is not built";
    // With CommPortId=193 the library is expected unbound. With the default port id (48, USB by
    // the defaults), the bad rate does not stop the binding.
    for (const auto &[settings, bound] : {std::pair{"[Burnmate]\nBaudRate=fast\nCommPortId=193\n", false},
                                          std::pair{"[Burnmate]\nBaudRate=fast\n", true}}) {
        dir.Write("burnmate.ini", settings);
        notifier.Clear();
        AppContext context(notifier, sleeper, os, dir.Path());
        EXPECT_EQ(context.StartUp(view), AppContext::StartupResult::Ready);
        EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"'fast' is not a valid integer value"});
        EXPECT_EQ(context.targetComm->LibraryBound(), bound) << settings;
        EXPECT_EQ(view.calls.back(), "program tab");
        // FormClose unbinds the library (see below) before the next case builds its context.
        context.FormClose();
    }
}

// Start-up sets its interval through the view, so the window hook records only intervals set by
// the dialog.
TEST_F(StartupFixture, CommunicationsDialogResultIsAppliedAndWritten)
{
    InstallDescriptionFiles();
    dir.Write("burnmate.ini", "[Burnmate]\nCommPortId=193\n");
    AppContext context(notifier, sleeper, os, dir.Path());
    std::vector<unsigned> intervals;
    context.window.setSequenceTimerInterval = [&](unsigned ms) { intervals.push_back(ms); };
    ASSERT_EQ(context.StartUp(view), AppContext::StartupResult::Ready);
    EXPECT_EQ(context.CurrentCommSettings().portId, 193);

    // Cancelled: the values stay and all six keys are written.
    CommunicationsChange cancelled;
    cancelled.settings = context.CurrentCommSettings();
    // A dialog that is not accepted sets no interval but still writes all six communication keys,
    // in the order shown.
    context.CommunicationsDialogClosed(cancelled);
    EXPECT_TRUE(intervals.empty());
    EXPECT_EQ(dir.Read("burnmate.ini"), "[Burnmate]\nCommPortId=193\nCommMethod=USB\nIPAddress=\nIPPort=\n"
                                        "BaudRate=115200\nDebugClockDivisor=1\n");

    // Confirmed with another port id: the link is opened again, the interval follows.
    notifier.Clear();
    CommunicationsChange confirmed;
    confirmed.accepted = confirmed.portIdChanged = true;
    confirmed.settings = context.CurrentCommSettings();
    confirmed.settings.commMethod = "mxBrontel Ethernet";
    confirmed.settings.portId = 64;
    confirmed.settings.ipAddress = "192.168.1.20";
    confirmed.settings.ipPort = "1000";
    // An accepted dialog with a changed port id reopens the link, which fails here with the load
    // message, and sets the interval through the window hook. Port 64 with this method yields 1500
    // ms, although StartupTimerInterval(64) gives 2.
    context.CommunicationsDialogClosed(confirmed);
    EXPECT_EQ(intervals, std::vector<unsigned>{1500});
    EXPECT_EQ(context.sequenceTimerInterval, 1500u);
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Unable to Load libtremlets.so"});
    // A fresh Settings read from the file must match the context's values, which shows the write
    // round-trips.
    Settings reread(dir.File("burnmate.ini"));
    reread.ReadStartup();
    EXPECT_EQ(reread.communication, context.settings->communication);
    EXPECT_EQ(reread.communication.portId, 64);
    EXPECT_EQ(reread.communication.ipAddress, "192.168.1.20");
}

// Binding happens during StartUp and unbinding in FormClose.
TEST_F(StartupFixture, ProbeLibraryIsBoundAtStartAndUnboundAtClose)
{
    if (!InstallSimulatedProbe())
        GTEST_SKIP() << "the simulated probe library is not built";
    AppContext context(notifier, sleeper, os, dir.Path());
    EXPECT_EQ(context.StartUp(view), AppContext::StartupResult::Ready);
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    EXPECT_TRUE(context.targetComm->LibraryBound());
    context.FormClose();
    EXPECT_FALSE(context.targetComm->LibraryBound());
}

// The shipped description files and the simulated board (its built-in demo board:
// an ARM920T) behind the real start-up.
TEST_F(StartupFixture, ResetTargetReachesTheSimulatedBoard)
{
    // Both the built library and the built cpu.ini must exist, otherwise the test is skipped.
    const std::string bin = ROMWRITE_BIN_DIR;
    if (!std::filesystem::exists(bin + "/libtremlets.so") || !std::filesystem::exists(bin + "/cpu.ini"))
        GTEST_SKIP() << "the simulated probe library or the description files are not built";
    InstallBuiltFiles({"libtremlets.so", "cpu.ini", "flash.ini"});
    AppContext context(notifier, sleeper, os, dir.Path());
    ASSERT_EQ(context.StartUp(view), AppContext::StartupResult::Ready);
    ASSERT_TRUE(notifier.entries.empty()) << notifier.Last();
    ASSERT_TRUE(context.setupController);
    context.setupController->SelectCpuNode("Arm", "ARM920T");
    context.setupController->CPUOutlineClick();
    EXPECT_EQ(context.setup.cpuTypeText, "ARM920T");
    // The CPU must be chosen first; the reset then reaches the simulated board and reports its
    // success through the notifier.
    EXPECT_TRUE(context.ResetTarget()) << notifier.Last();
    EXPECT_EQ(notifier.Last(), "Target Reset Asserted");
    context.FormClose();
}

// Target set-up from the composition root: the shared instances, the code file from the
// program folder and the probe's speed setting reach the simulated demo board.
TEST_F(StartupFixture, SetupChipPreparesTheSimulatedBoard)
{
    const std::string bin = ROMWRITE_BIN_DIR;
    if (!std::filesystem::exists(bin + "/libtremlets.so") || !std::filesystem::exists(bin + "/cpu.ini"))
        GTEST_SKIP() << "the simulated probe library or the description files are not built";
    InstallBuiltFiles({"libtremlets.so", "cpu.ini", "flash.ini", "armle.mcs", "armle_half.mcs"});
    AppContext context(notifier, sleeper, os, dir.Path());
    ASSERT_EQ(context.StartUp(view), AppContext::StartupResult::Ready);
    ASSERT_TRUE(notifier.entries.empty()) << notifier.Last();
    ChooseDemoBoardSetup(context);
    // The code file named under the LoadFileLE key of the ARM920T section is looked up in the
    // program folder. A missing name returns false with the full path in the message.
    EXPECT_TRUE(context.SetupChip(context.cpuIni->ReadString("ARM920T", "LoadFileLE", ""))) << notifier.Last();
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    EXPECT_FALSE(context.SetupChip("missing.mcs"));
    EXPECT_EQ(notifier.Last(), dir.File("missing.mcs") + " does not exist");
    context.FormClose();
}

// The Flash ID and Protect buttons' work from the composition root on the demo board:
// set-up with the CPU's code file, then the codes side by side and the protection state.
TEST_F(StartupFixture, FlashIdAndProtectButtonsOnTheDemoBoard)
{
    InstallBuiltFiles({"libtremlets.so", "cpu.ini", "flash.ini", "armle.mcs", "armle_half.mcs"});
    AppContext context(notifier, sleeper, os, dir.Path());
    ASSERT_EQ(context.StartUp(view), AppContext::StartupResult::Ready);
    ChooseDemoBoardSetup(context);
    // Operations gives the environment that the button actions share; it is non-null once the demo
    // set-up is chosen.
    OperationEnv *env = context.Operations();
    ASSERT_NE(env, nullptr);

    FlashIdResult codes;
    // The action hands its result to the callback. The codes read from the board must match the
    // expected codes shown beside them.
    ASSERT_TRUE(FlashIDsBtnClick(*env, [&](const FlashIdResult &r) { codes = r; })) << notifier.Last();
    EXPECT_EQ(codes.header, "1 AMD AM29LV160DB");
    EXPECT_EQ(codes.readManufacturerText, codes.expectedManufacturerText);
    EXPECT_EQ(codes.readDeviceText, codes.expectedDeviceText);
    EXPECT_EQ(codes.readDevice, 0x2249u);

    std::vector<std::string> listed;
    bool protectEnabled = true;
    // The action passes its controller to the callback. Here no sectors are listed as protected
    // and setting protection is not offered.
    ASSERT_TRUE(ProtectBtnClick(*env, [&](ProtectController &p) {
        listed = p.ProtectedList();
        protectEnabled = p.ProtectEnabled();
    })) << notifier.Last();
    EXPECT_EQ(listed, std::vector<std::string>{"(None)"});
    EXPECT_FALSE(protectEnabled) << "AMD:LV8/16 can show protection but not set it";
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    context.FormClose();
}

// The built executable runs headless through Qt's offscreen platform with only flash.ini present.
// It must exit normally, with a nonzero status, and write the cpu.ini message to stderr.
TEST(RomwriteProgram, EndsWithAMessageWhenCpuIniIsMissing)
{
    TempDir dir("startup-exe");
    const std::string exe = dir.File("Romwrite");
    std::filesystem::copy_file(std::string(ROMWRITE_BIN_DIR) + "/Romwrite", exe);
    std::filesystem::copy_file(std::string(ROMWRITE_SOURCE_DIR) + "/tests/app/fixtures/flash.ini", dir.File("flash.ini"));
    const std::string command = "QT_QPA_PLATFORM=offscreen ROMWRITE_MESSAGES=stderr '" + exe + "' </dev/null 2>'" +
                                dir.File("stderr.txt") + "' >/dev/null";
    const int status = std::system(command.c_str());
    // WIFEXITED is false if the process ended by a signal, which would make WEXITSTATUS
    // meaningless.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(dir.Read("stderr.txt").find(dir.File("cpu.ini") + " does not exist. Application will be terminated."),
              std::string::npos)
        << dir.Read("stderr.txt");
}

} // namespace
