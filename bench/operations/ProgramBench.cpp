// How long programming takes through the main window's sequence timer and the
// Program controller, compared with the time the simulated flash chip itself is
// busy (the demo board at time scale 1: the chip takes its real time).
#include "AppContext.h"
#include "OperationSession.h"
#include "ProgramController.h"
#include "SimControl.h"
#include "TBDMToFlashProgrammer.h"
#include "TTargetComm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr double kWordProgramSeconds = 11e-6;  // the demo chip's program time per 16-bit word

std::string WriteImage(const QString &folder, std::size_t size)
{
    const std::string path = (folder + "/image.s19").toStdString();
    std::ofstream out(path);
    for (std::size_t at = 0; at < size; at += 32) {
        unsigned sum = 37 + unsigned(at >> 24 & 0xFF) + unsigned(at >> 16 & 0xFF) + unsigned(at >> 8 & 0xFF) +
                       unsigned(at & 0xFF);
        char line[96];
        int n = std::snprintf(line, sizeof line, "S325%08X", unsigned(at));
        for (int i = 0; i < 32; ++i) {
            const unsigned v = unsigned((at + std::size_t(i)) * 13 + 5) & 0x7F;
            n += std::snprintf(line + n, sizeof line - std::size_t(n), "%02X", v);
            sum += v;
        }
        std::snprintf(line + n, sizeof line - std::size_t(n), "%02X", ~sum & 0xFF);
        out << line << "\n";
    }
    out << "S70500000000FA\n";
    return path;
}

// Data bytes of an S-record file (what the chip programs).
std::size_t DataBytes(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::size_t bytes = 0;
    while (std::getline(in, line)) {
        if (line.size() < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3')
            continue;
        const std::size_t count = std::stoul(line.substr(2, 2), nullptr, 16);
        bytes += count - std::size_t(line[1] - '0' + 1) - 1;
    }
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = QString(ROMWRITE_BENCH_TMP) + "/program";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + "/state");
    const QDir bin(ROMWRITE_BIN_DIR);
    for (const QString &name : bin.entryList({"cpu.ini", "flash.ini", "*.mcs", "libtremlets.so", "demo.crv"}, QDir::Files))
        QFile::link(bin.filePath(name), folder + "/" + name);
    qputenv("TREMLETS_STATE", (folder + "/state").toLocal8Bit());
    qunsetenv("TREMLETS_BOARD");

    StderrNotifier notifier;
    RealSleeper sleeper;
    KernelOsVersion os;
    AppContext context(notifier, sleeper, os, folder.toStdString());
    TBDMToFlashProgrammer window(context);
    if (window.FormCreate() != AppContext::StartupResult::Ready)
        return 1;
    context.setupController->ReadConfigFile((folder + "/demo.crv").toStdString());
    SimControl sim(*context.targetComm);
    auto set = [&](const char *key, const char *value) { return sim.set(key, value); };
    auto factory = [&](const char *image) { return sim.factory_reset(image); };
    auto now = [&] { return sim.now(); };

    struct Case {
        const char *name;
        std::string file;
    } cases[] = {
        {"data/demo.s19", (QString(ROMWRITE_BIN_DIR) + "/demo.s19").toStdString()},
        {"1 MiB image", WriteImage(folder, 0x100000)},
    };
    // chip busy: the chip's own program time; target: simulated time of the runs
    // (driver bus cycles, chip, commands) measured with instant runs; host: wall
    // time of those instant runs (our code and the simulator's emulation);
    // program: wall time at the chip's real speed.
    std::printf("%-14s %9s %11s %11s %11s %11s %9s %9s\n", "image", "bytes", "chip busy s", "target s", "host s",
                "program s", "/chip", "/target");
    for (const Case &c : cases) {
      double targetSeconds = 0, hostSeconds = 0;
      for (const char *scale : {"0", "1"}) {
        factory(nullptr);
        set("TimeScale", scale);
        const std::uint64_t simStart = now();
        OperationEnv *env = context.Operations();
        const LoaderFiles loaders = FindLoaderFiles(env->cpuIni, env->flashIni, env->setup);
        ProgramController program(*env, loaders);
        program.fileName = c.file;
        if (!env->setupChip(loaders.Chosen()))
            return 1;
        program.FormShow();
        SequenceHost host = context.OperationHost(Operation::Program);
        host.setActive(&program);
        host.enableTimer(true);
        QElapsedTimer clock;
        clock.start();
        program.ProgramClick();
        while (program.Running())
            app.processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const double simSeconds = double(now() - simStart) / 1e9;
        host.enableTimer(false);
        host.setActive(nullptr);
        StopTargetChecked(*env);
        env->comm.Disconnect();
        if (program.Label() != "Program/Verify Complete") {
            std::fprintf(stderr, "%s: %s\n", c.name, program.Label().c_str());
            return 1;
        }
        if (scale[0] == '0') {
            // Instant runs: the simulated clock then holds only the target's own time
            // (the driver's bus cycles and the chip's program time) and the commands'.
            targetSeconds = simSeconds;
            hostSeconds = seconds;
            continue;
        }
        const std::size_t bytes = DataBytes(c.file);
        const double busy = double((bytes + 1) / 2) * kWordProgramSeconds;
        std::printf("%-14s %9zu %11.3f %11.3f %11.3f %11.3f %9.2f %9.2f\n", c.name, bytes, busy, targetSeconds,
                    hostSeconds, seconds, seconds / busy, seconds / targetSeconds);
      }
    }
    return 0;
}
