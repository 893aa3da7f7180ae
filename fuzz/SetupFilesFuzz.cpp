// Feeds arbitrary files to the readers of the user's own INI files: a setup
// (.crv) applied through the setup controller with the shipped cpu.ini and
// flash.ini, and the settings file (burnmate.ini) read at start-up and written
// back. A key written must read back as written, and the file must keep every
// other key.
//
// Input: byte 0 even: the rest is a setup file; odd: a settings file.
#include "ConversionError.h"
#include "FuzzSupport.h"
#include "DeviceCatalog.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "SetupController.h"
#include "SetupModel.h"
#include "Settings.h"
#include "TLargeIniFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct Catalogs {
    RecordingNotifier notifier;
    TLargeIniFile cpuIni{ROMWRITE_DATA_DIR "/cpu.ini", notifier};
    TLargeIniFile flashIni{ROMWRITE_DATA_DIR "/flash.ini", notifier};
    DeviceCatalog cpu, flash;
    std::vector<std::string> manufacturers = BuildCpuDeviceList(cpuIni, cpu, notifier);
    bool flashBuilt = BuildFlashDeviceList(flashIni, flash, notifier);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    static Catalogs catalogs;
    const std::string file = WriteInputFile("setup.ini", data + 1, size - 1);
    if (file.empty())
        return 0;
    RecordingNotifier notifier;
    NumberEntry numbers(notifier);
    if ((data[0] & 1) == 0) {
        SetupModel model;
        model.manufacturerChoices = catalogs.manufacturers;
        SetupController setup(model, catalogs.cpuIni, catalogs.flashIni, catalogs.cpu, catalogs.flash, numbers,
                              notifier);
        try {
            setup.ReadConfigFile(file);
        } catch (const ConversionError &) {
            // shown at the handler's boundary in the program
        }
        return 0;
    }
    Settings settings(file);
    settings.ReadStartup();
    settings.ReadConfigurationFile();
    settings.ReadHexPrefixDollar();
    const auto before = settings.File().ReadSection(Settings::kSection);
    const std::string value(reinterpret_cast<const char *>(data + 1), std::min<std::size_t>(size - 1, 40));
    if (settings.WriteString("FuzzKey", value)) {
        Settings again(file);
        std::string expected;
        for (char c : value)
            expected += c == '\r' || c == '\n' ? ' ' : c;
        // Values are trimmed on reading.
        const auto b = expected.find_first_not_of(" \t");
        expected = b == std::string::npos ? "" : expected.substr(b, expected.find_last_not_of(" \t") - b + 1);
        Check(again.ReadString("FuzzKey", "\x01") == expected, "a written key reads back");
        for (const std::string &key : before)
            Check(again.File().ValueExists(Settings::kSection, key), "other keys are kept");
    }
    return 0;
}
