// Every sample board of the simulator runs the driver that cpu.ini names for its CPU: the driver
// starts and leaves its alive markers, and a checksum job over the start of the flash gives the
// sum of the bytes there. This ties the description files, the driver images and the boards.
#include "DriverTestSupport.h"
#include "FamilyConventions.h"
#include "Notifier.h"
#include "ProbeSession.h"
#include "SampleBoards.h"
#include "TLargeIniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Parameterised by sample board name; each test instance builds its own ProbeSession.
class SampleBoards : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override
    {
        // state is set only once the board has been reset, so a test that skips or fails earlier
        // has no folder to drop.
        if (!state.empty())
            probe.DropState(state.string());
    }
    ProbeSession probe;
    // Receives the cpu.ini parser's notifications.
    RecordingNotifier quiet;
    fs::path state;
};

TEST_P(SampleBoards, DriverNamedByCpuIniStartsAndSumsTheFlash)
{
    ASSERT_TRUE(probe.Loaded()) << probe.LoadError();
    const SampleBoard board = ReadSampleBoard(GetParam());
    TLargeIniFile cpu = TLargeIniFile::FromText(ReadAll(BinFile("cpu.ini")), quiet);
    if (!board.chain.empty())
        GTEST_SKIP() << "scan chain boards need the chain set-up";

    const std::string &chip = board.cpuChip;
    // CpuType comes from the cpu.ini section named by the board's CPU chip; the default -1 fails
    // the assertion.
    const int type = cpu.ReadInteger(chip, "CpuType", -1);
    ASSERT_GE(type, 0) << chip;
    const bool little = board.endian == "LITTLE";
    std::string driver = cpu.ReadString(chip, little ? "LoadFileLE" : "LoadFileBE", "");
    ASSERT_FALSE(driver.empty());
    ASSERT_FALSE(board.flashDevice.empty());
    const unsigned busBits = static_cast<unsigned>(board.chipWidth * board.chips);
    // A '*' in the driver name and everything after it is replaced by a suffix chosen by the total
    // bus width: two 8-bit chips give 16 bits and "_half.mcs", and any width other than 8 or 16
    // gives "_long.mcs".
    if (auto star = driver.find('*'); star != std::string::npos)
        driver = driver.substr(0, star) + (busBits == 8 ? "_byte.mcs" : busBits == 16 ? "_half.mcs" : "_long.mcs");
    const std::uint64_t flashBase = board.flashBase;

    // The folder name holds the process id and board name, so concurrent runs get separate
    // folders; any leftover is removed first.
    state = fs::path(ROMWRITE_TEST_TMP) / ("boards-" + std::to_string(getpid()) + "-" + board.name);
    fs::remove_all(state);
    fs::create_directories(state);
    probe.ResetBoard(board.file, state.string());
    probe.Set("TimeScale", "0");
    probe.Open(type);
    ASSERT_EQ(probe.Error(), 0);
    // 256 pattern bytes are written straight into flash through Poke, so the checksum job must
    // return Sum(data).
    auto data = Pattern(256, 0x3C);
    probe.Poke(flashBase, data);

    if (type >= 60 && type <= 63) {  // mini instruction cache: raw commands, results in 58/59
        std::vector<std::uint8_t> image;
        std::ifstream in(BinFile(driver));
        std::string line;
        // Takes only the data bytes of S1 records: reading starts at character 8, after the type,
        // count and 2-byte address, and stops before the final checksum pair; the records are
        // appended in file order, whatever their addresses.
        while (std::getline(in, line))
            if (line.rfind("S1", 0) == 0)
                for (std::size_t i = 8; i + 2 < line.size(); i += 2)
                    image.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        auto send = [&](std::vector<std::uint8_t> payload) {
            // An E0h block carries a payload with its big-endian 2-byte length: a 100-byte payload
            // gives 00h 64h.
            std::vector<std::uint8_t> c = {0x55, 0xE0, static_cast<std::uint8_t>(payload.size() >> 8),
                                           static_cast<std::uint8_t>(payload.size())};
            c.insert(c.end(), payload.begin(), payload.end());
            probe.Send(c);
            ASSERT_EQ(probe.Error(), 0);
        };
        // The fifth byte is the image size in 32-byte units, rounded up: a 100-byte image gives 4.
        std::vector<std::uint8_t> load = {0, 0, 0, 7, static_cast<std::uint8_t>((image.size() + 31) / 32), 0, 0, 0};
        load.insert(load.end(), image.begin(), image.end());
        send(load);
        std::vector<std::uint8_t> job(52, 0);
        job[3] = 8;
        send(job);
        // The first job only starts the driver; its alive marker D1h shows in register 59.
        EXPECT_EQ(probe.ReadRegisters(59, 59)[0], 0xD1u);
        // Byte 4 selects the checksum job; the flash base and length go little-endian into bytes
        // 8-11 and 12-15, and the status and sum come back in registers 58 and 59.
        job[4] = 1;
        for (int k = 0; k < 4; ++k) {
            job[8 + k] = static_cast<std::uint8_t>(flashBase >> (8 * k));
            job[12 + k] = static_cast<std::uint8_t>(data.size() >> (8 * k));
        }
        send(job);
        EXPECT_EQ(probe.ReadRegisters(58, 58)[0], 0u);
        EXPECT_EQ(probe.ReadRegisters(59, 59)[0], Sum(data));
        return;
    }

    ASSERT_TRUE(board.hasRam) << "no RAM for the work area";
    // The work area sits 1000h bytes into the board's RAM.
    const std::uint64_t w = board.ramBase + 0x1000;
    if (type == 12 || type == 21 || type == 22 || type == 24 || type == 130)
        ArmHaltWatchpoint(probe);
    if (type == 76)
        ArmFidoBreakpoint(probe, w);
    probe.Download(BinFile(driver), w);
    if (type == 40)
        ArmSc520Breakpoint(probe, w);

    auto go = [&](unsigned pcReg, std::uint64_t pc, unsigned bytes) {
        probe.WriteRegisters(pcReg, {pc}, bytes);
        probe.Run();
        ASSERT_TRUE(probe.WaitStopped()) << driver << " did not stop";
    };
    // The first run starts with registers 4-7 cleared and expects D1h in register 5; then
    // registers 4-6 get 1, the length and the flash base for the checksum job, and EAX returns the
    // sum.
    if (type == 40) {  // SC520 slots: 0-13 = registers 4-17, status in slot 6
        for (unsigned r : {4u, 5u, 6u, 7u})
            probe.WriteRegisters(r, {0});
        go(22, w + 0x23, 4);
        EXPECT_EQ(probe.ReadRegisters(5, 5)[0], 0xD1u);
        probe.WriteRegisters(4, {1, data.size(), flashBase});
        go(22, w + 0x23, 4);
        EXPECT_EQ(probe.ReadRegisters(10, 10)[0], 0u);
        EXPECT_EQ(probe.ReadRegisters(4, 4)[0], Sum(data));
        return;
    }

    // storage holds the conventions that ConventionFor builds at run time; c may point into it.
    Convention storage;
    const Convention *c = ConventionFor(type, storage);
    if (!c) {  // ARM family: r0-r15 are registers 1-16
        // Built once, from kCpu32 with the ARM register numbering, start register and marker
        // registers.
        static const Convention arm = [] {
            Convention a = kCpu32;
            a.reg = [](unsigned n) { return n + 1; };
            a.pc = 16;
            a.d1 = 1, a.d2 = 2, a.a1 = 8, a.a2 = 9;
            a.cleared = {1, 2, 7, 9, 10};
            return a;
        }();
        c = &arm;
    }
    // set and get map a convention index to a probe register number through c->reg, at the
    // family's register width; under kPpc index 5 is register 2053.
    auto set = [&](int i, std::uint64_t v) { probe.WriteRegisters(c->reg(static_cast<unsigned>(i)), {v}, c->regBytes); };
    auto get = [&](int i) {
        unsigned n = c->reg(static_cast<unsigned>(i));
        return probe.ReadRegisters(n, n, c->regBytes)[0];
    };
    // The listed registers are cleared before the start run, which must leave D1h in d1 and A2h in
    // a2.
    for (int i : c->cleared)
        set(i, 0);
    go(c->pc, w, c->regBytes);
    EXPECT_EQ(get(c->d1), 0xD1u) << driver;
    EXPECT_EQ(get(c->a2), 0xA2u) << driver;

    set(c->op, 1);
    set(c->rangeStart, flashBase);
    set(c->rangeLength, data.size());
    set(c->status, c->noChecksum ? 0xFFFF : 0);
    // Runs the checksum job: op 1 over rangeStart/rangeLength, with status preset to FFFFh where
    // noChecksum is set (MIPS) and to 0 elsewhere; it must end with status 0 and the byte sum in
    // value.
    go(c->pc, w, c->regBytes);
    EXPECT_EQ(get(c->status), 0u);
    EXPECT_EQ(get(c->value), Sum(data));
}

INSTANTIATE_TEST_SUITE_P(Sim, SampleBoards, ::testing::ValuesIn(SampleBoardNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes '_': "board-1.ini" gives "board_1_ini".
                             std::string n = info.param;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });
// Keeps an empty list of sample boards from failing the run.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SampleBoards);

}  // namespace
