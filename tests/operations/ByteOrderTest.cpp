// Every CPU of cpu.ini, in each byte order it can run in, with a normally wired chip: the
// flash commands reach the chip in target memory order, so Flash ID reads the codes the
// description expects and a program job programs. Each CPU runs on the sample board of its
// family with the board's CPU and byte order changed.
#include "FlashOperationsFixture.h"
#include "IdentifyProtect.h"
#include "OperationSession.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

// One sample board and the Use() values for its flash: vendor and chip, RAM and flash addresses as
// $-hex text, chip width in bits and chip count, with flashBase as a number for the program
// address.
struct Family {
    std::vector<int> types;
    const char *board;  // sim/boards file, without .ini
    const char *flashVendor, *flashChip, *ram, *flash;
    int width, chips;
    std::uint64_t flashBase;
};

// FamilyOf returns the first entry that lists a CPU type; type 87 is in none and the test handles
// it by itself.
const Family kFamilies[] = {
    {{0}, "cpu32", "AMD", "AM29LV160DB", "$00100000", "$00000000", 16, 1, 0},
    {{4, 70}, "coldfire", "AMD", "AM29LV160DB", "$20000000", "$FFE00000", 16, 1, 0xFFE00000},
    {{76}, "fidoa", "AMD", "AM29LV160DB", "$02000000", "$00000000", 16, 1, 0},
    {{2, 8, 9, 85, 88}, "mpc860", "AMD", "AM29LV160DB", "$00010000", "$FFC00000", 16, 2, 0xFFC00000},
    {{7, 82, 83, 84}, "mpc603", "AMD", "AM29LV040B", "$00010000", "$FFE00000", 8, 4, 0xFFE00000},
    {{86}, "mpc8540", "AMD", "AM29LV160DB", "$F0000000", "$FE000000", 16, 2, 0xFE000000},
    {{3, 100, 104, 105}, "ppc440gp", "Intel", "28F320C3B", "$00001000", "$FFC00000", 16, 1, 0xFFC00000},
    {{12, 21, 22, 24, 130}, "demo", "AMD", "AM29LV160DB", "$20000000", "$00000000", 16, 1, 0},
    {{23}, "arm1136", "Excimer", "EX29LV32032", "$1FFFC000", "$A0000000", 32, 1, 0xA0000000},
    {{60, 61, 62, 63}, "ixp425", "Intel", "28F128J3", "$00000000", "$50000000", 16, 1, 0x50000000},
    {{64}, "xscale-ram", "Intel", "28F128J3", "$00010000", "$F0000000", 16, 1, 0xF0000000},
    {{90, 93, 98, 99, 135, 141}, "mips32", "AMD", "AM29LV160DB", "$80000000", "$BFC00000", 16, 1, 0xBFC00000},
    {{94, 95, 140}, "mips64", "AMD", "AM29LV160DBx2", "$FFFFFFFF80000000", "$FFFFFFFFBFC00000", 16, 1,
     0xFFFFFFFFBFC00000ull},
    {{40}, "sc520", "Atmel", "AT29C256", "$00001000", "$02000000", 8, 1, 0x02000000},
};

// A linear search; nullptr for a type no family lists, which the test reports as a failure.
const Family *FamilyOf(int type)
{
    for (const Family &f : kFamilies)
        for (int t : f.types)
            if (t == type)
                return &f;
    return nullptr;
}

using Sections = std::map<std::string, std::map<std::string, std::string>>;
struct Listed {
    std::vector<std::pair<std::string, std::string>> chips;  // vendor, chip, in file order
    Sections sections;
};

// A minimal INI reader: a trailing CR is stripped, a bracketed line longer than two characters
// starts a section, and any other line with '=' that does not begin with ';' becomes a key, the
// last duplicate winning. Keys before the first section go under the empty name.
Listed ReadCpuIni()
{
    Listed out;
    std::ifstream in(std::string(ROMWRITE_SOURCE_DIR) + "/data/cpu.ini");
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
        } else if (const auto eq = line.find('='); eq != std::string::npos && line[0] != ';') {
            out.sections[section][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    // Each VENDORS value names a vendor section whose values name chip sections. The order is the
    // maps' key order, as strings, so a key "10" comes before "2".
    for (const auto &[n, vendor] : out.sections["VENDORS"])
        for (const auto &[k, chip] : out.sections[vendor])
            out.chips.emplace_back(vendor, chip);
    return out;
}

// The family's sample board with the CPU, its type and byte order changed, the chips wired
// in the CPU's order.
std::string BoardText(const Family &f, const std::string &chip, int type, bool big)
{
    std::ifstream in(std::string(ROMWRITE_SOURCE_DIR) + "/sim/boards/" + f.board + ".ini");
    std::ostringstream out;
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[')
            section = line;
        // ByteOrder= lines are dropped in every section.
        if (line.rfind("ByteOrder=", 0) == 0)
            continue;
        // In [Board] the CPU lines are replaced right after the header, e.g. chip X, type 23, big
        // gives CpuChip=X, CpuType=23 and Endian=BIG.
        if (section == "[Board]" && (line.rfind("CpuChip=", 0) == 0 || line.rfind("CpuType=", 0) == 0 ||
                                     line.rfind("Endian=", 0) == 0))
            continue;
        out << line << "\n";
        if (line == "[Board]")
            out << "CpuChip=" << chip << "\nCpuType=" << type << "\nEndian=" << (big ? "BIG" : "LITTLE") << "\n";
    }
    return out.str();
}

struct CpuCase {
    std::string vendor, chip;
    int type;
    bool big;
};

// Prints a case in test output.
std::ostream &operator<<(std::ostream &os, const CpuCase &c)
{
    return os << c.chip << " type " << c.type << (c.big ? " big-endian" : " little-endian");
}

// Every CPU of cpu.ini in each byte order it allows.
std::vector<CpuCase> EveryCpu()
{
    // at() throws when a listed chip has no section or no CpuType key, and stoi throws on a
    // non-numeric type.
    const Listed cpus = ReadCpuIni();
    std::vector<CpuCase> out;
    for (const auto &[vendor, chip] : cpus.chips) {
        const auto &keys = cpus.sections.at(chip);
        const auto endian = keys.find("Endian");
        // No Endian key or BOTH gives two cases, big first; BIG gives only the big one, and any
        // other value only the little one.
        for (const bool big : {true, false})
            if (endian == keys.end() || endian->second == "BOTH" || (endian->second == "BIG") == big)
                out.push_back({vendor, chip, std::stoi(keys.at("CpuType")), big});
    }
    return out;
}

class ByteOrder : public FlashOperations, public ::testing::WithParamInterface<CpuCase> {
protected:
    void SetUp() override
    {
        // The base set-up runs first; from then on each sleep waits 200 µs whatever its
        // millisecond argument.
        FlashOperations::SetUp();
        // The mini instruction cache image goes down on a worker thread: let it have the
        // CPU while set-up waits for it.
        sleeper.onSleep = [](unsigned) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    }
};

}  // namespace

TEST_P(ByteOrder, IdentifiesAndProgramsANormallyWiredChip)
{
    const CpuCase &c = GetParam();
    // Type 87 runs on the mpc860 board file but expects set-up to fail and leave a message.
    if (c.type == 87) {
        // The MPC5554 has no probe family: set-up stops with a message.
        Use({"mpc5554", "mpc860.ini", c.vendor.c_str(), c.chip.c_str(), "BIG", "AMD", "AM29LV160DB", "$00010000",
             "$FFC00000", 16, 2});
        EXPECT_FALSE(FlashIDsBtnClick(*env, {}));
        EXPECT_FALSE(notifier.entries.empty());
        return;
    }
    const Family *family = FamilyOf(c.type);
    ASSERT_NE(family, nullptr) << "no sample board here for this CPU's family";
    // The chip name serves as the board name, and the edited board text is handed in with it.
    Use({c.chip.c_str(), "", c.vendor.c_str(), c.chip.c_str(), c.big ? "BIG" : "LITTLE", family->flashVendor,
         family->flashChip, family->ram, family->flash, family->width, family->chips},
        BoardText(*family, c.chip, c.type, c.big));

    FlashIdResult id;
    ASSERT_TRUE(FlashIDsBtnClick(*env, [&](const FlashIdResult &r) { id = r; })) << notifier.Last();
    StopTargetChecked(*env);
    env->comm.Disconnect();
    EXPECT_EQ(id.readManufacturer, id.expectedManufacturer) << id.readManufacturerText;
    EXPECT_EQ(id.readDevice, id.expectedDevice) << id.readDeviceText << " vs " << id.expectedDeviceText;

    // 0x40 pattern bytes seeded from the CPU type, written to the S19 file at address 0 and
    // programmed 0x100 past the flash base, then read back through Peek.
    const std::uint64_t at = family->flashBase + 0x100;
    const std::vector<std::uint8_t> data = Pattern(0x40, std::uint8_t(c.type));
    const std::string file = WriteS19("image.s19", 0, data);
    EXPECT_EQ(Program(file, at, true), "Program/Verify Complete") << notifier.Last();
    EXPECT_EQ(Peek(at, data.size()), data);
}

// Test names keep the chip's letters and digits and turn every other character into '_', then add
// _big or _little, e.g. PPC440GP big gives PPC440GP_big.
INSTANTIATE_TEST_SUITE_P(CpuIni, ByteOrder, ::testing::ValuesIn(EveryCpu()),
                         [](const ::testing::TestParamInfo<CpuCase> &info) {
                             std::string name;
                             for (char ch : info.param.chip)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name + (info.param.big ? "_big" : "_little");
                         });
