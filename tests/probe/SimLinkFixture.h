#pragma once
// A TTargetComm bound to the simulated probe library in the program folder (run in
// its probe host), plus the simulator's test controls in that same host.
#include "TTargetComm.h"

#include "Notifier.h"
#include "SimControl.h"
#include "Sleeper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class SimLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        stateDir_ = std::filesystem::path(ROMWRITE_TEST_TMP) /
                    ("probe-sim-" + std::string(info->name()) + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(stateDir_);
        std::filesystem::create_directories(stateDir_);
        // Every probe host started from here on (a fresh one after each reload)
        // inherits the board's state folder.
        setenv("TREMLETS_STATE", stateDir_.c_str(), 1);
        unsetenv("TREMLETS_BOARD");

        comm = std::make_unique<TTargetComm>(notifier, sleeper, ROMWRITE_BIN_DIR);
        comm->Configure(48, "", "", "115200");
        ASSERT_TRUE(notifier.entries.empty()) << notifier.Last();
        ASSERT_TRUE(comm->LibraryBound());
        sim = SimControl(*comm);
        ASSERT_EQ(sim.reset(""), 0) << sim.last_error();
        sim.set("TimeScale", "0");
        sim.log_clear();
    }

    void TearDown() override
    {
        sim.release_hang();
        sim = SimControl{};
        comm.reset();
        unsetenv("TREMLETS_STATE");
        std::error_code ec;
        std::filesystem::remove_all(stateDir_, ec);
    }

    std::vector<Bytes> Log()
    {
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < sim.log_count(); ++i) {
            Bytes b(TTargetComm::CommandBlockSize);
            b.resize(sim.log_entry(i, b.data(), b.size()));
            out.push_back(b);
        }
        return out;
    }

    // Brings the probe up for a target of `cpuType` (connect and initialise).
    void Bring(std::uint8_t cpuType)
    {
        comm->Connect();
        comm->InitializeTarget(1, cpuType);
        ASSERT_TRUE(comm->CheckReply()) << notifier.Last();
        comm->ResetAndHaltTarget();
        ASSERT_TRUE(comm->CheckReply()) << notifier.Last();
        sim.log_clear();
    }

    // Replaces the demo board by one described in board-file form.
    void LoadBoard(const std::string &text)
    {
        std::filesystem::path file = stateDir_ / "board.ini";
        std::ofstream(file) << text;
        ASSERT_EQ(sim.reset(file.c_str()), 0) << sim.last_error();
        sim.set("TimeScale", "0");
        sim.log_clear();
    }

    RecordingNotifier notifier;
    CountingSleeper sleeper;
    std::unique_ptr<TTargetComm> comm;
    SimControl sim;

private:
    std::filesystem::path stateDir_;
};
