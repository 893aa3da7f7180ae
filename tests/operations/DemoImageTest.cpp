// The demo image on every sample board of the simulator: the board's own setup (its CPU and
// flash as the description files name them), the Program dialog with data/demo.s19 moved to
// the flash start and erase first, then the Verify dialog, each ending with its success text.
// The drivers that do the work are the machine code cpu.ini and flash.ini name, run by the
// simulator's emulated CPU; the few boards whose flash no emulated CPU can drive keep a
// stand-in driver (a "RWDRIVER" signature the simulator runs natively). Those run here too,
// labelled with the reason, and the test insists they are the only ones.
#include "FlashOperationsFixture.h"
#include "ObjectReader.h"
#include "OperationSession.h"
#include "SampleBoards.h"
#include "SetupChip.h"
#include "TLargeIniFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

struct DemoCase {
    std::string board;
    bool xscaleFromRam = false;  // an XScale mini-cache CPU told to run its driver from RAM
};

std::ostream &operator<<(std::ostream &os, const DemoCase &c)
{
    return os << c.board << (c.xscaleFromRam ? " (driver in RAM)" : "");
}

std::vector<DemoCase> Cases()
{
    std::vector<DemoCase> out;
    for (const std::string &name : SampleBoardNames()) {
        out.push_back({name});
        if (name == "ixp425")
            out.push_back({name, true});
    }
    return out;
}

// The boards that keep a stand-in driver, and why. The on-chip modules keep it only for
// program and erase (flash.ini names it); their compare runs the CPU's machine code.
struct StandIn {
    const char *board;
    bool readLoaderToo;  // the Verify loader (cpu.ini LoadFileLE/BE) is a stand-in as well
    const char *reason;
};
const StandIn kStandIns[] = {
    {"mpc555", false, "on-chip CMF flash modules: no emulated CPU has the MPC5xx flash module"},
    {"sam7", false, "SAM7 on-chip flash controller: no emulated CPU has it"},
    {"ixp425", true, "XScale mini instruction cache: no emulated CPU has the debug cache the driver runs from"},
};

const StandIn *StandInOf(const DemoCase &c)
{
    if (c.xscaleFromRam)
        return nullptr;
    for (const StandIn &s : kStandIns)
        if (c.board == s.board)
            return &s;
    return nullptr;
}

std::string Dollar(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "$%llX", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

class DemoImage : public FlashOperations, public testing::WithParamInterface<DemoCase> {
protected:
    // The file's bytes, block by block as the reader hands them out.
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> Blocks(const std::string &file)
    {
        std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> out;
        TObjectReader &reader = env->reader;
        EXPECT_TRUE(reader.Open(file, 1)) << file;
        std::vector<std::uint8_t> buffer(TObjectReader::kRecordBufferSize);
        std::uint64_t address = 0;
        std::uint16_t length = 0;
        while (reader.ReadBlock64(1024, address, buffer.data(), length))
            out.push_back({address, {buffer.begin(), buffer.begin() + length}});
        reader.Close();
        return out;
    }

    bool CarriesStandInSignature(const std::string &driver)
    {
        static const char kSignature[] = "RWDRIVER";
        for (const auto &block : Blocks(std::string(ROMWRITE_BIN_DIR) + "/" + driver))
            if (std::search(block.second.begin(), block.second.end(), kSignature, kSignature + 8) !=
                block.second.end())
                return true;
        return false;
    }
};

TEST_P(DemoImage, ProgramsAndVerifiesTheDemoImageOnItsSampleBoard)
{
    const DemoCase &c = GetParam();
    const SampleBoard b = ReadSampleBoard(c.board);
    const std::string cpuVendor = VendorOf(env->cpuIni, b.cpuChip);
    const std::string flashVendor = VendorOf(env->flashIni, b.flashDevice);
    ASSERT_FALSE(cpuVendor.empty()) << b.cpuChip;
    ASSERT_FALSE(flashVendor.empty()) << b.flashDevice;
    const std::string board = b.name + ".ini", endian = b.endian.empty() ? "BIG" : b.endian;
    const std::string ram = Dollar(b.ramBase + 0x1000), flash = Dollar(b.flashBase);
    const BoardSetup setup{b.name.c_str(), board.c_str(), cpuVendor.c_str(), b.cpuChip.c_str(), endian.c_str(),
                           flashVendor.c_str(), b.flashDevice.c_str(), ram.c_str(), flash.c_str(), b.chipWidth,
                           b.chips, b.swapped};
    ASSERT_NO_FATAL_FAILURE(Use(setup));
    // Waits are real here, as in the program: the probe's worker thread (the XScale mini
    // instruction cache download) is given its time by them.
    sleeper.onSleep = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    SetupModel &m = context->setup;
    unsigned device = 0;
    if (!b.chain.empty()) {
        // "name:type:IR length"; the CPU by its description, the others by their lengths.
        for (std::size_t i = 0; i < b.chain.size(); ++i) {
            const std::string &d = b.chain[i];
            const std::size_t last = d.rfind(':');
            if (int(i) == b.chainTarget)
                m.scanChain.push_back({cpuVendor + ":" + b.cpuChip, 0, 0});
            else
                m.scanChain.push_back({"Unknown", std::stoi(d.substr(last + 1)), 1});
        }
        m.activeDevice = b.chainTarget;
        device = unsigned(b.chainTarget);
    }
    m.xscaleUseRam = c.xscaleFromRam;

    // The drivers the two dialogs load, and what they are.
    const unsigned busBits = unsigned(b.chipWidth * b.chips);
    const bool little = endian == "LITTLE";
    const std::string programDriver =
        CodeFileName(FindLoaderFiles(env->cpuIni, env->flashIni, m).Chosen(), busBits, m.xscaleUseRam, little);
    const std::string verifyDriver = CodeFileName(VerifyLoaderFile(env->cpuIni, m), busBits, m.xscaleUseRam, little);
    const StandIn *standIn = StandInOf(c);
    RecordProperty("driver", standIn ? std::string("stand-in: ") + standIn->reason : "machine code");
    const struct {
        const std::string &file;
        bool standIn;
    } drivers[] = {{programDriver, standIn != nullptr}, {verifyDriver, standIn && standIn->readLoaderToo}};
    for (const auto &d : drivers)
        EXPECT_EQ(CarriesStandInSignature(d.file), d.standIn)
            << d.file << (d.standIn ? " should be the stand-in: " + std::string(standIn->reason)
                                    : " should be machine code");

    const std::string demo = std::string(ROMWRITE_BIN_DIR) + "/demo.s19";
    EXPECT_EQ(Program(demo, b.flashBase, true), "Program/Verify Complete") << notifier.Last();
    EXPECT_EQ(Verify(demo, b.flashBase), "Flash Content Matches File") << notifier.Last();
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();

    // The flash as the board holds it, apart from the drivers' own compare: the file's bytes,
    // each 4-byte group reversed for a chip wired in the other byte order.
    for (auto [address, bytes] : Blocks(demo)) {
        if (b.swapped) {
            ASSERT_EQ(address % 4, 0u);
            for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
                std::reverse(bytes.begin() + long(i), bytes.begin() + long(i) + 4);
        }
        std::vector<std::uint8_t> held(bytes.size());
        ASSERT_EQ(sim->read_memory(device, b.flashBase + address, held.data(), held.size()), 0) << sim->last_error();
        EXPECT_EQ(held, bytes) << "block at " << Dollar(address);
    }
}

INSTANTIATE_TEST_SUITE_P(SampleBoards, DemoImage, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DemoCase> &info) {
                             std::string n = info.param.board + (info.param.xscaleFromRam ? "_driver_in_RAM" : "");
                             std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return n;
                         });
