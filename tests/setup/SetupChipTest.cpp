// Target set-up on every sample board, and each fault it must catch with its message.
#include "SetupFixture.h"

#include "SampleBoards.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace {

class EveryBoard : public SetupTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryBoard, PreparesTheTargetAndStartsItsCode)
{
    UseBoard(GetParam());
    if (GetParam() == "chain") {  // CPLD, the ARM920T, a DSP; the CPU is programmed
        model().scanChain = {{"Unknown", 8, 1}, {"Arm:ARM920T", 0, 0}, {"Unknown", 5, 1}};
        model().activeDevice = 1;
    }
    ASSERT_TRUE(Run()) << Messages();
    EXPECT_EQ(Messages(), "");
    EXPECT_TRUE(flash->LastError().empty()) << flash->LastError();

    // The code it left running answers a job: the checksum of bytes put into the flash.
    const auto base = static_cast<std::uint64_t>(world->numbers.ParseNumber64(model().flashStartText));
    Bytes data(64);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); ++i)
        sum += data[i] = static_cast<std::uint8_t>(0x35 + 3 * i);
    const unsigned device = static_cast<unsigned>(model().scanChain.empty() ? 0 : model().activeDevice);
    ASSERT_EQ(sim.write_memory(device, base, data.data(), data.size()), 0) << Hex(base) << " " << sim.last_error();
    if (flash->CpuType() == 94 || flash->CpuType() == 95 || flash->CpuType() == 140) {
        ASSERT_TRUE(flash->ChecksumStart64(base, base + data.size())) << flash->LastError();
        ASSERT_TRUE(WaitStopped());
        EXPECT_EQ(flash->ChecksumResult64(), sum);
    } else {
        ASSERT_TRUE(flash->ChecksumStart(static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(base + 64)))
            << flash->LastError();
        ASSERT_TRUE(WaitStopped());
        EXPECT_EQ(flash->ChecksumResult(), sum);
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, EveryBoard, ::testing::ValuesIn(SampleBoardNames()),
                         [](const auto &info) {
                             std::string n = info.param;
                             std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return n;
                         });

// ---- Faults, each with the one message that names it ----

class Faults : public SetupTest {};

TEST_F(Faults, OutdatedDriverStopsBeforeTheTargetIsTouched)
{
    UseBoard("demo");
    sim.set("OutdatedDriver", "1");
    EXPECT_FALSE(Run());
    EXPECT_EQ(Messages(), "[You are using an outdated version of our drivers. You must update before you will be "
                          "able to use this software.] ");
    EXPECT_TRUE(Commands(0x24).empty());
}

TEST_F(Faults, RamMissingAtTheEndOfTheWorkArea)
{
    UseBoard("demo");  // work area 0x20001000
    sim.set("RamMissingFrom", "0x20001400");
    EXPECT_FALSE(Run());
    EXPECT_EQ(Messages(), "[Unable to Write to the End of Target RAM at $200017FC, Check address] ");

    sim.set("RamMissingFrom", "0x20001000");
    notifier().Clear();
    EXPECT_FALSE(Run());
    EXPECT_EQ(Messages(), "[Unable to Write to Target RAM at $20001000, Check Address] ");
}

TEST_F(Faults, MissingResetSequenceStopsAfterTheRamTest)
{
    // The demo chip's command-type section without its ResetSequence key.
    std::string text = ReadText(std::string(ROMWRITE_BIN_DIR) + "/flash.ini");
    UseBoard("demo");
    const std::string section = "[" + model().flashCommandType + "]";
    const auto at = text.find("ResetSequence=", text.find(section));
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.find('\n', at) - at + 1);
    const TLargeIniFile flashIni = TLargeIniFile::FromText(text, notifier());
    sim.log_clear();
    TargetSetupEnv env{*comm, *flash, *code, notifier(), sleeper, world->numbers,
                       model(), world->cpuIni, flashIni, speed};
    EXPECT_FALSE(SetupChip(env, CpuLoader()));
    EXPECT_EQ(Messages(), "[Invalid Flash INI file : ResetSequence] ");
    EXPECT_FALSE(Commands(0x32).empty());  // the RAM test ran
    EXPECT_TRUE(Commands(0x40).empty());   // no code was downloaded
}

TEST_F(Faults, CpuTypesWithoutAFlashEngineFamily)
{
    // The MPC5554 (87) has no target-resident code family.
    UseBoard("[Board]\nCpuChip=MPC5554\nCpuType=87\n[Ram]\nBase=0x40000000\nSize=0x10000\n"
             "[Flash]\nType=AMD\nFlashDevice=AM29LV160DB\nBase=0\nChipWidth=16\n"
             "Sectors=0x4000,2*0x2000,0x8000,31*0x10000\n");
    EXPECT_FALSE(Run());
    EXPECT_EQ(Messages(), "[INVALID CPU TYPE] ");
    EXPECT_TRUE(Commands(0x40).empty());

    // Code 1 is no family either (a description file that names it).
    UseBoard("[Board]\nCpuChip=ARM920T\nCpuType=21\nAcceptCpuTypes=1\n[Ram]\nBase=0x20000000\nSize=0x10000\n"
             "[Flash]\nType=AMD\nFlashDevice=AM29LV160DB\nBase=0\nChipWidth=16\n"
             "Sectors=0x4000,2*0x2000,0x8000,31*0x10000\n");
    model().cpuTypeCode = 1;
    EXPECT_FALSE(Run());
    EXPECT_EQ(Messages(), "[INVALID CPU TYPE] ");
}

TEST_F(Faults, TargetThatWillNotHalt)
{
    UseBoard("demo");
    sim.set("ErrorOn", "0x24:0,0x22:0");  // reset-and-halt and stop answer but leave the CPU running
    EXPECT_FALSE(Run());
    EXPECT_EQ(Messages(), "[Unable to Stop Target] ");
    EXPECT_EQ(Commands(0x22).size(), 40u);
    EXPECT_EQ(sleeper.totalMilliseconds, 4000u);
}

TEST_F(Faults, HungMiniInstructionCacheJob)
{
    // An image the mini instruction cache takes but that never answers a job.
    ProgramFile("setup_test_hang_half.mcs", "S00600004844521B\nS1130000000102030405060708090A0B0C0D0E0F74\nS9030000FC\n");
    UseBoard("ixp425");
    EXPECT_FALSE(Run("setup_test_hang*"));
    EXPECT_EQ(Messages(), "[Unable to Load Target Resident Code] ");
}

TEST_F(Faults, CodeFileThatDoesNotExist)
{
    UseBoard("demo");
    EXPECT_FALSE(Run("nosuchloader.mcs"));
    EXPECT_EQ(Messages(), "[" + std::string(ROMWRITE_BIN_DIR) + "/nosuchloader.mcs does not exist] ");
}

}  // namespace
