// The simulated probe with its board: decodes command blocks, keeps the probe
// link state, the chain devices (CPU and bus each), faults, the command log,
// simulated time and the flash backing files.
#pragma once

#include "Board.h"
#include "Bus.h"
#include "Cpu.h"
#include "DriverHook.h"
#include "DriverRun.h"
#include "EmulatedCpu.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <string>
#include <thread>
#include <vector>

namespace tremlets {

inline constexpr std::size_t kCommandBlockSize = 16501;
inline constexpr std::size_t kReplyBlockSize = 16503;

// Status mask bits and error codes of the probe.
namespace status {
inline constexpr std::uint8_t kRunning = 0x00, kInReset = 0x01, kHalted = 0x02, kStopped = 0x04,
                              kPowerFailed = 0x08, kCableDisconnected = 0x10, kCheckstop = 0x20,
                              kNotInitialized = 0x80, kPending = 0xFA;
}
namespace error {
inline constexpr std::uint8_t kNone = 0, kPowerFailed = 2, kCableDisconnected = 3, kNoBackground = 4,
                              kHeldInReset = 5, kNotInitialized = 6, kInvalidRegister = 9,
                              kProcessorRunning = 12, kUnknownCommand = 13, kBusError = 17,
                              kChecksum = 18, kInvalidParameter = 20, kInternal = 21, kInvalidCpu = 23,
                              kTimeout = 30, kPending = 0xFA;
}

struct Target {
    ChainDeviceSpec desc;
    bool bypass = false;  // a device the probe can only bypass
    Cpu cpu;
    Bus bus;
    std::map<std::uint64_t, std::uint8_t> ioSpace;   // WriteMemoryBlock mode 1
    std::map<std::uint64_t, std::uint8_t> cpuSpace;  // CPU32/ColdFire function code 7
    std::uint8_t functionCode = 5;
    std::uint16_t controlFlags = 0;
    std::uint32_t valueWord = 0;
    std::uint8_t resetAction = 0;
    std::array<std::uint32_t, 3> setupWrite{};
    std::vector<std::array<std::uint8_t, 16>> tlb;      // Book E TLB slots
    std::vector<std::array<std::uint32_t, 5>> mas;      // e500 entries written with tlbwe
    std::map<unsigned, std::uint64_t> resetRegisters;  // values after every reset
    std::vector<std::uint8_t> miniICache;
    std::uint32_t monitorAddress = 0;
    bool hardResets = false;
    std::uint32_t resetLength = 2, settleLength = 2;
    bool bootLow = false;
    bool mpc85Reset = false;
    std::optional<bool> alchemyLittle;
    bool sc520Reset = false;
    std::shared_ptr<EmulatedCpu> emulator;  // kept between driver runs
    std::unique_ptr<DriverRun> run;  // a driver at work; last, so it stops before the rest goes

    Target(const ChainDeviceSpec &s, bool bigEndian) : desc(s), cpu(s.cpuType), bus(bigEndian) {}
    void applyResetRegisters()
    {
        for (auto &[n, v] : resetRegisters) writeRegister(n, v);
    }
    // A register write with its side effects: on ARM and XScale the B bit (80h)
    // of the CP15 control register (probe register 49) sets the bus byte order.
    bool writeRegister(unsigned n, std::uint64_t v)
    {
        if (!cpu.write(n, v)) return false;
        Family f = cpu.family();
        if (n == 49 && (f == Family::Arm || f == Family::XScale)) bus.setBigEndian((v & 0x80) != 0);
        return true;
    }
};

struct Faults {
    bool noAnswer = false;
    unsigned pendingReplies = 0;
    std::int64_t pendingNs = 2'000'000;      // -1: never completes
    std::int64_t disconnectPendingNs = 0;    // 0: off, -1: never completes
    struct ErrorOn {
        int code;
        std::uint8_t error;
        int count;  // -1: every time
    };
    std::vector<ErrorOn> errorOn;
    bool powerFailed = false;
    bool cableDisconnected = false;
    bool heldInReset = false;
    bool checkstop = false;
    bool hangTargetSpecific = false;
    std::uint64_t hangNs = 0;  // 0: until released
    bool outdatedDriver = false;
    int crashOn = -1;  // command code whose do_command crashes (or exits) the process
    bool crashByExit = false;
    int interruptRuns = 0;  // driver runs that see stopRequested(); -1: all
    double eraseSlowdown = 1.0;
    std::uint64_t ramMissingFrom = 0;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> weakBits, stuckBits;
};

class Simulator {
public:
    static Simulator &Instance();
    ~Simulator();

    void DoCommand(unsigned char *command, unsigned char *reply);

    // Control interface (see tremlets_control.h); errors throw std::runtime_error.
    void Reset(const char *boardFile);
    void SetStateDir(const std::string &dir);
    std::string BoardName();
    void FactoryReset(const char *imageFile);
    void Flush();
    void ReadMemory(unsigned device, std::uint64_t address, unsigned char *out, std::size_t count);
    void WriteMemory(unsigned device, std::uint64_t address, const unsigned char *data, std::size_t count);
    std::uint64_t ReadRegister(unsigned device, unsigned number);
    void WriteRegister(unsigned device, unsigned number, std::uint64_t value);
    int Status(unsigned device);
    std::size_t LogCount();
    std::size_t LogEntry(std::size_t index, unsigned char *buffer, std::size_t capacity, bool reply);
    void LogClear();
    void Set(const std::string &key, const std::string &value);
    void ClearFaults();
    void CompletePending();
    void ReleaseHang();
    std::uint64_t Now();
    void Advance(std::uint64_t ns);

private:
    Simulator();

    // Board and state
    void ensureBoard();
    void loadBoard(const BoardSpec &desc);
    void applyFaultsToBoard();
    Target *targetAt(unsigned device);
    Target &boardTarget();
    std::string stateDir() const;
    std::string backingPath(const FlashBank &bank) const;
    void loadBacking(FlashBank &bank);
    void saveBacking(FlashBank &bank, bool overwriteAnyway = false);
    void saveAll(bool force);
    // The board state's lock (<state>/<board name>.lock): held by the process
    // whose probe link is open, from Connect to Disconnect, and by any process
    // for the time of a save, so that two processes never both change one
    // board's flash. lockState returns "" or why the lock cannot be had.
    std::string lockState();
    void unlockState();
    // Backing files another process replaced since this one read or wrote them
    // are read again (at Connect: that process's work is the board's state now).
    void reloadChangedBacking();
    void settleChips();  // finish chip operations whose time has come
    void setKey(const std::string &key, const std::string &value);

    // Clock and status
    void tick();
    void followWall();  // the clock catches up with wall time (not for a command)
    std::uint64_t wallNs() const;
    std::uint8_t statusOf(Target &t);
    // Driver runs: let them work up to the clock; halt one where it is.
    void catchUp(Target &t);
    void catchUpAll();
    void stopRun(Target &t);
    void stopAllRuns();
    // Appends the clock and the driver runs' busy time to TREMLETS_TIME_REPORT, if set.
    void writeTimeReport() const;

    // Commands
    std::size_t commandLength(const unsigned char *c) const;
    std::uint8_t execute(const unsigned char *c, std::vector<std::uint8_t> &r, std::unique_lock<std::mutex> &lock,
                         unsigned char *replyBlock, bool &holdPending);
    std::uint8_t probeCommand(const unsigned char *c, std::vector<std::uint8_t> &r);
    std::uint8_t targetCommand(Target &t, const unsigned char *c, std::vector<std::uint8_t> &r,
                               std::unique_lock<std::mutex> &lock, unsigned char *replyBlock);
    std::uint8_t targetSpecific(Target &t, const unsigned char *payload, std::size_t n,
                                std::unique_lock<std::mutex> &lock, unsigned char *replyBlock);
    std::uint8_t memoryRead(Target &t, std::uint64_t address, unsigned access, unsigned space, std::size_t count,
                            std::uint8_t *out);
    std::uint8_t memoryWrite(Target &t, std::uint64_t address, unsigned access, unsigned space, unsigned mode,
                             const std::uint8_t *data, std::size_t count);
    std::uint8_t startCpu(Target &t, DriverEntry entry, std::span<const std::uint8_t> job);
    bool waitReleasable(std::unique_lock<std::mutex> &lock, std::uint64_t ns, bool untilReleased);
    void checksummed(const unsigned char *c, unsigned char *reply);

    // Replies held pending
    void settlePending();
    void startPending(unsigned char *reply, const std::vector<std::uint8_t> &bytes, std::size_t holdIndex,
                      std::int64_t ns);

    std::mutex mu_;
    std::condition_variable hangCv_;
    bool hangRelease_ = false;
    unsigned hanging_ = 0;

    bool boardLoaded_ = false;
    std::string boardError_;
    BoardSpec board_;
    std::vector<std::unique_ptr<Target>> targets_;
    Faults faults_;
    std::string stateDirOverride_;

    // Probe link
    bool connected_ = false;
    int portId_ = 0;
    bool initialized_ = false;
    std::uint32_t baud_ = 0;
    std::uint16_t clockDivisor_ = 0;
    std::vector<std::uint8_t> chainBytes_;
    std::vector<bool> chainDefined_;

    // Time
    double timeScale_ = 0.01;          // wall seconds per simulated second
    std::uint64_t busyNs_ = 0;         // simulated time driver runs kept the CPU busy since the board loaded
    bool manualClock_ = false;         // time moves only by commands and tremlets_control_advance
    FlashChip::Timing chipTiming_ = FlashChip::Timing::Typical;  // which datasheet times chips take
    std::uint64_t chipSeed_ = 1;
    std::uint64_t commandNs_ = 50'000; // simulated time one probe command takes
    std::uint64_t now_ = 0;
    std::uint64_t lastWall_ = 0;
    std::uint64_t lastSaveWall_ = 0;

    // Persistence
    struct FileStamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    static FileStamp stampOf(const std::string &path);
    std::map<std::string, FileStamp> synced_;  // backing files as this process last read or wrote them
    int stateLockFd_ = -1;
    std::string stateLockPath_;
    std::string saveError_;  // the last save failed: target commands answer error 21 until one succeeds

    // Log
    struct LogItem {
        std::vector<std::uint8_t> command;
        std::vector<std::uint8_t> reply;
    };
    std::deque<LogItem> log_;
    std::size_t logLimit_ = 200000;

    std::vector<std::uint8_t> scratch_;

    // Pending reply completion
    struct Pending {
        std::mutex mu;
        std::condition_variable cv;
        bool cancel = false;
        bool completeNow = false;
        bool active = false;
        unsigned char *reply = nullptr;
        std::vector<std::uint8_t> bytes;
        std::size_t holdIndex = 2;
        std::thread thread;
    };
    Pending pending_;
};

}  // namespace tremlets
