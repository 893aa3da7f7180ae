#pragma once
// The Erase dialog's logic: erase the whole chip (with the chip's own erase
// command, or sector by sector when it has none) or a range of sectors, then
// put the flash back into read mode.
#include "FlashWork.h"
#include "SectorRangeController.h"
#include "TimeLimit.h"

#include <cstdint>
#include <string>
#include <vector>

class EraseController : public SectorRangeController {
public:
    enum State { Idle = 0, ChipErasing = 1, SectorErasing = 2, Finished = 3, Checking = 4 };
    static constexpr unsigned kChipEraseTicks = 5001;
    static constexpr unsigned kSectorEraseTicks = 1001;
    static constexpr int kBarStop = 95;

    explicit EraseController(OperationEnv &env);

    // The radio group (specificSectors) reads "Erase Entire Chip" (false) or
    // "Erase Specific Sectors" (true).

    void FormShow();
    void EraseMethodClick();
    void EraseClick();
    void Cancel() override;
    void FormClose() override;
    bool Running() const override { return state_ != Idle; }
    State GetState() const { return state_; }

protected:
    void SequenceTick(std::uint8_t error, std::uint8_t status) override;

private:
    std::string Address(std::uint64_t value, int digits) const;
    void Stop(const std::string &label);
    // The chip erase of the first chip, or of the second chip of a device that has one.
    bool StartChipErase(bool secondChip);
    bool StartSectorErase(int n);
    // Starts one erase run at `sector` that covers sectors sector .. lastSector.
    bool Run(std::uint64_t address, const std::vector<FlashStep> &steps, const std::vector<std::uint8_t> &data,
             int sector, int lastSector);
    // The last sector the run that starts at sector n erases: n, or for a whole-chip erase of
    // on-chip modules the last sector of n's module (one run erases every block of a module).
    int RunLast(int n) const;
    void ChipTick(std::uint8_t status);
    void SectorTick(std::uint8_t status);
    // The erase is done: check on the target that sectors first..last are blank; the label
    // then says `doneLabel`, or names the first sector that kept data.
    void StartCheck(int first, int last, const std::string &doneLabel);
    void CheckTick(std::uint8_t status);
    void FinishTick();
    void Timeout();
    // The target still works: ends the erase when it has taken too long, else
    // checks that the target answers.
    void WaitTick();
    // The target's result of the erase; on a failure shows the address (with
    // `digits` hex digits) and ends the erase.
    bool Erased(int digits);
    bool Poll();
    bool ResetToReadMode();

    State state_ = Idle;
    int first_ = 0, last_ = 0, current_ = 0, currentLast_ = 0;
    bool wholeChipBySectors_ = false;
    bool secondChipErase_ = false;  // the chip erase running is the second chip's
    bool justStarted_ = false;
    std::string doneLabel_;
    unsigned waitTicks_ = 0;
    TimeLimit busy_;
    TimeLimit pacing_;
};
