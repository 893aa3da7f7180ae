// Native behaviour of the target-resident flash drivers (data/*.mcs).
//
// Each image family reads its job from the CPU registers of its family, runs it
// against the board's bus through the DriverContext and leaves its results in
// the family's result registers. The jobs themselves (program with the preamble
// table, erase, compare, blank check, checksum) are the same for every family
// and live here; the register layouts live in DriverFamilies.cpp.
#pragma once

#include "../DriverHook.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tremlets::drivers {

// Driver family ids of the images' signature blocks.
enum Family : std::uint16_t {
    kCpu32 = 1,
    kFidoA = 2,
    kColdFire = 3,
    kPowerPC = 4,
    kArm = 5,
    kMips32 = 6,
    kMips64 = 7,
    kSc520 = 9,
    kXScaleMiniICache = 10,
};

// Algorithm in the high half of the variant word; the low half is the bus width in bits the
// image was built for (0 when the image serves every width).
enum Algorithm : std::uint16_t {
    kGeneric = 0,
    kCmfModule = 1,
    kSam7Controller = 2,
    kBufferedProgram = 3,
};

// Operation codes and algorithm classes in the command register.
inline constexpr std::uint32_t kOpStart = 0, kOpChecksum = 1, kOpBlankCheck = 2, kOpCompare = 4, kOpCrc = 8;
// What the start job leaves in the command register: a tag, and bit 0 for the CRC-32 job.
inline constexpr std::uint32_t kOffersCrc = 0xC1;
inline constexpr std::uint32_t kClassJedec = 3, kClassPage = 5, kClassStatusRegister = 6, kClassModule = 7;

// Status values left in the status register.
inline constexpr std::uint32_t kStatusOk = 0;
inline constexpr std::uint32_t kStatusFlashFailure = 0xFFFF;   // the flash refused or verified wrong
inline constexpr std::uint32_t kStatusBadChecksum = 0x0001;    // the data buffer does not match its sum
inline constexpr std::uint32_t kStatusBadCommand = 0x0002;     // unknown operation code or class
inline constexpr std::uint32_t kStatusBusError = 0x0003;       // data abort on an unmapped address
// Left in the status register while a job is under way, so a CPU halted before the job's end
// (StopTarget) shows an interruption.
inline constexpr std::uint32_t kStatusUnderWay = 0x0004;

struct Job {
    std::uint32_t op = 0;            // operation code or algorithm class
    unsigned unit = 0;               // bus width in bytes
    std::uint64_t count = 0;         // program: units to write (0: erase)
    std::uint64_t length = 0;        // checksum, blank check, compare: bytes
    unsigned preambleCount = 0;
    std::uint32_t checksum = 0;
    bool checkChecksum = true;
    std::uint64_t dataBuffer = 0;
    std::uint64_t flash = 0;         // program/compare address, or range start
    std::uint64_t preambleTable = 0;
    std::uint32_t busyMask = 0;
    // On-chip module jobs.
    bool moduleErase = false;
    std::uint32_t blockBits = 0;     // blocks of the module to erase, bit n = block n
    std::uint64_t bankBase = 0;
    // Buffered programming: bytes per buffer load (0: not buffered).
    unsigned bufferBytes = 0;
    // SAM7 jobs: first and last sector of an erase.
    std::uint32_t firstSector = 0, lastSector = 0;
    // Called with each address a program job is about to write, as the driver's address
    // register moves on (what a halted CPU shows).
    std::function<void(std::uint64_t)> progress;
};

struct Result {
    std::uint32_t status = kStatusOk;
    std::uint64_t value = 0;     // checksum or CRC-32, or the value found by a failed blank check
    std::uint64_t address = 0;   // first failing address
    std::uint64_t expected = 0;  // compare mismatch: byte in the buffer
    std::uint64_t actual = 0;    // compare mismatch: byte in flash
};

struct PreambleStep {
    std::uint64_t address;
    std::uint32_t value;
};

// Reads the preamble table of `count` (address, value) words from RAM.
std::vector<PreambleStep> ReadPreamble(DriverContext &ctx, std::uint64_t table, unsigned count);

// Runs a job with the given preamble. The work area start is where the image lies.
Result RunJob(DriverContext &ctx, const Job &job, const std::vector<PreambleStep> &preamble,
              std::uint16_t algorithm, std::uint64_t workArea);

// Sum of the bytes of the data buffer, as the programmer computes its checksum field, read in
// pieces as the target code does. False on a bus error, with its address in `failedAt`.
bool BufferSum(DriverContext &ctx, std::uint64_t address, std::uint64_t count, std::uint32_t &sum,
               std::uint64_t &failedAt);

}  // namespace tremlets::drivers
