#include "CliRun.h"

#include "AppContext.h"
#include "CatalogSetup.h"
#include "Console.h"
#include "CommSettingsModel.h"
#include "ConversionError.h"
#include "Nearest.h"
#include "Startup.h"
#include "EraseController.h"
#include "FillController.h"
#include "FlashWork.h"
#include "GdbServerChoice.h"
#include "IniFile.h"
#include "FlashIdentification.h"
#include "IdentifyProtect.h"
#include "JobWatch.h"
#include "Interruption.h"
#include "MemoryViewSetup.h"
#include "OperationSession.h"
#include "ProgramController.h"
#include "ProgramFile.h"
#include "ProgramFileFormats.h"
#include "SectorCheckController.h"
#include "SectorRange.h"
#include "SetupController.h"
#include "SkipUnchanged.h"
#include "UploadController.h"
#include "VerifyController.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> gInterrupted{false};

// Also ends a wait on the probe host or a file scan under way (Interruption.h).
extern "C" void OnInterrupt(int)
{
    gInterrupted = true;
    RequestInterruption();
}

std::string ProgramFolder(const char *argv0)
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        exe = std::filesystem::absolute(argv0);
    return exe.parent_path().string() + "/";
}

bool StartsWith(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }
bool EndsWith(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string WithoutPrefix(const std::string &hex)
{
    if (StartsWith(hex, "$"))
        return hex.substr(1);
    if (StartsWith(hex, "0x") || StartsWith(hex, "0X"))
        return hex.substr(2);
    return hex;
}

// The address, expected and actual byte of a "Verify Mismatch at: ..." or
// "Blank Check Failed At : ..." text, as {"mismatch": {...}}; empty otherwise.
nlohmann::json MismatchOf(const std::string &label)
{
    static const std::regex pattern(R"((?:Verify Mismatch at:|Blank Check Failed At :)\s*(\S+)\s+Expected :\s*(\S+)\s+Actual :\s*(\S+))");
    std::smatch m;
    if (!std::regex_search(label, m, pattern))
        return nlohmann::json::object();
    return {{"mismatch", {{"address", WithoutPrefix(m[1])}, {"expected", m[2]}, {"actual", m[3]}}}};
}

// "A" or "A-B", numbered from 1.
bool ParseRange(const std::string &text, int &first, int &last)
{
    const auto dash = text.find('-');
    std::int64_t a = 0, b = 0;
    if (!TryDecimalToInt(text.substr(0, dash), 32, a))
        return false;
    b = a;
    if (dash != std::string::npos && !TryDecimalToInt(text.substr(dash + 1), 32, b))
        return false;
    first = int(a);
    last = int(b);
    return first >= 1 && last >= first;
}

// Selects first..last in a dialog's From/To lists; false when a number is not listed.
bool SelectRange(const std::vector<int> &fromItems, const std::vector<int> &toItems, int first, int last,
                 int &fromIndex, int &toIndex)
{
    const auto f = std::find(fromItems.begin(), fromItems.end(), first);
    const auto t = std::find(toItems.begin(), toItems.end(), last);
    if (f == fromItems.end() || t == toItems.end())
        return false;
    fromIndex = int(f - fromItems.begin());
    toIndex = int(t - toItems.begin());
    return true;
}

// The changed sectors' file of --skip-unchanged: made exclusively in a folder of
// its own (mode 0700, so no other user can put a file or link at its name), and
// removed with the folder however the run ends.
class PrivateTempFile {
public:
    bool Create(const std::string &name, std::string &error)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "romwrite-cli-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            error = "Unable to create a temporary folder in " + std::filesystem::temp_directory_path().string();
            return false;
        }
        dir_ = pattern;
        const std::string path = dir_ + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "Unable to create " + path;
            return false;
        }
        ::close(fd);
        path_ = path;
        return true;
    }
    const std::string &Path() const { return path_; }
    ~PrivateTempFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
        if (!dir_.empty())
            ::rmdir(dir_.c_str());
    }

private:
    std::string dir_, path_;
};

class Cli {
public:
    Cli(const CliRequest &req, const char *argv0)
        : req_(req), console_(req.json, isatty(STDOUT_FILENO) != 0), notifier_(console_),
          context_(notifier_, sleeper_, osVersion_, ProgramFolder(argv0))
    {
        notifier_.SetAnswer(req.yes ? ConsoleNotifier::Answer::Yes
                                    : isatty(STDIN_FILENO) ? ConsoleNotifier::Answer::Ask
                                                           : ConsoleNotifier::Answer::Refuse);
    }

    int Run()
    {
        if (!req_.settings.empty()) {
            context_.paths.settingsFile = std::filesystem::absolute(req_.settings).string();
            // A settings file named for the run that cannot be read (a FIFO, a
            // device, megabytes) ends it: a run on the defaults would use another probe.
            if (const std::string why = IniFile(context_.paths.settingsFile).ReadProblem(); !why.empty())
                return Refuse("--settings " + req_.settings + " cannot be read as a settings file: " + why +
                              (why.rfind("larger", 0) == 0 ? " (settings files are kilobytes)" : ""));
        }
        if (const int rc = ChooseGdbServer(); rc != kExitOk)
            return rc;
        if (const int rc = ChooseProbe(); rc != kExitOk)
            return rc;
        // A setup named or built on the command line replaces the one the settings
        // remember; `list` needs none.
        if (!req_.config.empty() || !req_.cpu.empty() || req_.command == "list")
            context_.hooks.readConfigFile = [](const std::string &) {};
        HeadlessStartupView view;
        console_.Phase("startup");
        if (context_.StartUp(view) == AppContext::StartupResult::Terminate)
            return Refuse("Start-up failed", "setup");
        if (!probeRefusal_.empty())
            return Refuse(probeRefusal_);
        if (req_.gdb.empty() && !req_.gdbServer.empty() && context_.settings &&
            context_.settings->communication.ipAddress.empty())
            return Refuse("--gdb-server: no GDB server in the settings; give --gdb HOST:PORT or a serial device");
        if (req_.command == "list")
            return List();
        if (!req_.cpu.empty()) {
            if (!req_.config.empty())
                return Refuse("--cpu builds the setup: leave out --config");
            if (const int refused = BuildSetup())
                return refused;
        } else if (!req_.config.empty()) {
            const std::string config = std::filesystem::absolute(req_.config).string();
            const int shown = notifier_.Count();
            // The reader's own message says why; the result repeats it rather than adding a second one.
            if (!context_.setupController || !context_.setupController->ReadConfigFile(config))
                return Refuse(notifier_.Count() > shown && !notifier_.LastText().empty()
                                  ? std::string()
                                  : "Invalid configuration file " + req_.config,
                              "setup");
        } else if (context_.configurationFile.empty()) {
            return Refuse("No setup: give --config FILE.crv (or open one in Romwrite first)", "setup");
        }
        env_ = context_.Operations();
        if (!env_)
            return Refuse("Start-up failed", "setup");
        env_->pauseForReader = false;  // nobody reads "Sectors ... Erased" here
        try {
            return Dispatch();
        } catch (const ConversionError &e) {
            notifier_.Error(e.what());
            return Refuse(e.what(), "setup");
        }
    }

private:
    // --gdb and --gdb-server choose the GDB-remote probe library and its server for
    // this run only; the settings file is neither needed nor written.
    int ChooseGdbServer()
    {
        if (req_.gdb.empty() && req_.gdbServer.empty())
            return kExitOk;
        GdbServerAddress target;
        std::string why;
        if (!req_.gdb.empty() && !ParseGdbServerTarget(req_.gdb, target, why))
            return Finish("--gdb " + req_.gdb + ": " + why, kExitUsage, 0, false);
        if (!req_.gdbServer.empty() && (!ValidGdbServerProfileName(req_.gdbServer) ||
                                        UnknownGdbServerProfile(context_.paths.folder, req_.gdbServer))) {
            std::string known;
            for (const auto &name : GdbServerProfiles(context_.paths.folder))
                known += (known.empty() ? "" : ", ") + name;
            return Finish("--gdb-server " + req_.gdbServer + ": no such server profile (" + known + ")", kExitUsage,
                          0, false);
        }
        context_.hooks.adjustCommSettings = [this, target](CommSettings &c) {
            // Without --gdb the server is the one the settings name.
            c.probeLibrary = kGdbProbeLibrary;
            c.commMethod = kGdbServerMethod;
            c.portId = kGdbServerPortId;
            if (!req_.gdb.empty()) {
                c.ipAddress = target.address;
                c.ipPort = target.port;
            }
            if (!req_.gdbServer.empty())
                c.gdbServer = req_.gdbServer;
        };
        return kExitOk;
    }

    // --method, --port, --address, --ip-port, --baud, --clock: the settings' probe
    // connection changed for this run as the communications dialog changes it
    // (its lists and its checks); the settings file is neither needed nor written.
    int ChooseProbe()
    {
        if (req_.method.empty() && req_.port.empty() && req_.address.empty() && req_.ipPort.empty() &&
            req_.baud.empty() && req_.clock.empty())
            return kExitOk;
        if (!req_.gdb.empty() || !req_.gdbServer.empty())
            return Finish("--gdb chooses a GDB server: leave out --method, --port, --address, --ip-port, --baud "
                          "and --clock",
                          kExitUsage, 0, false);
        context_.hooks.adjustCommSettings = [this](CommSettings &c) {
            try {
                probeRefusal_ = AdjustProbe(c);
            } catch (const ConversionError &e) {
                probeRefusal_ = e.what();
            }
        };
        return kExitOk;
    }

    // Empty when `c` now holds the run's probe, else why not (`c` unchanged).
    std::string AdjustProbe(CommSettings &c)
    {
        CommSettingsModel m(c, IsNewerOs(osVersion_.HasLegacyPorts()), MachineCommChoices(context_.paths.folder));
        auto choose = [](const std::vector<std::string> &items, const std::string &text, int &index) {
            for (std::size_t i = 0; i < items.size(); ++i)
                if (Upper(items[i]) == Upper(text))
                    return index = int(i), true;
            return false;
        };
        auto unknown = [](const std::string &option, const std::string &text, const std::vector<std::string> &items) {
            std::vector<std::string> upper;
            for (const auto &i : items)
                upper.push_back(Upper(i));
            const std::string near = Nearest(Upper(text), upper);
            std::string list;
            for (const auto &i : items)
                list += (list.empty() ? "" : ", ") + i;
            std::string why = option + " " + text + ": not one of " + list;
            for (const auto &i : items)
                if (!near.empty() && Upper(i) == near)
                    why += " (did you mean " + i + "?)";
            return why;
        };
        if (!req_.method.empty()) {
            int index = -1;
            if (Upper(req_.method) == Upper(kGdbServerMethod))
                return "--method: a GDB server is chosen with --gdb HOST:PORT and --gdb-server PROFILE";
            std::vector<std::string> methods = m.methodItems;
            methods.erase(std::remove(methods.begin(), methods.end(), kGdbServerMethod), methods.end());
            if (!choose(methods, req_.method, index))
                return unknown("--method", req_.method, methods);
            m.CommMethodComboBoxChange(methods[std::size_t(index)]);
        }
        const std::string method = m.methodText;
        auto refuseFor = [&](const std::string &option) { return option + ": the method " + method + " has none"; };
        if (!req_.port.empty()) {
            int index = -1;
            if (!m.portEnabled)
                return refuseFor("--port");
            if (!choose(m.portItems, req_.port, index))
                return unknown("--port", req_.port, m.portItems);
            m.CommPortComboBoxChange(index);
        }
        if (!req_.address.empty()) {
            if (!m.ipAddressEnabled)
                return refuseFor("--address");
            m.ipAddressText = req_.address;
        }
        if (!req_.ipPort.empty()) {
            if (!m.ipPortEnabled)
                return refuseFor("--ip-port");
            m.ipPortText = req_.ipPort;
        }
        if (!req_.baud.empty()) {
            if (!m.baudEnabled)
                return refuseFor("--baud");
            m.baudText = req_.baud;
        }
        if (!req_.clock.empty()) {
            std::int64_t divisor = 0;
            if (m.clockItems.empty())
                return refuseFor("--clock");
            if (!TryDecimalToInt(req_.clock, 32, divisor) || divisor < 1 || divisor > std::int64_t(m.clockItems.size()))
                return "--clock " + req_.clock + ": 1 to " + std::to_string(m.clockItems.size());
            m.clockIndex = int(divisor - 1);
        }
        if (!m.CommOkButtonClick(notifier_))
            return "Probe connection " + method + ": " + notifier_.LastText();
        c = m.Working();
        return {};
    }

    static std::string Upper(std::string s)
    {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
        return s;
    }

    int Dispatch()
    {
        const std::string &c = req_.command;
        if (c == "reset")
            return Reset();
        if (c == "init")
            return Init();
        if (c == "id")
            return Identify();
        if (c == "program" || c == "verify") {
            if (const int refused = PrepareInput(CurrentFlash()))
                return refused;
            if (c == "verify")
                return Verify();
            // A converted file is not the one to offer next time.
            return req_.skipUnchanged ? ProgramSkippingUnchanged() : Program(input_, input_ == req_.file);
        }
        if (c == "erase")
            return Erase();
        if (c == "blank-check" || c == "checksum")
            return SectorCheck(c == "checksum");
        if (c == "upload")
            return Upload();
        if (c == "fill")
            return Fill();
        if (c == "protect")
            return Protect();
        if (c == "memory")
            return Memory();
        return Refuse("Unknown command " + c);
    }

    static double Between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
    {
        return std::chrono::duration<double>(b - a).count();
    }

    // Target set-up begins; its time is told apart from the operation's.
    void SetupPhase()
    {
        console_.Phase("setup");
        setupStart_ = std::chrono::steady_clock::now();
        inSetup_ = true;
    }

    // The operation itself begins (after set-up).
    // A run that counts its bytes names its own parts (erase, then program) once it is under way.
    void OperationPhase(const std::string &name, bool announce = true)
    {
        if (announce)
            console_.Phase(name);
        start_ = std::chrono::steady_clock::now();
        if (inSetup_)
            setupSeconds_ += Between(setupStart_, start_);
        inSetup_ = false;
        boxesAtStart_ = notifier_.Count();
    }

    int Finish(const std::string &text, int status, std::uint64_t bytes, bool moved)
    {
        const auto now = std::chrono::steady_clock::now();
        Outcome o;
        if (gInterrupted) {
            // Ctrl-C ends the run however far it got: the target has been stopped.
            o.text = "Interrupted";
            o.exitStatus = kExitInterrupted;
            o.errorKind = "interrupted";
            o.errorMessage = "Interrupted: the target was stopped";
        } else {
            o.text = text;
            o.exitStatus = status;
            o.errorKind = !errorKind_.empty() ? errorKind_ : status == kExitUsage ? "usage" : "operation";
            o.errorMessage = errorMessage_.empty() ? text : errorMessage_;
            o.movedData = moved;
            o.bytes = bytes;
            o.details = details_;
        }
        o.seconds = Between(runStart_, now);
        o.setupSeconds = setupSeconds_ + (inSetup_ ? Between(setupStart_, now) : 0.0);
        o.operationSeconds = inSetup_ ? 0.0 : Between(start_, now);
        console_.Result(o);
        return o.exitStatus;
    }

    // The dialog's place: the controller is ticked with the status of the last
    // probe reply until it is idle again, as the window's sequence timer does.
    void TickUntilIdle(OperationController &c)
    {
        // Bytes as the controller counts them: the file's data bytes (as the result), each
        // part of the run (erase before program) a phase of its own.
        auto render = [&] {
            const OperationController::WorkCount w = c.Counted();
            console_.Phase(w.phase.empty() ? req_.command : w.phase);
            if (w.known && w.total > 0)
                console_.Progress(c.Label(), int(w.done * 100 / w.total), w.done, w.total);
            else
                console_.Progress(c.Label(), c.Percent(), 0, 0);
        };
        render();
        JobWatch watch;
        while (c.Running()) {
            if (gInterrupted) {
                notifier_.Message("Interrupted: stopping the target");
                c.Cancel();
                break;
            }
            std::uint8_t error = 0;
            const std::uint8_t status = env_->comm.ReadStatus(error);
            watch.Seen(status, JobWatch::Clock::now());  // a stopped target: this tick starts the next job
            c.Tick(error, status);
            render();
            const unsigned delay = ::NextTickDelay(c, context_.sequenceTimerInterval);
            if (delay == 0) {
                watch.MovedOn();
                continue;
            }
            std::this_thread::sleep_for(watch.Wait(JobWatch::Clock::now(), std::chrono::milliseconds(delay)));
            // The next tick sees the target as it is now, not as the poll before the sleep found it.
            env_->comm.AreYouThere();
        }
        render();
    }

    // Set-up, the controller's work (start() then ticks), stop and disconnect.
    // False when set-up failed.
    bool RunDialog(Operation op, const std::string &loader, OperationController &c,
                   const std::function<bool()> &start, const std::function<void()> &afterClose = {})
    {
        SequenceHost host;  // the command line ticks the controller itself
        SetupPhase();
        (void)op;
        return RunOperation(
            *env_, host, loader, c,
            [&] {
                OperationPhase(req_.command, false);
                if (!gInterrupted && start())
                    TickUntilIdle(c);
                finalLabel_ = c.Label();
                c.FormClose();
            },
            afterClose);
    }

    // Set-up stopped: the cause is the box it showed (the probe's words).
    int SetupFailed()
    {
        errorKind_ = "target";
        errorMessage_ = notifier_.LastText();
        return Finish("Target set-up failed", kExitFailed, 0, false);
    }

    int Reset()
    {
        OperationPhase("reset");
        if (!context_.ResetTarget(req_.run))
            return Failed("", "Reset Target failed");
        return Finish(req_.run ? "Target reset and running" : "Target reset and halted", kExitOk, 0, false);
    }

    static nlohmann::json CodesOf(const FlashIdResult &r)
    {
        return {{"header", r.header},
                {"expected_manufacturer", r.expectedManufacturerText},
                {"read_manufacturer", r.readManufacturerText},
                {"expected_device", r.expectedDeviceText},
                {"read_device", r.readDeviceText}};
    }

    static bool CodesMatch(const FlashIdResult &r)
    {
        return r.readManufacturer == r.expectedManufacturer && r.readDevice == r.expectedDevice;
    }

    void ShowCodes(const FlashIdResult &r)
    {
        console_.Line(r.header);
        console_.Line("Manufacturer ID : expected " + r.expectedManufacturerText + "  read " + r.readManufacturerText);
        console_.Line("Flash Device ID : expected " + r.expectedDeviceText + "  read " + r.readDeviceText);
        console_.Data("codes", CodesOf(r));
        details_["codes"] = CodesOf(r);
    }

    int Identify()
    {
        FlashIdResult r;
        SetupPhase();
        if (!FlashIDsBtnClick(*env_, [&](const FlashIdResult &result) {
                OperationPhase("id");
                r = result;
            }))
            return SetupFailed();
        env_->comm.Disconnect();
        ShowCodes(r);
        const bool same = CodesMatch(r);
        return Finish(same ? "Flash ID Codes Match" : "Flash ID Codes Differ", same ? kExitOk : kExitDifferent, 0,
                      false);
    }

    // Before program and erase write anything, the chips must answer with the
    // setup's codes: a wrong setup would otherwise send another chip's commands.
    // A session of its own, as the Flash ID button has (reading the codes leaves
    // the chips and the work area as the flash driver does not expect them).
    // Devices that carry no codes (on-chip modules) are not asked. Returns 0
    // when the run may go on, else the exit status it ended with.
    int CheckChipCodes()
    {
        if (req_.noIdCheck || CurrentFlash().group == FlashGroup::Cmf)
            return 0;
        FlashIdResult r;
        SetupPhase();
        if (!FlashIDsBtnClick(*env_, [&](const FlashIdResult &result) { r = result; })) {
            env_->comm.Disconnect();
            return SetupFailed();
        }
        StopTargetChecked(*env_);
        env_->comm.Disconnect();
        setupSeconds_ += Between(setupStart_, std::chrono::steady_clock::now());
        inSetup_ = false;
        if ((r.expectedManufacturer == kBadCode && r.expectedDevice == kBadCode) || CodesMatch(r))
            return 0;
        ShowCodes(r);
        return Finish("Flash ID Codes Differ: nothing written (give --no-id-check to write anyway)", kExitDifferent,
                      0, false);
    }

    std::uint64_t RangeBytes(const std::string &startText, const std::string &endText)
    {
        const std::uint64_t s = std::uint64_t(env_->numbers.ParseNumber64(startText));
        const std::uint64_t e = std::uint64_t(env_->numbers.ParseNumber64(endText));
        return e >= s ? e - s + 1 : 0;
    }

    // Ends a run that never touched the target: bad usage, a bad setup or an
    // unreadable input. The cause is the text given, else the last box shown.
    int Refuse(const std::string &text = {}, const std::string &kind = "usage")
    {
        const std::string cause = !text.empty() ? text : !refusal_.empty() ? refusal_ : notifier_.LastText();
        errorKind_ = kind;
        return Finish(cause, kExitUsage, 0, false);
    }

    std::string Hex(const FlashSetup &flash, std::uint64_t value) const
    {
        return env_->numbers.FormatHex(flash.Digits(), std::int64_t(value & flash.Mask()));
    }

    // A number option (address, value) as the dialogs read their fields; false
    // after the message when it is not a number, or is negative.
    bool Number(const std::string &option, const std::string &text, std::uint64_t &value, bool wide = false)
    {
        std::int64_t v = 0;
        bool valid = false;
        try {
            v = context_.numberEntry.ParseNumber64(text);
            valid = context_.numberEntry.LastEntryValid();
        } catch (const ConversionError &e) {
            notifier_.Error(e.what());
        }
        if (valid && v < 0 && !wide) {
            notifier_.Message(text + " is not a valid number. Entry Ignored");
            valid = false;
        }
        if (!valid) {
            refusal_ = option + ": " + (text.empty() ? "no value" : text) + " is not a valid number";
            return false;
        }
        value = std::uint64_t(v);
        return true;
    }

    // An address option: a number inside the CPU's address space.
    bool Address(const std::string &option, const std::string &text, const FlashSetup &flash, std::uint64_t &value)
    {
        // A 64-bit CPU's addresses use every bit (MIPS64: 0xFFFFFFFFBFC00000).
        if (!Number(option, text, value, flash.wide))
            return false;
        if (value > flash.Mask()) {
            refusal_ = option + ": " + text + " lies beyond the CPU's 32-bit address space";
            return false;
        }
        return true;
    }

    FlashSetup CurrentFlash() { return ReadFlashSetup(env_->flashIni, env_->setup, env_->numbers); }

    // Where a program file's data go: read before the target is touched.
    struct Placement {
        std::uint64_t first = 0, last = 0;  // first and last data byte, as the file gives them
        std::uint64_t bytes = 0;            // data bytes the file holds
        std::uint64_t offset = 0;           // added to every address (--start)
    };

    // Reads the file (each byte counted once, no padding) and places it: at the
    // addresses it gives, or with --start its first data byte at that address.
    // Data that would lie outside the flash is refused, naming the part that
    // does. Returns 0, or the exit status the run ended with.
    int PlaceImage(const std::string &file, const FlashSetup &flash, Placement &p)
    {
        ScanRules rules;
        rules.unit = 1;
        rules.maxLength = 1024;
        rules.wide = flash.wide;
        const ScanResult r = ScanProgramFileReporting(env_->reader, notifier_, file, rules);
        if (!r.ok)
            return Refuse({}, "input");
        p.first = r.start;
        p.last = r.end;
        p.bytes = r.bytes;
        std::uint64_t first = p.first;
        // On a 64-bit MIPS CPU a 32-bit address (S-record, Intel hex, 32-bit ELF)
        // stands for its sign extension: 0xBFC00000 is 0xFFFFFFFFBFC00000.
        if (flash.wide && p.last <= 0xFFFFFFFFull && (p.first & 0x80000000ull))
            first |= 0xFFFFFFFF00000000ull;
        if (!req_.start.empty() && !Address("--start", req_.start, flash, first))
            return Refuse();
        p.offset = (first - p.first) & flash.Mask();
        const std::uint64_t last = first + (p.last - p.first);
        const bool beyond = last > flash.Mask() || last < first;
        if (flash.sectors.empty() || beyond || first < flash.start || last > flash.Last()) {
            const std::uint64_t shownLast = beyond ? flash.Mask() : last;
            std::string text = Hex(flash, first) + " - " + Hex(flash, shownLast) + " is not within flash address range";
            if (!flash.sectors.empty()) {
                const bool below = first < flash.start;
                const std::uint64_t lo = below ? first : std::max(first, flash.Last() + 1);
                const std::uint64_t hi = below ? std::min(shownLast, flash.start - 1) : shownLast;
                if (lo != first || hi != shownLast)
                    text += ": " + Hex(flash, lo) + " - " + Hex(flash, hi) + " lies outside";
                text += " (the flash is " + Hex(flash, flash.start) + " - " + Hex(flash, flash.Last()) + ")";
            }
            notifier_.Message(text);
            return Refuse(text);
        }
        if (p.offset % flash.unit != 0) {
            const std::string text = "--start " + req_.start + " puts the file's bytes off the " +
                                     std::to_string(flash.unit) + "-byte bus words they lie on";
            notifier_.Message(text);
            return Refuse(text);
        }
        return 0;
    }

    // The dialog's start address for a placement: its own start (the file's,
    // perhaps aligned down to the bus width) moved by the placement's offset.
    std::string StartAt(const FlashSetup &flash, const std::string &loadStartText, const Placement &p)
    {
        return Hex(flash, std::uint64_t(env_->numbers.ParseNumber64(loadStartText)) + p.offset);
    }

    // Empty when `file` can be written (made or replaced), else why not.
    static std::string Unwritable(const std::string &file)
    {
        const std::filesystem::path path = std::filesystem::absolute(file);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            return "Unable to write " + file + ": it is a folder";
        const bool exists = std::filesystem::exists(path, ec);
        const std::string where = exists ? path.string() : path.parent_path().string();
        if (::access(where.c_str(), W_OK) != 0)
            return "Unable to write " + file + ": " + std::strerror(errno);
        return {};
    }

    // The file the controllers read for program and verify: the file named, or
    // for a raw binary image its data as S-records from --base on, in a private
    // temporary file. A format asked for must be the file's. Returns 0, or the
    // exit status the run ended with.
    int PrepareInput(const FlashSetup &flash)
    {
        input_ = req_.file;
        ProgramFileFormat format = FormatOfFileName(req_.file) == ProgramFileFormat::Binary
                                       ? ProgramFileFormat::Binary
                                       : ProgramFileFormat::Detect;
        if (!req_.format.empty())
            ParseProgramFileFormat(req_.format, format);
        if (format != ProgramFileFormat::Binary) {
            if (!req_.base.empty())
                return Refuse("--base places a raw binary file (*.bin or --format bin); " + req_.file +
                              " gives its own addresses (--start moves them)");
            return format == ProgramFileFormat::Detect ? 0 : CheckFormat(format);
        }
        if (req_.base.empty())
            return Refuse(req_.file + " is a raw binary file: give --base ADDR, the address of its first byte");
        std::uint64_t base = 0;
        if (!Address("--base", req_.base, flash, base))
            return Refuse();
        // The S-records carry 32 bits; a 64-bit MIPS address is the sign
        // extension of one (placed back by PlaceImage).
        const std::uint64_t at = flash.wide && base >= 0xFFFFFFFF80000000ull ? base & 0xFFFFFFFFull : base;
        std::string error;
        if (at > 0xFFFFFFFFull)
            error = "--base " + req_.base + " lies beyond the 32-bit addresses a raw binary file can be placed at";
        else if (converted_.Create("image.s19", error))
            error = WriteBinaryAsSRecords(req_.file, std::uint32_t(at), converted_.Path());
        if (!error.empty()) {
            notifier_.Message(error);
            return Refuse(error, "input");
        }
        input_ = converted_.Path();
        return 0;
    }

    // The file's contents must be of the format --format names.
    int CheckFormat(ProgramFileFormat format)
    {
        if (!WhyUnreadable(req_.file).empty())
            return 0;  // the scan names the reason
        const bool opened = env_->reader.Open(req_.file, 1);
        const TObjectReader::FileKind kind = env_->reader.Kind();
        env_->reader.Close();
        const ProgramFileFormat found = !opened                            ? ProgramFileFormat::Detect
                                        : kind == TObjectReader::fkSRecord  ? ProgramFileFormat::SRecord
                                        : kind == TObjectReader::fkIntelHex ? ProgramFileFormat::IntelHex
                                        : kind == TObjectReader::fkElf      ? ProgramFileFormat::Elf
                                                                            : ProgramFileFormat::Detect;
        if (found == format)
            return 0;
        std::string text = req_.file + " is not an " + ProgramFileFormatName(format) + " file";
        if (found != ProgramFileFormat::Detect)
            text += " (it reads as " + ProgramFileFormatName(found) + ")";
        notifier_.Message(text);
        return Refuse(text, "input");
    }

    int Program(const std::string &file, bool remember)
    {
        const LoaderFiles loaders = FindLoaderFiles(env_->cpuIni, env_->flashIni, env_->setup);
        ProgramController c(*env_, loaders);
        c.FormShow();  // no file yet: the flash setup only
        Placement place;
        if (const int refused = PlaceImage(file, c.Flash(), place))
            return refused;
        c.fileName = file;
        if (!c.ScanFile())
            return Refuse({}, "input");
        c.startAtText = StartAt(c.Flash(), c.loadStartText, place);
        if (c.Flash().group == FlashGroup::Cmf && place.offset != 0 &&
            env_->numbers.ParseNumber64(c.startAtText) % 64 != 0) {
            notifier_.Message("Start Programming At Flash Address Must Be Divisable by 64");
            return Refuse();
        }
        c.eraseBefore = req_.erase;
        if (const int refused = CheckChipCodes())
            return refused;
        const bool ran = RunDialog(
            Operation::Program, loaders.Chosen(), c,
            [&] {
                c.ProgramClick();
                return true;
            },
            [&] {
                if (remember)
                    c.Remember();
            });
        if (!ran)
            return SetupFailed();
        const std::string &label = finalLabel_;
        if (label == "Program/Verify Complete") {
            // The last step of a line: the board starts the program just written.
            if (req_.run && !gInterrupted && !context_.ResetTarget(true))
                return Failed("", "Reset Target failed");
            return Finish(label, kExitOk, place.bytes, true);
        }
        return Failed(label, "Program failed");
    }

    // An operation that stopped after the target was set up: its label, else
    // the last box shown, else `fallback`.
    int Failed(const std::string &label, const std::string &fallback)
    {
        const bool boxShown = notifier_.Count() > boxesAtStart_ && !notifier_.LastText().empty();
        const std::string text = !label.empty() ? label : boxShown ? notifier_.LastText() : fallback;
        // The box says why ("Target Communication Status : Target Power Failed"),
        // where the label only says that it stopped.
        errorKind_ = "operation";
        errorMessage_ = boxShown ? notifier_.LastText() : text;
        details_.update(MismatchOf(label));
        return Finish(text, kExitFailed, 0, false);
    }

    int ProgramSkippingUnchanged()
    {
        if (!req_.start.empty())
            return Refuse("--skip-unchanged programs the file where it lies: leave out --start");
        Placement place;
        if (const int refused = PlaceImage(input_, CurrentFlash(), place))
            return refused;
        SkipUnchangedPlan plan;
        console_.Phase("compare");
        const bool planned = PlanSkipUnchanged(*env_, input_, req_.erase, plan, [&](const std::string &label, int pct) {
            console_.Progress(label, pct, 0, 0);
        });
        if (gInterrupted)
            return Finish("", kExitFailed, 0, false);
        if (!planned)
            return plan.error.empty() ? Failed("", "Unable to compare the flash with the file") : Refuse(plan.error);
        std::string skipped;
        for (int n : plan.unchanged)
            skipped += " " + std::to_string(n);
        console_.Line(std::to_string(plan.unchanged.size()) + " of " + std::to_string(plan.touched.size()) +
                      " sectors already hold the file's data" + (skipped.empty() ? "" : ":" + skipped));
        console_.Data("unchanged", nlohmann::json{{"touched", plan.touched}, {"unchanged", plan.unchanged},
                                                  {"changed", plan.changed}});
        if (plan.changed.empty())
            return Finish("Program/Verify Complete", kExitOk, 0, true);
        PrivateTempFile part;
        std::string error;
        if (!part.Create("changed.s19", error) || !WriteSectorsOfFile(*env_, input_, plan.changed, part.Path(), error))
            return Failed(error, "Unable to write the changed sectors");
        return Program(part.Path(), false);
    }

    int Verify()
    {
        VerifyController c(*env_);
        c.FormShow();  // no file yet: the flash setup only
        Placement place;
        if (const int refused = PlaceImage(input_, c.Flash(), place))
            return refused;
        c.fileName = input_;
        if (!c.ScanFile())
            return Refuse({}, "input");
        c.startAtText = StartAt(c.Flash(), c.loadStartText, place);
        const bool ran = RunDialog(Operation::Verify, VerifyLoaderFile(env_->cpuIni, env_->setup), c, [&] {
            c.VerifyClick();
            return true;
        });
        if (!ran)
            return SetupFailed();
        const std::string &label = finalLabel_;
        if (label == "Flash Content Matches File")
            return Finish(label, kExitOk, place.bytes, true);
        if (StartsWith(label, "Verify Mismatch at:")) {
            details_.update(MismatchOf(label));
            return Finish(label, kExitDifferent, 0, false);
        }
        return Failed(label, "Verify failed");
    }

    // --sectors in a dialog's From/To lists; false after the message when it
    // is not a range of sectors the flash has.
    bool ChooseSectors(SectorRange &range)
    {
        int first = 0, last = 0;
        if (ParseRange(req_.sectors, first, last) &&
            SelectRange(range.fromItems, range.toItems, first, last, range.fromIndex, range.toIndex))
            return true;
        notifier_.Message("Invalid sector range " + req_.sectors + ": sectors are numbered 1 to " +
                          std::to_string(range.toItems.empty() ? 0 : range.toItems.back()) +
                          ", the first not above the last");
        return false;
    }

    int Erase()
    {
        EraseController c(*env_);
        const LoaderFiles loaders = FindLoaderFiles(env_->cpuIni, env_->flashIni, env_->setup);
        c.FormShow();
        if (!req_.sectors.empty()) {
            c.specificSectors = true;
            c.EraseMethodClick();
            if (!ChooseSectors(c.range))
                return Refuse();
        }
        if (const int refused = CheckChipCodes())
            return refused;
        const bool ran = RunEraseDialog(loaders.programErase, c, [&] {
            c.EraseClick();
            return true;
        });
        if (!ran)
            return SetupFailed();
        const std::string &label = finalLabel_;
        return EndsWith(label, "Complete") ? Finish(label, kExitOk, 0, false) : Failed(label, "Erase failed");
    }

    bool RunEraseDialog(const std::string &loader, EraseController &c, const std::function<bool()> &start)
    {
        if (env_->setupChipForErase) {
            OperationEnv eraseEnv = *env_;
            eraseEnv.setupChip = env_->setupChipForErase;
            SequenceHost host;
            SetupPhase();
            return RunOperation(eraseEnv, host, loader, c, [&] {
                OperationPhase("erase");
                if (!gInterrupted && start())
                    TickUntilIdle(c);
                finalLabel_ = c.Label();
                c.FormClose();
            });
        }
        return RunDialog(Operation::Erase, loader, c, start);
    }

    int SectorCheck(bool checksum)
    {
        SectorCheckController c(*env_, checksum ? SectorCheckController::Kind::Checksum
                                                : SectorCheckController::Kind::BlankCheck);
        c.FormShow();
        if (!req_.sectors.empty()) {
            c.specificSectors = true;
            c.MethodClick();
            if (!ChooseSectors(c.range))
                return Refuse();
        }
        const bool ran = RunDialog(checksum ? Operation::Checksum : Operation::BlankCheck,
                                   VerifyLoaderFile(env_->cpuIni, env_->setup), c, [&] {
                                       c.StartClick();
                                       return true;
                                   });
        if (!ran)
            return SetupFailed();
        const std::string &label = finalLabel_;
        const std::uint64_t bytes = c.RangeBytes();
        if (checksum) {
            if (!StartsWith(label, "Check Sum = "))
                return Failed(label, "Checksum failed");
            details_["checksum"] = label.substr(std::string("Check Sum = ").size());
            return Finish(label, kExitOk, bytes, true);
        }
        if (label == "Blank Check Passed")
            return Finish(label, kExitOk, bytes, true);
        if (StartsWith(label, "Blank Check Failed At")) {
            details_.update(MismatchOf(label));
            return Finish(label, kExitDifferent, 0, false);
        }
        return Failed(label, "Blank check failed");
    }

    // The two ends of an address range option pair, checked as numbers.
    bool RangeOptions(const FlashSetup &flash, std::uint64_t &from, std::uint64_t &to)
    {
        return Address("--from", req_.from, flash, from) && Address("--to", req_.to, flash, to);
    }
    bool RangeOptions(const FlashSetup &flash)
    {
        std::uint64_t from = 0, to = 0;
        return RangeOptions(flash, from, to);
    }

    int Upload()
    {
        UploadController c(*env_, UploadController::ForSetup(*env_));
        ProgramFileFormat format = ProgramFileFormat::SRecord;
        if (!req_.format.empty())
            ParseProgramFileFormat(req_.format, format);
        else if (const ProgramFileFormat named = FormatOfFileName(req_.file);
                 named == ProgramFileFormat::Binary || named == ProgramFileFormat::IntelHex)
            format = named;
        c.fileText = req_.file;
        c.startText = req_.from;
        c.endText = req_.to;
        std::uint64_t from = 0, to = 0;
        const FlashSetup flash = CurrentFlash();
        if (!RangeOptions(flash, from, to))
            return Refuse();
        // A raw image holds no addresses: its records count from the range's start, so any range fits.
        c.relativeAddresses = format == ProgramFileFormat::Binary;
        if (!c.relativeAddresses && to >= from && !c.FitsRecords(from, to)) {
            const std::string text = Hex(flash, from) + " - " + Hex(flash, to) + " cannot be written to an " +
                                     ProgramFileFormatName(format) +
                                     " file, whose 32-bit addresses a 64-bit CPU reads as their sign extension "
                                     "(only " + Hex(flash, 0) + " - " + Hex(flash, 0x7FFFFFFF) + " and " +
                                     Hex(flash, 0xFFFFFFFF80000000ull) + " - " + Hex(flash, ~0ull) +
                                     " fit); --format bin holds any range";
            notifier_.Message(text);
            return Refuse(text);
        }
        if (!c.CheckRange())
            return Refuse();
        // Other formats are made from the S-records the upload writes, once it is complete.
        PrivateTempFile records;
        if (format != ProgramFileFormat::SRecord) {
            std::string error = Unwritable(req_.file);
            if (error.empty() && records.Create("upload.s19", error))
                c.fileText = records.Path();
            if (!error.empty()) {
                notifier_.Message(error);
                return Refuse(error);
            }
        }
        const std::uint64_t bytes = RangeBytes(req_.from, req_.to);
        const bool ran = RunDialog(Operation::Upload, VerifyLoaderFile(env_->cpuIni, env_->setup), c, [&] {
            c.UploadButtonClick();
            return true;
        });
        if (!ran)
            return SetupFailed();
        const std::string &label = finalLabel_;
        if (label != "Upload Complete")
            return Failed(label, "Upload failed");
        if (format != ProgramFileFormat::SRecord) {
            const bool raw = format == ProgramFileFormat::Binary;
            const std::string error =
                WriteSRecordsAs(env_->reader, records.Path(), format, raw ? 0 : std::uint32_t(from),
                                std::uint32_t(raw ? to - from : to), req_.file);
            if (!error.empty()) {
                notifier_.Error(error);
                return Failed(error, "Upload failed");
            }
        }
        return Finish(label, kExitOk, bytes, true);
    }

    int Fill()
    {
        FillController c(*env_);
        const LoaderFiles loaders = FindLoaderFiles(env_->cpuIni, env_->flashIni, env_->setup);
        c.FormShow();
        c.valueText = req_.value;
        c.sizeText = req_.size;
        c.fromText = req_.from;
        c.toText = req_.to;
        std::uint64_t value = 0;
        if (!Number("--value", req_.value, value) || !RangeOptions(CurrentFlash()) || !c.CheckEntries())
            return Refuse();
        const std::uint64_t bytes = RangeBytes(req_.from, req_.to);
        const bool ran = RunDialog(Operation::Fill, loaders.programErase, c, [&] {
            c.FillButtonClick();
            return true;
        });
        if (!ran)
            return SetupFailed();
        const std::string &label = finalLabel_;
        if (label == "Fill Complete")
            return Finish(label, kExitOk, bytes, true);
        return Failed(label, "Fill failed");
    }

    int Protect()
    {
        int status = kExitOk;
        std::string text;
        int first = 0, last = 0;
        if (!req_.sectors.empty() && !ParseRange(req_.sectors, first, last)) {
            notifier_.Message("Invalid sector range " + req_.sectors + ": sectors are numbered from 1, the first "
                              "not above the last");
            return Refuse();
        }
        SetupPhase();
        const bool ran = ProtectBtnClick(*env_, [&](ProtectController &p) {
            OperationPhase("protect");
            auto list = [&] {
                std::string joined;
                std::vector<long> numbers;
                for (const auto &s : p.ProtectedList()) {
                    joined += (joined.empty() ? "" : " ") + s;
                    if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0])))  // not "(None)"
                        numbers.push_back(std::strtol(s.c_str(), nullptr, 10));
                }
                console_.Line("Protected Sectors : " + joined);
                console_.Data("protected", nlohmann::json{{"sectors", numbers}});
                details_["protected"] = numbers;
            };
            list();
            if (req_.show) {
                text = "Protection State Read";
                return;
            }
            if (!p.ProtectEnabled()) {
                text = "This device cannot set sector protection";
                status = kExitFailed;
                return;
            }
            if (req_.chip) {
                p.ProtectMethodRadioGroupClick(ProtectController::Method::EntireChip);
            } else {
                p.ProtectMethodRadioGroupClick(ProtectController::Method::SpecificSectors);
                p.SetFromText(std::to_string(first));
                p.SetToText(std::to_string(last));
            }
            p.ProtectButtonClick();
            if (!p.Protected()) {
                text = "Sectors Not Protected";
                status = kExitFailed;
                return;
            }
            list();
            text = "Sectors Protected";
            p.CancelButtonClick();
        });
        if (!ran)
            return SetupFailed();
        return Finish(text, status, 0, false);
    }

    // --cpu, --flash, --ram, --flash-base ...: the setup the CPU and Flash tabs
    // would make of them, written as a setup file of our own (names as the
    // catalogs spell them, addresses as numbers) and read as --config reads one.
    int BuildSetup()
    {
        SetupController &setup = *context_.setupController;
        std::string missing;
        for (const auto &[option, value] : {std::pair<const char *, const std::string *>{"--flash", &req_.flash},
                                            {"--ram", &req_.ram},
                                            {"--flash-base", &req_.flashBase}})
            if (value->empty())
                missing += std::string(missing.empty() ? "" : ", ") + option;
        if (!missing.empty())
            return Refuse("--cpu " + req_.cpu + " needs " + missing + " too");
        CatalogSetup s;
        std::string why;
        if (!FindCatalogEntry(setup.CpuCatalog(), req_.cpu, "CPU", s.cpu, why))
            return Refuse("--cpu: " + why + " (romwrite-cli list cpus shows them)");
        if (!FindCatalogEntry(setup.FlashCatalog(), req_.flash, "flash device", s.flash, why))
            return Refuse("--flash: " + why + " (romwrite-cli list flashes shows them)");
        const bool wide = SetupController::IsWideType(s.cpu.cpuType);
        FlashSetup addressSpace;  // only its width matters to Address()
        addressSpace.wide = wide;
        if (!Address("--ram", req_.ram, addressSpace, s.ram) ||
            !Address("--flash-base", req_.flashBase, addressSpace, s.flashBase))
            return Refuse();
        s.width = req_.flashWidth;
        if (!req_.chips.empty())
            s.chips = req_.chips;
        s.cpuEndian = req_.cpuEndian;
        s.swapped = req_.swapped;
        if (const std::string refused = CompleteCatalogSetup(s, setup.CpuIni(), setup.FlashIni()); !refused.empty())
            return Refuse(refused);
        std::string error;
        if (!builtSetup_.Create("setup.crv", error))
            return Refuse(error, "setup");
        {
            std::ofstream out(builtSetup_.Path(), std::ios::binary | std::ios::trunc);
            out << SetupFileText(s, wide);
            if (!(out.flush()))
                return Refuse("Unable to write " + builtSetup_.Path(), "setup");
        }
        if (!setup.ReadConfigFile(builtSetup_.Path()))
            return Refuse("The setup of --cpu " + s.cpu.name + " --flash " + s.flash.name + " is not valid", "setup");
        console_.Line("Setup: " + s.cpu.vendor + " " + s.cpu.name + ", RAM at " + req_.ram + "; " + s.flash.vendor +
                      " " + s.flash.name + " x" + s.width + (s.chips == "1" ? "" : " (" + s.chips + " chips)") +
                      " at " + req_.flashBase);
        return 0;
    }

    // init FILE: the setup in force (built from the options or read) as a setup file.
    int Init()
    {
        OperationPhase("init");
        const std::string file = std::filesystem::absolute(req_.file).string();
        std::error_code ec;
        if (std::filesystem::exists(file, ec) && !req_.force)
            return Refuse(req_.file + " exists: give --force to replace it");
        if (!context_.setupController->SaveConfigFile(file, nullptr))
            return Failed("", "Unable to write " + req_.file);
        return Finish("Setup written to " + req_.file, kExitOk, 0, false);
    }

    // list cpus|flashes [WORD]: the catalogs of cpu.ini and flash.ini.
    int List()
    {
        OperationPhase("list");
        const bool cpus = req_.listWhat == "cpus";
        const nlohmann::json entries =
            cpus ? ListCpus(context_.cpuCatalog, *context_.cpuIni, req_.listWord)
                 : ListFlashes(context_.flashCatalog, *context_.flashIni, req_.listWord);
        for (const auto &e : entries)
            console_.Line(ListLine(e));
        details_[cpus ? "cpus" : "flashes"] = entries;
        const bool one = entries.size() == 1;
        const std::string what = cpus ? (one ? " CPU" : " CPUs") : (one ? " flash device" : " flash devices");
        return Finish(std::to_string(entries.size()) + what +
                          (req_.listWord.empty() ? "" : " matching " + req_.listWord),
                      kExitOk, 0, false);
    }

    int Memory()
    {
        const ReadMemoryController::Target target = MemoryViewTarget(*env_);
        // The view would show the nearest window instead: refuse what was not asked for.
        const FlashSetup flash = CurrentFlash();
        std::uint64_t address = 0;
        if (!Address("ADDR", req_.from, flash, address))
            return Refuse();
        if (address < target.start || address > target.upper) {
            const std::string text = Hex(flash, address) + " lies outside " + Hex(flash, target.start) + " - " +
                                     Hex(flash, target.upper) + ", the memory the view shows";
            notifier_.Message(text);
            return Refuse(text);
        }
        SetupPhase();
        if (!env_->setupChip(VerifyLoaderFile(env_->cpuIni, env_->setup)))
            return SetupFailed();
        OperationPhase("memory");
        ReadMemoryController c(env_->comm, env_->numbers, env_->notifier, env_->sleeper, target);
        c.FormShow();
        if (!req_.size.empty())
            c.DisplayAsRadioGroupClick(req_.size == "8" ? 0 : req_.size == "16" ? 1 : 2);
        c.addressText = req_.from;
        c.StartingAddressEnter();
        for (const auto &line : c.lines)
            console_.Line(line);
        console_.Data("memory", nlohmann::json{{"address", c.addressText}, {"lines", c.lines}});
        details_["memory"] = {{"address", c.addressText}, {"lines", c.lines}};
        env_->comm.Disconnect();
        return Finish("Target Memory at " + c.addressText, kExitOk, 0, false);
    }

    const CliRequest &req_;
    Console console_;
    ConsoleNotifier notifier_;
    RealSleeper sleeper_;
    KernelOsVersion osVersion_;
    AppContext context_;
    OperationEnv *env_ = nullptr;
    std::string finalLabel_;  // the dialog's label as the run left it
    PrivateTempFile converted_;  // a raw binary file's data as S-records
    PrivateTempFile builtSetup_; // the setup file --cpu ... made
    std::string probeRefusal_;   // why --method, --port ... could not be taken
    std::string input_;          // the program file the controllers read
    std::string refusal_;     // why an option was refused (shown as the result)
    const std::chrono::steady_clock::time_point runStart_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point start_ = runStart_, setupStart_ = runStart_;
    bool inSetup_ = false;
    double setupSeconds_ = 0;
    int boxesAtStart_ = 0;           // boxes shown before the operation began
    std::string errorKind_, errorMessage_;  // the result's error, when it failed
    nlohmann::json details_ = nlohmann::json::object();  // the result's own fields
};

} // namespace

void CatchInterrupts()
{
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

int RunCli(const CliRequest &request, const char *argv0)
{
    Cli cli(request, argv0);
    return cli.Run();
}
