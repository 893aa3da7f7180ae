// The register conventions of every CPU family and the steps of every CPU type.
// To find where a family keeps a job parameter, look up its record below: each
// assignment reads "image index <- field".
#include "CpuFamilies.h"

namespace {

using F = Field;
// Short names for the rules by which the host turns a result register into an address. For ARM
// they match the driver's biases: a flash failure leaves the tracked address itself (AsIs), while
// an interrupted job, a blank-check failure and a compare failure leave the address plus one
// (MinusOne).
constexpr AddressRule AsIs = AddressRule::AsIs, MinusOne = AddressRule::MinusOne, Zero = AddressRule::Zero;

}  // namespace

// ---------------------------------------------------------------------------
// Families
// ---------------------------------------------------------------------------

// CPU32 BDM (type 0): D0-D7 are image 0-7, A0-A7 8-15, the PC 16.
const CpuFamily kCpu32Family{
    .name = "CPU32",
    .segments = {{0, 18}},
    .extraRead = 1,  // the read asks for 0-18; the status register is not written back
    .wide = false,
    .pcIndex = 16,
    .pcRegister = 0,
    .entryOffset = 0,
    .program = {{2, F::Unit}, {6, F::Unit}, {3, F::UnitCount}, {4, F::PreambleCount}, {5, F::Checksum},
                {7, F::Operation}, {11, F::DataBuffer}, {12, F::FlashAddress}, {13, F::PreambleTable},
                {14, F::BusyMask}},
    .onChipModule = {{3, F::LengthBytes}, {4, F::InternalFlash}, {5, F::Checksum}, {6, F::BankSelectUp},
                     {10, F::BankBase}, {11, F::DataBuffer}, {12, F::FlashAddress}, {7, F::Operation}},
    .range = {{7, F::Operation}, {11, F::FlashAddress}, {3, F::LengthBytes}, {0, F::Zero}, {5, F::Zero}},
    .compare = {{7, F::Operation}, {11, F::FlashAddress}, {3, F::LengthBytes}, {5, F::Checksum}},
    .start = {{1, F::Zero}, {2, F::Zero}, {7, F::Zero}, {9, F::Zero}, {10, F::Zero}},
    .sam7First = -1,
    .sam7Second = -1,
    .results = {.status = 5, .checksum = 0, .blankAddress = 11, .blankRule = MinusOne, .blankValue = 0,
                .failAddress = 12, .failRule = AsIs, .failRuleInterrupted = AsIs, .compareAddress = 11,
                .compareAddressInterrupted = 12, .compareRule = AsIs, .expected = 2, .actual = 1,
                .zeroCompareOnInterrupt = false},
    .markerIndex = {1, 2, 9, 10},
    .markerValue = {0xD1, 0xD2, 0xA1, 0xA2},
    .compareUploadWords = false,
    .readFailure = "Send Failed",
    .writeFailure = "WriteRegister Failed",
    .startDespiteWriteFailure = false,
};

// FidoA (type 76): the CPU32 layout on registers 8000h-8012h, PC at 17.
const CpuFamily kFidoAFamily = [] {
    // Copy of the CPU32 record with the same slots and results; only the register block moves: 19
    // registers from 8000h, so image index 17 (the PC) is register 8011h and the last, 8012h, is
    // the status register that PrepareFidoA writes.
    CpuFamily f = kCpu32Family;
    f.name = "FidoA";
    f.segments[0] = {0x8000, 19};
    f.extraRead = 0;
    f.pcIndex = 17;
    return f;
}();

// ColdFire (types 4, 70): the CPU32 layout on registers 0-21, PC at 21; an
// interrupted compare keeps its address in R11.
const CpuFamily kColdFireFamily = [] {
    // Copy of the CPU32 record on 22 registers (0-21) with no extra read; register 23, written by
    // PrepareColdFire, lies outside the block. An interrupted compare is read from index 11 where
    // CPU32 reads 12.
    CpuFamily f = kCpu32Family;
    f.name = "ColdFire";
    f.segments[0] = {0, 22};
    f.extraRead = 0;
    f.pcIndex = 21;
    f.results.compareAddressInterrupted = 11;
    return f;
}();

// PowerPC (BDM, COP, Book E, e500): r0-r31 are registers 2048-2079, the PC 2147.
const CpuFamily kPowerPcFamily{
    .name = "PowerPC",
    .segments = {{2048, 32}},
    .extraRead = 0,
    .wide = false,
    .pcIndex = -1,
    .pcRegister = 2147,
    .entryOffset = 0,
    .program = {{2, F::Unit}, {6, F::Unit}, {3, F::UnitCount}, {4, F::PreambleCount}, {5, F::Checksum},
                {7, F::Operation}, {8, F::DataBuffer}, {9, F::FlashAddress}, {15, F::PreambleTable},
                {14, F::BusyMask}, {0, F::Zero}, {1, F::Zero}, {10, F::Zero}, {11, F::Zero}, {16, F::LengthBytes}},
    .onChipModule = {{0, F::Zero}, {1, F::Zero}, {2, F::Zero}, {3, F::LengthBytes}, {4, F::InternalFlash},
                     {5, F::ChecksumOrFFFF}, {6, F::BankSelectDown}, {8, F::DataBuffer}, {9, F::FlashAddress},
                     {10, F::BankBase}, {11, F::Zero}, {12, F::Zero}, {13, F::Constant, 850},
                     {16, F::LengthBytes}, {14, F::BusyMask}, {7, F::Operation}},
    .range = {{7, F::Operation}, {1, F::FlashAddress}, {2, F::LengthBytes}, {0, F::Zero}, {3, F::Zero},
              {4, F::Zero}, {5, F::Zero}, {6, F::Zero}},
    .compare = {{7, F::Operation}, {1, F::FlashAddress}, {2, F::LengthBytes}, {5, F::Checksum}, {0, F::Zero},
                {3, F::DataBuffer}, {4, F::Zero}, {6, F::Zero}},
    .start = {{1, F::Zero}, {2, F::Zero}, {3, F::Zero}, {4, F::Zero}, {7, F::Zero}},
    .sam7First = -1,
    .sam7Second = -1,
    .results = {.status = 5, .checksum = 0, .blankAddress = 1, .blankRule = AsIs, .blankValue = 0,
                .failAddress = 1, .failRule = AsIs, .failRuleInterrupted = Zero, .compareAddress = 1,
                .compareAddressInterrupted = 1, .compareRule = AsIs, .expected = 4, .actual = 0,
                .zeroCompareOnInterrupt = true},
    .markerIndex = {1, 2, 3, 4},
    .markerValue = {0xD1, 0xD2, 0xA1, 0xA2},
    .compareUploadWords = false,
    .readFailure = "ReadRegister Send Failed",
    .writeFailure = "WriteRegister Send Failed",
    .startDespiteWriteFailure = true,
    .crc = {{6, F::Unit}},
    .offersIndex = 7,
};

// ARM and XScale running from RAM: r0-r15 are registers 1-16, the PC index 15.
const CpuFamily kArmFamily{
    .name = "ARM",
    .segments = {{1, 16}},
    .extraRead = 0,
    .wide = false,
    .pcIndex = 15,
    .pcRegister = 0,
    .entryOffset = 0,
    .program = {{2, F::Unit}, {6, F::Unit}, {3, F::UnitCount}, {4, F::PreambleCount}, {5, F::Checksum},
                {7, F::Operation}, {10, F::DataBuffer}, {11, F::FlashAddress}, {12, F::PreambleTable},
                {13, F::BusyMask}},
    .onChipModule = {{3, F::LengthBytes}, {4, F::InternalFlash}, {5, F::Checksum}, {6, F::BankSelectUp},
                     {10, F::BankBase}, {11, F::DataBuffer}, {12, F::FlashAddress}, {7, F::Operation}},
    .range = {{7, F::Operation}, {11, F::FlashAddress}, {3, F::LengthBytes}, {0, F::Zero}, {5, F::Zero}},
    .compare = {{7, F::Operation}, {11, F::FlashAddress}, {3, F::LengthBytes}, {5, F::Checksum}},
    .start = {{1, F::Zero}, {2, F::Zero}, {7, F::Zero}, {9, F::Zero}, {10, F::Zero}},
    .sam7First = 13,
    .sam7Second = 2,
    .results = {.status = 5, .checksum = 0, .blankAddress = 11, .blankRule = MinusOne, .blankValue = 0,
                .failAddress = 11, .failRule = AsIs, .failRuleInterrupted = MinusOne, .compareAddress = 11,
                .compareAddressInterrupted = 11, .compareRule = MinusOne, .expected = 2, .actual = 1,
                .zeroCompareOnInterrupt = false},
    .markerIndex = {1, 2, 8, 9},
    .markerValue = {0xD1, 0xD2, 0xA1, 0xA2},
    .compareUploadWords = false,
    .readFailure = "Send Failed",
    .writeFailure = "WriteRegister Failed",
    .startDespiteWriteFailure = false,
    .crc = {{6, F::Unit}},
    .offersIndex = 7,
};

// MIPS32: registers 0-31, the PC 536 written after the image. The busy mask
// replaces the unit in R6; the checksum field carries 0xFFFF.
const CpuFamily kMips32Family{
    .name = "MIPS32",
    .segments = {{0, 32}},
    .extraRead = 0,
    .wide = false,
    .pcIndex = -1,
    .pcRegister = 536,
    .entryOffset = 0,
    .program = {{2, F::Unit}, {6, F::Unit}, {3, F::LengthBytes}, {4, F::PreambleCount},
                {5, F::Constant, 0xFFFF}, {7, F::Operation}, {8, F::DataBuffer}, {9, F::FlashAddress},
                {10, F::PreambleTable}, {6, F::BusyMask}},
    .onChipModule = {},
    .range = {{7, F::Operation}, {3, F::FlashAddress}, {4, F::LengthBytes}, {5, F::Constant, 0xFFFF}},
    .compare = {{7, F::Operation}, {3, F::FlashAddress}, {2, F::LengthBytes}, {4, F::Checksum},
                {5, F::Constant, 0xFFFF}},
    .start = {{1, F::Zero}, {2, F::Zero}, {3, F::Zero}, {4, F::Zero}, {7, F::Zero}},
    .sam7First = -1,
    .sam7Second = -1,
    .results = {.status = 5, .checksum = 30, .blankAddress = 3, .blankRule = AsIs, .blankValue = 30,
                .failAddress = 3, .failRule = AsIs, .failRuleInterrupted = AsIs, .compareAddress = 3,
                .compareAddressInterrupted = 3, .compareRule = AsIs, .expected = 29, .actual = 30,
                .zeroCompareOnInterrupt = false},
    .markerIndex = {1, 2, 3, 4},
    .markerValue = {0xA1, 0xA2, 0xD1, 0xD2},
    .compareUploadWords = true,
    .readFailure = "Send Failed",
    .writeFailure = "WriteRegister Failed",
    .startDespiteWriteFailure = false,
    .crc = {{2, F::Unit}},
    .offersIndex = 7,
};

// MIPS64: the MIPS32 layout with 8-byte registers 0-30 and 64-bit addresses.
const CpuFamily kMips64Family = [] {
    // Every job slot and result index stays as in MIPS32; only the block shrinks to 31 registers
    // and wide is set.
    CpuFamily f = kMips32Family;
    f.name = "MIPS64";
    f.segments[0] = {0, 31};
    f.wide = true;
    return f;
}();

// SC520: slots 0-13 are registers 4-17, slot 14 register 22 (the entry point,
// W + 23h), slot 15 register 49. Program and erase jobs: slot 1 unit count,
// 2 flash address, 3 unit, 4 preamble count, 5 busy mask, 7 data checksum.
const CpuFamily kSc520Family{
    .name = "SC520",
    .segments = {{4, 14}, {22, 1}, {49, 1}},
    .extraRead = 0,
    .wide = false,
    .pcIndex = 14,
    .pcRegister = 0,
    .entryOffset = 0x23,
    .program = {{0, F::Operation}, {1, F::UnitCount}, {2, F::FlashAddress}, {3, F::Unit}, {4, F::PreambleCount},
                {5, F::BusyMask}, {7, F::Checksum}, {6, F::Constant, 0xFFFF}},
    .onChipModule = {},
    .range = {{0, F::Operation}, {1, F::LengthBytes}, {2, F::FlashAddress}, {6, F::Constant, 0xFFFF}},
    .compare = {{0, F::Operation}, {1, F::LengthBytes}, {2, F::FlashAddress}, {6, F::Constant, 0xFFFF}},
    .start = {{0, F::Zero}, {1, F::Zero}, {2, F::Zero}, {3, F::Zero}, {8, F::Zero}, {9, F::Zero},
              {10, F::Zero}, {11, F::Zero}, {12, F::Zero}, {15, F::Zero}},
    .sam7First = -1,
    .sam7Second = -1,
    .results = {.status = 6, .checksum = 0, .blankAddress = 2, .blankRule = AsIs, .blankValue = 0,
                .failAddress = 5, .failRule = AsIs, .failRuleInterrupted = AsIs, .compareAddress = 5,
                .compareAddressInterrupted = 5, .compareRule = AsIs, .expected = 3, .actual = 0,
                .zeroCompareOnInterrupt = false},
    .markerIndex = {0, 1, 2, 3},
    .markerValue = {0xA1, 0xD1, 0xD2, 0xA2},
    .compareUploadWords = false,
    .readFailure = "Send Failed",
    .writeFailure = "Send Failed",
    .startDespiteWriteFailure = false,
};

// ---------------------------------------------------------------------------
// CPU-type steps: preparation and what surrounds the start of a job
// ---------------------------------------------------------------------------

namespace {

// The work-area address plus an offset, narrowed to 32 bits for register and memory writes; e.g.
// offset 0x38 is FidoA's breakpoint address and 0x20 the SC520 entry pointer.
constexpr std::uint32_t W32(const FamilyTarget &t, std::uint32_t offset)
{
    return static_cast<std::uint32_t>(t.Info().workArea + offset);
}

// Register 18 is the status register that the CPU32 read includes through extraRead but does not
// write back.
void PrepareCpu32(FamilyTarget &t) { t.WriteReg(18, 0x2700, "Unable to Write to Status Register"); }

// FidoA returns through hardware breakpoint 0, armed at W + 38h before every job.
void PrepareFidoA(FamilyTarget &t)
{
    t.WriteReg(0x8012, 0x2700, "Unable to Write to Status Register");
    // HBR0 is armed at W + 38h; the control value is written after the address.
    t.WriteMem(0x010A0410, W32(t, 0x38), "Unable to Write to HBR0 address");
    t.WriteMem(0x010A041C, 0x20800000, "Unable to Write to HBR0 control reg");
}
// Runs the whole preparation again before each job of any kind, so the status register and both
// HBR0 writes are repeated every time.
void BeforeFidoA(FamilyTarget &t, JobKind) { PrepareFidoA(t); }

void PrepareColdFire(FamilyTarget &t) { t.WriteReg(23, 0x10000001, "Unable To Write to Target MBAR Register"); }

// Register 149 is written for every MPC8xx chip; only MPC555 and MPC565 then get bit 800h added to
// IMMR.
void PrepareMpc8xx(FamilyTarget &t)
{
    t.WriteReg(149, 0x20024000, "Unable to Write to DER Register");
    const std::string &chip = t.Info().chipName;
    if (chip == "MPC505")
        return;
    std::uint32_t immr = 0;
    // A failed IMMR read returns without writing, so IMMR is never overwritten from the zero
    // default.
    if (!t.ReadReg(638, immr, "Unable To Read Target Register"))
        return;
    if (chip == "MPC555" || chip == "MPC565")
        t.WriteReg(638, immr | 0x800, "Unable To Write to Target IMMR Register");
}

void PrepareMpc603(FamilyTarget &t)
{
    // The IOP480 gets reset action 97 before any register write.
    if (t.Info().chipName == "IOP480")
        t.ResetAction(97, "StepResetActions Failed");
    t.WriteReg(1010, 0x83000000, "Unable to Write to DBCR Register");
    t.WriteReg(1008, 0xFFFFFFFF, "Unable to Write to DBSR Register");
    std::uint32_t msr = 0;
    // A failed MSR read skips both MSR and SRR1 writes, but SRR0 below is still written.
    if (t.ReadReg(2146, msr, "ReadRegister Send Failed")) {
        msr |= 0x200;
        t.WriteReg(2146, msr, "WriteRegister Send Failed");
        // SRR1 gets the same MSR value with bit 200h set.
        t.WriteReg(27, msr, "WriteRegister Send Failed");  // SRR1
    }
    // SRR0 gets the work-area start, where the driver image's code begins.
    t.WriteReg(26, W32(t, 0), "WriteRegister Send Failed");  // SRR0
}
// Before every job: one single step, then all ones written to register 1008, the DBSR of
// PrepareMpc603.
void BeforeStepAndClearDbsr(FamilyTarget &t, JobKind)
{
    t.Step("Send Failed");
    t.WriteReg(1008, 0xFFFFFFFF, "WriteRegister Send Failed");
}

void PrepareMpc740(FamilyTarget &t) { t.WriteReg(1010, 0xFFF00702, nullptr); }
void BeforeStep(FamilyTarget &t, JobKind) { t.Step("Send Failed"); }

// Book E: DBCR0 is SPR 308, DBSR SPR 304.
void PrepareBookE(FamilyTarget &t)
{
    t.WriteReg(2146, 0x200, "Unable to Write to MSR Register");
    t.WriteReg(308, 0x81000000, "Unable to Write to SPR 308");
}
// Program jobs write 1008 first and SPR 304 last; checksum, blank check and compare write SPR 304
// first; start jobs get nothing.
void BeforeBookE(FamilyTarget &t, JobKind kind)
{
    switch (kind) {
    case JobKind::Program:
        t.WriteReg(1008, 0xFFFFFFFF, "WriteRegister Send Failed");
        t.WriteReg(2146, 0x02000200, "Unable to Write to MSR Register");
        t.WriteReg(308, 0x81000000, "Unable to Write to DBCR0");
        t.WriteReg(304, 0xFFFFFFFF, "WriteRegister Send Failed");
        break;
    case JobKind::Compare:
        t.Step("Send Failed");
        // A compare takes one single step and then the same three writes as a checksum or blank
        // check.
        [[fallthrough]];
    case JobKind::Checksum:
    case JobKind::BlankCheck:
        t.WriteReg(304, 0xFFFFFFFF, "WriteRegister Send Failed");
        t.WriteReg(2146, 0x02000200, "Unable to Write to MSR Register");
        t.WriteReg(308, 0x81000000, "Unable to Write to DBCR0");
        break;
    case JobKind::Start:
        break;
    }
}
// Runs only after checksum, blank check and compare jobs; program and start jobs leave DBSR as it
// is.
void AfterBookE(FamilyTarget &t, JobKind kind)
{
    if (kind != JobKind::Checksum && kind != JobKind::BlankCheck && kind != JobKind::Compare)
        return;
    std::uint32_t dbsr = 0;
    // When bit 01000000h is set in DBSR, only that bit is written back; a failed read writes
    // nothing.
    if (t.ReadReg(304, dbsr, "ReadRegister Send Failed") && (dbsr & 0x01000000))
        t.WriteReg(304, 0x01000000, "WriteRegister Send Failed");
}

void PrepareE500(FamilyTarget &t) { t.RunExternalPreparation(); }
// Only compare jobs are stepped first; every job, start included, then gets register 1008 and the
// MSR written.
void BeforeE500(FamilyTarget &t, JobKind kind)
{
    if (kind == JobKind::Compare)
        t.Step("Send Failed");
    t.WriteReg(1008, 0xFFFFFFFF, "WriteRegister Send Failed");
    t.WriteReg(2146, 0x02000200, "Unable to Write to MSR Register");
}

void PrepareArm(FamilyTarget &t)
{
    const std::pair<std::uint16_t, std::uint32_t> writes[] = {{0x34, 0}, {0x35, 0xFFFFFFFF}, {0x36, 0xDEFEDEFE},
                                                              {0x37, 0}, {0x38, 0x100},      {0x39, 0xF7}};
    // The return values are ignored, so one failed write does not stop the rest of the six.
    for (const auto &[reg, value] : writes)
        t.WriteReg(reg, value, "WriteRegister Failed");
}

void PrepareXScaleCache(FamilyTarget &t)
{
    // Register 49 is 0 on little-endian targets and 80h otherwise.
    t.WriteReg(49, t.Info().littleEndian ? 0 : 0x80, "Unable to Write to Status Register");
}

// SC520: the entry pointer, then the debug-mode bits of registers 60 and 0.
void BeforeSc520(FamilyTarget &t, JobKind)
{
    // Each step runs only if the one before it succeeded; the entry pointer is W + 20h.
    if (!t.WriteReg(54, W32(t, 0x20), "Send Failed"))
        return;
    std::uint32_t v = 0;
    // Sets bit 1 and clears bits 16-19 of register 60: a read of 000F0001h is written back as
    // 00000003h.
    if (!t.ReadReg(60, v, "Send Failed") || !t.WriteReg(60, (v | 0x2) & ~0xF0000u, "Send Failed"))
        return;
    if (t.ReadReg(0, v, "Send Failed"))
        t.WriteReg(0, v | 0x10, "Send Failed");
}

using R = Reprepare;

// Each row joins a family's register conventions with a number, a Reprepare setting and up to
// three steps (preparation, before a job, after a job). Rows sharing a family differ only in
// these; the PowerPC family alone backs seven rows.
const CpuTypeRow kCpu32Row{&kCpu32Family, 0, R::Never, PrepareCpu32, nullptr, nullptr};
const CpuTypeRow kFidoARow{&kFidoAFamily, 32768, R::Never, PrepareFidoA, BeforeFidoA, nullptr};
const CpuTypeRow kColdFireRow{&kColdFireFamily, 0, R::ChecksumJobs, PrepareColdFire, nullptr, nullptr};
const CpuTypeRow kMpc8xxRow{&kPowerPcFamily, 2048, R::EveryJob, PrepareMpc8xx, nullptr, nullptr};
const CpuTypeRow kMpc82xxRow{&kPowerPcFamily, 2048, R::EveryJob, nullptr, nullptr, nullptr};
const CpuTypeRow kMpc603Row{&kPowerPcFamily, 2048, R::EveryJob, PrepareMpc603, BeforeStepAndClearDbsr, nullptr};
const CpuTypeRow kMpc8245Row{&kPowerPcFamily, 2048, R::EveryJob, nullptr, BeforeStepAndClearDbsr, nullptr};
const CpuTypeRow kMpc740Row{&kPowerPcFamily, 2048, R::EveryJob, PrepareMpc740, BeforeStep, nullptr};
const CpuTypeRow kBookERow{&kPowerPcFamily, 2048, R::ProgramJobs, PrepareBookE, BeforeBookE, AfterBookE};
const CpuTypeRow kE500Row{&kPowerPcFamily, 2048, R::Never, PrepareE500, BeforeE500, nullptr};
const CpuTypeRow kArmRow{&kArmFamily, 1, R::Never, PrepareArm, nullptr, nullptr};
const CpuTypeRow kArmPlainRow{&kArmFamily, 1, R::Never, nullptr, nullptr, nullptr};
// Unlike every other row, this one carries no family, only a preparation step.
const CpuTypeRow kXScaleCacheRow{nullptr, 1, R::Never, PrepareXScaleCache, nullptr, nullptr};
const CpuTypeRow kMips32Row{&kMips32Family, 1, R::Never, nullptr, nullptr, nullptr};
const CpuTypeRow kMips64Row{&kMips64Family, 1, R::Never, nullptr, nullptr, nullptr};
const CpuTypeRow kSc520Row{&kSc520Family, 4, R::Never, nullptr, BeforeSc520, nullptr};

}  // namespace

// Maps a CPU type number to its row; several types share one row, e.g. 12, 21, 22, 24 and 130 all
// give the ARM row with PrepareArm.
const CpuTypeRow *CpuTypeRowFor(std::uint8_t cpuType, bool xscaleFromRam)
{
    switch (cpuType) {
    case 0: return &kCpu32Row;
    case 76: return &kFidoARow;
    case 4: case 70: return &kColdFireRow;
    case 2: return &kMpc8xxRow;
    case 8: case 9: case 85: case 88: return &kMpc82xxRow;
    case 3: case 100: return &kMpc603Row;
    case 7: case 84: return &kMpc8245Row;
    case 82: case 83: return &kMpc740Row;
    case 104: case 105: return &kBookERow;
    case 86: return &kE500Row;
    case 12: case 21: case 22: case 24: case 130: return &kArmRow;
    case 23: case 64: return &kArmPlainRow;
    // XScale types 60-63 pick by xscaleFromRam: from RAM the plain ARM row, otherwise the
    // family-less cache row, e.g. type 61 with false gives kXScaleCacheRow.
    case 60: case 61: case 62: case 63: return xscaleFromRam ? &kArmPlainRow : &kXScaleCacheRow;
    case 40: return &kSc520Row;
    case 90: case 93: case 98: case 99: case 135: case 141: return &kMips32Row;
    case 94: case 95: case 140: return &kMips64Row;
    // Any type not listed gives nullptr, so every caller has to test the result before using it.
    default: return nullptr;
    }
}
