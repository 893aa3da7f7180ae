// A QEMU machine for the library's own tests: started halted with its GDB stub on
// a free local port and a fresh flash file, ended by its own process id.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class QemuRunner {
public:
    // `program` e.g. "qemu-system-arm"; `args` the machine options; every file in
    // `flashFiles` (path, size) is given as -drive if=pflash, created empty (0xFF)
    // unless one of that size is there.
    QemuRunner(const std::string &program, std::vector<std::string> args,
               const std::vector<std::pair<std::string, std::size_t>> &flashFiles);
    ~QemuRunner();
    QemuRunner(const QemuRunner &) = delete;
    QemuRunner &operator=(const QemuRunner &) = delete;

    bool Started() const { return port_ != 0; }
    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    const std::string &Why() const { return why_; }
    static bool Available(const std::string &program);
    // Ends QEMU now (SIGTERM, then SIGKILL); waits for it.
    void Kill();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string why_;
};

// A free TCP port on 127.0.0.1 (bound and released again).
int FreeLocalPort();
