/*
 * Starts QEMU boards for tests and talks to their GDB stubs. A fixed table gives each board's QEMU
 * program, machine, flash placement and byte order, and InFlash decides whether a CPU address
 * reaches that flash. QemuInstance's constructor writes an all-0xFF flash file and opens a
 * loopback listening socket. It then forks and execs QEMU, halted, with that socket as its GDB
 * stub, and returns only once an RspClient gets a stop reply. Stop, which the destructor also
 * calls, ends and reaps the process. Flash and FlashAt read the file QEMU writes, and RspClient
 * sends one packet and returns the reply's payload.
 */
#include "QemuBoard.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Facts from QEMU 7.2's board code (hw/arm/vexpress.c, musicpal.c, hw/mips/malta.c,
// hw/ppc/virtex_ml507.c) and checked by hand with gdb-multiarch:
// - vexpress-a9: flash 0 at 0x40000000, 64 MiB, cfi01 with two x16 devices
//   (ID 0x89/0x18 each) on a 32-bit bus, 256 KiB sectors; RAM at 0x60000000.
// - musicpal: cfi02 x16 (SST, 0xBF/0x236D) of the file's size (8, 16 or 32 MiB),
//   mirrored over 0xFE000000-0xFFFFFFFF, 64 KiB sectors; RAM at 0.
// - malta: cfi01 at 0x1E000000 (KSEG1 0xBE000000), 4 MiB, 32-bit bus, 64 KiB
//   sectors, without a device width ("two x16 devices" in the model's old mode),
//   IDs 0; RAM at 0 (KSEG1 0xA0000000). The board sets the IDs itself, so -global
//   cannot change them.
// - virtex-ml507: cfi01 x8 at 0xFC000000, 16 MiB, 64 KiB sectors, old mode: a byte
//   ID read answers the low byte of id0 << 8 | id1 (0x18), 0 above; RAM at 0; the
//   board's TLB maps all 4 GiB one to one.
const std::vector<QemuBoard> kBoards = {
    {"vexpress_a9", "qemu-system-arm", "vexpress-a9", "qemu-vexpress-a9.crv", 0x40000000, 64u << 20, 0x40000,
     false, true, {}},
    {"musicpal", "qemu-system-arm", "musicpal", "qemu-musicpal.crv", 0xFE000000, 8u << 20, 0x10000, false, false,
     {}},
    {"malta_be", "qemu-system-mips", "malta", "qemu-malta-be.crv", 0xBE000000, 4u << 20, 0x10000, true, false, {}},
    {"malta_le", "qemu-system-mipsel", "malta", "qemu-malta-le.crv", 0xBE000000, 4u << 20, 0x10000, false, false,
     {}},
    {"virtex_ml507", "qemu-system-ppc", "virtex-ml507", "qemu-virtex-ml507.crv", 0xFC000000, 16u << 20, 0x10000,
     true, false, {}},
};

// Splits PATH at colons and returns the first candidate this process may execute. An empty element
// means the current directory, an unset PATH falls back to /usr/bin:/bin, and no match gives an
// empty string.
std::string FindOnPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path p = fs::path(dir.empty() ? "." : dir) / program;
        if (::access(p.c_str(), X_OK) == 0)
            return p.string();
    }
    return {};
}

// A file that cannot be opened yields an empty string, not an error.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

const std::vector<QemuBoard> &QemuBoards() { return kBoards; }

// This is a linear search. An unknown name throws invalid_argument instead of falling back to some
// board.
const QemuBoard &QemuBoardNamed(const std::string &name)
{
    for (const QemuBoard &b : kBoards)
        if (name == b.name)
            return b;
    throw std::invalid_argument("no QEMU board " + name);
}

bool InFlash(const QemuBoard &board, std::uint64_t address)
{
    // The sums are done in 64 bits so an end of exactly 2^32 does not wrap. For musicpal the end
    // is raised to 0x100000000, which covers the mirror from 0xFE000000 up to the top of the
    // address space.
    std::uint64_t at = address, base = board.flashBase, end = std::uint64_t(board.flashBase) + board.flashSize;
    if (std::string(board.machine) == "musicpal")
        end = 0x100000000ull;
    if (std::string(board.machine) == "malta") {
        // Masking off the top three bits maps KSEG0 and KSEG1 onto the physical address. For
        // example, 0xBE000010 and 0x9E000010 both become 0x1E000010, which lies inside 0x1E000000
        // plus 4 MiB.
        at &= 0x1FFFFFFF;
        base &= 0x1FFFFFFF;
        end = base + board.flashSize;
    }
    return at >= base && at < end;
}

std::string QemuMissing(const QemuBoard &board)
{
    // Only checks whether the program is found on PATH.
    if (FindOnPath(board.program).empty())
        return std::string(board.program) + " is not installed (scripts/setup installs qemu-system-arm, "
                                            "qemu-system-mips and qemu-system-ppc)";
    return {};
}

QemuInstance::QemuInstance(const QemuBoard &board, const std::string &folder)
    : board_(board), folder_(folder), flashFile_(folder + "/" + board.name + "-flash.bin"),
      logFile_(folder + "/" + board.name + "-qemu.log")
{
    fs::create_directories(folder_);
    {
        std::ofstream f(flashFile_, std::ios::binary | std::ios::trunc);
        // The loop writes whole 1 MiB chunks, so the table's 4, 8, 16 and 64 MiB sizes end exactly
        // at flashSize.
        const std::vector<char> erased(1 << 20, char(0xFF));
        for (std::uint32_t done = 0; done < board.flashSize; done += erased.size())
            f.write(erased.data(), std::streamsize(erased.size()));
        // Failbit sticks once set, so one check after the loop covers every write.
        if (!f)
            throw std::runtime_error("cannot write " + flashFile_);
    }

    // The stub's socket: opened and listening here, handed to QEMU as a file descriptor.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname reads back which one it chose.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // If bind, listen or getsockname fails, the socket is closed and errno from that failing call
    // is reported.
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(listener);
        throw std::runtime_error("cannot listen on 127.0.0.1: " + std::string(std::strerror(errno)));
    }
    port_ = ntohs(addr.sin_port);

    const std::string program = FindOnPath(board.program);
    // -S keeps the CPU halted until a debugger resumes it. The listener has no close-on-exec flag,
    // so QEMU inherits it and takes it through fd=. With wait=off QEMU runs without waiting for a
    // client.
    std::vector<std::string> args = {program,
                                     "-M",
                                     board.machine,
                                     "-S",
                                     "-nodefaults",
                                     "-display",
                                     "none",
                                     "-monitor",
                                     "none",
                                     "-serial",
                                     "none",
                                     "-audiodev",
                                     "none,id=snd0",
                                     "-chardev",
                                     "socket,id=gdb0,fd=" + std::to_string(listener) + ",server=on,wait=off",
                                     "-gdb",
                                     "chardev:gdb0",
                                     "-drive",
                                     "if=pflash,format=raw,file=" + flashFile_};
    args.insert(args.end(), board.extra.begin(), board.extra.end());
    // argv points into the strings in args, so args must stay alive until execv. Both are built
    // before fork, so the child only makes system calls.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The log is opened with O_CLOEXEC, but the dup2 copies on 1 and 2 lack the flag, so QEMU
    // keeps writing to them. If the open fails, QEMU writes to the test's own output.
    const int log = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(listener);
        if (log >= 0)
            ::close(log);
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    }
    if (pid_ == 0) {
        // Never outlive the test, even when it crashes or is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent could die between fork and prctl, which the death signal would miss.
        // Comparing the parent to the one recorded before fork catches that, and the child then
        // exits with 127.
        if (::getppid() != parent)
            ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        // stdin comes from /dev/null. If execv returns, it failed, and the child exits with 127
        // without running the parent's cleanup.
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(listener);
    // The parent closes its copies, and QEMU alone now holds the listener.
    if (log >= 0)
        ::close(log);

    // The socket takes connections before QEMU serves it; on a busy machine QEMU
    // may need seconds to get there. Hand it over only once its stub answers.
    RspClient stub(port_, 60);
    // The 60-second limit applies to each receive. The "?" packet asks for the stop reason, and a
    // reply starting with T or S counts as an answer. An empty reply, "<no answer>" or "<send
    // failed>" does not.
    const std::string stop = stub.Connected() ? stub.Ask("?") : "";
    if (stop.rfind("T", 0) != 0 && stop.rfind("S", 0) != 0) {
        // A throwing constructor does not run the destructor, so the process must be stopped here.
        Stop();
        throw std::runtime_error(std::string(board.program) + " -M " + board.machine + " did not answer (" + stop +
                                 "): " + Log());
    }
}

QemuInstance::~QemuInstance() { Stop(); }

// Signal 0 only tests whether the process exists, so an exited but not yet reaped QEMU still
// counts as running.
bool QemuInstance::Running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

void QemuInstance::Stop()
{
    // Returning early when pid_ is not positive makes Stop idempotent, so the destructor after an
    // explicit Stop does nothing.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    // WNOHANG returns 0 while the child runs, so this polls every 10 ms. After two seconds it
    // sends SIGKILL and does a blocking wait.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::vector<std::uint8_t> QemuInstance::Flash() const
{
    const std::string s = Slurp(flashFile_);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::vector<std::uint8_t> QemuInstance::FlashAt(std::uint32_t address, std::size_t count) const
{
    // The lower bound is checked first, so the subtraction cannot wrap. With musicpal,
    // FlashAt(0xFE7FFFFC, 4) ends at offset 0x800000 and passes. Mirror addresses above the file
    // throw here, although InFlash accepts them.
    if (address < board_.flashBase || address - board_.flashBase + count > board_.flashSize)
        throw std::out_of_range("not in the board's flash");
    std::ifstream in(flashFile_, std::ios::binary);
    in.seekg(std::streamoff(address - board_.flashBase));
    std::vector<std::uint8_t> out(count);
    // The vector starts zeroed, so a short read leaves zeros in the bytes that were not read.
    in.read(reinterpret_cast<char *>(out.data()), std::streamsize(count));
    return out;
}

std::string QemuInstance::Log() const { return Slurp(logFile_); }

RspClient::RspClient(int port, int timeoutSeconds)
{
    // SO_RCVTIMEO bounds each one-byte recv in Ask. A failed connect is reported only through
    // Connected.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

RspClient::~RspClient() { ::close(fd_); }

std::string RspClient::Ask(const std::string &payload)
{
    // The packet checksum is the payload's byte sum modulo 256 as two hex digits. For example, "?"
    // is 0x3F, which gives "$?#3f".
    unsigned sum = 0;
    for (unsigned char c : payload)
        sum += c;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    const std::string packet = "$" + payload + tail;
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end the
    // test.
    if (::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) != ssize_t(packet.size()))
        return "<send failed>";
    std::string in;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1) {
        // Skips the '+' acknowledgements that come before the reply packet.
        if (c == '+' && in.empty())
            continue;
        in += c;
        // The reply is complete once two characters follow '#'. It is acknowledged with '+', and
        // the text between '$' and '#' is returned; "$OK#9a" gives "OK". Without a '$' the raw
        // text is returned.
        if (in.size() >= 3 && in[in.size() - 3] == '#') {
            ::send(fd_, "+", 1, MSG_NOSIGNAL);
            const auto start = in.find('$');
            return start == std::string::npos ? in : in.substr(start + 1, in.size() - start - 4);
        }
    }
    // Reached when recv times out or the peer closes.
    return "<no answer>";
}

std::uint32_t ByteSum(const std::vector<std::uint8_t> &bytes)
{
    // The uint32_t initial value makes the sum 32 bits wide, so it wraps modulo 2^32.
    return std::accumulate(bytes.begin(), bytes.end(), std::uint32_t(0));
}
