#pragma once
// The PC side of the target-resident flash driver: hands one job at a time to the
// driver in the work area (data into the buffer, parameters into CPU registers),
// starts the CPU and, once the target has halted, reads the results back.
//
// The engine never shows a message: an operation that fails returns false (or 0)
// and leaves its reason in LastError(). Probe errors found by the reply check
// have been reported by the probe link in its own words.
#include "CpuFamilies.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Sleeper;
class TLargeIniFile;
class TTargetComm;

struct PreambleStep {
    std::uint64_t address = 0;
    std::uint32_t value = 0;
};

class TFlashProbe : private FamilyTarget {
public:
    static constexpr std::uint32_t kPreambleOffset = 0x3D0;
    static constexpr std::uint32_t kDataBufferOffset = 0x400;
    static constexpr std::uint32_t kDataBufferSize = 0x400;
    static constexpr int kMaxPreambleSteps = 6;

    TFlashProbe(TTargetComm &comm, Sleeper &sleeper);
    TFlashProbe(const TFlashProbe &) = delete;
    TFlashProbe &operator=(const TFlashProbe &) = delete;

    // Replaces the state for the coming operation (CPU type 3 is kept as 100).
    // busWidthBits is the bus width W x C; flashIni may be null (busy masks then
    // use their default).
    void Initialize(std::uint8_t cpuType, const std::string &chipName, bool littleEndian,
                    const std::string &flashVendor, const std::string &flashDevice, const std::string &commandType,
                    const TLargeIniFile *flashIni, bool endianChanged, std::uint32_t targetRamStart,
                    std::uint32_t flashStart, std::uint16_t chips, std::uint16_t busWidthBits, std::uint32_t workArea);
    void Initialize64(std::uint8_t cpuType, const std::string &chipName, bool littleEndian,
                      const std::string &flashVendor, const std::string &flashDevice, const std::string &commandType,
                      const TLargeIniFile *flashIni, bool endianChanged, std::uint64_t targetRamStart,
                      std::uint64_t flashStart, std::uint16_t chips, std::uint16_t busWidthBits,
                      std::uint64_t workArea);

    bool PrepareCpu();
    bool TestRegisterAccess();
    bool SetCpuEndian(bool littleEndian, std::uint16_t reg, std::uint32_t mask, std::uint32_t targetRamStart);
    void SetXScaleUseRam(bool flag) { xscaleFromRam_ = flag; }
    bool StartTargetCode();
    bool TargetCodeAlive();
    bool LoadPreamble(int count, const PreambleStep *steps);
    void SetSendVerifyData(bool flag) { sendVerifyData_ = flag; }

    // sector1..sector2 are the first and last sector (from 1) the job covers: the SAM7 erase takes
    // them, and an on-chip module's erase selects the blocks of bank sectors bankSector ..
    // bankSector + (sector2 - sector1) of the module at bankBase (bank sectors from 1).
    bool ProgramBlock(std::uint32_t flashAddress, std::uint32_t length, const std::uint8_t *data,
                      const std::string &commandType, int internalFlash, std::uint32_t sector1,
                      std::uint32_t sector2, std::uint32_t bankBase, std::uint32_t bankSector, std::uint16_t chips,
                      std::uint16_t unit);
    bool ProgramBlock64(std::uint64_t flashAddress, std::uint32_t length, const std::uint8_t *data,
                        const std::string &commandType, int internalFlash, std::uint32_t sector1,
                        std::uint32_t sector2, std::uint32_t bankBase, std::uint32_t bankSector,
                        std::uint16_t chips, std::uint16_t unit);
    bool BufferedProgramBlock64(std::uint64_t flashAddress, std::uint32_t length, const std::uint8_t *data,
                                const std::string &commandType, int internalFlash, std::uint32_t sector1,
                                std::uint32_t sector2, std::uint32_t bankBase, std::uint32_t bankSector,
                                std::uint16_t chips, std::uint16_t unit);
    bool ProgramResult(std::uint32_t &failAddress);
    bool ProgramResult64(std::uint64_t &failAddress);
    bool VerifyStart(std::uint32_t flashAddress, std::uint16_t unit, std::uint32_t length, const std::uint8_t *data);
    bool VerifyStart64(std::uint64_t flashAddress, std::uint16_t unit, std::uint32_t length,
                       const std::uint8_t *data);
    bool VerifyResult(std::uint32_t &address, std::uint32_t &expected, std::uint32_t &actual);
    bool VerifyResult64(std::uint64_t &address, std::uint64_t &expected, std::uint64_t &actual);
    // Ranges run from start up to, not including, end.
    bool ChecksumStart(std::uint32_t start, std::uint32_t end);
    bool ChecksumStart64(std::uint64_t start, std::uint64_t end);
    std::uint32_t ChecksumResult();
    std::uint64_t ChecksumResult64();
    // CRC-32 (zlib's) of a range, the flash read in whole bus words of `unit` bytes: only on an
    // image whose start job said it has the job (OffersCrc, known once TargetCodeAlive has read
    // the start's results). The result is read with ChecksumResult / ChecksumResult64.
    bool OffersCrc() const { return offersCrc_; }
    bool CrcStart(std::uint32_t start, std::uint32_t end, std::uint16_t unit);
    bool CrcStart64(std::uint64_t start, std::uint64_t end, std::uint16_t unit);
    bool BlankCheckStart(std::uint32_t start, std::uint32_t end);
    bool BlankCheckStart64(std::uint64_t start, std::uint64_t end);
    bool BlankCheckResult(std::uint32_t &address, std::uint32_t &value);
    bool BlankCheckResult64(std::uint64_t &address, std::uint64_t &value);
    // The target code's status word of the last blank check result read: 0 blank, 0xFFFF not
    // blank, kJobNotKnown when the loaded code does not run blank checks (the PowerPC
    // program/erase loaders).
    static constexpr std::uint64_t kJobNotKnown = 2;
    std::uint64_t LastBlankCheckStatus() const { return lastBlankCheckStatus_; }
    // Gives up a hung mini instruction cache job and reloads the probe library.
    void AbortWorker();

    const std::string &LastError() const { return lastError_; }
    void SetLastError(const std::string &text) { lastError_ = text; }

    // How the job whose results were read last ended. Only Completed and
    // FlashFailure carry a result (a sum, a mismatch, a byte that is not blank, a
    // failing address). An Interrupted job stopped before its end (the target
    // halted for another reason) and an Unread one could not be read back: both
    // leave their reason in LastError(), and their registers mean nothing.
    enum class JobEnd { Completed, FlashFailure, Interrupted, Unread };
    JobEnd LastJobEnd() const { return lastJobEnd_; }
    bool LastJobStoppedEarly() const { return lastJobEnd_ == JobEnd::Interrupted || lastJobEnd_ == JobEnd::Unread; }

    // The MPC8540 preparation needs the TLB table and the internal register base,
    // which the engine does not hold: target set-up provides it. It records its
    // texts with SetLastError and returns false to end the set-up.
    void SetMpc8540Preparation(std::function<bool()> prepare) { mpc8540Preparation_ = std::move(prepare); }

    std::uint8_t CpuType() const { return info_.cpuType; }
    bool LittleEndian() const { return info_.littleEndian; }
    std::uint64_t WorkArea() const { return info_.workArea; }
    bool XScaleUseRam() const { return xscaleFromRam_; }
    int PreambleCount() const { return preambleCount_; }
    bool SendVerifyData() const { return sendVerifyData_; }
    const std::string &CommandType() const { return commandType_; }

    // The algorithm class of a program or erase job (3, 5, 6 or 7).
    static std::uint32_t AlgorithmClass(const std::string &commandType, const std::string &flashVendor);
    // True for the on-chip flash module vendors.
    static bool IsOnChipModule(const std::string &flashVendor);

private:
    struct Job {
        JobKind kind = JobKind::Start;
        std::uint32_t operation = 0;
        std::uint64_t flashAddress = 0;
        std::uint32_t length = 0;
        const std::uint8_t *data = nullptr;
        std::uint16_t unit = 1, chips = 1;
        std::string commandType;
        int internalFlash = 0;
        std::uint32_t sector1 = 0, sector2 = 0, bankBase = 0, bankSector = 0;
        bool buffered = false;
        bool crc = false;  // a Checksum job that computes the CRC-32
    };

    // FamilyTarget
    const FamilyTargetInfo &Info() const override { return info_; }
    bool WriteReg(std::uint16_t reg, std::uint32_t value, const char *failure) override;
    bool ReadReg(std::uint16_t reg, std::uint32_t &value, const char *failure) override;
    bool WriteMem(std::uint32_t address, std::uint32_t value, const char *failure) override;
    bool Step(const char *failure) override;
    bool ResetAction(std::uint8_t action, const char *failure) override;
    bool RunExternalPreparation() override;

    void InitializeState(std::uint8_t cpuType, const std::string &chipName, bool littleEndian,
                         const std::string &flashVendor, const std::string &flashDevice,
                         const std::string &commandType, const TLargeIniFile *flashIni, bool endianChanged,
                         std::uint64_t targetRamStart, std::uint64_t flashStart, std::uint16_t chips,
                         std::uint16_t busWidthBits, std::uint64_t workArea);
    const CpuTypeRow *Row();
    bool Fail(const std::string &text);
    bool Only64();
    bool Is64() const;

    // Register-image families.
    Job ProgramJob(std::uint64_t flashAddress, std::uint32_t length, const std::uint8_t *data,
                   const std::string &commandType, int internalFlash, std::uint32_t sector1, std::uint32_t sector2,
                   std::uint32_t bankBase, std::uint32_t bankSector, std::uint16_t chips, std::uint16_t unit,
                   bool buffered) const;
    bool StartSimpleJob(JobKind kind, std::uint32_t operation, std::uint64_t flashAddress, std::uint32_t length,
                        std::uint16_t unit, const std::uint8_t *data);
    bool RunJob(const Job &job);
    bool CrcStartAny(std::uint64_t start, std::uint64_t end, std::uint16_t unit);
    bool UploadData(const Job &job);
    bool ReadImage(const CpuFamily &family);
    // The image as last read still stands: no command since then could change the registers.
    bool ImageHeld(const CpuFamily &family) const;
    bool InImage(const CpuFamily &family, std::uint16_t reg) const;
    bool WriteImageAndGo(const CpuTypeRow &row, JobKind kind);
    void Apply(const AssignList &list, const Job &job);
    bool ReadResults(const CpuFamily *&family);
    bool NoteJobEnd(std::uint64_t status, bool cacheJob);  // true when interrupted
    std::uint64_t At(int index) const { return index >= 0 ? image_[static_cast<std::size_t>(index)] : 0; }
    std::uint32_t BusyMask(const Job &job, bool &applies) const;
    std::uint32_t DataChecksum(const Job &job) const;

    // The mini instruction cache family.
    bool RunCacheJob(const Job &job);
    bool ReadCacheResults(std::uint32_t &status, std::uint32_t &value);
    bool CacheFlashWord(std::uint32_t address, std::uint32_t &value);

    bool ProgramResultAny(std::uint64_t &failAddress);
    bool VerifyResultAny(std::uint64_t &address, std::uint64_t &expected, std::uint64_t &actual);
    std::uint64_t ChecksumResultAny();
    bool BlankCheckResultAny(std::uint64_t &address, std::uint64_t &value);

    TTargetComm &comm_;
    Sleeper &sleeper_;  // the cache job's waits go through the link, which shares this Sleeper

    FamilyTargetInfo info_{};
    std::string flashVendor_, flashDevice_, commandType_;
    const TLargeIniFile *flashIni_ = nullptr;
    bool endianChanged_ = false;
    std::uint16_t chips_ = 1;
    std::uint16_t busBytes_ = 1;
    std::uint64_t targetRamStart_ = 0, flashStart_ = 0;
    int preambleCount_ = 0;
    bool sendVerifyData_ = true;
    bool xscaleFromRam_ = false;
    bool offersCrc_ = false;
    bool externalPreparationFailed_ = false;
    std::function<bool()> mpc8540Preparation_;
    std::string lastError_;
    std::uint64_t lastBlankCheckStatus_ = 0;
    JobEnd lastJobEnd_ = JobEnd::Unread;

    std::array<std::uint64_t, 40> image_{};
    const CpuFamily *imageFamily_ = nullptr;  // whose image was read last, at imageEpoch_
    std::uint64_t imageEpoch_ = 0;
    // Mini instruction cache family: the command block, the first preamble
    // address (its high half goes into word 2) and the last compare's data.
    std::array<std::uint32_t, 11> cacheBlock_{};
    std::uint32_t cacheFirstPreambleAddress_ = 0;
    std::uint64_t lastCompareAddress_ = 0;
    std::vector<std::uint8_t> lastCompareData_;
    std::vector<std::uint8_t> scratch_;
};
