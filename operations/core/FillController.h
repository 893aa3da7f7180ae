#pragma once
// The Fill Flash dialog's logic: write one 8-, 16- or 32-bit value over a range
// of flash, one block per timer tick, through the Program sequence of the flash.
#include "FlashWork.h"
#include "OperationController.h"
#include "TimeLimit.h"

#include <cstdint>
#include <string>
#include <vector>

// The fill pattern for `length` bytes whose first byte lies `phase` bytes after
// the start of the fill. 16- and 32-bit values are laid most significant byte
// first, whatever the CPU's byte order; 8-bit fills use the low byte.
void FillPattern(std::uint8_t *buffer, std::size_t length, std::uint32_t value, int bits, std::uint64_t phase = 0);

class FillController : public OperationController {
public:
    enum State { Idle = 0, Filling = 1 };
    static constexpr std::uint32_t kBlockBytes = 1024;
    static constexpr unsigned kBusyTicks = 1001;
    static constexpr const char *kSizeItems[3] = {"8", "16", "32"};

    explicit FillController(OperationEnv &env);

    // ---- Controls ----
    std::string valueText = "$00";   // FillValueEdit
    std::string sizeText = "8";      // FillSizeComboBox
    std::string fromText = "$0000";  // FillFromEdit
    std::string toText = "$0000";    // FillToEdit

    // ---- Events ----
    void FormShow();
    void FillButtonClick();
    // The entry checks of the Fill click, each failing one shown in its box
    // (the command line runs them before it prepares the target). Raises
    // ConversionError for a "$" entry that is not hex.
    bool CheckEntries();
    void Cancel() override;
    void FormClose() override;
    bool Running() const override { return state_ != Idle; }
    State GetState() const { return state_; }
    std::uint32_t BlockTotal() const { return blockTotal_; }
    std::uint32_t BlocksDone() const { return blocksDone_; }

protected:
    void SequenceTick(std::uint8_t error, std::uint8_t status) override;

private:
    bool Start();
    bool WriteBlock();
    // Starts the Program sequence over the buffer's first `length` bytes at `address`.
    bool Program(std::uint64_t address, std::uint32_t length, int sector);
    // Page flash: a sector is written whole, its other bytes read back first,
    // and compared on the target once written.
    bool WritePage();
    bool VerifyPage();
    std::uint64_t BlockEndFrom(std::uint64_t address) const;
    // The start of the bus word that holds `address`.
    std::uint64_t BusWordStart(std::uint64_t address) const;
    void Stop(const std::string &label);
    std::string Hex(std::uint64_t value) const;

    FlashSetup flash_;
    State state_ = Idle;
    std::uint32_t value_ = 0;
    int bits_ = 8;
    std::uint64_t from_ = 0, to_ = 0;          // inclusive
    std::uint64_t next_ = 0;                   // first byte of the block being written
    std::uint64_t blockEnd_ = 0;               // last byte of that block
    std::uint32_t blockTotal_ = 0, blocksDone_ = 0;
    ChipAimedSequence program_;  // aimed at the chip the current block lies in
    std::vector<std::uint8_t> buffer_;
    int pageSector_ = 0;                       // page flash: sector being written
    TimeLimit busy_;
};
