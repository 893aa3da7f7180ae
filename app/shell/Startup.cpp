/*
 * Pure helpers for start-up and the main window, with no widget involved. They build the program
 * folder's file paths, name the first missing description file, pick the sequence timer's first
 * interval, format the caption and work out which Program-tab buttons a setup enables. The button
 * table gives each ProgramButton its caption and object name in enum order; callers apply the
 * results.
 */
#include "Startup.h"

#include <sys/stat.h>

namespace {

bool FileExists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace

ProgramPaths BuildProgramPaths(const std::string &programFolder)
{
    ProgramPaths p;
    p.folder = programFolder;
    // An empty folder becomes "/", and a trailing slash is never doubled: "/opt/x" and "/opt/x/"
    // both give "/opt/x/cpu.ini".
    if (p.folder.empty() || p.folder.back() != '/')
        p.folder += '/';
    p.cpuIni = p.folder + "cpu.ini";
    p.flashIni = p.folder + "flash.ini";
    p.settingsFile = p.folder + "burnmate.ini";
    p.helpFile = p.folder + "crv_flsh.hlp";
    return p;
}

std::string MissingDescriptionFileMessage(const ProgramPaths &paths)
{
    // Checked in this order and the loop stops at the first miss, so when both files are missing
    // only cpu.ini is named.
    for (const std::string *path : {&paths.cpuIni, &paths.flashIni})
        if (!FileExists(*path))
            return *path + " does not exist. Application will be terminated.";
    return {};
}

unsigned StartupTimerInterval(std::uint8_t portId)
{
    // Example: port id 0xC1 shifts to 0xC and gets 1500 ms; 0x21 shifts to 0x2 and gets 2 ms.
    return (portId >> 4) == 0xC ? 1500 : 2;
}

unsigned StartupTimerInterval(const CommSettings &settings)
{
    return UsesGdbServer(settings) ? 2 : StartupTimerInterval(settings.portId);
}

std::string WindowTitleFor(const std::string &configurationFile)
{
    const std::string caption = "Corvane Flash Memory Programmer";
    return configurationFile.empty() ? caption : caption + " - " + configurationFile;
}

bool IsNewerOs(bool hasLegacyPorts) { return !hasLegacyPorts; }

const std::array<ProgramButtonInfo, kProgramButtonCount> kProgramButtons{{
    {ProgramButton::BlankCheck, "Blank Check", "BlankCheckBtn"},
    {ProgramButton::Erase, "Erase", "EraseFlashBtn"},
    {ProgramButton::Program, "Program", "ProgramFlashBtn"},
    {ProgramButton::Verify, "Verify", "VerifyBtn"},
    {ProgramButton::Checksum, "Checksum", "ChecksumBtn"},
    {ProgramButton::Protect, "Protect", "ProtectBtn"},
    {ProgramButton::Fill, "Fill", "FillBtn"},
    {ProgramButton::UploadFlash, "Upload Flash", "UploadFlashBtn"},
    {ProgramButton::TargetMemory, "Target Memory", "TargetMemoryBtn"},
    {ProgramButton::ResetTarget, "Reset Target", "ResetTargetBtn"},
    {ProgramButton::FlashId, "Flash ID", "FlashIDsBtn"},
}};

ButtonStates ComputeButtonStates(const SetupModel &setup)
{
    ButtonStates s;
    // Every button set here needs both a CPU and a flash device. Protect is never assigned, so it
    // stays nullopt and ProgramPageChange leaves it as RefreshFromSetup set it.
    const bool chosen = !setup.cpuTypeText.empty() && !setup.flashDeviceText.empty();
    for (ProgramButton b : {ProgramButton::BlankCheck, ProgramButton::Erase, ProgramButton::Checksum,
                            ProgramButton::TargetMemory, ProgramButton::ResetTarget, ProgramButton::Program,
                            ProgramButton::UploadFlash})
        s.enabled[std::size_t(b)] = chosen;
    const std::string &m = setup.flashManufacturerName;
    // Only these three manufacturer names count as on-chip flash; for them Fill and Flash ID stay
    // off even when everything is chosen.
    const bool onChipFlash = m == "MotCMF" || m == "MotC3F" || m == "MotCMFI";
    s.enabled[std::size_t(ProgramButton::Fill)] = chosen && !onChipFlash;
    // Verify is also off for CPU type code 76, whatever flash is chosen.
    s.enabled[std::size_t(ProgramButton::Verify)] = chosen && setup.cpuTypeCode != 76;
    // "Flash ID" needs a CPU and a flash device like the others and follows that rule
    // both ways; on-chip flash modules have no identification codes to read.
    s.enabled[std::size_t(ProgramButton::FlashId)] = chosen && !onChipFlash;
    return s;
}
