/*
 * Runs flash jobs on the target through the probe. Initialize stores the CPU and flash settings;
 * PrepareCpu readies the CPU according to its CpuTypeRow, and LoadPreamble places the preamble.
 * Each job then uploads its data to the work area, fills a register image, writes the image back
 * and starts the target at the family's entry point. Rows without a family use the mini
 * instruction cache path instead (RunCacheJob, ReadCacheResults). The register image persists
 * between calls: ReadImage records the comm's register epoch, so a later job can reuse the image
 * while that epoch is unchanged. Result methods read the image back and classify how the job ended
 * into lastJobEnd_. Failures record their text in lastError_ and return false or 0.
 */
#include "TFlashProbe.h"

#include "FlashSequence.h"
#include "Notifier.h"
#include "TLargeIniFile.h"
#include "TTargetComm.h"

#include <algorithm>
#include <cstdio>

namespace {

const char *const kInvalidCpu = "INVALID CPU TYPE";
const char *const kInterrupted = "Operation interrupted by target processor";

// These are the operation codes the simple jobs place in the image. CRC jobs use kOpCrc32 instead,
// and program jobs take theirs from AlgorithmClass.
constexpr std::uint32_t kOpChecksum = 1, kOpBlankCheck = 2, kOpCompare = 4;

// Reads `bytes` bytes most significant first; callers pass 4 or 8. For example, 00 00 A5 A5 gives
// 0xA5A5.
std::uint64_t BigEndianAt(const std::uint8_t *p, unsigned bytes)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

bool OneOf(const std::string &s, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char *n) { return s == n; });
}

// These command types get a busy mask in the image. Every other type leaves the busy-mask register
// as it was read.
bool UsesBusyMask(const std::string &commandType)
{
    return OneOf(commandType, {"MICRON:C8/16", "INTEL:8/16", "INTEL:DD8/16", "INTEL:P16", "INTEL_PROTECT:8/16",
                               "INTEL:STRATAFLASH", "INTEL:ADVBOOTBLK", "INTEL:STACKEDFLASH", "ST:BURST",
                               "ST:BURSTOVERLAY", "SHARP:P16", "ST:30BLOCK", "ST:STACKED30BLOCK",
                               "INTEL:STRATAP30", "ATMEL:C8/16"});
}

// Swaps the two low bytes and keeps the upper 16 bits: 0x0080 becomes 0x8000, and 0x12345678
// becomes 0x12347856.
std::uint32_t SwapLowBytes(std::uint32_t m) { return (m & ~0xFFFFu) | ((m & 0xFF) << 8) | ((m >> 8) & 0xFF); }

// MinusOne is unsigned, so a value of 0 gives all ones.
std::uint64_t ApplyRule(std::uint64_t value, AddressRule rule)
{
    switch (rule) {
    case AddressRule::MinusOne: return value - 1;
    case AddressRule::Zero: return 0;
    case AddressRule::AsIs: break;
    }
    return value;
}

// Produces at least four upper-case hex digits and more for larger values, so 0x5A5 gives "05A5".
std::string Hex4(std::uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04llX", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

TFlashProbe::TFlashProbe(TTargetComm &comm, Sleeper &sleeper) : comm_(comm), sleeper_(sleeper) {}

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

void TFlashProbe::Initialize(std::uint8_t cpuType, const std::string &chipName, bool littleEndian,
                             const std::string &flashVendor, const std::string &flashDevice,
                             const std::string &commandType, const TLargeIniFile *flashIni, bool endianChanged,
                             std::uint32_t targetRamStart, std::uint32_t flashStart, std::uint16_t chips,
                             std::uint16_t busWidthBits, std::uint32_t workArea)
{
    // Both entry points forward to InitializeState; the 32-bit addresses are widened to 64 bits
    // there.
    InitializeState(cpuType, chipName, littleEndian, flashVendor, flashDevice, commandType, flashIni, endianChanged,
                    targetRamStart, flashStart, chips, busWidthBits, workArea);
}

void TFlashProbe::Initialize64(std::uint8_t cpuType, const std::string &chipName, bool littleEndian,
                               const std::string &flashVendor, const std::string &flashDevice,
                               const std::string &commandType, const TLargeIniFile *flashIni, bool endianChanged,
                               std::uint64_t targetRamStart, std::uint64_t flashStart, std::uint16_t chips,
                               std::uint16_t busWidthBits, std::uint64_t workArea)
{
    InitializeState(cpuType, chipName, littleEndian, flashVendor, flashDevice, commandType, flashIni, endianChanged,
                    targetRamStart, flashStart, chips, busWidthBits, workArea);
}

void TFlashProbe::InitializeState(std::uint8_t cpuType, const std::string &chipName, bool littleEndian,
                                  const std::string &flashVendor, const std::string &flashDevice,
                                  const std::string &commandType, const TLargeIniFile *flashIni,
                                  bool endianChanged, std::uint64_t targetRamStart, std::uint64_t flashStart,
                                  std::uint16_t chips, std::uint16_t busWidthBits, std::uint64_t workArea)
{
    // CPU type 3 is stored as 100, so Row, Is64 and the type tests in this file see 100 for it.
    info_ = FamilyTargetInfo{static_cast<std::uint8_t>(cpuType == 3 ? 100 : cpuType), chipName, littleEndian,
                             workArea};
    flashVendor_ = flashVendor;
    flashDevice_ = flashDevice;
    commandType_ = commandType;
    flashIni_ = flashIni;
    endianChanged_ = endianChanged;
    targetRamStart_ = targetRamStart;
    flashStart_ = flashStart;
    chips_ = chips;
    // Bits are turned into bytes by integer division, so 16 gives 2 and anything below 8 gives 0.
    // With 0, VerifyResultAny's cache path leaves its expected value at 0.
    busBytes_ = static_cast<std::uint16_t>(busWidthBits / 8);
    // The per-job state starts over: no preamble steps, no CRC offer, no held preparation failure,
    // and the cache block and compare data are emptied.
    preambleCount_ = 0;
    sendVerifyData_ = true;
    offersCrc_ = false;
    externalPreparationFailed_ = false;
    cacheBlock_.fill(0);
    cacheFirstPreambleAddress_ = 0;
    lastCompareData_.clear();
    lastError_.clear();
    // The XScale-from-RAM flag is set separately by the set-up and stays as it was.
}

// The row depends on both the CPU type and the XScale-from-RAM flag. A null row means the type is
// unknown, and callers turn that into kInvalidCpu.
const CpuTypeRow *TFlashProbe::Row() { return CpuTypeRowFor(info_.cpuType, xscaleFromRam_); }

// Records the text and returns false, so a failure path can simply return Fail(...).
bool TFlashProbe::Fail(const std::string &text)
{
    lastError_ = text;
    return false;
}

bool TFlashProbe::Is64() const { return Is64BitCpu(info_.cpuType); }

// Guards the ...64 entry points: a CPU that is not 64-bit records kInvalidCpu and fails.
bool TFlashProbe::Only64() { return Is64() ? true : Fail(kInvalidCpu); }

// The checks run in order and the first match decides. ATMEL:C8/16 yields 6 before the on-chip
// vendor test is reached, while ST:30BLOCK with an on-chip vendor yields 7 because the vendor test
// comes first. Unlisted types give 3.
std::uint32_t TFlashProbe::AlgorithmClass(const std::string &commandType, const std::string &flashVendor)
{
    if (OneOf(commandType, {"ATMEL:C8", "ATMEL:C16"}))
        return 5;
    if (OneOf(commandType, {"ATMEL:49SS", "ATMEL:49"}))
        return 3;
    if (commandType == "ATMEL:C8/16")
        return 6;
    if (commandType == "EXCIMER:32")
        return 3;
    if (OneOf(commandType, {"MICRON:C8/16", "INTEL:8/16", "INTEL:DD8/16", "INTEL:P16", "INTEL_PROTECT:8/16",
                            "INTEL:STRATAFLASH", "INTEL:STRATAP30", "INTEL:ADVBOOTBLK", "INTEL:STACKEDFLASH",
                            "ST:BURST", "ST:BURSTOVERLAY", "SHARP:P16"}))
        return 6;
    if (IsOnChipModule(flashVendor))
        return 7;
    if (OneOf(commandType, {"ST:30BLOCK", "ST:STACKED30BLOCK"}))
        return 6;
    return 3;
}

bool TFlashProbe::IsOnChipModule(const std::string &flashVendor)
{
    return OneOf(flashVendor, {"MotCMF", "MotCMFI", "MotC3F"});
}

// ---------------------------------------------------------------------------
// Probe actions of the CPU-type steps
// ---------------------------------------------------------------------------

bool TFlashProbe::WriteReg(std::uint16_t reg, std::uint32_t value, const char *failure)
{
    // The epoch is sampled before the write. If the image was current and the register lies
    // outside it, imageEpoch_ moves to the new epoch, so ImageHeld stays true. A write into the
    // image leaves the epoch stale, which forces the next job to read the image again.
    const std::uint64_t before = comm_.RegisterEpoch();
    const bool sent = comm_.WriteRegister(reg, &value, 1) == 1;
    // A control register outside the image (MSR, debug registers) leaves a held image standing.
    if (imageFamily_ && imageEpoch_ == before && !InImage(*imageFamily_, reg))
        imageEpoch_ = comm_.RegisterEpoch();
    // With a null failure text the reply is not checked and nothing is recorded.
    if (!failure)
        return sent;  // a write whose result does not matter
    if (sent && comm_.CheckReply())
        return true;
    lastError_ = failure;
    return false;
}

bool TFlashProbe::ReadReg(std::uint16_t reg, std::uint32_t &value, const char *failure)
{
    // Reads a single register (the first and last register are the same). Reply byte 4 gives the
    // value width, where 0 means 4, capped at 8. The data starts at byte 5, most significant
    // first, and only the low 32 bits are kept, so an 8-byte register returns its low half.
    if (comm_.ReadRegister(reg, reg) == 1 && comm_.CheckReply()) {
        const std::uint8_t *r = comm_.ReplyBlock();
        const unsigned bytes = std::min<unsigned>(r[4] ? r[4] : 4, 8);
        value = static_cast<std::uint32_t>(BigEndianAt(r + 5, bytes));
        return true;
    }
    if (failure)
        lastError_ = failure;
    return false;
}

bool TFlashProbe::WriteMem(std::uint32_t address, std::uint32_t value, const char *failure)
{
    // Writes one 4-byte word in the CPU's byte order. Step and ResetAction below follow the same
    // rule: a null failure text leaves lastError_ untouched.
    const std::vector<std::uint8_t> bytes = TargetBytes(value, 4, info_.cpuType, info_.littleEndian);
    if (comm_.WriteMemory(address, 4, 0, 4, bytes.data()) == 1 && comm_.CheckReply())
        return true;
    if (failure)
        lastError_ = failure;
    return false;
}

bool TFlashProbe::Step(const char *failure)
{
    if (comm_.SingleStep() == 1 && comm_.CheckReply())
        return true;
    if (failure)
        lastError_ = failure;
    return false;
}

bool TFlashProbe::ResetAction(std::uint8_t action, const char *failure)
{
    if (comm_.StepResetActions(action) == 1 && comm_.CheckReply())
        return true;
    if (failure)
        lastError_ = failure;
    return false;
}

// Once the flag is set it stays set until PrepareCpu clears it, so any later call in the same
// preparation also returns false. When no preparation function is set, this only reports the flag.
bool TFlashProbe::RunExternalPreparation()
{
    if (mpc8540Preparation_ && !mpc8540Preparation_())
        externalPreparationFailed_ = true;
    return !externalPreparationFailed_;
}

// ---------------------------------------------------------------------------
// Preparation and checks
// ---------------------------------------------------------------------------

bool TFlashProbe::PrepareCpu()
{
    // CPU type 1 is refused without recording any text.
    if (info_.cpuType == 1)
        return false;
    const CpuTypeRow *row = Row();
    if (!row)
        return Fail(kInvalidCpu);
    // The flag is cleared before the row's prepare step, because the step's own return is not
    // read; this flag is the only result checked after it.
    externalPreparationFailed_ = false;
    if (row->prepare)
        row->prepare(*this);
    // Register write failures leave their text and the preparation goes on; only
    // the MPC8540 preparation can end it.
    return !externalPreparationFailed_;
}

// Writes 0xA5A5 to the row's test register at the CPU's width, reads it back and compares. A
// 64-bit CPU reads 8 bytes from reply byte 5 and other CPUs read 4; the width byte that ReadReg
// uses is not consulted.
bool TFlashProbe::TestRegisterAccess()
{
    const CpuTypeRow *row = Row();
    if (!row)
        return Fail(kInvalidCpu);
    const std::uint16_t reg = row->testRegister;
    const bool wide = Is64();
    int sent;
    if (wide) {
        const std::uint64_t v = 0xA5A5;
        sent = comm_.WriteRegister64(reg, &v, 1);
    } else {
        const std::uint32_t v = 0xA5A5;
        sent = comm_.WriteRegister(reg, &v, 1);
    }
    if (sent != 1 || !comm_.CheckReply())
        return Fail("Unable To Write to Target Register");
    if (comm_.ReadRegister(reg, reg) != 1 || !comm_.CheckReply())
        return Fail("Unable To Read Target Register");
    const std::uint64_t read = BigEndianAt(comm_.ReplyBlock() + 5, wide ? 8 : 4);
    if (read != 0xA5A5)
        return Fail("Target Register Write/Read Failure, Wrote : A5A5, Read : " + Hex4(read));
    return true;
}

bool TFlashProbe::SetCpuEndian(bool littleEndian, std::uint16_t reg, std::uint32_t mask,
                               std::uint32_t targetRamStart)
{
    // For type 135, a target-specific command carries the requested order in its last payload
    // byte. If that command fails, a message is shown, but the rest of the step still runs.
    const std::uint8_t t = info_.cpuType;
    if (t == 135) {
        const std::uint8_t payload[8] = {0, 0, 0, 0xFF, 0, 0, 0, std::uint8_t(littleEndian ? 1 : 0)};
        if (comm_.TargetSpecificCommand(sizeof payload, payload) != 1)
            comm_.GetNotifier().Message("Setting Alchemy Endian Command Failed");
        else
            comm_.CheckReply();
    }
    // Only the listed MIPS and ARM types touch the endian register; every other type returns true
    // with nothing written.
    const bool mips = t == 90 || (t >= 93 && t <= 95) || t == 98 || t == 140 || t == 141;
    const bool arm = t == 12 || (t >= 21 && t <= 24) || (t >= 60 && t <= 64) || t == 130;
    if (!mips && !arm)
        return true;
    // ARM types use only the low byte of the mask, so a mask of 0x180 gives the bits 0x80.
    const std::uint32_t bits = mips ? mask : (mask & 0xFF);
    // These types first send the target RAM start as a value word; its reply is checked, but the
    // result is not used.
    if (t == 12 || t == 23 || t == 130) {
        if (comm_.SendValueWord(targetRamStart) == 1)
            comm_.CheckReply();
    }
    std::uint32_t value = 0;
    // An unreadable register ends the step with nothing changed. Every path of this function
    // returns true.
    if (!ReadReg(reg, value, nullptr))
        return true;
    // Little-endian clears the bits only when all of them are set, and big-endian sets them only
    // when not all are set. For example, with bits 0x180, big-endian and a value of 0x080, the
    // register is written as 0x180; with a value of 0x180, nothing is written.
    const bool allSet = (value & bits) == bits;
    // Only the byte-order bits change; the rest of the register keeps what it holds.
    if (littleEndian && allSet)
        WriteReg(reg, value & ~bits, nullptr);
    else if (!littleEndian && !allSet)
        WriteReg(reg, value | bits, nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// Preamble
// ---------------------------------------------------------------------------

bool TFlashProbe::LoadPreamble(int count, const PreambleStep *steps)
{
    // A count above kMaxPreambleSteps fails before anything changes, and a negative count acts as
    // 0.
    if (count > kMaxPreambleSteps)
        return Fail("Flash Device Preamble too long");
    if (count < 0)
        count = 0;
    const CpuTypeRow *row = Row();
    // Rows without a family keep the preamble in the cache block from index 4. Each step packs its
    // address in the upper 16 bits and the low 16 bits of its value in the lower, so address 0x555
    // with value 0xAA gives 0x055500AA. Unused slots are zeroed, so a shorter preamble leaves
    // nothing stale behind.
    if (row && !row->family) {
        for (int i = 0; i < kMaxPreambleSteps; ++i)
            cacheBlock_[4 + i] = i < count ? (static_cast<std::uint32_t>(steps[i].address) << 16) |
                                                 (steps[i].value & 0xFFFF)
                                           : 0;
        cacheFirstPreambleAddress_ = count > 0 ? static_cast<std::uint32_t>(steps[0].address) : 0;
        preambleCount_ = count;
        return true;
    }
    // Other rows write each step as an address word and a value word in target order, 8 bytes per
    // step, to the work area's preamble table. A count of 0 writes nothing but still sets
    // preambleCount_ to 0.
    if (count > 0) {
        std::vector<std::uint8_t> table;
        table.reserve(8 * count);
        for (int i = 0; i < count; ++i) {
            for (std::uint32_t word : {static_cast<std::uint32_t>(steps[i].address), steps[i].value}) {
                const std::vector<std::uint8_t> b = TargetBytes(word, 4, info_.cpuType, info_.littleEndian);
                table.insert(table.end(), b.begin(), b.end());
            }
        }
        const std::uint64_t at = info_.workArea + kPreambleOffset;
        int sent;
        if (Is64())
            sent = comm_.WriteMemory64(at, 4, 0, table.size(), table.data());
        else
            sent = comm_.WriteMemoryBlock(static_cast<std::uint32_t>(at), 4, 0, info_.cpuType == 86 ? 4 : 0,
                                          table.size(), table.data());
        if (sent != 1 || !comm_.CheckReply())
            return Fail("Send Failed");
    }
    preambleCount_ = count;
    return true;
}

// ---------------------------------------------------------------------------
// Jobs
// ---------------------------------------------------------------------------

bool TFlashProbe::StartTargetCode()
{
    // Clears the CRC offer before the start job runs. Only TargetCodeAlive sets it again, so
    // CrcStart fails until the loaded code has been checked.
    offersCrc_ = false;
    Job job;
    job.kind = JobKind::Start;
    return RunJob(job);
}

bool TFlashProbe::TargetCodeAlive()
{
    const CpuTypeRow *row = Row();
    if (!row)
        return Fail(kInvalidCpu);
    // Cache rows are alive when the cache results report status 0 and value 0xD1. On this path
    // offersCrc_ stays false.
    if (!row->family) {
        std::uint32_t status = 0, value = 0;
        return ReadCacheResults(status, value) && status == 0 && value == 0xD1;
    }
    // Family rows read the whole image and compare four marker registers with the family's values;
    // any mismatch means the loaded code is not running.
    const CpuFamily &f = *row->family;
    if (!ReadImage(f))
        return false;
    for (int i = 0; i < 4; ++i)
        if (At(f.markerIndex[i]) != f.markerValue[i])
            return false;
    // The start list cleared this register: an image without further jobs leaves it 0.
    const std::uint64_t offers = At(f.offersIndex);
    // CRC is offered only when the family has both an offers register and a CRC list, the
    // register's bits above the low four equal kOffersTag, and the kOffersCrc bit is set.
    offersCrc_ = f.offersIndex >= 0 && f.crc[0].index >= 0 && (offers & ~std::uint64_t(0xF)) == kOffersTag &&
                 (offers & kOffersCrc) != 0;
    return true;
}

// The operation code comes from AlgorithmClass, using the flash vendor stored by Initialize.
TFlashProbe::Job TFlashProbe::ProgramJob(std::uint64_t flashAddress, std::uint32_t length, const std::uint8_t *data,
                                         const std::string &commandType, int internalFlash, std::uint32_t sector1,
                                         std::uint32_t sector2, std::uint32_t bankBase, std::uint32_t bankSector,
                                         std::uint16_t chips, std::uint16_t unit, bool buffered) const
{
    Job job;
    job.kind = JobKind::Program;
    job.flashAddress = flashAddress;
    job.length = length;
    job.data = data;
    job.commandType = commandType;
    job.internalFlash = internalFlash;
    job.sector1 = sector1;
    job.sector2 = sector2;
    job.bankBase = bankBase;
    job.bankSector = bankSector;
    job.chips = chips;
    job.unit = unit;
    job.operation = AlgorithmClass(commandType, flashVendor_);
    job.buffered = buffered;
    return job;
}

bool TFlashProbe::ProgramBlock(std::uint32_t flashAddress, std::uint32_t length, const std::uint8_t *data,
                               const std::string &commandType, int internalFlash, std::uint32_t sector1,
                               std::uint32_t sector2, std::uint32_t bankBase, std::uint32_t bankSector,
                               std::uint16_t chips, std::uint16_t unit)
{
    return RunJob(ProgramJob(flashAddress, length, data, commandType, internalFlash, sector1, sector2, bankBase,
                             bankSector, chips, unit, false));
}

bool TFlashProbe::ProgramBlock64(std::uint64_t flashAddress, std::uint32_t length, const std::uint8_t *data,
                                 const std::string &commandType, int internalFlash, std::uint32_t sector1,
                                 std::uint32_t sector2, std::uint32_t bankBase, std::uint32_t bankSector,
                                 std::uint16_t chips, std::uint16_t unit)
{
    if (!Only64())
        return false;
    return RunJob(ProgramJob(flashAddress, length, data, commandType, internalFlash, sector1, sector2, bankBase,
                             bankSector, chips, unit, false));
}

bool TFlashProbe::BufferedProgramBlock64(std::uint64_t flashAddress, std::uint32_t length, const std::uint8_t *data,
                                         const std::string &commandType, int internalFlash, std::uint32_t sector1,
                                         std::uint32_t sector2, std::uint32_t bankBase, std::uint32_t bankSector,
                                         std::uint16_t chips, std::uint16_t unit)
{
    // A non-64-bit CPU is refused with this text rather than kInvalidCpu.
    if (!Is64())
        return Fail("Buffered Programming Not Yet Supported for This CPU Type.");
    return RunJob(ProgramJob(flashAddress, length, data, commandType, internalFlash, sector1, sector2, bankBase,
                             bankSector, chips, unit, true));
}

bool TFlashProbe::VerifyStart(std::uint32_t flashAddress, std::uint16_t unit, std::uint32_t length,
                              const std::uint8_t *data)
{
    return StartSimpleJob(JobKind::Compare, kOpCompare, flashAddress, length, unit, data);
}

bool TFlashProbe::VerifyStart64(std::uint64_t flashAddress, std::uint16_t unit, std::uint32_t length,
                                const std::uint8_t *data)
{
    return Only64() && StartSimpleJob(JobKind::Compare, kOpCompare, flashAddress, length, unit, data);
}

// The end is exclusive: a start of 0x1000 and an end of 0x2000 give a length of 0x1000 bytes.
bool TFlashProbe::ChecksumStart(std::uint32_t start, std::uint32_t end)
{
    return StartSimpleJob(JobKind::Checksum, kOpChecksum, start, end - start, 1, nullptr);
}

bool TFlashProbe::ChecksumStart64(std::uint64_t start, std::uint64_t end)
{
    return Only64() &&
           StartSimpleJob(JobKind::Checksum, kOpChecksum, start, static_cast<std::uint32_t>(end - start), 1, nullptr);
}

bool TFlashProbe::BlankCheckStart(std::uint32_t start, std::uint32_t end)
{
    return StartSimpleJob(JobKind::BlankCheck, kOpBlankCheck, start, end - start, 1, nullptr);
}

bool TFlashProbe::BlankCheckStart64(std::uint64_t start, std::uint64_t end)
{
    return Only64() && StartSimpleJob(JobKind::BlankCheck, kOpBlankCheck, start,
                                      static_cast<std::uint32_t>(end - start), 1, nullptr);
}

bool TFlashProbe::CrcStart(std::uint32_t start, std::uint32_t end, std::uint16_t unit)
{
    return CrcStartAny(start, end, unit);
}

bool TFlashProbe::CrcStart64(std::uint64_t start, std::uint64_t end, std::uint16_t unit)
{
    return Only64() && CrcStartAny(start, end, unit);
}

// Fails unless TargetCodeAlive saw the CRC offer. The job runs as a checksum with crc set, so
// RunJob applies both the range list and the CRC list.
bool TFlashProbe::CrcStartAny(std::uint64_t start, std::uint64_t end, std::uint16_t unit)
{
    if (!offersCrc_)
        return Fail("The loaded target code has no CRC job");
    Job job;
    job.kind = JobKind::Checksum;
    job.crc = true;
    job.operation = kOpCrc32;
    job.flashAddress = start;
    job.length = static_cast<std::uint32_t>(end - start);
    job.unit = unit;
    return RunJob(job);
}

bool TFlashProbe::StartSimpleJob(JobKind kind, std::uint32_t operation, std::uint64_t flashAddress,
                                 std::uint32_t length, std::uint16_t unit, const std::uint8_t *data)
{
    Job job;
    job.kind = kind;
    job.operation = operation;
    job.flashAddress = flashAddress;
    job.length = length;
    job.unit = unit;
    job.data = data;
    return RunJob(job);
}

// Checks come in this order: the row is known; a program or compare job of non-zero length has
// data; and rows without a family take the cache path. Family rows may then run PrepareCpu again,
// depending on the row's Reprepare setting.
bool TFlashProbe::RunJob(const Job &job)
{
    const CpuTypeRow *row = Row();
    if (!row)
        return Fail(kInvalidCpu);
    if ((job.kind == JobKind::Program || job.kind == JobKind::Compare) && job.length > 0 && !job.data)
        return Fail("No data for the block");
    if (!row->family)
        return RunCacheJob(job);
    const CpuFamily &f = *row->family;

    const bool reprepare = row->reprepare == Reprepare::EveryJob ||
                           (row->reprepare == Reprepare::ProgramJobs && job.kind == JobKind::Program) ||
                           (row->reprepare == Reprepare::ChecksumJobs && job.kind == JobKind::Checksum);
    if (reprepare && !PrepareCpu())
        return false;
    // The buffer holds 1 KiB; a longer block would run over the end of the work area.
    if (job.length > kDataBufferSize && job.kind != JobKind::Checksum && job.kind != JobKind::BlankCheck)
        return Fail("Block longer than the 1024-byte data buffer");
    // Checksum and blank-check jobs upload nothing, which is why the buffer limit above does not
    // apply to them.
    if (!UploadData(job))
        return false;
    // The registers the job does not set are written back as they are; after the last
    // job's results were read they are known already.
    if (!ImageHeld(f) && !ReadImage(f))
        return false;

    // Each kind overwrites only the image entries its list names; every other register is written
    // back with the value that was read.
    switch (job.kind) {
    case JobKind::Start:
        Apply(f.start, job);
        break;
    case JobKind::Program:
        // On-chip module vendors use their own list when the family has one (its first index is
        // not negative); otherwise the usual program list applies.
        if (IsOnChipModule(flashVendor_) && f.onChipModule[0].index >= 0)
            Apply(f.onChipModule, job);
        else
            Apply(f.program, job);
        // Both sectors go into the family's two SAM7 registers. The second is stored first, so if
        // both indexes are the same, sector1 wins.
        if (job.commandType == "ATMEL:SAM7" && f.sam7First >= 0) {
            image_[f.sam7Second] = job.sector2;
            image_[f.sam7First] = job.sector1;
        }
        // Buffered jobs lower image entry 4 by one and set entry 15 to 16 times the unit minus 1,
        // so a unit of 2 gives 31.
        if (job.buffered) {
            image_[4] -= 1;
            image_[15] = 16ull * job.unit - 1;
        }
        break;
    case JobKind::Checksum:
    case JobKind::BlankCheck:
        Apply(f.range, job);
        if (job.crc)
            Apply(f.crc, job);
        break;
    case JobKind::Compare:
        Apply(f.compare, job);
        break;
    }
    return WriteImageAndGo(*row, job.kind);
}

bool TFlashProbe::UploadData(const Job &job)
{
    const bool program = job.kind == JobKind::Program;
    const bool compare = job.kind == JobKind::Compare;
    // Only program jobs upload, plus compare jobs while sendVerifyData_ is set. A zero length
    // uploads nothing and succeeds.
    if ((!program && !(compare && sendVerifyData_)) || job.length == 0)
        return true;
    const std::uint8_t t = info_.cpuType;
    const bool mips = Is64() || Row()->family == &kMips32Family;
    std::uint8_t access = 0, mode = 0;
    std::size_t count = job.length;
    // Program jobs use word access (4) padded to whole words, so 13 bytes go up as 16. Compare
    // jobs use word access with mode 4 and the exact length for types 86, 104 and 105; word access
    // with padding on MIPS and 64-bit CPUs; and access 0 with the exact length otherwise.
    if (program) {
        access = 4;
        mode = t == 86 ? 4 : 0;
        count = (job.length + 3) & ~std::size_t(3);
    } else if (t == 86 || t == 104 || t == 105) {
        access = 4;
        mode = 4;
    } else if (mips) {
        access = 4;
        count = (job.length + 3) & ~std::size_t(3);
    }
    // The bytes that round a block up to whole words are erased-flash bytes, not
    // whatever follows the caller's data.
    scratch_.assign(count, 0xFF);
    std::copy(job.data, job.data + job.length, scratch_.begin());
    const std::uint64_t at = info_.workArea + kDataBufferOffset;
    const int sent = Is64() ? comm_.WriteMemoryBlock64(at, access, 0, mode, count, scratch_.data())
                            : comm_.WriteMemoryBlock(static_cast<std::uint32_t>(at), access, 0, mode, count,
                                                     scratch_.data());
    if (sent != 1 || !comm_.CheckReply())
        return Fail("Send Failed");
    return true;
}

bool TFlashProbe::ReadImage(const CpuFamily &f)
{
    // The image is marked as not held first, so a failed read never leaves it looking current.
    imageFamily_ = nullptr;
    const std::uint64_t epoch = comm_.RegisterEpoch();
    const unsigned bytes = f.wide ? 8 : 4;
    std::size_t at = 0;
    for (const ImageSegment &s : f.segments) {
        if (s.count == 0)
            break;
        // Segments fill consecutive image entries until the first empty segment. The first read
        // fetches f.extraRead more registers, but those are not stored.
        const unsigned extra = at == 0 ? f.extraRead : 0;
        if (comm_.ReadRegister(s.firstRegister, static_cast<std::uint16_t>(s.firstRegister + s.count - 1 + extra)) != 1 ||
            !comm_.CheckReply())
            return Fail(f.readFailure);
        const std::uint8_t *r = comm_.ReplyBlock() + 5;
        for (unsigned i = 0; i < s.count; ++i)
            image_[at + i] = BigEndianAt(r + bytes * i, bytes);
        at += s.count;
    }
    // The image counts as held only if the epoch did not move during the reads. Otherwise the
    // values still serve this job, but the next job reads them again.
    if (comm_.RegisterEpoch() == epoch) {
        imageFamily_ = &f;
        imageEpoch_ = epoch;
    }
    return true;
}

bool TFlashProbe::ImageHeld(const CpuFamily &f) const
{
    return imageFamily_ == &f && imageEpoch_ == comm_.RegisterEpoch();
}

bool TFlashProbe::InImage(const CpuFamily &f, std::uint16_t reg) const
{
    for (const ImageSegment &s : f.segments)
        if (s.count != 0 && reg >= s.firstRegister && reg < s.firstRegister + s.count)
            return true;
    return false;
}

bool TFlashProbe::WriteImageAndGo(const CpuTypeRow &row, JobKind kind)
{
    const CpuFamily &f = *row.family;
    // For example, a work area at 0x20000 with an entryOffset of 0x100 starts the code at 0x20100.
    // The PC either lives in the image, when pcIndex is set, or is written on its own after every
    // segment has succeeded.
    const std::uint64_t entry = info_.workArea + f.entryOffset;
    if (f.pcIndex >= 0)
        image_[f.pcIndex] = entry;
    std::size_t at = 0;
    bool written = true;
    for (const ImageSegment &s : f.segments) {
        if (s.count == 0)
            break;
        int sent;
        if (f.wide) {
            sent = comm_.WriteRegister64(s.firstRegister, image_.data() + at, s.count);
        } else {
            std::uint32_t values[40];
            for (unsigned i = 0; i < s.count; ++i)
                values[i] = static_cast<std::uint32_t>(image_[at + i]);
            sent = comm_.WriteRegister(s.firstRegister, values, s.count);
        }
        if (sent != 1 || !comm_.CheckReply()) {
            written = false;
            break;
        }
        at += s.count;
    }
    if (written && f.pcIndex < 0) {
        int sent;
        if (f.wide)
            sent = comm_.WriteRegister64(f.pcRegister, &entry, 1);
        else {
            const auto pc = static_cast<std::uint32_t>(entry);
            sent = comm_.WriteRegister(f.pcRegister, &pc, 1);
        }
        written = sent == 1 && comm_.CheckReply();
    }
    // A write failure records the family's text. Families with startDespiteWriteFailure still
    // start the target, so the function can return true with that text left in lastError_.
    if (!written) {
        lastError_ = f.writeFailure;
        if (!f.startDespiteWriteFailure)
            return false;
    }
    // The row's hooks run only when they are set, one before the start and one after it, and both
    // receive the job kind.
    if (row.beforeStart)
        row.beforeStart(*this, kind);
    if (comm_.RunTargetFromPC() != 1 || !comm_.CheckReply())
        return Fail("Send Failed");
    if (row.afterStart)
        row.afterStart(*this, kind);
    return true;
}

std::uint32_t TFlashProbe::DataChecksum(const Job &job) const
{
    // This is a byte sum that wraps at 32 bits: bytes 01 02 FF give 0x102, and a job without data
    // gives 0.
    std::uint32_t sum = 0;
    if (job.data)
        for (std::uint32_t i = 0; i < job.length; ++i)
            sum += job.data[i];
    return sum;
}

std::uint32_t TFlashProbe::BusyMask(const Job &job, bool &applies) const
{
    applies = UsesBusyMask(job.commandType);
    if (!applies)
        return 0;
    // The mask is read from the INI section named by the command type, under the key
    // "<bits>StatusBusyMask", where bits is the width per chip. It defaults to 128, also when
    // there is no INI. For example, unit 4 with 2 chips reads "16StatusBusyMask".
    const unsigned chips = job.chips ? job.chips : 1;
    const unsigned bits = job.unit / chips * 8;
    const std::uint32_t m = static_cast<std::uint32_t>(
        flashIni_ ? flashIni_->ReadInteger(job.commandType, std::to_string(bits) + "StatusBusyMask", 128) : 128);
    const std::uint32_t mSwapped = endianChanged_ ? SwapLowBytes(m) : m;
    // The mask is spread over the chips on the bus. Unit 2 on one chip gives the byte-swapped mask
    // when the byte order was changed, and 2 chips give m*0x101 (0x80 becomes 0x8080). Unit 4 puts
    // the possibly swapped mask in both halves with 2 chips, and m in every byte with 4 chips.
    switch (job.unit) {
    case 1:
        return m;
    case 2:
        if (chips == 1)
            return mSwapped;
        if (chips == 2)
            return m * 0x101;
        break;
    case 4:
        if (chips == 2)
            return mSwapped * 0x10001;
        if (chips == 4)
            return m * 0x01010101;
        break;
    // Units other than 1, 2 and 4 keep applies true, so the busy-mask register is set to 0.
    default:
        return 0;
    }
    applies = false;  // this chip count leaves the register as read
    return 0;
}

namespace {
// The block-select field of an on-chip module job: one bit per bank sector the job covers,
// `count` of them from bank sector `first` (a whole-module erase selects several). Bank sectors
// count from 1; 0 selects nothing.
template <typename Bit> std::uint32_t BankSelect(std::uint32_t first, std::uint32_t count, Bit bit)
{
    // The loop never goes past bank sector 32. For example, first 3 and count 2 with the downward
    // bit give 0x2000|0x1000 = 0x3000.
    std::uint32_t v = 0;
    for (std::uint32_t k = first; first != 0 && k < first + count && k <= 32; ++k)
        v |= bit(k);
    return v;
}
} // namespace

void TFlashProbe::Apply(const AssignList &list, const Job &job)
{
    const std::uint64_t w = info_.workArea;
    // blocks counts the sectors from sector1 to sector2 inclusive, and is 1 when sector2 is not
    // above sector1; sectors 2 to 5 give 4.
    const std::uint32_t blocks = job.sector2 > job.sector1 ? job.sector2 - job.sector1 + 1 : 1;
    for (const Assign &a : list) {
        // A negative index ends a list, so lists are terminated by a marker rather than counted.
        if (a.index < 0)
            break;
        std::uint64_t v = 0;
        switch (a.field) {
        case Field::Zero: v = 0; break;
        case Field::Constant: v = a.constant; break;
        case Field::Operation: v = job.operation; break;
        case Field::Unit: v = job.unit; break;
        // The division truncates: 10 bytes in units of 4 give 2, and a unit of 0 gives 0.
        case Field::UnitCount: v = job.unit ? job.length / job.unit : 0; break;
        case Field::LengthBytes: v = job.length; break;
        case Field::PreambleCount: v = static_cast<std::uint32_t>(preambleCount_); break;
        // Program jobs of operation 5, the class for ATMEL:C8 and ATMEL:C16, get a checksum of 0.
        case Field::Checksum: v = job.operation == 5 && job.kind == JobKind::Program ? 0 : DataChecksum(job); break;
        // An empty job reports 0xFFFF instead of the empty sum 0.
        case Field::ChecksumOrFFFF: v = job.length == 0 ? 0xFFFF : DataChecksum(job); break;
        case Field::DataBuffer: v = w + kDataBufferOffset; break;
        case Field::FlashAddress: v = job.flashAddress; break;
        case Field::PreambleTable: v = w + kPreambleOffset; break;
        case Field::BusyMask: {
            bool applies = false;
            v = BusyMask(job, applies);
            // A mask that does not apply skips the entry, leaving the value that was read in
            // place.
            if (!applies)
                continue;
            break;
        }
        case Field::InternalFlash: v = job.internalFlash ? 4 : 0; break;
        case Field::BankBase: v = job.bankBase; break;
        case Field::BankSelectDown:
            // Downward bits start at 0x8000 for bank sector 1 and give 0 past 16. Upward bits
            // start at 0x100 and give 0 past 24.
            v = BankSelect(job.bankSector, blocks, [](std::uint32_t k) { return k <= 16 ? 0x8000u >> (k - 1) : 0u; });
            break;
        case Field::BankSelectUp:
            v = BankSelect(job.bankSector, blocks, [](std::uint32_t k) { return k <= 24 ? 256u << (k - 1) : 0u; });
            break;
        case Field::FirstSector: v = job.sector1; break;
        case Field::SecondSector: v = job.sector2; break;
        }
        image_[static_cast<std::size_t>(a.index)] = v;
    }
}

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

bool TFlashProbe::ReadResults(const CpuFamily *&family)
{
    // Until the registers are read back, nothing of the job is known.
    lastJobEnd_ = JobEnd::Unread;
    const CpuTypeRow *row = Row();
    if (!row)
        return Fail(kInvalidCpu);
    // The family comes back null for cache rows, whose callers read results with ReadCacheResults
    // instead.
    family = row->family;
    return !family || ReadImage(*family);
}

// A status whose low 16 bits are 0xFFFF is the driver's own finding (a flash
// failure, a mismatch, a byte that is not blank); any other non-zero status
// means the job stopped before its end. The mini instruction cache job says
// the same with 255.
bool TFlashProbe::NoteJobEnd(std::uint64_t status, bool cacheJob)
{
    if (status == 0) {
        lastJobEnd_ = JobEnd::Completed;
        return false;
    }
    // Returns true only for an interruption, and only then records its text. Completion and flash
    // failure return false and leave lastError_ as it was. For example, 0x0001FFFF is a flash
    // failure and 0x00000003 is an interruption.
    const bool interrupted = cacheJob ? status != 255 : (status & 0xFFFF) != 0xFFFF;
    lastJobEnd_ = interrupted ? JobEnd::Interrupted : JobEnd::FlashFailure;
    if (interrupted)
        lastError_ = kInterrupted;
    return interrupted;
}

// Returns true only when the job completed. failAddress is left unchanged when the results cannot
// be read.
bool TFlashProbe::ProgramResultAny(std::uint64_t &failAddress)
{
    const CpuFamily *f = nullptr;
    if (!ReadResults(f))
        return false;
    if (!f) {
        std::uint32_t status = 0, value = 0;
        if (!ReadCacheResults(status, value))
            return false;
        NoteJobEnd(status, true);
        if (status == 0)
            return true;
        // The cache path reports the address one higher, so a value of 0x1001 means 0x1000.
        failAddress = value - 1u;
        return false;
    }
    const ResultIndexes &r = f->results;
    const std::uint64_t status = At(r.status);
    const bool interrupted = NoteJobEnd(status, false);
    if (status == 0)
        return true;
    // Family rows take the address from the image under the family's rule, which may be different
    // after an interruption.
    failAddress = ApplyRule(At(r.failAddress), interrupted ? r.failRuleInterrupted : r.failRule);
    return false;
}

bool TFlashProbe::VerifyResultAny(std::uint64_t &address, std::uint64_t &expected, std::uint64_t &actual)
{
    const CpuFamily *f = nullptr;
    if (!ReadResults(f))
        return false;
    if (!f) {
        std::uint32_t status = 0, value = 0;
        if (!ReadCacheResults(status, value))
            return false;
        NoteJobEnd(status, true);
        if (status == 0)
            return true;
        address = value - 1u;
        // The expected value is rebuilt from the data of the last compare: busBytes_ bytes from
        // the failing offset, most significant first. With 2 bus bytes of 0x12 and 0x34 this gives
        // 0x1234; bytes beyond that data are left out.
        const std::uint64_t offset = address - lastCompareAddress_;
        expected = 0;
        for (unsigned i = 0; i < busBytes_ && offset + i < lastCompareData_.size(); ++i)
            expected = (expected << 8) | lastCompareData_[offset + i];
        std::uint32_t found = 0;
        // The actual value is read back from flash; if that read fails, the job end goes back to
        // unread.
        if (!CacheFlashWord(static_cast<std::uint32_t>(address), found)) {
            lastJobEnd_ = JobEnd::Unread;
            return false;
        }
        actual = found;
        return false;
    }
    const ResultIndexes &r = f->results;
    const std::uint64_t status = At(r.status);
    const bool interrupted = NoteJobEnd(status, false);
    if (status == 0)
        return true;
    // Families with zeroCompareOnInterrupt report all three values as 0, and their own text
    // replaces the one NoteJobEnd set.
    if (interrupted && r.zeroCompareOnInterrupt) {
        address = expected = actual = 0;
        lastError_ = "Operation Interrupted by Target";
        return false;
    }
    // An interruption takes the address from its own index, but both cases use the same rule.
    address = ApplyRule(At(interrupted ? r.compareAddressInterrupted : r.compareAddress), r.compareRule);
    expected = At(r.expected);
    actual = At(r.actual);
    return false;
}

// Returns 0 both on failure and for a real sum of 0; only lastJobEnd_ tells the two apart.
std::uint64_t TFlashProbe::ChecksumResultAny()
{
    const CpuFamily *f = nullptr;
    if (!ReadResults(f))
        return 0;
    std::uint64_t status = 0, value = 0;
    if (!f) {
        std::uint32_t s = 0, v = 0;
        if (!ReadCacheResults(s, v))
            return 0;
        status = s;
        value = v;
    } else {
        status = At(f->results.status);
        value = At(f->results.checksum);
    }
    // A sum has no failure of its own: any status but 0 is an interruption.
    if (status != 0) {
        lastJobEnd_ = JobEnd::Interrupted;
        lastError_ = kInterrupted;
        return 0;
    }
    lastJobEnd_ = JobEnd::Completed;
    return value;
}

bool TFlashProbe::BlankCheckResultAny(std::uint64_t &address, std::uint64_t &value)
{
    const CpuFamily *f = nullptr;
    // lastBlankCheckStatus_ stays 0xFFFF when the results cannot be read.
    lastBlankCheckStatus_ = 0xFFFF;
    if (!ReadResults(f))
        return false;
    if (!f) {
        std::uint32_t status = 0, v = 0;
        if (!ReadCacheResults(status, v))
            return false;
        lastBlankCheckStatus_ = status;
        // Completion returns true and an interruption returns false, both without an address; only
        // a flash failure goes on to read the failing word.
        if (NoteJobEnd(status, true) || status == 0)
            return status == 0;
        address = v - 1u;
        std::uint32_t found = 0;
        if (!CacheFlashWord(static_cast<std::uint32_t>(address), found)) {
            lastJobEnd_ = JobEnd::Unread;
            return false;
        }
        value = found;
        return false;
    }
    const ResultIndexes &r = f->results;
    const std::uint64_t status = At(r.status);
    lastBlankCheckStatus_ = status;
    // kJobNotKnown in the low 16 bits is recorded as a flash failure and, like one, still reads
    // the address and value from the image.
    if ((status & 0xFFFF) == kJobNotKnown)
        lastJobEnd_ = JobEnd::FlashFailure;  // the loaded code runs no blank checks; nothing was cut short
    else if (NoteJobEnd(status, false) || status == 0)
        return status == 0;
    address = ApplyRule(At(r.blankAddress), r.blankRule);
    value = At(r.blankValue);
    return false;
}

bool TFlashProbe::ProgramResult(std::uint32_t &failAddress)
{
    // The 32-bit wrappers widen the caller's values, so any output that ...Any leaves unset comes
    // back unchanged; the others are cut to 32 bits.
    std::uint64_t a = failAddress;
    const bool ok = ProgramResultAny(a);
    failAddress = static_cast<std::uint32_t>(a);
    return ok;
}

bool TFlashProbe::ProgramResult64(std::uint64_t &failAddress)
{
    return Only64() && ProgramResultAny(failAddress);
}

bool TFlashProbe::VerifyResult(std::uint32_t &address, std::uint32_t &expected, std::uint32_t &actual)
{
    std::uint64_t a = address, e = expected, v = actual;
    const bool ok = VerifyResultAny(a, e, v);
    address = static_cast<std::uint32_t>(a);
    expected = static_cast<std::uint32_t>(e);
    actual = static_cast<std::uint32_t>(v);
    return ok;
}

bool TFlashProbe::VerifyResult64(std::uint64_t &address, std::uint64_t &expected, std::uint64_t &actual)
{
    return Only64() && VerifyResultAny(address, expected, actual);
}

// Only the low 32 bits of the sum are kept.
std::uint32_t TFlashProbe::ChecksumResult() { return static_cast<std::uint32_t>(ChecksumResultAny()); }

std::uint64_t TFlashProbe::ChecksumResult64() { return Only64() ? ChecksumResultAny() : 0; }

bool TFlashProbe::BlankCheckResult(std::uint32_t &address, std::uint32_t &value)
{
    std::uint64_t a = address, v = value;
    const bool ok = BlankCheckResultAny(a, v);
    address = static_cast<std::uint32_t>(a);
    value = static_cast<std::uint32_t>(v);
    return ok;
}

bool TFlashProbe::BlankCheckResult64(std::uint64_t &address, std::uint64_t &value)
{
    return Only64() && BlankCheckResultAny(address, value);
}

// Forwards to the comm; no probe state changes here.
void TFlashProbe::AbortWorker() { comm_.AbortWorker(); }
