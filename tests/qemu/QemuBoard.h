#pragma once
// QEMU's own boards as test targets: a table of the boards, and one running QEMU
// per test, halted, with its GDB stub on a free local port and a fresh flash file.
#include <cstdint>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

struct QemuBoard {
    const char *name;     // test label
    const char *program;  // the QEMU executable
    const char *machine;  // -M
    const char *setup;    // the setup in the program folder that matches the board
    std::uint32_t flashBase, flashSize;  // where the CPU sees the flash file, its size
    std::uint32_t sectorSize;            // bytes of one sector across the bus
    bool bigEndian;
    bool protectable;  // its flash.ini entry reads sector protection (QEMU keeps none: all read open)
    std::vector<std::string> extra;  // further options the board needs
};

// Test names and failure messages show the board's name.
inline void PrintTo(const QemuBoard &board, std::ostream *os) { *os << board.name; }

const std::vector<QemuBoard> &QemuBoards();
const QemuBoard &QemuBoardNamed(const std::string &name);

// Whether the CPU address reaches the board's flash (musicpal mirrors its chip up
// to the top of the address space; MIPS reaches it through KSEG0 and KSEG1).
bool InFlash(const QemuBoard &board, std::uint64_t address);

// Why the board cannot run here (its QEMU is not installed), or empty.
std::string QemuMissing(const QemuBoard &board);

// One QEMU: started halted (-S) with no display, its GDB stub listening on a
// port of 127.0.0.1 that this process opened (so no other process can take it
// between choosing and listening), and a flash file of the board's size filled
// with 0xFF (erased) in `folder`; handed over once the stub answers. Ended by its
// own process id, also when the test process dies (parent-death signal).
class QemuInstance {
public:
    QemuInstance(const QemuBoard &board, const std::string &folder);
    ~QemuInstance();
    QemuInstance(const QemuInstance &) = delete;
    QemuInstance &operator=(const QemuInstance &) = delete;

    const QemuBoard &Board() const { return board_; }
    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    pid_t Pid() const { return pid_; }
    bool Running() const;
    // SIGTERM, then SIGKILL if it has not ended within two seconds; always reaped.
    void Stop();

    const std::string &FlashFile() const { return flashFile_; }
    // QEMU's flash file as it is now, whole.
    std::vector<std::uint8_t> Flash() const;
    // `count` bytes of the flash file from the CPU address `address`.
    std::vector<std::uint8_t> FlashAt(std::uint32_t address, std::size_t count) const;
    // QEMU's own messages (stdout and stderr).
    std::string Log() const;

private:
    const QemuBoard &board_;
    std::string folder_, flashFile_, logFile_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A minimal GDB remote client of the test's own, for what the test itself asks
// QEMU's stub (one packet out, one packet's payload back within the time-out).
class RspClient {
public:
    explicit RspClient(int port, int timeoutSeconds = 10);
    ~RspClient();
    RspClient(const RspClient &) = delete;
    RspClient &operator=(const RspClient &) = delete;
    bool Connected() const { return connected_; }
    std::string Ask(const std::string &payload);

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The byte sum of `bytes`, as the checksum operation reports it.
std::uint32_t ByteSum(const std::vector<std::uint8_t> &bytes);
