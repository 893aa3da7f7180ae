#pragma once
// The composition root over the simulated probe and board, with a board's
// setup loaded from a configuration file, for running the operation
// controllers end to end with ticks driven by the test.
#include "AppContext.h"
#include "OperationController.h"
#include "OperationEnv.h"
#include "SimControl.h"
#include "TimeLimit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// One sample board and the setup that matches it.
struct BoardSetup {
    const char *name;         // test label
    const char *board;        // sim/boards file name
    const char *cpuVendor, *cpuChip, *endian;
    const char *flashVendor, *flashChip;
    const char *ram, *flash;  // addresses as typed
    int width, chips;
    bool endianChanged = false;  // the flash is wired in the other byte order
};

const BoardSetup &Board(const std::string &name);

class FlashOperations : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the board into the simulator and its setup into the model; `boardText`, when
    // given, is the board file's text in place of sim/boards' file.
    void Use(const BoardSetup &board, const std::string &boardText = {});
    // Target set-up with a loader, as the buttons do.
    bool Prepare(const std::string &loader);
    // Ticks the controller with the last reply's bytes until it is idle (or
    // `maxTicks` passed); returns the number of ticks. `eachTick` runs first.
    int RunTicks(OperationController &c, int maxTicks = 200000, const std::function<void()> &eachTick = {});

    // An address as the user types it: 8 hex digits, 16 for the 64-bit CPUs.
    std::string Typed(bool wide, std::uint64_t address);
    // Set-up and the Program dialog on `file` moved to `startAt`, erasing first when
    // asked, run to its end; returns the dialog's last label.
    std::string Program(const std::string &file, std::uint64_t startAt, bool erase);
    // The same with the Verify dialog.
    std::string Verify(const std::string &file, std::uint64_t startAt);

    // Simulator control
    int Set(const std::string &key, const std::string &value);
    std::vector<std::uint8_t> Peek(std::uint64_t address, std::size_t count);
    void Poke(std::uint64_t address, const std::vector<std::uint8_t> &bytes);
    void Factory();
    void ClearLog();
    std::vector<std::uint8_t> LoggedCodes();  // command codes sent since ClearLog
    std::string File(const std::string &name) const { return (folder_ / name).string(); }
    // An S3 file holding `bytes` from `address`, 32 bytes per record.
    std::string WriteS19(const std::string &name, std::uint32_t address, const std::vector<std::uint8_t> &bytes);

    RecordingNotifier notifier;
    CountingSleeper sleeper;
    FixedOsVersion os{6, 1};
    HeadlessStartupView view;
    std::unique_ptr<AppContext> context;
    SteadyOperationClock steady;
    ManualOperationClock manual;
    // The environment the controllers get; its clock is `steady` unless a test
    // moves to `manual`.
    std::unique_ptr<OperationEnv> env;
    void UseManualClock();

private:
    std::filesystem::path folder_;

protected:
    std::unique_ptr<SimControl> sim;  // the simulator in the probe host the link started
};

// A test pattern: byte i is (i * 7 + seed) & 0xFF, never FF everywhere.
std::vector<std::uint8_t> Pattern(std::size_t count, std::uint8_t seed = 1);
