#pragma once
// The simulator's sample boards (sim/boards/*.ini) as a setup sees them: the CPU and flash
// sections of the description files they stand for, and where their RAM and flash lie.
// Header only; the includer links the description-file reader (config).
#include "Notifier.h"
#include "TLargeIniFile.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct SampleBoard {
    std::string name;         // file name without ".ini"
    std::string file;         // path of the board file
    std::string cpuChip;      // cpu.ini section
    std::string endian;       // "BIG", "LITTLE", or empty when the board leaves it to the CPU type
    std::string flashDevice;  // flash.ini device section of the first flash
    std::uint64_t ramBase = 0, flashBase = 0;  // the first RAM and the first flash
    bool hasRam = false;
    int chipWidth = 16, chips = 1;
    bool swapped = false;     // the flash is wired in the other byte order ("Endian Changed")
    // JTAG chain devices as the board lists them ("name:type:IR length"), and the CPU's place.
    std::vector<std::string> chain;
    int chainTarget = 0;
};

// Names of the sample boards, sorted.
inline std::vector<std::string> SampleBoardNames()
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(std::filesystem::path(ROMWRITE_SOURCE_DIR) / "sim" /
                                                             "boards"))
        if (e.path().extension() == ".ini")
            out.push_back(e.path().stem().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A board by name (sim/boards/<name>.ini) or by path.
inline SampleBoard ReadSampleBoard(const std::string &nameOrPath)
{
    SampleBoard b;
    b.file = nameOrPath.find('/') == std::string::npos
                 ? std::string(ROMWRITE_SOURCE_DIR) + "/sim/boards/" + nameOrPath + ".ini"
                 : nameOrPath;
    b.name = std::filesystem::path(b.file).stem().string();
    std::ifstream in(b.file, std::ios::binary);
    RecordingNotifier quiet;
    const TLargeIniFile ini = TLargeIniFile::FromText(std::string(std::istreambuf_iterator<char>(in), {}), quiet);
    std::string ram, flash;
    for (std::size_t i = 0; i < ini.LineCount(); ++i) {
        const std::string &key = ini.Line(i).first;
        if (key.rfind("[Ram", 0) == 0 && ram.empty())
            ram = key.substr(1, key.size() - 2);
        if (key.rfind("[Flash", 0) == 0 && flash.empty())
            flash = key.substr(1, key.size() - 2);
    }
    b.cpuChip = ini.ReadString("Board", "CpuChip", ini.ReadString("Board", "CpuName", ""));
    b.endian = ini.ReadString("Board", "Endian", "");
    b.flashDevice = ini.ReadString(flash, "FlashDevice", "");
    b.hasRam = !ram.empty();
    b.ramBase = std::stoull(ini.ReadString(ram, "Base", "0"), nullptr, 0);
    b.flashBase = std::stoull(ini.ReadString(flash, "Base", "0"), nullptr, 0);
    b.chipWidth = std::stoi(ini.ReadString(flash, "ChipWidth", "16"));
    b.chips = std::stoi(ini.ReadString(flash, "Chips", "1"));
    b.swapped = ini.ReadString(flash, "ByteOrder", "") == "SWAPPED";
    const int devices = std::stoi(ini.ReadString("Chain", "Devices", "0"));
    for (int i = 0; i < devices; ++i)
        b.chain.push_back(ini.ReadString("Chain", "Device" + std::to_string(i), ""));
    b.chainTarget = std::stoi(ini.ReadString("Chain", "Target", "0"));
    return b;
}

// The vendor whose list in a description file (cpu.ini, flash.ini) names `item`; empty when none does.
inline std::string VendorOf(const TLargeIniFile &ini, const std::string &item)
{
    for (int v = 1; v < 200; ++v) {
        const std::string vendor = ini.ReadString("VENDORS", std::to_string(v), "");
        if (vendor.empty())
            break;
        for (int k = 1; k < 1000; ++k) {
            const std::string name = ini.ReadString(vendor, std::to_string(k), "");
            if (name.empty())
                break;
            if (name == item)
                return vendor;
        }
    }
    return "";
}
