#pragma once
// The "Protect Flash Sector(s)" dialog without widgets: it reads which sectors
// are write-protected and protects a range of sectors or the whole chip by
// replaying the device's protection sequences from the PC, sector by sector.
#include "FlashSequence.h"
#include "SectorTable.h"

#include <cstdint>
#include <string>
#include <vector>

class Notifier;
class NumberEntry;
class TLargeIniFile;
class TTargetComm;

struct ProtectSetup {
    std::string cpuChipName;
    std::uint8_t cpuType = 0;
    bool littleEndian = false;
    bool endianChanged = false;   // the chips are wired in the other byte order than the CPU
    std::string vendorName;
    std::string deviceSection;    // SectorCount, SectorSize, SectorSize{k}
    std::string commandSection;   // protection sequences, ProtectionMask, ProtectionValue
    std::uint64_t flashStart = 0; // 64 bits only for the 64-bit CPUs
    BusGeometry geometry;
};

// A protection sequence step as the dialog replays it: the byte offset from the
// address it applies to, and the value already converted and replicated.
struct ProtectStep {
    std::uint64_t offset = 0;
    StepKind kind = StepKind::Write;
    std::uint64_t value = 0;
};

class ProtectController {
public:
    static constexpr int kMaxSteps = 10;
    static constexpr std::uint32_t kNoProtectionValue = 0xDEAD;
    enum class Method { None = -1, EntireChip = 0, SpecificSectors = 1 };

    ProtectController(TTargetComm &comm, Notifier &notifier, NumberEntry &numbers, const TLargeIniFile &flashIni,
                      ProtectSetup setup);

    // ---- Events of the dialog ----
    void FormShow();
    void ProtectMethodRadioGroupClick(Method method);
    void ProtectFromSectorComboboxEnter();
    void ProtectToSectorComboboxEnter();
    // The combo boxes accept typing; the dialog hands the texts over before a click.
    void SetFromText(const std::string &text) { fromText_ = text; }
    void SetToText(const std::string &text) { toText_ = text; }
    void ProtectButtonClick();
    void CancelButtonClick();

    // ---- What the dialog shows ----
    const std::vector<std::string> &ProtectedList() const { return list_; }
    const std::vector<std::string> &FromItems() const { return fromItems_; }
    const std::vector<std::string> &ToItems() const { return toItems_; }
    const std::string &FromText() const { return fromText_; }
    const std::string &ToText() const { return toText_; }
    Method ProtectMethod() const { return method_; }
    bool ProtectEnabled() const { return protectEnabled_; }   // Protect button and radio group
    bool CombosEnabled() const { return protectEnabled_ && combosEnabled_; }
    bool Protected() const { return protected_; }
    int SectorCount() const { return int(sectors_.sectors.size()); }
    const SectorLayout &Sectors() const { return sectors_; }

    // ---- Steps (public for the dialog's tests and the command line) ----
    // Reads the state of every sector into the list; false when the reading ended early.
    bool ReadProtectionState();
    // Protects sectors first..last (numbered from 1); false when a step failed.
    bool ProtectSectors(int first, int last);
    const std::vector<ProtectStep> &GetSteps() const { return getSteps_; }
    const std::vector<ProtectStep> &SetSteps() const { return setSteps_; }
    bool SequencesValid() const { return getValid_; }

private:
    bool ParseGetProtection();
    bool ParseSetProtection();
    bool ParseSteps(const std::string &name, const std::string &countKey, bool convert,
                    std::vector<ProtectStep> &out, bool wholeKeyInMessage);
    std::uint64_t Address(std::uint64_t base, std::uint64_t offset) const;
    int Write(std::uint64_t address, std::uint8_t accessSize, std::uint64_t value);
    int Read(std::uint64_t address, std::uint8_t accessSize);

    TTargetComm &comm_;
    Notifier &notifier_;
    NumberEntry &numbers_;
    const TLargeIniFile &flashIni_;
    ProtectSetup setup_;

    SectorLayout sectors_;
    std::vector<ProtectStep> getSteps_, setSteps_;
    bool getValid_ = false, setValid_ = false;
    std::uint32_t mask_ = 0, value_ = kNoProtectionValue;

    std::vector<std::string> list_{"(None)"};
    std::vector<std::string> fromItems_, toItems_;
    std::string fromText_, toText_;
    Method method_ = Method::None;
    bool protectEnabled_ = false;
    bool combosEnabled_ = true;
    bool protected_ = false;
};
