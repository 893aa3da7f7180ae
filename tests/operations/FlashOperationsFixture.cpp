/*
 * Each test gets a private program folder linked to the shipped description files and the
 * simulated probe library, an AppContext started on it, a SimControl over its target link and the
 * OperationEnv the controllers take. Use loads a board into the simulator and writes a matching
 * .crv setup for the setup controller to read, and Prepare then runs target set-up with a loader.
 * Program and Verify run their controllers through RunTicks, which feeds each status reply back
 * into Tick until the controller goes idle. TearDown releases any hang, then frees the simulator,
 * the environment and the context, in that order.
 */
#include "FlashOperationsFixture.h"

#include "ObjectReader.h"
#include "OperationSession.h"
#include "ProgramController.h"
#include "SRecords.h"
#include "TFlashProbe.h"
#include "TTargetComm.h"
#include "VerifyController.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Rows follow BoardSetup's field order; the last column is chips per sector, mips32 also sets
// endianChanged, and Use writes mips64strata's board file itself instead of taking it from the
// boards folder.
const BoardSetup kBoards[] = {
    // name        board          CPU vendor, chip, endian                 flash vendor, device       RAM            flash         w   c
    {"demo", "demo.ini", "Arm", "ARM920T", "LITTLE", "AMD", "AM29LV160DB", "$20000000", "$00000000", 16, 1},
    {"mpc860", "mpc860.ini", "Motorola", "MPC860", "BIG", "AMD", "AM29LV160DB", "$00010000", "$FFC00000", 16, 2},
    {"mpc603", "mpc603.ini", "Motorola", "MPC603", "BIG", "AMD", "AM29LV040B", "$00010000", "$FFE00000", 8, 4},
    {"sc520", "sc520.ini", "AdvancedMicroDevices", "SC520", "LITTLE", "Atmel", "AT29C256", "$00001000", "$02000000", 8,
     1},
    {"mpc555", "mpc555.ini", "Motorola", "MPC555", "BIG", "MotCMF", "MPC555 Internal", "$003F9800", "$00000000", 32, 1},
    {"mips64", "mips64.ini", "MIPS", "MIPS64_5Kc", "BIG", "AMD", "AM29LV160DBx2", "$FFFFFFFF80000000",
     "$FFFFFFFFBFC00000", 16, 1},
    // A 16-bit chip wired in the other byte order than the big-endian CPU ("Endian Changed").
    {"mips32", "mips32.ini", "MIPS", "MIPS32_4KC", "BIG", "AMD", "AM29LV160DB", "$80000000", "$BFC00000", 16, 1,
     true},
    // A 64-bit MIPS with an Intel StrataFlash: buffered programming (board file written by the test).
    {"mips64strata", "mips64strata.ini", "MIPS", "MIPS64_5Kc", "BIG", "Intel", "28F128J3", "$FFFFFFFF80000000",
     "$FFFFFFFFB0000000", 16, 1},
    {"xscale", "xscale-ram.ini", "Intel", "Xscale-Core3", "LITTLE", "Intel", "28F128J3", "$00010000", "$F0000000", 16, 1},
};

} // namespace

// A linear search by name; an unknown name throws, so a misspelt board fails the test instead of
// running on the wrong setup.
const BoardSetup &Board(const std::string &name)
{
    for (const BoardSetup &b : kBoards)
        if (name == b.name)
            return b;
    throw std::invalid_argument("no board " + name);
}

// Byte i is (i * 7 + seed) cut to 8 bits: with seed 1 the bytes run 01, 08, 0F, 16, and so on.
std::vector<std::uint8_t> Pattern(std::size_t count, std::uint8_t seed)
{
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::uint8_t(i * 7 + seed);
    return out;
}

void FlashOperations::SetUp()
{
    // The static counter together with the process id keeps folders apart when a test runs again
    // in the same process or in another process at once.
    static int counter = 0;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    // Parameterised test names hold '/', which would otherwise make subfolders.
    for (char &ch : name)
        if (ch == '/')
            ch = '-';
    folder_ = fs::path(ROMWRITE_TEST_TMP) / ("ops-" + name + "-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(++counter));
    // Clears anything left in the folder by an earlier run before the state folder is made.
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "state");
    // A program folder of its own: the shipped description files and drivers,
    // and the simulated probe library.
    for (const auto &entry : fs::directory_iterator(ROMWRITE_BIN_DIR)) {
        const std::string file = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        // Only these entries are linked; everything else in the program folder is left out.
        if (file == "cpu.ini" || file == "flash.ini" || ext == ".mcs" || file == "libtremlets.so" || file == "boards")
            fs::create_symlink(entry.path(), folder_ / file);
    }
    ::setenv("TREMLETS_STATE", (folder_ / "state").c_str(), 1);
    ::unsetenv("TREMLETS_BOARD");
    // The context must reach Ready with the probe library bound before SimControl attaches to its
    // target link.
    context = std::make_unique<AppContext>(notifier, sleeper, os, folder_.string());
    ASSERT_EQ(context->StartUp(view), AppContext::StartupResult::Ready) << notifier.Last();
    ASSERT_TRUE(context->targetComm->LibraryBound()) << notifier.Last();
    sim = std::make_unique<SimControl>(*context->targetComm);
    // The environment holds references into the context, takes the steady clock, and gets the
    // folder with a trailing slash and ".s19" as the default file type.
    env = std::make_unique<OperationEnv>(OperationEnv{notifier, sleeper, context->numberEntry, context->setup,
                                                      *context->cpuIni, *context->flashIni, *context->targetComm,
                                                      *context->objectReader, *context->flashProbe, steady,
                                                      context->settings.get(), folder_.string() + "/", ".s19"});
    // Controllers that need set-up go through Prepare, that is the context's SetupChip.
    env->setupChip = [this](const std::string &loader) { return Prepare(loader); };
}

void FlashOperations::TearDown()
{
    // Releases any hang a test left in the simulator before it is destroyed; the simulator and the
    // environment refer to the context's members, so they are freed before it.
    if (sim)
        sim->release_hang();
    sim.reset();
    env.reset();
    context.reset();
    ::unsetenv("TREMLETS_STATE");
    // The error_code form keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void FlashOperations::UseManualClock()
{
    // Every field is copied except the clock, which becomes `manual`; setupChip is set apart from
    // the aggregate, so it is copied afterwards.
    OperationEnv copy = *env;
    env = std::make_unique<OperationEnv>(OperationEnv{copy.notifier, copy.sleeper, copy.numbers, copy.setup,
                                                      copy.cpuIni, copy.flashIni, copy.comm, copy.reader, copy.flash,
                                                      manual, copy.settings, copy.programFolder,
                                                      copy.defaultFileType});
    env->setupChip = copy.setupChip;
}

int FlashOperations::Set(const std::string &key, const std::string &value)
{
    return sim->set(key.c_str(), value.c_str());
}

std::vector<std::uint8_t> FlashOperations::Peek(std::uint64_t address, std::size_t count)
{
    std::vector<std::uint8_t> out(count);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(sim->read_memory(0, address, out.data(), count), 0) << sim->last_error();
    return out;
}

void FlashOperations::Poke(std::uint64_t address, const std::vector<std::uint8_t> &bytes)
{
    ASSERT_EQ(sim->write_memory(0, address, bytes.data(), bytes.size()), 0) << sim->last_error();
}

void FlashOperations::ClearLog()
{
    sim->log_clear();
}

std::vector<std::uint8_t> FlashOperations::LoggedCodes()
{
    std::vector<std::uint8_t> codes;
    // The command code is the second byte of each logged block; entries shorter than two bytes are
    // skipped.
    for (std::size_t i = 0, n = sim->log_count(); i < n; ++i) {
        unsigned char block[256];
        if (sim->log_entry(i, block, sizeof block) >= 2)
            codes.push_back(block[1]);
    }
    return codes;
}

void FlashOperations::Factory()
{
    ASSERT_EQ(sim->factory_reset(nullptr), 0) << sim->last_error();
}

void FlashOperations::Use(const BoardSetup &b, const std::string &boardText)
{
    // The board file comes from the boards folder unless `boardText` replaces it; mips64strata's
    // file is written here in either case.
    fs::path board = folder_ / "boards" / b.board;
    if (!boardText.empty()) {
        board = folder_ / (std::string(b.name) + ".ini");
        std::ofstream(board) << boardText;
    }
    if (std::string(b.name) == "mips64strata") {
        board = folder_ / b.board;
        std::ofstream(board) << "[Board]\nName=mips64strata\nCpuChip=MIPS64_5Kc\nCpuType=94\nEndian=BIG\n"
                                "[Ram]\nBase=0xFFFFFFFF80000000\nSize=0x10000\n"
                                "[Flash]\nType=INTEL\nFlashDevice=28F128J3\nBase=0xFFFFFFFFB0000000\nChipWidth=16\n"
                                "Sectors=128*0x20000\nManufacturerId=0x89\nDeviceId=0x18\n";
    }
    // The simulator is reset onto the board, its memory returned to factory state, and TimeScale 0
    // set so simulated jobs take no time.
    ASSERT_EQ(sim->reset(board.c_str()), 0) << sim->last_error();
    Factory();
    Set("TimeScale", "0");
    // The .crv mirrors the board row; LittleEndian is 1 only for boards wired in the other byte
    // order.
    const std::string crv = File(std::string(b.name) + ".crv");
    std::ofstream(crv) << "[SETUP]\nCpuVendor=" << b.cpuVendor << "\nCpuChip=" << b.cpuChip << "\nCpuEndian=" << b.endian
                       << "\nFlashVendor=" << b.flashVendor << "\nFlashChip=" << b.flashChip
                       << "\nRamAddress=" << b.ram << "\nFlashAddress=" << b.flash << "\nFlashWidth=" << b.width
                       << "\nFlashChipsPerSector=" << b.chips
                       << "\nLittleEndian=" << (b.endianChanged ? 1 : 0) << "\nWriteAfterReset=NONE\nSimCount=0\nMemoryCount=0\nTLBCount=0\n"
                          "ScanChainCount=0\n";
    ASSERT_TRUE(context->setupController->ReadConfigFile(crv)) << notifier.Last();
    // Cleared so each test starts with an empty message record.
    notifier.Clear();
}

bool FlashOperations::Prepare(const std::string &loader)
{
    return context->SetupChip(loader);
}

// The loop stops when the controller is idle, after `maxTicks`, or after a minute of wall time;
// each turn reads one status reply and hands its error and status bytes to Tick.
int FlashOperations::RunTicks(OperationController &c, int maxTicks, const std::function<void()> &eachTick)
{
    // As the window's timer does: at once after progress, a millisecond later
    // while the target works; never longer than a minute in all.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int ticks = 0;
    while (c.Running() && ticks < maxTicks && std::chrono::steady_clock::now() < end) {
        if (eachTick)
            eachTick();
        std::uint8_t error = 0;
        const std::uint8_t status = env->comm.ReadStatus(error);
        c.Tick(error, status);
        ++ticks;
        if (c.Hint() == TickHint::Wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(NextTickDelay(c, 2)));
    }
    return ticks;
}

std::string FlashOperations::WriteS19(const std::string &name, std::uint32_t address,
                                      const std::vector<std::uint8_t> &bytes)
{
    WriteS3File(File(name), address, bytes);
    return File(name);
}

std::string FlashOperations::Typed(bool wide, std::uint64_t address)
{
    // For a 32-bit CPU the address is cut to its low 32 bits, so 0xFFFFFFFFBFC00000 is typed with
    // the digits BFC00000.
    return wide ? env->numbers.FormatHex(16, std::int64_t(address))
                : env->numbers.FormatHex(8, std::int64_t(std::uint32_t(address)));
}

std::string FlashOperations::Program(const std::string &file, std::uint64_t startAt, bool erase)
{
    // Set-up uses the chosen loader before FormShow, and the Program button must then be enabled;
    // afterwards the target is stopped and disconnected so the next operation starts from there.
    ProgramController program(*env, FindLoaderFiles(env->cpuIni, env->flashIni, env->setup));
    program.fileName = file;
    EXPECT_TRUE(Prepare(FindLoaderFiles(env->cpuIni, env->flashIni, env->setup).Chosen())) << notifier.Last();
    program.FormShow();
    EXPECT_TRUE(program.Enabled(Control::Action)) << notifier.Last();
    program.startAtText = Typed(program.Flash().wide, startAt);
    program.eraseBefore = erase;
    program.ProgramClick();
    EXPECT_TRUE(program.Running()) << program.Label() << " / " << notifier.Last();
    RunTicks(program);
    StopTargetChecked(*env);
    env->comm.Disconnect();
    return program.Label();
}

std::string FlashOperations::Verify(const std::string &file, std::uint64_t startAt)
{
    // Verify prepares with the verify loader and, unlike Program, does not check that its button
    // is enabled before clicking.
    VerifyController verify(*env);
    verify.fileName = file;
    EXPECT_TRUE(Prepare(VerifyLoaderFile(env->cpuIni, env->setup))) << notifier.Last();
    verify.FormShow();
    verify.startAtText = Typed(verify.Flash().wide, startAt);
    verify.VerifyClick();
    RunTicks(verify);
    StopTargetChecked(*env);
    env->comm.Disconnect();
    return verify.Label();
}
