#pragma once
// Where each CPU family's flash driver finds its job and leaves its results.
//
// A family that talks through registers is described by one CpuFamily record:
// the register image (which probe registers, which index is the program
// counter), one assignment list per job kind (which image index receives which
// parameter), the result indexes and the alive markers. The per-CPU-type rows
// add how the CPU is prepared and what happens around the start of a job.
#include <cstdint>
#include <string>

class TTargetComm;

// What a parameter register receives. The engine fills these from the job.
enum class Field : std::uint8_t {
    Zero,              // 0
    Constant,          // Assign::constant
    Operation,         // job code: 1 sum, 2 blank check, 4 compare, or the algorithm class
    Unit,              // bus width in bytes
    UnitCount,         // length / unit
    LengthBytes,       // length in bytes
    PreambleCount,
    Checksum,          // 32-bit byte sum of the data (0 for class 5)
    ChecksumOrFFFF,    // the same, 0xFFFF for an empty block
    DataBuffer,        // W + 0x400
    FlashAddress,      // program/compare address, or the start of a checked range
    PreambleTable,     // W + 0x3D0
    BusyMask,          // only for the command types that use one; else left as read
    InternalFlash,     // 4 when the internal-flash flag is set, else 0
    BankBase,
    BankSelectDown,    // 0x8000 >> (bank sector - 1)
    BankSelectUp,      // 256 << (bank sector - 1)
    FirstSector,       // the two sector-number arguments
    SecondSector,
};

struct Assign {
    std::int8_t index = -1;  // image index; -1 ends a list
    Field field = Field::Zero;
    std::uint32_t constant = 0;
};

constexpr int kMaxAssign = 20;
using AssignList = Assign[kMaxAssign];

// How a result register is turned into an address.
enum class AddressRule : std::uint8_t { AsIs, MinusOne, Zero };

struct ResultIndexes {
    std::int8_t status;
    std::int8_t checksum;
    std::int8_t blankAddress;
    AddressRule blankRule;
    std::int8_t blankValue;
    std::int8_t failAddress;
    AddressRule failRule, failRuleInterrupted;
    std::int8_t compareAddress, compareAddressInterrupted;
    AddressRule compareRule;
    std::int8_t expected, actual;
    bool zeroCompareOnInterrupt;  // the PowerPC families report 0, 0, 0 and their own text
};

struct ImageSegment {
    std::uint16_t firstRegister = 0;
    std::uint8_t count = 0;
};

struct CpuFamily {
    const char *name;
    // Register image: up to three runs of probe registers, read and written in order.
    ImageSegment segments[3];
    std::uint8_t extraRead;        // registers read beyond the first run and not written back
    bool wide;                     // 8-byte registers
    std::int8_t pcIndex;           // program counter inside the image, or -1
    std::uint16_t pcRegister;      // written separately after the image when pcIndex is -1
    std::uint32_t entryOffset;     // program counter = W + entryOffset
    // Jobs.
    AssignList program, onChipModule, range, compare, start;
    std::int8_t sam7First, sam7Second;  // "ATMEL:SAM7" extra registers, -1 when none
    ResultIndexes results;
    std::int8_t markerIndex[4];
    std::uint32_t markerValue[4];
    // Data uploads of compare jobs: whole words, length rounded up to 4.
    bool compareUploadWords;
    const char *readFailure;       // failed send of the image read
    const char *writeFailure;      // failed send of the image write
    bool startDespiteWriteFailure;
    // The CRC-32 job (operation 8) of the images that offer it: the range list with these on top.
    // offersIndex: where the start job leaves what the image offers (cleared by the start list);
    // -1 when no image of the family has the job.
    AssignList crc = {};
    std::int8_t offersIndex = -1;
};

// What an image's start job leaves at offersIndex: a tag, and bit 0 for the CRC-32 job.
constexpr std::uint32_t kOffersTag = 0xC0, kOffersCrc = 0x01;
constexpr std::uint32_t kOpCrc32 = 8;

enum class JobKind : std::uint8_t { Start, Program, Checksum, BlankCheck, Compare };

class FamilyTarget;  // what the CPU-type steps act on (TFlashProbe.cpp)

// Steps of one CPU-type row. Each records its failures as last-error texts.
using PrepareSteps = void (*)(FamilyTarget &target);
using JobSteps = void (*)(FamilyTarget &target, JobKind kind);

enum class Reprepare : std::uint8_t { Never, EveryJob, ProgramJobs, ChecksumJobs };

struct CpuTypeRow {
    const CpuFamily *family;     // nullptr: the mini instruction cache family
    std::uint16_t testRegister;
    Reprepare reprepare;
    PrepareSteps prepare;        // nullptr: nothing to prepare
    JobSteps beforeStart;        // before the go of each job (and of the code start)
    JobSteps afterStart;         // after the go
};

// The row of a CPU type; nullptr for a code no family serves (and for 1).
// XScale types (60-63) answer the ARM row when their code runs from RAM.
const CpuTypeRow *CpuTypeRowFor(std::uint8_t cpuType, bool xscaleFromRam);

// The families, for readers and tests.
extern const CpuFamily kCpu32Family, kFidoAFamily, kColdFireFamily, kPowerPcFamily, kArmFamily, kMips32Family,
    kMips64Family, kSc520Family;

// What the CPU-type steps know of the target: type, chip name, byte order, work area.
struct FamilyTargetInfo {
    std::uint8_t cpuType;
    std::string chipName;
    bool littleEndian;
    std::uint64_t workArea;
};

// The probe actions the CPU-type steps use; TFlashProbe implements it over the
// probe link and records the texts.
class FamilyTarget {
public:
    virtual ~FamilyTarget() = default;
    virtual const FamilyTargetInfo &Info() const = 0;
    // Each returns true when sent and the reply is good; otherwise records `failure`.
    virtual bool WriteReg(std::uint16_t reg, std::uint32_t value, const char *failure) = 0;
    virtual bool ReadReg(std::uint16_t reg, std::uint32_t &value, const char *failure) = 0;
    virtual bool WriteMem(std::uint32_t address, std::uint32_t value, const char *failure) = 0;
    virtual bool Step(const char *failure) = 0;
    virtual bool ResetAction(std::uint8_t action, const char *failure) = 0;
    // For the MPC8540, whose preparation lives with the target set-up.
    virtual bool RunExternalPreparation() = 0;
};
