// Consistency of the shipped description files: every CPU type code and flash command type the
// program knows has an entry, every file the entries name exists, every sequence a command
// type's operations run is complete for every offered chip width, and the sample boards and
// the demo setup name entries that exist.
#include "Notifier.h"
#include "PlainInteger.h"
#include "TLargeIniFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Shipped description files under the source tree; every test here reads from this folder.
const fs::path kDataDir = fs::path(ROMWRITE_SOURCE_DIR) / "data";

// Reads the whole file in binary mode so line endings reach the parser unchanged; a missing file
// yields an empty string.
std::string ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Numbers of the description files: "$"/"0x" hex, a trailing "d" for decimal, else decimal.
bool ParseEntryNumber(std::string text, long long &value)
{
    if (text.empty())
        return false;
    int base = 10;
    // A $ prefix wins. 0x counts only with something after it, so 0x alone falls through to
    // decimal and fails. The trailing d is dropped only when there is no hex prefix, so $1d is hex
    // 0x1D and 20d is 20.
    if (text[0] == '$') {
        text = text.substr(1);
        base = 16;
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = text.substr(2);
        base = 16;
    } else if (text.back() == 'd' || text.back() == 'D') {
        text.pop_back();
    }
    // Refuses a bare prefix or suffix, such as $ or d alone.
    if (text.empty())
        return false;
    try {
        std::size_t used = 0;
        // used must reach the end, so 12z is refused. stoll throws on text with no digits or on
        // overflow, and the catch turns that into false.
        value = std::stoll(text, &used, base);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

// Accepts whatever TryPlainStrToInt accepts into a 32-bit int; the value itself is discarded.
bool IsPlainInteger(const std::string &text)
{
    std::int32_t v = 0;
    return TryPlainStrToInt(text, v);
}

struct Catalog {
    std::vector<std::string> vendors;
    std::map<std::string, std::vector<std::string>> devices;  // vendor -> device names
};

// Vendors come from keys 1, 2, ... of [VENDORS], and each vendor's devices from keys 1, 2, ... of
// the section named after it. Each list stops at the first missing or empty key, so anything after
// a gap is never seen.
Catalog ReadCatalog(const TLargeIniFile &ini)
{
    Catalog c;
    for (int v = 1;; ++v) {
        std::string vendor = ini.ReadString("VENDORS", std::to_string(v), "");
        if (vendor.empty())
            break;
        c.vendors.push_back(vendor);
        for (int d = 1;; ++d) {
            std::string dev = ini.ReadString(vendor, std::to_string(d), "");
            if (dev.empty())
                break;
            c.devices[vendor].push_back(dev);
        }
    }
    return c;
}

// Section names in file order, to find duplicates (only the first copy is ever read).
std::vector<std::string> SectionNames(const TLargeIniFile &ini)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ini.LineCount(); ++i) {
        const std::string &key = ini.Line(i).first;
        // Section lines keep their brackets in the key; substr drops them, so [Flash1] gives
        // Flash1.
        if (!key.empty() && key[0] == '[')
            names.push_back(key.substr(1, key.find(']') - 1));
    }
    return names;
}

// Code file names as the program completes them: a "*" stem takes the bus-width suffixes.
std::vector<std::string> CodeFiles(const std::string &name)
{
    auto star = name.find('*');
    if (star == std::string::npos)
        return {name};
    std::string stem = name.substr(0, star);
    // Text after the star is dropped: boot*.x gives boot_byte.mcs, boot_half.mcs and
    // boot_long.mcs.
    return {stem + "_byte.mcs", stem + "_half.mcs", stem + "_long.mcs"};
}

// Both description files are parsed once per suite and shared through static pointers, so tests
// only read them. The notifier collects any parse messages for the first test to check.
class DescriptionFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        notifier = new RecordingNotifier;
        cpu = new TLargeIniFile(TLargeIniFile::FromText(ReadAll(kDataDir / "cpu.ini"), *notifier));
        flash = new TLargeIniFile(TLargeIniFile::FromText(ReadAll(kDataDir / "flash.ini"), *notifier));
    }
    static void TearDownTestSuite()
    {
        // The files are deleted before the notifier they were built with.
        delete cpu;
        delete flash;
        delete notifier;
    }
    static RecordingNotifier *notifier;
    static TLargeIniFile *cpu;
    static TLargeIniFile *flash;
};
RecordingNotifier *DescriptionFiles::notifier = nullptr;
TLargeIniFile *DescriptionFiles::cpu = nullptr;
TLargeIniFile *DescriptionFiles::flash = nullptr;

TEST_F(DescriptionFiles, ReadWithoutMessagesAndWithoutShadowedSections)
{
    EXPECT_TRUE(notifier->Texts().empty());
    for (const TLargeIniFile *ini : {cpu, flash}) {
        std::set<std::string> seen;
        for (const auto &name : SectionNames(*ini)) {
            // insert returns false for a name already in the set, which flags the second copy.
            EXPECT_TRUE(seen.insert(name).second) << "section [" << name << "] appears twice";
        }
        // A blank next to "=" makes a key that no lookup finds.
        for (std::size_t i = 0; i < ini->LineCount(); ++i) {
            // Section lines are skipped by their leading bracket, and blank keys along with them.
            const auto &[key, value] = ini->Line(i);
            if (key.empty() || key[0] == '[')
                continue;
            EXPECT_NE(key.back(), ' ') << key;
            EXPECT_FALSE(!value.empty() && value.front() == ' ') << key << "=" << value;
        }
    }
}

TEST_F(DescriptionFiles, EveryCpuTypeCodeHasANamedChip)
{
    // Every CPU type code in this set must belong to at least one catalog chip.
    const std::set<int> codes = {0, 2, 3, 4, 7, 8, 9, 12, 21, 22, 23, 24, 40, 60, 61, 62, 63, 64, 70, 76,
                                 82, 83, 84, 85, 86, 87, 88, 90, 93, 94, 95, 98, 99, 100, 104, 105, 130,
                                 135, 140, 141};
    // Chips the program itself names (by chip name or in the older scan chain codes).
    const std::map<std::string, std::pair<std::string, int>> named = {
        {"CPU32", {"Motorola", 0}},      {"MPC860", {"Motorola", 2}},     {"MPC603", {"Motorola", 7}},
        {"MPC8260", {"Motorola", 8}},    {"MPC8240", {"Motorola", 9}},    {"ARM7TMDI", {"Arm", 12}},
        {"ARM920T", {"Arm", 21}},        {"Sharp ARM9", {"Sharp", 22}},   {"ARM1136", {"Arm", 23}},
        {"NS9750", {"NetSilicon", 24}},  {"SC520", {"AdvancedMicroDevices", 40}},
        {"80321", {"Intel", 60}},        {"IXP425", {"Intel", 61}},       {"IQ80315", {"Intel", 62}},
        {"Xscale-Core3", {"Intel", 64}}, {"FidoA", {"Inovasic", 76}},     {"MPC740", {"Motorola", 82}},
        {"MPC745", {"Motorola", 83}},    {"MPC8245", {"Motorola", 84}},   {"MPC8540", {"Motorola", 86}},
        {"MPC5554", {"Motorola", 87}},   {"MIPS32_4KC", {"MIPS", 90}},    {"MIPS32364", {"MIPS", 93}},
        {"MIPS32_4KE", {"MIPS", 98}},    {"PR1900", {"Phillips", 99}},    {"401Gx", {"IBM", 100}},
        {"NET+ARM15", {"NetSilicon", 130}}, {"AU1000", {"Alchemy/AMD", 135}}, {"MC68360", {"Motorola", 0}},
        {"MPC555", {"Motorola", 2}},     {"MPC505", {"Motorola", 2}},     {"MPC565", {"Motorola", 2}},
        {"IOP480", {"PLX", 3}},          {"MPC8560", {"Motorola", 86}}};

    Catalog c = ReadCatalog(*cpu);
    // Limits on catalog size: at most 199 vendors, names of at most 40 characters, and under 200
    // chips per vendor.
    ASSERT_LE(c.vendors.size(), 199u);
    std::set<int> found;
    std::map<std::string, std::string> vendorOf;
    for (const auto &vendor : c.vendors) {
        ASSERT_LE(vendor.size(), 40u);
        ASSERT_LT(c.devices[vendor].size(), 200u) << vendor;
        for (const auto &chip : c.devices[vendor]) {
            EXPECT_LE(chip.size(), 40u) << chip;
            // The text check catches a missing CpuType that ReadInteger would quietly turn into
            // -1.
            EXPECT_FALSE(cpu->ReadString(chip, "CpuType", "").empty()) << chip << " has no CpuType";
            found.insert(cpu->ReadInteger(chip, "CpuType", -1));
            vendorOf[chip] = vendor;
        }
    }
    for (int code : codes) {
        EXPECT_TRUE(found.count(code)) << "no chip of CPU type " << code;
    }
    // Each named chip must sit under the named vendor with the named code. The ASSERT stops at a
    // missing chip before vendorOf[chip] would add an empty entry.
    for (const auto &[chip, where] : named) {
        ASSERT_TRUE(vendorOf.count(chip)) << chip << " missing";
        EXPECT_EQ(vendorOf[chip], where.first) << chip;
        EXPECT_EQ(cpu->ReadInteger(chip, "CpuType", -1), where.second) << chip;
    }
    // Both kinds of vendor: single-target ones and ones that can sit on a JTAG chain.
    const std::set<std::string> single = {"Motorola", "Phillips", "LSI Logic", "Sharp",
                                          "Lexra", "PLX", "AdvancedMicroDevices", "IBM"};
    // Requires at least one vendor from each side: some in the single set and some outside it.
    auto singles = std::count_if(c.vendors.begin(), c.vendors.end(), [&](auto &v) { return single.count(v); });
    EXPECT_GT(singles, 0);
    EXPECT_LT(static_cast<std::size_t>(singles), c.vendors.size());
}

TEST_F(DescriptionFiles, ChipSectionsAreWellFormed)
{
    const std::set<std::string> access = {"M", "MW", "MOB", "MOBW", "MO", "MOW", "R", "RW",
                                          "ROB", "ROBW", "IO", "IOW"};
    // Every catalog chip is checked. A key left out reads as its default here, such as BIG, $FFFF
    // or 0.
    Catalog c = ReadCatalog(*cpu);
    for (const auto &vendor : c.vendors)
        for (const auto &chip : c.devices[vendor]) {
            SCOPED_TRACE(chip);
            std::string endian = cpu->ReadString(chip, "Endian", "BIG");
            EXPECT_TRUE(endian == "BIG" || endian == "LITTLE" || endian == "BOTH") << endian;
            std::string def = cpu->ReadString(chip, "DefaultEndian", "BIG");
            EXPECT_TRUE(def == "BIG" || def == "LITTLE");
            // Only a BOTH chip may choose its default; a fixed-endian chip's default must be its
            // own endianness.
            if (endian != "BOTH") {
                EXPECT_EQ(def, endian);
            }
            // A CPU that can run little-endian needs a little-endian loader, and so on.
            if (endian != "BIG") {
                EXPECT_FALSE(cpu->ReadString(chip, "LoadFileLE", "").empty());
            }
            if (endian != "LITTLE") {
                EXPECT_FALSE(cpu->ReadString(chip, "LoadFileBE", "").empty());
            }
            int mask = 0;
            // These keys must read as integers without throwing; their values are not checked.
            EXPECT_NO_THROW(mask = cpu->ReadInteger(chip, "SimStartRegisterMask", 1));
            (void)mask;
            EXPECT_NO_THROW(cpu->ReadInteger(chip, "SimStartRegisterShift", 0));
            EXPECT_NO_THROW(cpu->ReadInteger(chip, "MaxDataBusWidth", 4));
            std::string endReg = cpu->ReadString(chip, "EndReg", "$FFFF");
            long long n = 0;
            EXPECT_TRUE(ParseEntryNumber(endReg, n)) << endReg;
            EXPECT_TRUE(ParseEntryNumber(cpu->ReadString(chip, "EndMsk", "$FFFF"), n));

            // Sim1 to SimN each hold name:address:bits:default:access, split at the first four
            // colons. R1:$10:16:$FFFF:RW gives 16 bits and default 0xFFFF, which is under 1 << 16.
            int count = cpu->ReadInteger(chip, "SimCount", 0);
            EXPECT_LE(count, 1000);
            std::set<std::string> names;
            for (int i = 1; i <= count; ++i) {
                std::string line = cpu->ReadString(chip, "Sim" + std::to_string(i), "");
                SCOPED_TRACE(line);
                ASSERT_FALSE(line.empty()) << "Sim" << i << " missing";
                std::vector<std::string> f;
                std::size_t start = 0;
                for (int k = 0; k < 4; ++k) {
                    auto colon = line.find(':', start);
                    ASSERT_NE(colon, std::string::npos);
                    f.push_back(line.substr(start, colon - start));
                    start = colon + 1;
                }
                // The fifth field takes the rest of the line, so an access code containing a colon
                // fails the set check.
                f.push_back(line.substr(start));
                EXPECT_LE(f[0].size(), 20u);
                EXPECT_TRUE(names.insert(f[0]).second) << "register name used twice";
                long long address = 0, bits = 0, value = 0;
                EXPECT_TRUE(ParseEntryNumber(f[1], address));
                EXPECT_TRUE(ParseEntryNumber(f[2], bits));
                EXPECT_TRUE(ParseEntryNumber(f[3], value));
                EXPECT_TRUE(bits == 8 || bits == 16 || bits == 32 || bits == 64);
                // Only widths under 32 are checked, which keeps 1LL << bits well inside long long.
                if (bits < 32) {
                    EXPECT_LT(value, 1LL << bits) << "default wider than the register";
                }
                EXPECT_TRUE(access.count(f[4])) << "access code " << f[4];
            }
            // One key past SimCount must be empty, so the count cannot be too low either.
            EXPECT_TRUE(cpu->ReadString(chip, "Sim" + std::to_string(count + 1), "").empty())
                << "SimCount leaves lines unread";
        }
}

// The sequences an operation of the command type's group runs, by group.
struct Needs {
    std::vector<std::string> sequences;
    bool busyMask = false;
};

// Every type needs Reset, Program and SectorErase, and MOTOROLA types stop there; the others add
// GetMC and GetDID. The intel group adds Read and a busy mask, lockable types three protection
// sequences, and STRATAFLASH BuffProg. Other types except ATMEL:SAM7 add ChipErase, plus
// GetProtection unless they start ATMEL:C or SST:. So AMD:LV8 needs seven sequences.
Needs NeedsOf(const std::string &type)
{
    static const std::set<std::string> intel = {
        "INTEL:8/16", "INTEL:DD8/16", "INTEL:P16", "INTEL_PROTECT:8/16", "INTEL:STRATAFLASH",
        "INTEL:STRATAP30", "INTEL:ADVBOOTBLK", "INTEL:STACKEDFLASH", "MICRON:C8/16", "SHARP:P16",
        "ST:BURST", "ST:BURSTOVERLAY", "ST:30BLOCK", "ST:STACKED30BLOCK", "ATMEL:C8/16"};
    static const std::set<std::string> lockable = {
        "INTEL_PROTECT:8/16", "INTEL:STRATAFLASH", "INTEL:STRATAP30", "INTEL:ADVBOOTBLK",
        "INTEL:STACKEDFLASH", "ST:BURST", "ST:30BLOCK", "ST:STACKED30BLOCK"};
    Needs n;
    n.sequences = {"Reset", "Program", "SectorErase"};
    if (type.rfind("MOTOROLA:", 0) == 0)
        return n;
    n.sequences.insert(n.sequences.end(), {"GetMC", "GetDID"});
    if (intel.count(type)) {
        n.busyMask = true;
        n.sequences.push_back("Read");
        if (lockable.count(type))
            n.sequences.insert(n.sequences.end(), {"UnprotectSector", "GetProtection", "SetProtection"});
        if (type == "INTEL:STRATAFLASH")
            n.sequences.push_back("BuffProg");
    } else if (type != "ATMEL:SAM7") {
        n.sequences.push_back("ChipErase");
        // SST's chips have no sector protection to read (only a write-protect pin).
        if (type.rfind("ATMEL:C", 0) != 0 && type.rfind("SST:", 0) != 0)
            n.sequences.push_back("GetProtection");
    }
    return n;
}

// Maps a sequence name to its count key in a command type section; the name also forms the step
// keys, as in 16Program1A.
const std::map<std::string, std::string> kCountKey = {
    {"Reset", "ResetSequence"},         {"Read", "ReadSequence"},
    {"UnprotectSector", "UnprotectSequence"}, {"GetMC", "GetMCSequence"},
    {"GetDID", "GetDIDSequence"},       {"GetProtection", "GetProtectionSequence"},
    {"SetProtection", "SetProtectionSequence"}, {"Program", "ProgramSequence"},
    {"SectorErase", "SectorEraseSequence"}, {"ChipErase", "ChipEraseSequence"},
    {"BuffProg", "BuffProgSequence"}};

TEST_F(DescriptionFiles, EveryCommandTypeHasADeviceAndCompleteSequences)
{
    // Every command type the program knows; each must turn up on at least one device.
    const std::set<std::string> types = {
        "AMD:LV8/16", "AMD:LV8", "AMD:PD16", "AMD:PL16/32", "INTEL:8/16", "INTEL:DD8/16", "INTEL:P16",
        "INTEL_PROTECT:8/16", "INTEL:STRATAFLASH", "INTEL:STRATAP30", "INTEL:ADVBOOTBLK",
        "INTEL:STACKEDFLASH", "MICRON:C8/16", "SHARP:P16", "ST:BURST", "ST:BURSTOVERLAY", "ST:30BLOCK",
        "ST:STACKED30BLOCK", "ATMEL:C8", "ATMEL:C16", "ATMEL:C8/16", "ATMEL:49", "ATMEL:49SS",
        "ATMEL:SAM7", "EXCIMER:32", "MOTOROLA:CMF", "MOTOROLA:K2CMF", "MOTOROLA:68F732", "SST:39VF"};
    Catalog c = ReadCatalog(*flash);
    // The three on-chip vendors must each carry a device.
    for (const char *v : {"MotCMF", "MotCMFI", "MotC3F"}) {
        EXPECT_FALSE(c.devices[v].empty()) << "vendor " << v << " has no device";
    }

    std::set<std::string> seen;
    for (const auto &vendor : c.vendors)
        for (const auto &dev : c.devices[vendor]) {
            SCOPED_TRACE(vendor + ":" + dev);
            ASSERT_LE(dev.size(), 40u);
            // The device's CommandType names the section that holds its sequences.
            std::string type = flash->ReadString(dev, "CommandType", "");
            ASSERT_FALSE(type.empty());
            ASSERT_LE(type.size(), 20u);
            // The catalog build stops at a device whose command type has no ResetSequence.
            ASSERT_FALSE(flash->ReadString(type, "ResetSequence", "").empty());
            seen.insert(type);

            // Both spellings of the device id key are read, and they must agree.
            long long mc = 0, id = 0, id2 = 0;
            EXPECT_TRUE(ParseEntryNumber(flash->ReadString(dev, "ManufacturersCode", ""), mc));
            EXPECT_TRUE(ParseEntryNumber(flash->ReadString(dev, "DeviceId", ""), id));
            EXPECT_TRUE(ParseEntryNumber(flash->ReadString(dev, "DeviceID", ""), id2));
            EXPECT_EQ(id, id2) << "DeviceId and DeviceID disagree";

            int widths = flash->ReadInteger(dev, "ChipWidthCount", 0);
            ASSERT_GT(widths, 0);
            std::vector<int> offered;
            for (int k = 1; k <= widths; ++k) {
                // Each width must be 8, 16 or 32 bits; the list feeds the sequence and busy mask
                // checks below.
                int w = flash->ReadInteger(dev, "ChipWidth" + std::to_string(k), 0);
                EXPECT_TRUE(w == 8 || w == 16 || w == 32) << w;
                offered.push_back(w);
            }
            int sectors = flash->ReadInteger(dev, "SectorCount", 0);
            ASSERT_GT(sectors, 0);
            EXPECT_GT(flash->ReadInteger(dev, "SectorSize", 0), 0);
            // SectorSize is the default, and a SectorSizeK carries forward to later sectors.
            // SectorSize1=32768, SectorSize2=65536 and SectorCount=3 give 32768 + 65536 + 65536 =
            // 163840.
            long long size = flash->ReadInteger(dev, "SectorSize", 0), total = 0;
            for (int k = 1; k <= sectors; ++k) {
                int s = flash->ReadInteger(dev, "SectorSize" + std::to_string(k), 0);
                if (s)
                    size = s;
                total += size;
            }
            const bool onChip = vendor == "MotCMF" || vendor == "MotCMFI" || vendor == "MotC3F";
            if (!onChip) {  // on-chip modules come in odd sizes (the MPC555 has 448 KiB)
                // total & (total - 1) is zero only for a power of two, or for zero.
                EXPECT_EQ(total & (total - 1), 0) << "chip size " << total << " is not a power of two";
            }
            if (onChip) {
                // Bank sector counts must add up to SectorCount, and each bank needs a base
                // address.
                int banks = flash->ReadInteger(dev, "CmfBankCount", 1), inBanks = 0;
                for (int b = 1; b <= banks; ++b) {
                    inBanks += flash->ReadInteger(dev, "CmfBankSectorCount" + std::to_string(b), 0);
                    EXPECT_FALSE(flash->ReadString(dev, "CmfBankBaseAddress" + std::to_string(b), "").empty());
                }
                EXPECT_EQ(inBanks, sectors);
            }
            // NONE stands for an absent key; a given address must be a plain integer.
            std::string second = flash->ReadString(dev, "2ndChipStartAddress", "NONE");
            if (second != "NONE") {
                EXPECT_TRUE(IsPlainInteger(second)) << second;
            }

            // The sequences this type's group must have, each with a positive count.
            Needs needs = NeedsOf(type);
            for (const auto &seq : needs.sequences) {
                int count = flash->ReadInteger(type, kCountKey.at(seq), 0);
                // On-chip flash has no reset cycles to run.
                bool noReset = type.rfind("MOTOROLA:", 0) == 0 || type == "ATMEL:SAM7";
                // ResetSequence had to be non-empty text above, yet on these types its count may
                // be 0.
                EXPECT_TRUE(count > 0 || (seq == "Reset" && count == 0 && noReset))
                    << type << " lacks " << kCountKey.at(seq);
            }
            if (needs.busyMask)
                for (int w : offered) {
                    // One busy mask per offered width, such as 8StatusBusyMask and
                    // 16StatusBusyMask.
                    EXPECT_FALSE(flash->ReadString(type, std::to_string(w) + "StatusBusyMask", "").empty())
                        << type << " lacks " << w << "StatusBusyMask";
                }

            // Every sequence the section has, complete for every width the device offers.
            for (const auto &[seq, countKey] : kCountKey) {
                // An absent count key reads as 0, so the step loop below is skipped for it.
                int count = flash->ReadInteger(type, countKey, 0);
                bool preamble = seq == "Program" || seq == "SectorErase" || seq == "ChipErase" || seq == "BuffProg";
                if (preamble) {
                    EXPECT_LE(count, 6) << countKey << " does not fit the preamble table";
                }
                if (seq == "GetProtection" || seq == "SetProtection") {
                    // Protection sequences are held to at most 10 steps.
                    EXPECT_LE(count, 10);
                }
                for (int w : offered)
                    for (int n = 1; n <= count; ++n) {
                        std::string base = std::to_string(w) + seq + std::to_string(n);
                        // INVALID marks an absent key. Each step n needs both an A and a D key for
                        // every offered width, such as 16SectorErase2A and 16SectorErase2D.
                        std::string a = flash->ReadString(type, base + "A", "INVALID");
                        std::string d = flash->ReadString(type, base + "D", "INVALID");
                        ASSERT_NE(a, "INVALID") << "missing " << base << "A";
                        ASSERT_NE(d, "INVALID") << "missing " << base << "D";
                        // A may be WRITE only in preamble sequences and SetProtection. D may be
                        // READ outside the preambles, and COUNT only in BuffProg.
                        EXPECT_TRUE(IsPlainInteger(a) || ((preamble || seq == "SetProtection") && a == "WRITE"))
                            << base << "A=" << a;
                        EXPECT_TRUE(IsPlainInteger(d) || (!preamble && d == "READ") ||
                                    (seq == "BuffProg" && d == "COUNT"))
                            << base << "D=" << d;
                    }
            }
            if (flash->ReadInteger(type, "GetProtectionSequence", 0) > 0) {
                EXPECT_NE(flash->ReadInteger(type, "ProtectionMask", 0), 0);
                // 0xDEAD as the default only tells a missing ProtectionValue apart from a given
                // one.
                EXPECT_NE(flash->ReadInteger(type, "ProtectionValue", 0xDEAD), 0xDEAD);
            }
            EXPECT_NO_THROW(flash->ReadInteger(type, "SectorEraseWaitTime", 0));
        }
    // Each known command type must be used by at least one device.
    for (const auto &type : types) {
        EXPECT_TRUE(seen.count(type)) << "no device of command type " << type;
    }
}

TEST_F(DescriptionFiles, EveryNamedCodeFileExists)
{
    std::vector<std::string> files;
    Catalog cpus = ReadCatalog(*cpu);
    for (const auto &vendor : cpus.vendors)
        for (const auto &chip : cpus.devices[vendor]) {
            // Collects every loader key a chip names, with starred names expanded to their three
            // width files.
            for (const char *key : {"LoadFileLE", "LoadFileBE", "ProgramEraseLoadFile", "ProgramEraseLoadFileLE",
                                    "ProgramEraseLoadFileBE", "BuffProgLoadFile", "BuffProgLoadFileLE",
                                    "BuffProgLoadFileBE"}) {
                std::string name = cpu->ReadString(chip, key, "");
                if (!name.empty())
                    for (auto &f : CodeFiles(name))
                        files.push_back(f);
            }
            int type = cpu->ReadInteger(chip, "CpuType", 0);
            if (type >= 60 && type <= 63) {  // running from RAM swaps in the core-3 images
                files.push_back("xscalecore3.mcs");
                files.push_back("xscalecore3be.mcs");
            }
        }
    Catalog flashes = ReadCatalog(*flash);
    for (const auto &vendor : flashes.vendors)
        for (const auto &dev : flashes.devices[vendor]) {
            std::string type = flash->ReadString(dev, "CommandType", "");
            // Flash code files come from the command type section, not from the device section.
            for (const char *key : {"ProgramEraseLoadFile", "BuffProgLoadFile"}) {
                std::string name = flash->ReadString(type, key, "");
                if (!name.empty())
                    for (auto &f : CodeFiles(name))
                        files.push_back(f);
            }
        }
    // Guards against passing with nothing collected.
    ASSERT_FALSE(files.empty());
    for (const auto &f : files) {
        EXPECT_TRUE(fs::exists(kDataDir / f)) << f << " is named but not shipped";
    }
}

// Boards of the simulator (its samples and the driver tests' own) name the CPU chip and the
// flash devices they carry: [Board] CpuName (or CpuChip) and FlashDevice in a flash section.
TEST_F(DescriptionFiles, BoardsMatchTheDescriptionFiles)
{
    Catalog cpus = ReadCatalog(*cpu);
    Catalog flashes = ReadCatalog(*flash);
    // True when any vendor of the catalog lists the name.
    auto hasChip = [](const Catalog &c, const std::string &name) {
        for (auto &[vendor, devs] : c.devices)
            if (std::find(devs.begin(), devs.end(), name) != devs.end())
                return true;
        return false;
    };
    int checked = 0;
    for (const char *folder : {"sim/boards", "tests/data/boards"}) {
        fs::path boards = fs::path(ROMWRITE_SOURCE_DIR) / folder;
        // A missing folder is skipped, yet the final check needs at least one board across both
        // folders.
        if (!fs::exists(boards))
            continue;
        for (const auto &entry : fs::directory_iterator(boards)) {
            if (entry.path().extension() != ".ini")
                continue;
            SCOPED_TRACE(entry.path().string());
            // Each board gets its own notifier, whose messages are not checked.
            RecordingNotifier quiet;
            TLargeIniFile board = TLargeIniFile::FromText(ReadAll(entry.path()), quiet);
            // CpuName wins, and CpuChip is read only as its fallback.
            std::string chip = board.ReadString("Board", "CpuName", board.ReadString("Board", "CpuChip", ""));
            ASSERT_FALSE(chip.empty()) << "board names no CPU chip";
            EXPECT_TRUE(hasChip(cpus, chip)) << chip << " is not a cpu.ini chip";
            std::string type = board.ReadString("Board", "CpuType", "");
            if (!type.empty() && hasChip(cpus, chip)) {
                // Compared as text, so a board CpuType of 21 matches, while a hex spelling of the
                // same value would not.
                EXPECT_EQ(std::to_string(cpu->ReadInteger(chip, "CpuType", -2)), type) << chip;
            }
            int devices = 0;
            // Every section whose name begins with Flash describes one flash part.
            for (const auto &section : SectionNames(board)) {
                if (section.rfind("Flash", 0) != 0)
                    continue;
                std::string device = board.ReadString(section, "FlashDevice", "");
                EXPECT_FALSE(device.empty()) << "[" << section << "] names no FlashDevice";
                if (device.empty())
                    continue;
                ++devices;
                EXPECT_TRUE(hasChip(flashes, device)) << device << " is not a flash.ini device";
                // The simulated chips answer with the codes and width the description promises.
                std::string id = board.ReadString(section, "DeviceId", "");
                // A comma marks several ids, so only a single id is compared.
                if (!id.empty() && id.find(',') == std::string::npos) {
                    EXPECT_EQ(PlainStrToInt(id), flash->ReadInteger(device, "DeviceId", -1)) << device;
                }
                std::string mc = board.ReadString(section, "ManufacturerId", "");
                if (!mc.empty()) {
                    EXPECT_EQ(PlainStrToInt(mc), flash->ReadInteger(device, "ManufacturersCode", -1)) << device;
                }
                // An absent ChipWidth means 16, compared as text with each ChipWidthK.
                std::string width = board.ReadString(section, "ChipWidth", "16");
                bool offered = false;
                for (int k = 1; k <= flash->ReadInteger(device, "ChipWidthCount", 0); ++k)
                    offered |= flash->ReadString(device, "ChipWidth" + std::to_string(k), "") == width;
                EXPECT_TRUE(offered) << device << " is not offered " << width << " bits wide";
            }
            EXPECT_GT(devices, 0) << "board carries no flash";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// The demo configuration names a CPU and flash device of the description files, with a width the
// device offers, and the demo program image lies inside that flash and spans several sectors.
TEST_F(DescriptionFiles, DemoSetupMatchesTheDescriptionFiles)
{
    RecordingNotifier quiet;
    TLargeIniFile crv = TLargeIniFile::FromText(ReadAll(kDataDir / "demo.crv"), quiet);
    Catalog cpus = ReadCatalog(*cpu);
    Catalog flashes = ReadCatalog(*flash);
    std::string cpuVendor = crv.ReadString("SETUP", "CpuVendor", "");
    std::string chip = crv.ReadString("SETUP", "CpuChip", "");
    std::string flashVendor = crv.ReadString("SETUP", "FlashVendor", "");
    std::string device = crv.ReadString("SETUP", "FlashChip", "");
    // operator[] yields an empty list for an unknown vendor, so the find simply fails.
    auto &chips = cpus.devices[cpuVendor];
    EXPECT_NE(std::find(chips.begin(), chips.end(), chip), chips.end()) << cpuVendor << ":" << chip;
    auto &devices = flashes.devices[flashVendor];
    ASSERT_NE(std::find(devices.begin(), devices.end(), device), devices.end()) << flashVendor << ":" << device;
    // An absent FlashWidth means 8.
    std::string width = crv.ReadString("SETUP", "FlashWidth", "8");
    bool offered = false;
    for (int k = 1; k <= flash->ReadInteger(device, "ChipWidthCount", 0); ++k)
        offered |= flash->ReadString(device, "ChipWidth" + std::to_string(k), "") == width;
    EXPECT_TRUE(offered) << "width " << width;

    // Address range of the S-record image (S1/S2/S3 data records).
    std::ifstream in(kDataDir / "demo.s19");
    std::string line;
    long long low = -1, high = -1, bytes = 0, notErased = 0;
    while (std::getline(in, line)) {
        if (line.size() < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3')
            continue;
        // S1, S2 and S3 carry 2, 3 and 4 address bytes. The count byte covers address, data and
        // checksum, so S113 with a 2-byte address holds 0x13 - 2 - 1 = 16 data bytes.
        int addrBytes = line[1] - '0' + 1;
        int count = std::stoi(line.substr(2, 2), nullptr, 16);
        long long address = std::stoll(line.substr(4, 2 * addrBytes), nullptr, 16);
        int data = count - addrBytes - 1;
        // Counts data bytes other than FF; more than half of all bytes must differ from it.
        for (int i = 0; i < data; ++i)
            notErased += line.substr(4 + 2 * addrBytes + 2 * i, 2) != "FF";
        // low starts at -1, meaning no record seen yet; the ASSERT_GE below fails when the file
        // held none.
        low = low < 0 ? address : std::min(low, address);
        high = std::max(high, address + data - 1);
        bytes += data;
    }
    ASSERT_GE(low, 0);
    EXPECT_GT(notErased, bytes / 2);
    // Size of the first sector: SectorSize1 when given, else the default SectorSize.
    long long first = flash->ReadInteger(device, "SectorSize1", flash->ReadInteger(device, "SectorSize", 0));
    long long flashBytes = 0, size = flash->ReadInteger(device, "SectorSize", 0);
    for (int k = 1; k <= flash->ReadInteger(device, "SectorCount", 0); ++k) {
        if (int s = flash->ReadInteger(device, "SectorSize" + std::to_string(k), 0))
            size = s;
        flashBytes += size;
    }
    long long base = 0;
    ASSERT_TRUE(ParseEntryNumber(crv.ReadString("SETUP", "FlashAddress", ""), base));
    EXPECT_GE(low, base);
    EXPECT_LT(high, base + flashBytes);
    // high - base > first - 1 means the image reaches past the first sector. With a 65536-byte
    // first sector, high must be at least base + 65536.
    EXPECT_GT(high - base, first - 1) << "the demo image should span more than one sector";
    EXPECT_LE(bytes, 64 * 1024);
}

}  // namespace
