/*
 * Builds, for each test, the whole target set-up stack on top of the simulated probe, and takes it
 * down again afterwards. The stack is a private state folder, the configuration world read from
 * the program folder's cpu.ini and flash.ini, the probe link, the program-file readers, the flash
 * engine and the simulator control. Members are built in dependency order because later ones take
 * references to earlier ones, and TearDown releases them in the reverse order. UseBoard must come
 * after SetUp and before Run; Run clears the simulator log so that Log and Commands return only
 * that run's commands.
 */
#include "SetupFixture.h"

#include "SampleBoards.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string rather than
// an error.
std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Formats as "$" plus uppercase hex with no leading zeros, e.g. 0x20001000 gives "$20001000"; 24
// bytes hold "$", up to 16 digits and the terminator.
std::string Hex(std::uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "$%llX", static_cast<unsigned long long>(v));
    return buf;
}


void SetupTest::SetUp()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Any character that is not alphanumeric becomes '_', e.g. "Setup.Run/1" becomes
    // "Setup_Run_1", so the name is usable as a folder name.
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    // The process id keeps test processes running at the same time from sharing a folder;
    // remove_all clears anything left by an earlier process with the same id.
    state_ = fs::path(ROMWRITE_TEST_TMP) / ("setup-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(state_);
    fs::create_directories(state_);

    // Waits cost no time, but a command on the worker thread still gets a moment of
    // real time per turn to come back.
    sleeper.onSleep = [](unsigned) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    world = std::make_unique<ConfigWorld>(ReadText(std::string(ROMWRITE_BIN_DIR) + "/cpu.ini"),
                                          ReadText(std::string(ROMWRITE_BIN_DIR) + "/flash.ini"));
    // The probe host started by the link inherits the state folder.
    setenv("TREMLETS_STATE", state_.c_str(), 1);
    unsetenv("TREMLETS_BOARD");
    // The link reports through the world's notifier, so the world must exist before it.
    comm = std::make_unique<TTargetComm>(notifier(), sleeper, ROMWRITE_BIN_DIR);
    comm->Configure(48, "", "", "115200");
    // A failed assertion returns from SetUp at this point, leaving the reader, code reader and
    // flash engine null.
    ASSERT_TRUE(comm->LibraryBound()) << notifier().Last();
    reader = std::make_unique<TObjectReader>(notifier(), world->numbers);
    code = std::make_unique<ObjectCodeReader>(*reader);
    flash = std::make_unique<TFlashProbe>(*comm, sleeper);
    // The simulator control drives the link just built.
    sim = SimControl(*comm);
}

void SetupTest::TearDown()
{
    // Any command held by a simulated hang is let go before the control and the link it talks
    // through are dropped.
    sim.release_hang();
    sim = SimControl{};
    // The flash engine holds a reference to the link, so it is released first.
    flash.reset();
    comm.reset();
    unsetenv("TREMLETS_STATE");
    for (const auto &f : programFiles_)
        fs::remove(f);
    std::error_code ec;
    // The error_code overload keeps a failed delete from throwing during teardown.
    fs::remove_all(state_, ec);
}

void SetupTest::UseBoard(const std::string &board, std::uint64_t ramOffset)
{
    std::string file = board;
    // Three forms of board are accepted: text holding a newline is written to board.ini in the
    // state folder, a bare name without '/' maps to sim/boards/<name>.ini, and anything else is
    // used as a path.
    if (board.find('\n') != std::string::npos) {
        file = (state_ / "board.ini").string();
        std::ofstream(file) << board;
    } else if (board.find('/') == std::string::npos) {
        file = std::string(ROMWRITE_SOURCE_DIR) + "/sim/boards/" + board + ".ini";
    }
    ASSERT_EQ(sim.reset(file.c_str()), 0) << sim.last_error();
    sim.set("TimeScale", "0");

    const SampleBoard b = ReadSampleBoard(file);
    // The vendor is looked up from the CPU description file; the assertion below confirms that the
    // model actually took the chip.
    world->PickCpu(VendorOf(world->cpuIni, b.cpuChip), b.cpuChip);
    ASSERT_EQ(model().cpuChipName, b.cpuChip) << Messages();
    // The endian setting is overridden only when the board names one, otherwise the CPU's own
    // setting stays.
    if (!b.endian.empty())
        model().cpuEndian = b.endian;

    model().flashWidthText = std::to_string(b.chipWidth);
    model().flashChipsText = std::to_string(b.chips);
    model().flashStartsAtText = Hex(b.flashBase);
    world->PickFlash(VendorOf(world->flashIni, b.flashDevice), b.flashDevice);
    ASSERT_EQ(model().flashDeviceName, b.flashDevice) << Messages();
    // Leaving the edit field comes before leaving the page, as a user's focus would move.
    world->controller.FlashStartsAtEditExit();
    world->controller.FlashEEPROMPageExit();  // leaving the page commits the flash start
    // With RAM at 0x20000000 and the default offset of 0x1000, the text is "$20001000".
    model().targetRamStartText = Hex(b.ramBase + ramOffset);
    // Messages produced while setting up are dropped so that checks see only those from the test
    // itself.
    notifier().Clear();
}

std::string SetupTest::CpuLoader() const
{
    const SetupModel &m = world->model;
    // Only the exact text "LITTLE" picks LoadFileLE; any other value, including an empty one,
    // picks LoadFileBE, and a missing key gives "".
    return world->cpuIni.ReadString(m.cpuChipName, m.cpuEndian == "LITTLE" ? "LoadFileLE" : "LoadFileBE", "");
}

TargetSetupEnv SetupTest::Env()
{
    return TargetSetupEnv{*comm,           *flash,        *code,         notifier(), sleeper, world->numbers,
                          world->model,    world->cpuIni, world->flashIni, speed};
}

bool SetupTest::Run(SetupPurpose purpose) { return Run(CpuLoader(), purpose); }

bool SetupTest::Run(const std::string &loader, SetupPurpose purpose)
{
    // Commands sent during board set-up are dropped from the log, so Log afterwards holds only
    // this run.
    sim.log_clear();
    TargetSetupEnv env = Env();
    return SetupChip(env, loader, purpose);
}

std::vector<Bytes> SetupTest::Log()
{
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < sim.log_count(); ++i) {
        // Each entry is copied into a buffer of a full command block and then cut to the length
        // that log_entry reports.
        Bytes b(TTargetComm::CommandBlockSize);
        b.resize(sim.log_entry(i, b.data(), b.size()));
        out.push_back(b);
    }
    return out;
}

std::vector<Bytes> SetupTest::Commands(std::uint8_t code)
{
    std::vector<Bytes> out;
    // Entries shorter than two bytes carry no command code and are skipped.
    for (Bytes &b : Log())
        if (b.size() > 1 && b[1] == code)
            out.push_back(std::move(b));
    return out;
}

std::string SetupTest::Messages() const
{
    std::string all;
    for (const auto &t : world->notifier.Texts())
        all += "[" + t + "] ";
    return all;
}

std::string SetupTest::ProgramFile(const std::string &name, const std::string &text)
{
    // The file goes into the program folder, not the state folder, overwriting any file of that
    // name; TearDown deletes it.
    const std::string path = std::string(ROMWRITE_BIN_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    programFiles_.push_back(path);
    return path;
}

bool SetupTest::WaitStopped()
{
    // At most 10000 rounds of presence check plus status read; true as soon as status bit 0x04 is
    // set, false if it never is.
    for (int i = 0; i < 10000; ++i) {
        comm->AreYouThere();
        std::uint8_t error = 0;
        if (comm->ReadStatus(error) & 0x04)
            return true;
    }
    return false;
}
