/*
 * A gtest fixture that builds the program's context over the simulator, starts it headless and
 * loads a board with its setup. UseBoard writes a setup file, reads it back through the setup
 * controller and rebuilds the OperationEnv, so Prepare and any operation must come after it. A
 * test prepares the target, drives an OperationController with RunTicks, and inspects the
 * simulator through Put, Peek, Fault and Log. Teardown releases the simulator and drops env before
 * context, in the reverse order of construction.
 */
#pragma once
// The program's shared instances over the simulated board, as the window has
// them after start-up with a setup loaded, plus the simulator's test controls.
// Ticks are driven by the test, reading status and error as the sequence timer does.
#include "AppContext.h"
#include "OperationController.h"
#include "OperationEnv.h"
#include "OperationSession.h"
#include "TFlashProbe.h"
#include "TimeLimit.h"
#include "SimControl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class ReadOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name plus process id gives each test and each parallel run its own folder;
        // leftovers from an earlier run are removed first.
        dir = std::filesystem::path(ROMWRITE_TEST_TMP) /
              ("read-ops-" + std::string(info->name()) + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::setenv("TREMLETS_STATE", dir.c_str(), 1);
        ::unsetenv("TREMLETS_BOARD");

        context = std::make_unique<AppContext>(notifier, sleeper, os, ROMWRITE_BIN_DIR);
        HeadlessStartupView view;
        ASSERT_EQ(context->StartUp(view), AppContext::StartupResult::Ready) << notifier.Last();
        ASSERT_TRUE(context->targetComm && context->targetComm->LibraryBound());
        // SimControl is built over the context's link, so it must be reset in TearDown before
        // context is destroyed.
        sim = SimControl(*context->targetComm);
        UseBoard("", DemoSetup());
    }

    void TearDown() override
    {
        // Any hang a test injected is released before the link and context are torn down.
        sim.release_hang();
        sim = SimControl{};
        env.reset();
        context.reset();
        ::unsetenv("TREMLETS_STATE");
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(dir, ec);
    }

    static std::string DemoSetup()
    {
        return "CpuVendor=Arm\nCpuChip=ARM920T\nCpuEndian=LITTLE\nFlashVendor=AMD\nFlashChip=AM29LV160DB\n"
               "RamAddress=$20000000\nFlashAddress=$00000000\nFlashWidth=16\nFlashChipsPerSector=1\n";
    }

    // ColdFire board: 16-bit flash in the top 2 MiB of the 32-bit address space.
    void UseTopOfAddressSpace()
    {
        UseBoard("coldfire", "CpuVendor=Motorola\nCpuChip=MCF5206e\nCpuEndian=BIG\nFlashVendor=AMD\n"
                             "FlashChip=AM29LV160DB\nRamAddress=$20000000\nFlashAddress=$FFE00000\nFlashWidth=16\n"
                             "FlashChipsPerSector=1\n");
    }

    // Loads a board (file name in the program folder's boards/, "" for the demo
    // board) with erased flash, and the setup that matches it.
    void UseBoard(const std::string &board, const std::string &setupKeys)
    {
        const std::string file = board.empty() ? "" : std::string(ROMWRITE_BIN_DIR) + "/boards/" + board + ".ini";
        // ASSERT_* here returns only from UseBoard, so a failed reset stops the board switch but
        // not the calling test by itself.
        ASSERT_EQ(sim.reset(file.c_str()), 0) << sim.last_error();
        ASSERT_EQ(sim.factory_reset(nullptr), 0) << sim.last_error();
        // Time scale 0 lets the simulator run without simulated delays, because the test drives
        // ticks itself.
        sim.set("TimeScale", "0");
        const auto crv = dir / "setup.crv";
        std::ofstream(crv) << "[SETUP]\n" << setupKeys
                           << "LittleEndian=0\nWriteAfterReset=NONE\nSimCount=0\nMemoryCount=0\nTLBCount=0\n"
                              "ScanChainCount=0\n";
        ASSERT_TRUE(context->setupController->ReadConfigFile(crv.string())) << notifier.Last();
        notifier.Clear();
        // env is rebuilt on each board change from the context's current members and the test's
        // manual clock.
        env = std::make_unique<OperationEnv>(OperationEnv{notifier, sleeper, context->numberEntry, context->setup,
                                                          *context->cpuIni, *context->flashIni, *context->targetComm,
                                                          *context->objectReader, *context->flashProbe, clock, nullptr,
                                                          context->paths.folder});
        env->setupChip = [this](const std::string &loader) { return context->SetupChip(loader); };
    }

    // Target set-up with the loader the operation's button would choose.
    bool Prepare(const std::string &loader)
    {
        const bool ok = env->setupChip(loader);
        // Clearing the log after target setup leaves only the operation's own traffic for Log().
        sim.log_clear();
        return ok;
    }
    bool PrepareForReading() { return Prepare(VerifyLoaderFile(*context->cpuIni, context->setup)); }
    bool PrepareForWriting() { return Prepare(FindLoaderFiles(*context->cpuIni, *context->flashIni, context->setup).programErase); }

    // Sequence timer ticks until the operation ends (false when it is still
    // running after `limit` ticks).
    bool RunTicks(OperationController &c, int limit = 100000)
    {
        // Stops early once the controller reports it is no longer running; it returns false only
        // if the limit runs out first.
        for (int i = 0; i < limit && c.Running(); ++i)
            Tick(c);
        return !c.Running();
    }
    void Tick(OperationController &c)
    {
        std::uint8_t error = 0;
        // ReadStatus fills error as an out-parameter, and both values are passed to the controller
        // as one tick.
        const std::uint8_t status = context->targetComm->ReadStatus(error);
        c.Tick(error, status);
    }

    void Put(std::uint64_t address, const Bytes &bytes)
    {
        ASSERT_EQ(sim.write_memory(0, address, bytes.data(), bytes.size()), 0) << sim.last_error();
    }
    Bytes Peek(std::uint64_t address, std::size_t count)
    {
        Bytes b(count);
        // EXPECT rather than ASSERT, since ASSERT_* can only be used in functions returning void.
        EXPECT_EQ(sim.read_memory(0, address, b.data(), count), 0) << sim.last_error();
        return b;
    }
    void Fault(const char *key, const char *value) { sim.set(key, value); }
    void ClearFaults() { sim.clear_faults(); }
    std::vector<Bytes> Log()
    {
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < sim.log_count(); ++i) {
            Bytes b(64);
            // Each entry is copied into a 64-byte buffer and the vector is cut to the reported
            // length, capped at 64.
            b.resize(std::min<std::size_t>(sim.log_entry(i, b.data(), b.size()), 64));
            out.push_back(b);
        }
        return out;
    }
    static std::string ReadFile(const std::filesystem::path &p)
    {
        // A file that cannot be opened yields an empty string.
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    RecordingNotifier notifier;
    CountingSleeper sleeper;
    FixedOsVersion os{6, 1};
    ManualOperationClock clock;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<OperationEnv> env;
    std::filesystem::path dir;
    SimControl sim;

};
