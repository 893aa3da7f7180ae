// Binding the probe library by name: missing library, library without do_command,
// invalid port ids. The link must never crash and must send nothing while unbound.
#include "TTargetComm.h"

#include "ProbeHost.h"

#include "ConversionError.h"
#include "Notifier.h"
#include "Sleeper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TempFolder {
    fs::path path;
    explicit TempFolder(const std::string &name)
    {
        path = fs::path(ROMWRITE_TEST_TMP) / (name + "-" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() { fs::remove_all(path); }
};

struct Link {
    RecordingNotifier notifier;
    CountingSleeper sleeper;
    std::unique_ptr<TTargetComm> comm;
    explicit Link(const fs::path &folder) : comm(std::make_unique<TTargetComm>(notifier, sleeper, folder.string())) {}
};

} // namespace

TEST(LibraryBinding, MissingLibraryIsReportedAndNothingIsSent)
{
    TempFolder folder("probe-nolib");
    Link l(folder.path);
    l.comm->Configure(48, "", "", "115200");
    EXPECT_EQ(l.notifier.Texts(), std::vector<std::string>{"Unable to Load libtremlets.so"});
    EXPECT_FALSE(l.comm->LibraryBound());
    EXPECT_EQ(l.comm->ConnectionKind(), 2);
    l.notifier.Clear();

    EXPECT_EQ(l.comm->Connect(), 1);
    EXPECT_EQ(l.notifier.Texts(), std::vector<std::string>{"Connect Failed"});
    l.notifier.Clear();
    EXPECT_EQ(l.comm->AreYouThere(), 0);
    EXPECT_FALSE(l.comm->CheckReply());
    EXPECT_EQ(l.notifier.Last(), "No response from Target, Connection Timed Out");
    std::uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(l.comm->WriteMemoryBlock(0x1000, 4, 0, 0, 4, data), 0);
    EXPECT_EQ(l.comm->GetProbeInfo(), 0);
    EXPECT_EQ(l.comm->QueryProbeType(0), 0);
    EXPECT_EQ(l.comm->Disconnect(), 1);
    EXPECT_EQ(l.sleeper.calls, 1u); // one 10 ms look at the error byte, no endless wait

    // A worker with nothing bound finishes at once and reports no answer.
    EXPECT_TRUE(l.comm->RunTargetSpecificWorker(2, data, nullptr));
    EXPECT_FALSE(l.comm->CheckReply());
}

TEST(LibraryBinding, LibraryWithoutEntryPoint)
{
    TempFolder folder("probe-noentry");
    fs::copy_file(NODOCOMMAND_LIBRARY, folder.path / "libtremlets.so");
    Link l(folder.path);
    l.comm->Configure(100, "", "", "9600");
    // An invalid port id is reported, and the library is still loaded.
    EXPECT_EQ(l.notifier.Texts(),
              (std::vector<std::string>{"Invalid Connection Type", "ptDoCommand not hooked up. DLL loaded?"}));
    EXPECT_EQ(l.comm->ConnectionKind(), 0);
    EXPECT_FALSE(l.comm->LibraryBound());
    l.notifier.Clear();
    l.comm->StopTarget();
    EXPECT_FALSE(l.comm->CheckReply());
    EXPECT_EQ(l.notifier.Last(), "No response from Target, Connection Timed Out");
    l.comm->UnloadProbeLibrary();
    l.comm->LoadProbeLibrary();
    EXPECT_EQ(l.notifier.Last(), "ptDoCommand not hooked up. DLL loaded?");
}

TEST(LibraryBinding, BrokenLibraryInProgramFolderIsNamedAndNotReplaced)
{
    TempFolder folder("probe-broken");
    std::ofstream(folder.path / "libtremlets.so") << "not a shared object";
    Link l(folder.path);
    l.comm->Configure(48, "", "", "115200");
    EXPECT_EQ(l.notifier.Texts(),
              std::vector<std::string>{"Unable to Load " + (folder.path / "libtremlets.so").string()});
    EXPECT_FALSE(l.comm->LibraryBound());
}

TEST(LibraryBinding, ConfigureDerivesKindAndPortName)
{
    TempFolder folder("probe-kinds");
    struct Case {
        int id;
        int kind;
        const char *port;
    } cases[] = {
        {1, 1, "LPT1"},  {4, 1, "LPT4"},  {48, 2, "USB0"},   {50, 2, "USB2"},   {63, 2, "USB15"},
        {64, 6, "1000"}, {97, 3, "LPT1"}, {99, 3, "LPT3"},   {177, 5, "LPT1"},  {179, 5, "LPT3"},
        {193, 4, "COM1"}, {196, 4, "COM4"}, {0, 0, ""},     {5, 0, ""},        {100, 0, ""},
        {180, 0, ""},    {197, 0, ""},
    };
    for (const auto &c : cases) {
        Link l(folder.path);
        l.comm->Configure(std::uint8_t(c.id), "10.0.0.7", "1000", "57600");
        EXPECT_EQ(l.comm->ConnectionKind(), c.kind) << c.id;
        EXPECT_EQ(l.comm->PortName(), c.port) << c.id;
        EXPECT_EQ(l.comm->PortId(), c.id);
        EXPECT_EQ(l.comm->BaudRate(), 57600);
        EXPECT_EQ(l.comm->IpAddress(), c.id == 64 ? "10.0.0.7" : "");
        bool invalid = c.kind == 0;
        EXPECT_EQ(l.notifier.entries.size(), invalid ? 2u : 1u) << c.id;
        EXPECT_EQ(l.notifier.Texts().front(), invalid ? "Invalid Connection Type" : "Unable to Load libtremlets.so");
    }
}

TEST(LibraryBinding, BadBaudRateStopsBeforeLoading)
{
    TempFolder folder("probe-baud");
    Link l(folder.path);
    try {
        l.comm->Configure(193, "", "", "fast");
        FAIL() << "no conversion error";
    } catch (const ConversionError &e) {
        EXPECT_STREQ(e.what(), "'fast' is not a valid integer value");
    }
    EXPECT_TRUE(l.notifier.entries.empty());
    EXPECT_EQ(l.comm->ConnectionKind(), 0);
}

// The settings choose the probe library by file name; it is found exactly as
// libtremlets.so is (program folder, then the system's path, never the current
// directory), and the messages name the file looked for. libtremlets.so stands
// in for the GDB library under its name.
TEST(LibraryBinding, ChosenLibraryIsLoadedByName)
{
    TempFolder folder("probe-chosen");
    fs::copy_file(TREMLETS_LIBRARY, folder.path / "libromwrite-gdb.so");
    CommSettings gdb;
    gdb.portId = 64;
    gdb.ipAddress = "127.0.0.1";
    gdb.ipPort = "1234";
    gdb.probeLibrary = "libromwrite-gdb.so";
    gdb.gdbServer = "qemu";
    {
        Link l(folder.path);
        l.comm->Configure(gdb);
        EXPECT_TRUE(l.notifier.entries.empty()) << l.notifier.Last();
        EXPECT_TRUE(l.comm->LibraryBound());
        EXPECT_EQ(l.comm->ProbeLibrary(), "libromwrite-gdb.so");
        EXPECT_EQ(l.comm->ServerProfile(), "qemu");
        EXPECT_EQ(l.comm->ConnectionKind(), 6);
        // The library named in the folder is the one the probe host runs.
        const fs::path maps = "/proc/" + std::to_string(l.comm->Host().Pid()) + "/maps";
        std::ifstream in(maps);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find((folder.path / "libromwrite-gdb.so").string()), std::string::npos);
        EXPECT_EQ(text.find("libtremlets.so"), std::string::npos);

        // Back to the default: an empty name is libtremlets.so, which this folder lacks.
        l.comm->UnloadProbeLibrary();
        l.comm->Configure(CommSettings{});
        EXPECT_EQ(l.notifier.Texts(), std::vector<std::string>{"Unable to Load libtremlets.so"});
    }
    {
        // Missing: the existing message, naming the chosen file.
        TempFolder empty("probe-chosen-missing");
        Link l(empty.path);
        l.comm->Configure(gdb);
        EXPECT_EQ(l.notifier.Texts(), std::vector<std::string>{"Unable to Load libromwrite-gdb.so"});
        EXPECT_FALSE(l.comm->LibraryBound());
    }
    {
        // Not from the current directory, even when the library lies there.
        TempFolder empty("probe-chosen-cwd");
        const fs::path before = fs::current_path();
        fs::current_path(folder.path);
        Link l(empty.path);
        l.comm->Configure(gdb);
        fs::current_path(before);
        EXPECT_EQ(l.notifier.Texts(), std::vector<std::string>{"Unable to Load libromwrite-gdb.so"});
        EXPECT_FALSE(l.comm->LibraryBound());
    }
}

// A name with a folder in it (settings files are edited by hand) is not loaded:
// it could point anywhere, the current directory included.
TEST(LibraryBinding, LibraryNameWithAFolderIsRefused)
{
    TempFolder folder("probe-folder-name");
    fs::create_directories(folder.path / "sub");
    fs::copy_file(TREMLETS_LIBRARY, folder.path / "sub" / "libtremlets.so");
    fs::copy_file(TREMLETS_LIBRARY, folder.path / "libtremlets.so");
    for (const std::string &name : std::vector<std::string>{"sub/libtremlets.so", "./libtremlets.so",
                                                            (folder.path / "libtremlets.so").string(), ".."}) {
        Link l(folder.path);
        CommSettings c;
        c.probeLibrary = name;
        l.comm->Configure(c);
        EXPECT_EQ(l.notifier.Texts(),
                  std::vector<std::string>{"Unable to Load " + name + " (a probe library is named without a folder)"})
            << name;
        EXPECT_FALSE(l.comm->LibraryBound()) << name;
        EXPECT_EQ(l.comm->Host().Pid(), 0) << name;
    }
}
