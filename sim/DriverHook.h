// Hook through which the simulated CPU runs target-resident flash drivers natively.
//
// A driver image is an S-record file that the programmer downloads into the
// work area. The simulator cannot execute target instruction sets, so each
// driver image starts with a 16-byte signature block, and the C++ code
// registered for the image's family does the driver's work instead:
//
//   offset  size  content
//   0       8     ASCII "RWDRIVER"
//   8       1     byte order the image was built for: 'B' (big) or 'L' (little)
//   9       1     signature format version, 1
//   10      2     driver family id, big-endian (chosen by the driver's author)
//   12      4     family-defined variant word, big-endian (for example the bus width)
//
// The bytes from offset 16 on are free for the image (padding, real code,
// data the runner reads back through the bus).
//
// When the probe starts the CPU (RunTargetFromPC, RunTargetFromAddress) the
// simulator looks for the signature at the start address, and, failing that,
// at most 0x40 bytes below it (entry points behind a small header, as the
// SC520 images have). For the XScale mini instruction cache the image loaded
// with the cache download command is checked instead, and every cache job
// command runs the runner with the job payload. When a signature of a
// registered family is found the runner is called synchronously with a
// DriverContext; it reads its job from the CPU registers (probe numbering),
// drives the flash chips with real bus cycles, advances simulated time while it
// waits for them, writes its results into registers and returns. The run keeps
// pace with the simulator's clock: the CPU shows "running" until the run's
// simulated time has passed, then "stopped" (status 04h), and a StopTarget in
// between halts it where it is (see DriverHalt). Code without a registered
// signature starts and never stops on its own, as unknown code on a real
// target would.
//
// Registering: put a static DriverRegistration in a source file of
// sim/drivers/ (see sim/README.md for how those sources get compiled in):
//
//   static tremlets::DriverRegistration reg{0x0003, "amd-arm", &RunAmdArm};
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// The registry is exported so that test programs linked against the library
// can register runners of their own.
#define TREMLETS_DRIVER_API __attribute__((visibility("default")))

namespace tremlets {

inline constexpr char kDriverMagic[8] = {'R', 'W', 'D', 'R', 'I', 'V', 'E', 'R'};
inline constexpr std::size_t kDriverHeaderSize = 16;
inline constexpr std::uint8_t kDriverFormatVersion = 1;

struct DriverHeader {
    char byteOrder = 'B';          // 'B' or 'L'
    std::uint8_t formatVersion = 0;
    std::uint16_t family = 0;
    std::uint32_t variant = 0;
};

// Parses a signature block; false when `bytes` does not start with one.
TREMLETS_DRIVER_API bool ParseDriverHeader(std::span<const std::uint8_t> bytes, DriverHeader &out);

enum class DriverEntry {
    RunFromPC,       // RunTargetFromPC (20h)
    RunFromAddress,  // RunTargetFromAddress (21h)
    MiniICacheJob,   // XScale mini instruction cache job (TargetSpecificCommand 00 00 00 08)
};

enum class DriverOutcome {
    Halted,       // the driver finished and entered debug mode: status 04h
    KeepRunning,  // the code goes on running (a hung driver); only StopTarget halts it
};

// What a runner can do to the simulated target. All register numbers are the
// probe's; memory accesses go through the board's bus exactly like CPU cycles,
// so flash chips see every command cycle on their own byte lanes.
class DriverContext {
public:
    virtual ~DriverContext() = default;

    virtual int cpuType() const = 0;
    virtual bool bigEndian() const = 0;          // the CPU's byte order
    virtual unsigned registerBytes() const = 0;  // 4, or 8 for the 64-bit MIPS types
    virtual DriverEntry entry() const = 0;
    virtual const DriverHeader &header() const = 0;
    virtual std::uint64_t imageAddress() const = 0;  // where the signature was found
    virtual std::uint64_t startAddress() const = 0;  // the program counter at the start

    // Mini instruction cache jobs: the command bytes after 00 00 00 08 (eleven
    // little-endian words, the little-endian data length, the data). Empty for
    // the other entries.
    virtual std::span<const std::uint8_t> jobPayload() const = 0;

    // False for a register number the CPU family does not have.
    virtual bool readRegister(unsigned number, std::uint64_t &value) = 0;
    virtual bool writeRegister(unsigned number, std::uint64_t value) = 0;

    // One bus cycle of `size` bytes (1, 2, 4 or 8). The value is the number the
    // CPU sees: on a big-endian CPU the byte at the lowest address is its most
    // significant byte. False on a bus error (unmapped address).
    virtual bool read(std::uint64_t address, unsigned size, std::uint64_t &value) = 0;
    virtual bool write(std::uint64_t address, unsigned size, std::uint64_t value) = 0;

    // Byte runs in memory order, split into bus cycles of accessSize bytes.
    virtual bool readBlock(std::uint64_t address, std::uint8_t *out, std::size_t count,
                           unsigned accessSize = 1) = 0;
    virtual bool writeBlock(std::uint64_t address, const std::uint8_t *data, std::size_t count,
                            unsigned accessSize = 1) = 0;

    // Simulated time: flash chips finish their operations as it advances.
    // advance() is a wait the driver spends (a delay loop); now() is the
    // driver's own clock. Every bus cycle made through read/write/readBlock/
    // writeBlock is charged by itself (chargeBusCycles), so a runner only adds
    // the instructions it stands for.
    virtual void advance(std::uint64_t nanoseconds) = 0;
    virtual std::uint64_t now() const = 0;
    // When the flash chips at `address` will be ready: now() when they are idle or the address
    // is not in flash, ~0 when a busy chip cannot tell. A polling runner waits no longer.
    virtual std::uint64_t flashReadyAt(std::uint64_t /*address*/) const { return ~0ULL; }

    // Time of CPU work at the board's clock: `count` instructions (one CPU
    // clock each), or `cycles` bus cycles at an address (RAM, flash and
    // control registers have their own cycle times). An emulated CPU calls
    // these for the work it does without the bus calls above.
    virtual void chargeInstructions(std::uint64_t /*count*/) {}
    virtual void chargeBusCycles(std::uint64_t /*address*/, std::uint64_t /*cycles*/) {}

    // True when the run is to be interrupted (the InterruptRuns fault: the
    // target stops for another reason than the job's end). A runner that sees
    // it should leave its registers as an interrupted job does and return
    // Halted.
    virtual bool stopRequested() const { return false; }
};

// A run proceeds in step with the simulator's clock. When the CPU is halted
// while the run is still under way (StopTarget, a reset), the next call of
// the context that takes time throws DriverHalt: the driver stops exactly
// there, as a real CPU halted in debug mode, with the registers and flash as
// they are. Let it pass (it is no std::exception); a runner that calls the
// context from C code (an emulator's hooks) catches it at the hook, stops the
// emulation and returns.
struct DriverHalt {};

using DriverRunner = std::function<DriverOutcome(DriverContext &)>;

// Registers (or replaces) the runner of a driver family. Safe during static
// initialisation of the library.
TREMLETS_DRIVER_API void RegisterDriver(std::uint16_t family, std::string name, DriverRunner runner);

// The runner of a family, or an empty function.
TREMLETS_DRIVER_API DriverRunner FindDriver(std::uint16_t family);

struct DriverRegistration {
    DriverRegistration(std::uint16_t family, const char *name, DriverRunner runner)
    {
        RegisterDriver(family, name, std::move(runner));
    }
};

}  // namespace tremlets
