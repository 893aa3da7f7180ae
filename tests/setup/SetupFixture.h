#pragma once
// A target set-up as the program runs it: the real description files from the
// program folder, the setup controller the pages use, the probe link bound to the
// simulated probe library, the program-file reader and the flash engine.
#include "ConfigFixture.h"
#include "ObjectCodeReader.h"
#include "ObjectReader.h"
#include "SetupChip.h"
#include "SimLinkFixture.h"
#include "TFlashProbe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads a board (a sample board name, or board-file text when it holds a newline)
    // and sets the CPU, flash and addresses of the setup the way a user would for it:
    // the board's CPU and flash device, bus geometry and flash base, and the work area
    // `ramOffset` bytes into its first RAM.
    void UseBoard(const std::string &board, std::uint64_t ramOffset = 0x1000);
    // The loader file the CPU section names for the endian setting.
    std::string CpuLoader() const;
    bool Run(SetupPurpose purpose = SetupPurpose::Other);
    bool Run(const std::string &loader, SetupPurpose purpose = SetupPurpose::Other);
    TargetSetupEnv Env();

    std::vector<Bytes> Log();
    // Log entries with this command code (byte 1).
    std::vector<Bytes> Commands(std::uint8_t code);
    std::string Messages() const;
    // A file in the program folder for the duration of the test.
    std::string ProgramFile(const std::string &name, const std::string &text);

    std::unique_ptr<ConfigWorld> world;
    CountingSleeper sleeper;
    std::unique_ptr<TTargetComm> comm;
    std::unique_ptr<TObjectReader> reader;
    std::unique_ptr<ObjectCodeReader> code;
    std::unique_ptr<TFlashProbe> flash;
    SimControl sim;
    // Polls until the target reports stopped.
    bool WaitStopped();
    std::uint16_t speed = 1;
    SetupModel &model() { return world->model; }
    RecordingNotifier &notifier() { return world->notifier; }

private:
    std::filesystem::path state_;
    std::vector<std::string> programFiles_;
};

std::string ReadText(const std::string &path);
std::string Hex(std::uint64_t v);
