#pragma once
// A TTargetComm bound to the simulated probe library in the program folder, plus the
// simulator's test-control entry points taken from the same loaded library.
#include "TTargetComm.h"

#include "Notifier.h"
#include "Sleeper.h"
#include "tremlets_control.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct SimControl {
    decltype(&tremlets_control_reset) reset = nullptr;
    decltype(&tremlets_control_set_state_dir) set_state_dir = nullptr;
    decltype(&tremlets_control_log_count) log_count = nullptr;
    decltype(&tremlets_control_log_entry) log_entry = nullptr;
    decltype(&tremlets_control_log_clear) log_clear = nullptr;
    decltype(&tremlets_control_set) set = nullptr;
    decltype(&tremlets_control_clear_faults) clear_faults = nullptr;
    decltype(&tremlets_control_complete_pending) complete_pending = nullptr;
    decltype(&tremlets_control_release_hang) release_hang = nullptr;
    decltype(&tremlets_control_last_error) last_error = nullptr;
    decltype(&tremlets_control_read_memory) read_memory = nullptr;
    decltype(&tremlets_control_write_memory) write_memory = nullptr;

    void Bind(void *h)
    {
        reset = reinterpret_cast<decltype(reset)>(dlsym(h, "tremlets_control_reset"));
        set_state_dir = reinterpret_cast<decltype(set_state_dir)>(dlsym(h, "tremlets_control_set_state_dir"));
        log_count = reinterpret_cast<decltype(log_count)>(dlsym(h, "tremlets_control_log_count"));
        log_entry = reinterpret_cast<decltype(log_entry)>(dlsym(h, "tremlets_control_log_entry"));
        log_clear = reinterpret_cast<decltype(log_clear)>(dlsym(h, "tremlets_control_log_clear"));
        set = reinterpret_cast<decltype(set)>(dlsym(h, "tremlets_control_set"));
        clear_faults = reinterpret_cast<decltype(clear_faults)>(dlsym(h, "tremlets_control_clear_faults"));
        complete_pending = reinterpret_cast<decltype(complete_pending)>(dlsym(h, "tremlets_control_complete_pending"));
        release_hang = reinterpret_cast<decltype(release_hang)>(dlsym(h, "tremlets_control_release_hang"));
        last_error = reinterpret_cast<decltype(last_error)>(dlsym(h, "tremlets_control_last_error"));
        read_memory = reinterpret_cast<decltype(read_memory)>(dlsym(h, "tremlets_control_read_memory"));
        write_memory = reinterpret_cast<decltype(write_memory)>(dlsym(h, "tremlets_control_write_memory"));
    }
};

class SimLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        stateDir_ = std::filesystem::path(ROMWRITE_TEST_TMP) /
                    ("probe-sim-" + std::string(info->name()) + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(stateDir_);
        std::filesystem::create_directories(stateDir_);

        comm = std::make_unique<TTargetComm>(notifier, sleeper, ROMWRITE_BIN_DIR);
        comm->Configure(48, "", "", "115200");
        ASSERT_TRUE(notifier.entries.empty()) << notifier.Last();
        ASSERT_TRUE(comm->LibraryBound());
        // The same library instance the link loaded (no second copy).
        std::string path = std::string(ROMWRITE_BIN_DIR) + "/libtremlets.so";
        control_ = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(control_, nullptr);
        sim.Bind(control_);
        ASSERT_NE(sim.log_entry, nullptr);
        ASSERT_EQ(sim.set_state_dir(stateDir_.c_str()), 0) << sim.last_error();
        ASSERT_EQ(sim.reset(""), 0) << sim.last_error();
        sim.set("TimeScale", "0");
        sim.log_clear();
    }

    void TearDown() override
    {
        if (sim.release_hang)
            sim.release_hang();
        comm.reset();
        if (control_)
            dlclose(control_);
        std::error_code ec;
        std::filesystem::remove_all(stateDir_, ec);
    }

    std::vector<Bytes> Log() const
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

    // Lets go of the fixture's own reference to the library.
    void DropControlHandle()
    {
        if (control_)
            dlclose(control_);
        control_ = nullptr;
    }

    RecordingNotifier notifier;
    CountingSleeper sleeper;
    std::unique_ptr<TTargetComm> comm;
    SimControl sim;

private:
    std::filesystem::path stateDir_;
    void *control_ = nullptr;
};
