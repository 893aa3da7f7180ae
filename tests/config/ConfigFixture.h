/*
 * Builds, from in-memory description texts, the setup a test needs. ConfigWorld parses a CPU text
 * and a flash text into ini objects, fills both device catalogs and the manufacturer list, and
 * gives them, with the model, number entry and notifier, to a SetupController. Its members are
 * initialized in declaration order, so everything the controller is handed already exists when the
 * controller is constructed. TempDir gives a test a private folder that is deleted with the
 * object, and ReadWhole reads a file back as raw bytes.
 */
#pragma once
// Small description files of our own and a controller wired to them.
#include "DeviceCatalog.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "SetupController.h"
#include "SetupModel.h"
#include "TLargeIniFile.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

// The [VENDORS] list names vendor sections, each vendor section lists its chip sections by
// numbered key, and each chip section holds that chip's settings. The second vendor's keys run 1,
// 2, 4, so the tests can check that a gap ends a list.
inline const char *kFixtureCpuIni = R"([VENDORS]
1=Motorola
2=Intel
3=IBM
4=Arm
5=Freescale
6=MIPS
[Motorola]
1=MPC860
2=MPC8540
[Intel]
1=IXP425
2=80321
4=NotListed
[IBM]
1=PPC440
[Arm]
1=ARM1136
[Freescale]
1=MPC8548
[MIPS]
1=MIPS64
[MPC860]
CpuType=2
Endian=BIG
SimCount=3
SimLabel=MPC860 SIU
Sim1=R1:$FFF00004:32:$FFFFFF88:MW
Sim2=SYPCR:$FFF00010:16:$FF00:R
Sim3=BYTE:$10:8:$1:ROB
[MPC8540]
CpuType=86
[IXP425]
CpuType=61
Endian=BOTH
DefaultEndian=LITTLE
[80321]
CpuType=60
Endian=LITTLE
[PPC440]
CpuType=105
[ARM1136]
CpuType=23
[MPC8548]
CpuType=104
[MIPS64]
CpuType=94
)";

inline const char *kFixtureFlashIni = R"([VENDORS]
1=AMD
2=Intel
3=MotCMF
[AMD]
1=Am29LV160
2=Am29F040
[Intel]
1=28F128J3
[MotCMF]
1=CMF1
[Am29LV160]
CommandType=AMD:LV8/16
DeviceId=$2249
ManufacturersCode=1
ChipWidthCount=2
ChipWidth1=8
ChipWidth2=16
SectorCount=4
SectorSize=8192
SectorSize2=32768
[Am29F040]
CommandType=AMD:LV8/16
ChipWidthCount=1
ChipWidth1=8
SectorCount=8
SectorSize=65536
[28F128J3]
CommandType=INTEL:STRATAFLASH
ChipWidthCount=2
ChipWidth1=8
ChipWidth2=16
SectorCount=4
SectorSize=32768
[CMF1]
CommandType=MOT:CMF
ChipWidthCount=1
ChipWidth1=32
SectorCount=2
SectorSize=512
SectorSize2=1536
[AMD:LV8/16]
ResetSequence=1
GetProtectionSequence=2
[INTEL:STRATAFLASH]
ResetSequence=1
[MOT:CMF]
ResetSequence=1
)";

// A unique temporary folder, removed at the end of the test.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string &name)
    {
        // The counter and the process id keep folders of the same name apart, both within one run
        // and between runs in parallel.
        static int serial = 0;
        path = std::filesystem::path(ROMWRITE_TEST_TMP) /
               (name + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(path);
    }
    ~TempDir()
    {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string File(const std::string &name, const std::string &text) const
    {
        const auto p = path / name;
        // Binary mode stores the text byte for byte. The stream is a temporary, so it is flushed
        // and closed before the path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::string Name(const std::string &name) const { return (path / name).string(); }
};

inline std::string ReadWhole(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything the pages need, built from two description texts.
struct ConfigWorld {
    RecordingNotifier notifier;
    NumberEntry numbers{notifier};
    TLargeIniFile cpuIni;
    TLargeIniFile flashIni;
    DeviceCatalog cpuCatalog, flashCatalog;
    std::vector<std::string> manufacturers;
    SetupModel model;
    SetupController controller;

    ConfigWorld(const std::string &cpuText = kFixtureCpuIni, const std::string &flashText = kFixtureFlashIni,
                bool dollar = true)
        : cpuIni(TLargeIniFile::FromText(cpuText, notifier)), flashIni(TLargeIniFile::FromText(flashText, notifier)),
          controller(model, cpuIni, flashIni, cpuCatalog, flashCatalog, numbers, notifier)
    {
        numbers.SetHexPrefixDollar(dollar);
        // Only the CPU build's result is kept, as the choices the model offers.
        manufacturers = BuildCpuDeviceList(cpuIni, cpuCatalog, notifier);
        BuildFlashDeviceList(flashIni, flashCatalog, notifier);
        model.manufacturerChoices = manufacturers;
    }

    void PickCpu(const std::string &vendor, const std::string &chip)
    {
        controller.SelectCpuNode(vendor, chip);
        controller.CPUOutlineClick();
    }
    void PickFlash(const std::string &vendor, const std::string &device)
    {
        controller.SelectFlashNode(vendor, device);
        controller.FlashOutlineClick();
    }
};
