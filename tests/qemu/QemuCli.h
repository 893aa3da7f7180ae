#pragma once
// romwrite-cli in processes of its own, talking to one QEMU board through the
// GDB-remote probe library (`--gdb 127.0.0.1:PORT --gdb-server qemu`), with the
// board's setup from the program folder and a settings file of the test's own.
#include "CliRun.h"
#include "QemuBoard.h"
#include "SRecords.h"
#include "TempDir.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class QemuCliBoard {
public:
    QemuCliBoard(const QemuBoard &board, const std::string &name) : dir_(name), qemu_(board, dir_.Path())
    {
        dir_.Write("burnmate.ini", "[Burnmate]\n");
    }
    // One romwrite-cli run; `env` is put in front of the command (VAR=value ...);
    // `server` (HOST:PORT) instead of the board's QEMU.
    CliResult Run(const std::string &args, const std::string &env = "", const std::string &server = "") const
    {
        const std::string cmd = "ROMWRITE_GDB_TRACE=" + Quote(dir_.File("trace.txt")) + " " + env + " " +
                                Quote(std::string(ROMWRITE_BIN_DIR) + "/romwrite-cli") + " --settings " +
                                Quote(dir_.File("burnmate.ini")) + " --config " +
                                Quote(std::string(ROMWRITE_BIN_DIR) + "/" + qemu_.Board().setup) + " --gdb " +
                                (server.empty() ? qemu_.Address() : server) + " --gdb-server qemu " + args;
        const auto traced = TraceSize();
        CliResult r = RunShell(cmd, dir_.File("stdout.txt"), dir_.File("stderr.txt"));
        if (r.status != 0)
            r.err += TraceTail(traced);
        return r;
    }
    // An S-record file of `bytes` from `address` in the test's folder.
    std::string Write(const std::string &name, std::uint32_t address, const std::vector<std::uint8_t> &bytes) const
    {
        WriteS3File(dir_.File(name), address, bytes);
        return dir_.File(name);
    }
    std::string Path(const std::string &name) const { return dir_.File(name); }
    // The last packets of the probe library's log written since `from` (its size before a
    // run), for the messages of a failed run: what the server answered is the first clue.
    std::string TraceTail(std::uintmax_t from) const
    {
        const std::string log = Slurp(dir_.File("trace.txt"));
        std::string tail = from < log.size() ? log.substr(from) : "";
        if (tail.size() > 3000)
            tail = "...\n" + tail.substr(tail.find('\n', tail.size() - 3000) + 1);
        return tail.empty() ? "" : "\n--- the run's last packets ---\n" + tail;
    }
    std::uintmax_t TraceSize() const
    {
        std::error_code ec;
        const auto n = std::filesystem::file_size(dir_.File("trace.txt"), ec);
        return ec ? 0 : n;
    }
    // How many packets of the probe library's log start with `start`.
    std::size_t SentInTrace(const std::string &start) const
    {
        std::size_t n = 0;
        std::ifstream in(dir_.File("trace.txt"));
        for (std::string line; std::getline(in, line);)
            n += line.rfind("send " + start, 0) == 0;
        return n;
    }
    // The memory writes (`M`, `X`) that the probe library sent into the flash in all
    // runs so far, from its packet log: on QEMU each of them would have gone into
    // the flash's memory image instead of the chip's command logic.
    std::vector<std::string> FlashWritesInTrace() const
    {
        std::vector<std::string> found;
        std::ifstream in(dir_.File("trace.txt"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("send M", 0) != 0 && line.rfind("send X", 0) != 0)
                continue;
            const std::uint64_t address = std::stoull(line.substr(6, line.find(',') - 6), nullptr, 16);
            if (InFlash(qemu_.Board(), address))
                found.push_back(line.substr(0, 60));
        }
        return found;
    }
    QemuInstance &Qemu() { return qemu_; }

private:
    TempDir dir_;
    QemuInstance qemu_;
};
