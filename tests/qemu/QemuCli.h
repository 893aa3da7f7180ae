#pragma once
// romwrite-cli in processes of its own, talking to one QEMU board through the
// GDB-remote probe library (`--gdb 127.0.0.1:PORT --gdb-server qemu`), with the
// board's setup from the program folder and a settings file of the test's own.
#include "QemuBoard.h"
#include "SRecords.h"
#include "TempDir.h"

#include <cstdio>
#include <fstream>
#include <vector>
#include <string>
#include <sys/wait.h>

struct CliResult {
    int status = -1;
    std::string out, err;
    std::string LastLine() const
    {
        std::string s = out;
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        const auto nl = s.rfind('\n');
        return nl == std::string::npos ? s : s.substr(nl + 1);
    }
};

inline std::string Quote(const std::string &s) { return "'" + s + "'"; }

class QemuCliBoard {
public:
    QemuCliBoard(const QemuBoard &board, const std::string &name) : dir_(name), qemu_(board, dir_.Path())
    {
        dir_.Write("burnmate.ini", "[Burnmate]\n");
    }
    // One romwrite-cli run; `env` is put in front of the command (VAR=value ...).
    CliResult Run(const std::string &args, const std::string &env = "") const
    {
        const std::string errFile = dir_.File("stderr.txt");
        const std::string cmd = "ROMWRITE_GDB_TRACE=" + Quote(dir_.File("trace.txt")) + " " + env + " " + Quote(std::string(ROMWRITE_BIN_DIR) + "/romwrite-cli") + " --settings " +
                                Quote(dir_.File("burnmate.ini")) + " --config " +
                                Quote(std::string(ROMWRITE_BIN_DIR) + "/" + qemu_.Board().setup) + " --gdb " +
                                qemu_.Address() + " --gdb-server qemu " + args + " </dev/null 2>" + Quote(errFile);
        CliResult r;
        std::FILE *p = popen(cmd.c_str(), "r");
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            r.out.append(buf, n);
        const int raw = pclose(p);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = dir_.Read("stderr.txt");
        return r;
    }
    // An S-record file of `bytes` from `address` in the test's folder.
    std::string Write(const std::string &name, std::uint32_t address, const std::vector<std::uint8_t> &bytes) const
    {
        WriteS3File(dir_.File(name), address, bytes);
        return dir_.File(name);
    }
    std::string Path(const std::string &name) const { return dir_.File(name); }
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
