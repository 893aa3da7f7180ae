#include "CliRun.h"

#include "AppContext.h"
#include "Console.h"
#include "ConversionError.h"
#include "EraseController.h"
#include "FillController.h"
#include "FlashWork.h"
#include "IdentifyProtect.h"
#include "MemoryViewSetup.h"
#include "OperationSession.h"
#include "ProgramController.h"
#include "SectorCheckController.h"
#include "SkipUnchanged.h"
#include "UploadController.h"
#include "VerifyController.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> gInterrupted{false};

extern "C" void OnInterrupt(int) { gInterrupted = true; }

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
        std::signal(SIGINT, OnInterrupt);
        std::signal(SIGTERM, OnInterrupt);
        if (!req_.settings.empty())
            context_.paths.settingsFile = std::filesystem::absolute(req_.settings).string();
        // A setup named on the command line replaces the one the settings remember.
        if (!req_.config.empty())
            context_.hooks.readConfigFile = [](const std::string &) {};
        HeadlessStartupView view;
        console_.Phase("startup");
        if (context_.StartUp(view) == AppContext::StartupResult::Terminate)
            return Finish("Start-up failed", kExitUsage, 0, false);
        if (!req_.config.empty()) {
            const std::string config = std::filesystem::absolute(req_.config).string();
            if (!context_.setupController || !context_.setupController->ReadConfigFile(config))
                return Finish("Invalid configuration file " + req_.config, kExitUsage, 0, false);
        } else if (context_.configurationFile.empty()) {
            return Finish("No setup: give --config FILE.crv (or open one in Romwrite first)", kExitUsage, 0, false);
        }
        env_ = context_.Operations();
        if (!env_)
            return Finish("Start-up failed", kExitUsage, 0, false);
        start_ = std::chrono::steady_clock::now();
        try {
            return Dispatch();
        } catch (const ConversionError &e) {
            notifier_.Error(e.what());
            return Finish(e.what(), kExitUsage, 0, false);
        }
    }

private:
    int Dispatch()
    {
        const std::string &c = req_.command;
        if (c == "reset")
            return Reset();
        if (c == "id")
            return Identify();
        if (c == "program")
            return req_.skipUnchanged ? ProgramSkippingUnchanged() : Program(req_.file, true);
        if (c == "verify")
            return Verify();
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
        return Finish("Unknown command " + c, kExitUsage, 0, false);
    }

    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    int Finish(const std::string &text, int status, std::uint64_t bytes, bool moved)
    {
        console_.Result(text, status, bytes, Seconds(), moved);
        return status;
    }

    // The dialog's place: the controller is ticked with the status of the last
    // probe reply until it is idle again, as the window's sequence timer does.
    void TickUntilIdle(OperationController &c, std::uint64_t totalBytes)
    {
        auto render = [&] {
            const int pct = c.Percent();
            console_.Progress(c.Label(), pct, totalBytes * std::uint64_t(pct < 0 ? 0 : pct) / 100, totalBytes);
        };
        render();
        unsigned waits = 0;  // ticks in a row that found the target still at work
        while (c.Running()) {
            if (gInterrupted) {
                notifier_.Message("Interrupted: stopping the target");
                c.Cancel();
                break;
            }
            std::uint8_t error = 0;
            const std::uint8_t status = env_->comm.ReadStatus(error);
            c.Tick(error, status);
            render();
            const unsigned delay = ::NextTickDelay(c, context_.sequenceTimerInterval);
            if (delay == 0) {
                waits = 0;
                continue;
            }
            // Look again soon after a job starts, then back off to the timer's pace:
            // a job shorter than the interval would otherwise wait out all of it
            // (about 1 ms lost per job, over 1000 jobs in a 1 MiB verify).
            const auto soon = std::chrono::microseconds(100 << std::min(waits++, 3u));
            std::this_thread::sleep_for(std::min<std::chrono::microseconds>(soon, std::chrono::milliseconds(delay)));
        }
        render();
    }

    // Set-up, the controller's work (start() then ticks), stop and disconnect.
    // False when set-up failed.
    bool RunDialog(Operation op, const std::string &loader, OperationController &c,
                   const std::function<bool()> &start, std::uint64_t totalBytes,
                   const std::function<void()> &afterClose = {})
    {
        SequenceHost host;  // the command line ticks the controller itself
        console_.Phase("setup");
        (void)op;
        return RunOperation(
            *env_, host, loader, c,
            [&] {
                console_.Phase(req_.command);
                start_ = std::chrono::steady_clock::now();
                if (start())
                    TickUntilIdle(c, totalBytes);
                finalLabel_ = c.Label();
                c.FormClose();
            },
            afterClose);
    }

    int SetupFailed() { return Finish("Target set-up failed", kExitFailed, 0, false); }

    int Reset()
    {
        console_.Phase("reset");
        if (!context_.ResetTarget())
            return Finish("Reset Target failed", kExitFailed, 0, false);
        return Finish("Target reset and halted", kExitOk, 0, false);
    }

    int Identify()
    {
        FlashIdResult r;
        console_.Phase("setup");
        if (!FlashIDsBtnClick(*env_, [&](const FlashIdResult &result) { r = result; }))
            return SetupFailed();
        env_->comm.Disconnect();
        console_.Line(r.header);
        console_.Line("Manufacturer ID : expected " + r.expectedManufacturerText + "  read " + r.readManufacturerText);
        console_.Line("Flash Device ID : expected " + r.expectedDeviceText + "  read " + r.readDeviceText);
        nlohmann::json j{{"header", r.header},
                         {"expected_manufacturer", r.expectedManufacturerText},
                         {"read_manufacturer", r.readManufacturerText},
                         {"expected_device", r.expectedDeviceText},
                         {"read_device", r.readDeviceText}};
        console_.Data("codes", j.dump());
        const bool same = r.readManufacturer == r.expectedManufacturer && r.readDevice == r.expectedDevice;
        return Finish(same ? "Flash ID Codes Match" : "Flash ID Codes Differ", same ? kExitOk : kExitDifferent, 0,
                      false);
    }

    std::uint64_t ImageBytes(const std::string &startText, const std::string &endText)
    {
        const std::uint64_t s = std::uint64_t(env_->numbers.ParseNumber64(startText));
        const std::uint64_t e = std::uint64_t(env_->numbers.ParseNumber64(endText));
        return e >= s ? e - s + 1 : 0;
    }

    int Program(const std::string &file, bool remember)
    {
        const LoaderFiles loaders = FindLoaderFiles(env_->cpuIni, env_->flashIni, env_->setup);
        ProgramController c(*env_, loaders);
        std::uint64_t bytes = 0;
        const bool ran = RunDialog(
            Operation::Program, loaders.Chosen(), c,
            [&] {
                c.fileName = file;
                c.FormShow();
                if (!c.ScanFile())
                    return false;
                if (!req_.start.empty())
                    c.startAtText = req_.start;
                c.eraseBefore = req_.erase;
                bytes = ImageBytes(c.loadStartText, c.loadEndText);
                c.ProgramClick();
                return true;
            },
            0, [&] {
                if (remember)
                    c.Remember();
            });
        if (!ran)
            return SetupFailed();
        const std::string &label = finalLabel_;
        if (label == "Program/Verify Complete")
            return Finish(label, kExitOk, bytes, true);
        return Finish(label.empty() ? "Program failed" : label, label.empty() ? kExitUsage : kExitFailed, 0, false);
    }

    int ProgramSkippingUnchanged()
    {
        if (!req_.start.empty())
            return Finish("--skip-unchanged programs the file where it lies: leave out --start", kExitUsage, 0,
                          false);
        SkipUnchangedPlan plan;
        console_.Phase("compare");
        const bool planned = PlanSkipUnchanged(*env_, req_.file, req_.erase, plan, [&](const std::string &label, int pct) {
            console_.Progress(label, pct, 0, 0);
        });
        if (!planned)
            return Finish(plan.error.empty() ? "Unable to compare the flash with the file" : plan.error,
                          plan.error.empty() ? kExitFailed : kExitUsage, 0, false);
        std::string skipped;
        for (int n : plan.unchanged)
            skipped += " " + std::to_string(n);
        console_.Line(std::to_string(plan.unchanged.size()) + " of " + std::to_string(plan.touched.size()) +
                      " sectors already hold the file's data" + (skipped.empty() ? "" : ":" + skipped));
        console_.Data("unchanged", nlohmann::json{{"touched", plan.touched}, {"unchanged", plan.unchanged},
                                                  {"changed", plan.changed}}.dump());
        if (plan.changed.empty())
            return Finish("Program/Verify Complete", kExitOk, 0, true);
        const std::string part = (std::filesystem::temp_directory_path() /
                                  ("romwrite-cli-" + std::to_string(getpid()) + "-changed.s19")).string();
        std::string error;
        if (!WriteSectorsOfFile(*env_, req_.file, plan.changed, part, error))
            return Finish(error, kExitFailed, 0, false);
        const int status = Program(part, false);
        std::filesystem::remove(part);
        return status;
    }

    int Verify()
    {
        VerifyController c(*env_);
        std::uint64_t bytes = 0;
        const bool ran = RunDialog(Operation::Verify, VerifyLoaderFile(env_->cpuIni, env_->setup), c, [&] {
            c.fileName = req_.file;
            c.FormShow();
            if (!c.ScanFile())
                return false;
            if (!req_.start.empty())
                c.startAtText = req_.start;
            bytes = ImageBytes(c.loadStartText, c.loadEndText);
            c.VerifyClick();
            return true;
        }, 0);
        if (!ran)
            return SetupFailed();
        const std::string &label = finalLabel_;
        if (label == "Flash Content Matches File")
            return Finish(label, kExitOk, bytes, true);
        if (StartsWith(label, "Verify Mismatch at:"))
            return Finish(label, kExitDifferent, 0, false);
        return Finish(label.empty() ? "Verify failed" : label, label.empty() ? kExitUsage : kExitFailed, 0, false);
    }

    int Erase()
    {
        EraseController c(*env_);
        const LoaderFiles loaders = FindLoaderFiles(env_->cpuIni, env_->flashIni, env_->setup);
        bool badRange = false;
        const bool ran = RunEraseDialog(loaders.programErase, c, [&] {
            c.FormShow();
            if (!req_.sectors.empty()) {
                int first = 0, last = 0;
                c.specificSectors = true;
                c.EraseMethodClick();
                if (!ParseRange(req_.sectors, first, last) ||
                    !SelectRange(c.range.fromItems, c.range.toItems, first, last, c.range.fromIndex, c.range.toIndex)) {
                    badRange = true;
                    return false;
                }
            }
            c.EraseClick();
            return true;
        });
        if (badRange)
            return Finish("Invalid sector range " + req_.sectors, kExitUsage, 0, false);
        if (!ran)
            return SetupFailed();
        const std::string &label = finalLabel_;
        return Finish(label, EndsWith(label, "Complete") ? kExitOk : kExitFailed, 0, false);
    }

    bool RunEraseDialog(const std::string &loader, EraseController &c, const std::function<bool()> &start)
    {
        if (env_->setupChipForErase) {
            OperationEnv eraseEnv = *env_;
            eraseEnv.setupChip = env_->setupChipForErase;
            SequenceHost host;
            console_.Phase("setup");
            return RunOperation(eraseEnv, host, loader, c, [&] {
                console_.Phase("erase");
                start_ = std::chrono::steady_clock::now();
                if (start())
                    TickUntilIdle(c, 0);
                finalLabel_ = c.Label();
                c.FormClose();
            });
        }
        return RunDialog(Operation::Erase, loader, c, start, 0);
    }

    int SectorCheck(bool checksum)
    {
        SectorCheckController c(*env_, checksum ? SectorCheckController::Kind::Checksum
                                                : SectorCheckController::Kind::BlankCheck);
        bool badRange = false;
        const bool ran = RunDialog(checksum ? Operation::Checksum : Operation::BlankCheck,
                                   VerifyLoaderFile(env_->cpuIni, env_->setup), c, [&] {
                                       c.FormShow();
                                       if (!req_.sectors.empty()) {
                                           int first = 0, last = 0;
                                           c.specificSectors = true;
                                           c.MethodClick();
                                           if (!ParseRange(req_.sectors, first, last) ||
                                               !SelectRange(c.range.fromItems, c.range.toItems, first, last,
                                                            c.range.fromIndex, c.range.toIndex)) {
                                               badRange = true;
                                               return false;
                                           }
                                       }
                                       c.StartClick();
                                       return true;
                                   }, 0);
        if (badRange)
            return Finish("Invalid sector range " + req_.sectors, kExitUsage, 0, false);
        if (!ran)
            return SetupFailed();
        const std::string &label = finalLabel_;
        const std::uint64_t bytes = c.RangeBytes();
        if (checksum)
            return StartsWith(label, "Check Sum = ") ? Finish(label, kExitOk, bytes, true)
                                                     : Finish(label, kExitFailed, 0, false);
        if (label == "Blank Check Passed")
            return Finish(label, kExitOk, bytes, true);
        if (StartsWith(label, "Blank Check Failed At"))
            return Finish(label, kExitDifferent, 0, false);
        return Finish(label, kExitFailed, 0, false);
    }

    int Upload()
    {
        UploadController c(*env_, UploadController::ForSetup(*env_));
        std::uint64_t bytes = 0;
        const bool ran = RunDialog(Operation::Upload, VerifyLoaderFile(env_->cpuIni, env_->setup), c, [&] {
            c.fileText = req_.file;
            c.startText = req_.from;
            c.endText = req_.to;
            bytes = ImageBytes(req_.from, req_.to);
            c.UploadButtonClick();
            return true;
        }, 0);
        if (!ran)
            return SetupFailed();
        const std::string &label = finalLabel_;
        if (label == "Upload Complete")
            return Finish(label, kExitOk, bytes, true);
        return Finish(label.empty() ? "Upload failed" : label, label.empty() ? kExitUsage : kExitFailed, 0, false);
    }

    int Fill()
    {
        FillController c(*env_);
        const LoaderFiles loaders = FindLoaderFiles(env_->cpuIni, env_->flashIni, env_->setup);
        std::uint64_t bytes = 0;
        const bool ran = RunDialog(Operation::Fill, loaders.programErase, c, [&] {
            c.FormShow();
            c.valueText = req_.value;
            c.sizeText = req_.size;
            c.fromText = req_.from;
            c.toText = req_.to;
            bytes = ImageBytes(req_.from, req_.to);
            c.FillButtonClick();
            return true;
        }, 0);
        if (!ran)
            return SetupFailed();
        const std::string &label = finalLabel_;
        if (label == "Fill Complete")
            return Finish(label, kExitOk, bytes, true);
        return Finish(label.empty() ? "Fill failed" : label, label.empty() ? kExitUsage : kExitFailed, 0, false);
    }

    int Protect()
    {
        int status = kExitOk;
        std::string text;
        console_.Phase("setup");
        const bool ran = ProtectBtnClick(*env_, [&](ProtectController &p) {
            console_.Phase("protect");
            auto list = [&] {
                std::string joined;
                for (const auto &s : p.ProtectedList())
                    joined += (joined.empty() ? "" : " ") + s;
                console_.Line("Protected Sectors : " + joined);
                console_.Data("protected", nlohmann::json{{"sectors", p.ProtectedList()}}.dump());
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
                int first = 0, last = 0;
                if (!ParseRange(req_.sectors, first, last)) {
                    text = "Invalid sector range " + req_.sectors;
                    status = kExitUsage;
                    return;
                }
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

    int Memory()
    {
        const ReadMemoryController::Target target = MemoryViewTarget(*env_);
        console_.Phase("setup");
        if (!env_->setupChip(VerifyLoaderFile(env_->cpuIni, env_->setup)))
            return SetupFailed();
        ReadMemoryController c(env_->comm, env_->numbers, env_->notifier, env_->sleeper, target);
        c.FormShow();
        if (!req_.size.empty())
            c.DisplayAsRadioGroupClick(req_.size == "8" ? 0 : req_.size == "16" ? 1 : 2);
        c.addressText = req_.from;
        c.StartingAddressEnter();
        for (const auto &line : c.lines)
            console_.Line(line);
        console_.Data("memory", nlohmann::json{{"address", c.addressText}, {"lines", c.lines}}.dump());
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
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace

int RunCli(const CliRequest &request, const char *argv0)
{
    Cli cli(request, argv0);
    return cli.Run();
}
