/*
 * Starts a QEMU machine halted with its GDB stub on a loopback port, and ends it again. The
 * constructor first makes each flash file exist at its requested size (filled with 0xFF unless a
 * file of that size is already there), then tries up to five times to pick a free port, fork and
 * exec QEMU with its standard streams on /dev/null, and poll for up to ten seconds until the port
 * accepts a connection or the child exits. Started() reports success through a nonzero port_, and
 * Kill, also run by the destructor, signals and reaps the child by pid_.
 */
#include "QemuRunner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Binding port 0 lets the kernel choose a port, which getsockname reads back; the socket is then
// closed, so QEMU binds the port later. The result is 0 if bind or getsockname fails.
int FreeLocalPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

namespace {
// A successful connect means the GDB stub is up; the probe connection is closed at once.
bool Listening(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}
}  // namespace

bool QemuRunner::Available(const std::string &program)
{
    // std::system returns 0 only when the shell's command -v found the program.
    std::string cmd = "command -v " + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

QemuRunner::QemuRunner(const std::string &program, std::vector<std::string> args,
                       const std::vector<std::pair<std::string, std::size_t>> &flashFiles)
{
    for (const auto &[path, size] : flashFiles) {
        std::error_code ec;
        // On error file_size sets ec and returns the all-ones value, which never matches a real
        // size, so the file is recreated.
        if (std::filesystem::exists(path) && std::filesystem::file_size(path, ec) == size) {
            args.push_back("-drive");  // a flash file the caller prepared
            args.push_back("if=pflash,format=raw,file=" + path);
            continue;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Filled in 64 KiB chunks, the last one cut to what remains; 64 MiB takes 1024 writes.
        std::string ff(64 * 1024, '\xFF');
        for (std::size_t done = 0; done < size; done += ff.size())
            out.write(ff.data(), static_cast<std::streamsize>(std::min(ff.size(), size - done)));
        args.push_back("-drive");
        args.push_back("if=pflash,format=raw,file=" + path);
    }
    // The port is free only when picked, so a start that never listens is retried on a new port;
    // after five failures port_ stays 0 and Started() is false.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        int port = FreeLocalPort();
        // -S keeps the CPU stopped until the debugger resumes it; the machine options from the
        // caller follow these fixed ones.
        std::vector<std::string> all{program, "-S", "-gdb", "tcp:127.0.0.1:" + std::to_string(port), "-nographic",
                                     "-monitor", "none", "-serial", "none", "-nodefaults"};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = fork();
        // The child builds argv from pointers into the copied strings of all, which stay valid
        // until exec; _exit(127) ends it if exec fails, without running the parent's exit
        // handlers.
        if (pid_ == 0) {
            std::vector<char *> argv;
            for (auto &s : all) argv.push_back(s.data());
            argv.push_back(nullptr);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            setenv("QEMU_AUDIO_DRV", "none", 1);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            int st = 0;
            // The child has already exited, for instance after a failed exec; pid_ becomes -1 so
            // Kill does nothing for it.
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                why_ = program + " ended at start";
                pid_ = -1;
                break;
            }
            if (Listening(port)) {
                port_ = port;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A QEMU that never listened within ten seconds is ended before the next attempt.
        if (port_ == 0 && pid_ > 0) Kill();
    }
}

void QemuRunner::Kill()
{
    // No child, or it has already been reaped.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // SIGTERM gets up to 200 polls of 10 ms, about two seconds, before SIGKILL and a blocking
    // wait.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

QemuRunner::~QemuRunner() { Kill(); }
