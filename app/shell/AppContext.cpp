#include "AppContext.h"

#include "ConversionError.h"

#include "TargetActions.h"

AppContext::AppContext(Notifier &notifier_, Sleeper &sleeper_, OsVersionQuery &osVersion_, std::string programFolder)
    : notifier(notifier_), sleeper(sleeper_), osVersion(osVersion_), numberEntry(notifier_),
      paths(BuildProgramPaths(programFolder))
{
}

AppContext::~AppContext() = default;

void AppContext::CreateSharedObjects()
{
    if (!targetComm)
        targetComm = std::make_unique<TTargetComm>(notifier, sleeper, paths.folder);
    if (!flashProbe)
        flashProbe = std::make_unique<TFlashProbe>(*targetComm, sleeper);
    if (!readStatus)
        readStatus = [this](std::uint8_t &error) { return targetComm->ReadStatus(error); };
    if (!objectReader)
        objectReader = std::make_unique<TObjectReader>(notifier, numberEntry);
    if (!codeReader)
        codeReader = std::make_unique<ObjectCodeReader>(*objectReader);
}

void AppContext::BuildCatalogs()
{
    cpuIni = std::make_unique<TLargeIniFile>(paths.cpuIni, notifier);
    flashIni = std::make_unique<TLargeIniFile>(paths.flashIni, notifier);
    cpuCatalog = {};
    flashCatalog = {};
    scanChainManufacturers = BuildCpuDeviceList(*cpuIni, cpuCatalog, notifier);
    // The scan chain editor offers these ("Unknown" and the multi-target vendors).
    setup.manufacturerChoices = scanChainManufacturers;
    BuildFlashDeviceList(*flashIni, flashCatalog, notifier);
    setupController = std::make_unique<SetupController>(setup, *cpuIni, *flashIni, cpuCatalog, flashCatalog,
                                                        numberEntry, notifier);
}

void AppContext::ReadConfigFile(const std::string &path)
{
    if (setupController)
        setupController->ReadConfigFile(path);
}

AppContext::StartupResult AppContext::StartUp(StartupView &view)
{
    // 1. Optional tabs hidden, no operation running.
    view.HideOptionalTabs();
    ClearOperationFlags();
    // 2. Shared objects.
    CreateSharedObjects();
    // 3. Timer off, no target chosen on a scan chain (the CPU and chip selection
    //    start at the first entries in the setup model).
    view.EnableSequenceTimer(false);
    selectedTarget = 0;
    // 4. Paths were built from the program folder on construction.
    // 5. Both description files must exist; only the first missing one is reported.
    const std::string missing = MissingDescriptionFileMessage(paths);
    if (!missing.empty()) {
        notifier.Message(missing);
        return StartupResult::Terminate;
    }
    // 6. Description files read once; the catalogs are built from them.
    if (hooks.buildCatalogs)
        hooks.buildCatalogs();
    else
        BuildCatalogs();
    // 7. Grid headings.
    view.SetGridHeadings();
    // 8. Settings.
    settings = std::make_unique<Settings>(paths.settingsFile);
    settings->ReadStartup();
    if (hooks.adjustCommSettings)
        hooks.adjustCommSettings(settings->communication);
    view.CheckDefaultFileType(settings->defaultFileType);
    // 9. Probe link.
    if (hooks.configureProbe)
        hooks.configureProbe();
    else
        ConfigureProbe();
    // 10. Last setup file.
    configurationFile = ResolveConfigurationFile(paths.folder, settings->ReadConfigurationFile());
    // 11. Timer interval from the port id.
    sequenceTimerInterval = StartupTimerInterval(settings->communication);
    view.SetSequenceTimerInterval(sequenceTimerInterval);
    // 12. Unprefixed entries are decimal; the prefix style from the settings.
    numberEntry.SetHexPrefixDollar(settings->ReadHexPrefixDollar());
    view.ShowHexPrefix(numberEntry.HexPrefixDollar());
    // 13. Load the last setup.
    if (!configurationFile.empty()) {
        if (hooks.readConfigFile)
            hooks.readConfigFile(configurationFile);
        else
            ReadConfigFile(configurationFile);
    }
    // 14. OS version; a failure skips the rest of the start-up. The flag hides the
    //     parallel and serial methods, so it follows whether the machine has such
    //     ports, whatever the version number says.
    int major = 0, minor = 0;
    if (!osVersion.Query(major, minor)) {
        notifier.Error("Error calling GetVersionEx");
        return StartupResult::VersionQueryFailed;
    }
    newerOs = IsNewerOs(osVersion.HasLegacyPorts());
    // 15. "Program" tab.
    view.ShowProgramTab();
    return StartupResult::Ready;
}

void AppContext::ConfigureProbe()
{
    const auto &c = settings->communication;
    try {
        targetComm->Configure(c);
    } catch (const ConversionError &e) {
        // A bad baud rate in the settings is shown; the start-up goes on.
        notifier.Error(e.what());
    }
}

void AppContext::SetOperationActive(Operation op, SequenceTickHandler handler, TickPace pace)
{
    operations_[std::size_t(op)] = handler ? std::move(handler) : [](std::uint8_t, std::uint8_t) {};
    paces_[std::size_t(op)] = std::move(pace);
    watch_ = JobWatch();
    lookAgain_ = false;
}

void AppContext::ClearOperationActive(Operation op)
{
    operations_[std::size_t(op)] = nullptr;
    paces_[std::size_t(op)] = nullptr;
}

void AppContext::ClearOperationFlags()
{
    for (auto &h : operations_)
        h = nullptr;
    for (auto &p : paces_)
        p = nullptr;
}

int AppContext::NextTickDelay() const
{
    for (std::size_t i = 0; i < operations_.size(); ++i)
        if (operations_[i])
            return paces_[i] ? paces_[i]() : -1;
    return -1;
}

bool AppContext::SequenceTimerTick()
{
    // A tick while a command still waits for the probe (the window keeps its
    // events going meanwhile) would read a reply being written.
    if (targetComm && targetComm->InCommand())
        return false;
    for (auto &handler : operations_) {
        if (!handler)
            continue;
        // After a wait the target is looked at afresh: the reply in hand is from before it.
        if (lookAgain_ && targetComm)
            targetComm->AreYouThere();
        lookAgain_ = false;
        std::uint8_t error = 0;
        const std::uint8_t status = readStatus ? readStatus(error) : 0;
        watch_.Seen(status, JobWatch::Clock::now());
        lastStatus = status;
        lastError = error;
        // Copy: the handler may clear its own flag while it runs.
        SequenceTickHandler call = handler;
        call(lastError, lastStatus);
        return true;
    }
    return false;
}

OperationEnv *AppContext::Operations()
{
    if (!operationEnv_) {
        if (!cpuIni || !flashIni || !targetComm || !objectReader || !flashProbe)
            return nullptr;
        operationEnv_ = std::make_unique<OperationEnv>(OperationEnv{
            notifier, sleeper, numberEntry, setup, *cpuIni, *flashIni, *targetComm, *objectReader, *flashProbe,
            operationClock, settings.get(), paths.folder, settings ? settings->defaultFileType : ".s19"});
        operationEnv_->setupChip = [this](const std::string &loaderFile) {
            return SetupChip(loaderFile, SetupPurpose::Other);
        };
        operationEnv_->setupChipForErase = [this](const std::string &loaderFile) {
            return SetupChip(loaderFile, SetupPurpose::Erase);
        };
    }
    return operationEnv_.get();
}

SequenceHost AppContext::OperationHost(Operation op)
{
    SequenceHost host;
    host.setActive = [this, op](OperationController *c) {
        if (!c) {
            ClearOperationActive(op);
            return;
        }
        SetOperationActive(
            op, [c](std::uint8_t error, std::uint8_t status) { c->Tick(error, status); },
            [this, c] {
                const unsigned delay = ::NextTickDelay(*c, sequenceTimerInterval);
                if (delay == 0) {
                    watch_.MovedOn();
                    return 0;
                }
                // As the command line does: shortly before the job is expected to end, then often.
                lookAgain_ = true;
                const auto wait = watch_.Wait(JobWatch::Clock::now(), std::chrono::milliseconds(delay));
                return std::max(1, int(wait.count()));
            });
    };
    host.enableTimer = [this](bool on) { EnableSequenceTimer(on); };
    host.result = [this, op](const std::string &line) {
        if (window.log)
            window.log(std::string(kOperationNames[std::size_t(op)]) + ": " + line);
    };
    return host;
}

void AppContext::EnableSequenceTimer(bool enabled)
{
    if (window.enableSequenceTimer)
        window.enableSequenceTimer(enabled);
}

CommSettings AppContext::CurrentCommSettings() const
{
    return settings ? settings->communication : CommSettings{};
}

void AppContext::CommunicationsDialogClosed(const CommunicationsChange &change)
{
    if (targetComm) {
        if (const auto interval = ApplyCommunicationsChange(*targetComm, change, notifier)) {
            sequenceTimerInterval = unsigned(*interval);
            if (window.setSequenceTimerInterval)
                window.setSequenceTimerInterval(sequenceTimerInterval);
        }
    }
    if (!settings)
        return;
    ReportSettingsWrite(settings->WriteCommunication(change.settings));
}

void AppContext::ShowConfigurationTitle(const std::string &path)
{
    if (window.setWindowTitle)
        window.setWindowTitle(WindowTitleFor(path));
}

void AppContext::ChangeHexPrefix(bool dollar)
{
    numberEntry.SetHexPrefixDollar(dollar);
    if (setupController) {
        // Address boxes of the Program and Flash tabs, sector addresses and CPU registers.
        setupController->HexPrefixChanged();
    } else
    {
        for (std::string *text : {&setup.targetRamStartText, &setup.flashStartText}) {
            const std::int32_t value = numberEntry.ParseNumber(*text);
            *text = numberEntry.FormatHex(8, static_cast<std::uint32_t>(value));
        }
    }
    if (settings)
        ReportSettingsWrite(settings->WriteHexPrefix(dollar));
}

void AppContext::ChangeDefaultFileType(const std::string &type)
{
    if (settings)
        ReportSettingsWrite(settings->WriteDefaultFileType(type));
}

void AppContext::ReportSettingsWrite(bool ok)
{
    if (!ok && settings)
        notifier.Error(settings->LastError());
}

bool AppContext::ResetTarget(bool run)
{
    if (targetComm && setupController && settings)
        return ResetTargetBtnClick(*targetComm, *setupController, settings->communication.clockDivisor, notifier,
                                   run);
    return false;
}

bool AppContext::SetupChip(const std::string &loadFileName, SetupPurpose purpose)
{
    if (!targetComm || !flashProbe || !codeReader || !cpuIni || !flashIni)
        return false;  // before start-up made the shared objects
    TargetSetupEnv env{*targetComm, *flashProbe, *codeReader, notifier,
                       sleeper,     numberEntry, setup,       *cpuIni,
                       *flashIni,   static_cast<std::uint16_t>(settings ? settings->communication.clockDivisor : 1)};
    return ::SetupChip(env, loadFileName, purpose);
}

void AppContext::FormClose()
{
    if (targetComm)
        targetComm->UnloadProbeLibrary();
}
