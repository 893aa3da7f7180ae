#pragma once
// The Blank Check and Checksum dialogs' logic: a range of whole sectors is
// checked for erased bytes, or summed, by the target-resident driver, and the
// result is shown in the progress label.
#include "FlashWork.h"
#include "SectorRangeController.h"
#include "TimeLimit.h"

#include <cstdint>
#include <string>
#include <vector>

class SectorCheckController : public SectorRangeController {
public:
    enum class Kind { BlankCheck, Checksum };
    enum State { Idle = 0, Checking = 1, Finished = 2 };
    static constexpr int kBarStop = 95;

    SectorCheckController(OperationEnv &env, Kind kind);

    // The radio group (specificSectors) reads "Entire Chip" (false) or
    // "Specific Sectors" (true).

    // Texts of the dialog for its kind.
    const char *Caption() const;
    const char *ActionCaption() const;
    const char *MethodCaption() const;         // group caption ("Checksum Method", or none)
    const char *MethodItem(bool specific) const;

    void FormShow();
    void MethodClick();
    void StartClick();
    void Cancel() override;
    void FormClose() override;
    bool Running() const override { return state_ != Idle; }
    State GetState() const { return state_; }
    // Range of the last start: first byte and the address just past the last
    // one (0 in 32 bits for a range that reaches the top of the address space),
    // and its length, which does not wrap.
    std::uint64_t RangeStart() const { return start_; }
    std::uint64_t RangeEnd() const { return end_; }
    std::uint64_t RangeBytes() const { return bytes_; }

protected:
    void SequenceTick(std::uint8_t error, std::uint8_t status) override;

private:
    void ShowResult();
    bool StoppedEarly();

    Kind kind_;
    State state_ = Idle;
    std::uint64_t start_ = 0, end_ = 0, bytes_ = 0;
    TimeLimit pacing_;
};
