#pragma once
// The Verify Flash dialog's logic: scan a program file, then have the target
// compare flash with it block by block. Target code with a CRC-32 job checks the
// file a piece at a time (contiguous blocks within one sector) by CRC first;
// only a piece whose CRC differs is compared block by block, so a mismatch is
// reported at its exact address.
#include "FlashWork.h"
#include "OperationController.h"

#include <cstdint>
#include <string>
#include <vector>

class VerifyController : public OperationController {
public:
    enum State { Idle = 0, Verifying = 1, Complete = 2 };
    static constexpr std::uint16_t kMaxBlock = 1024;

    explicit VerifyController(OperationEnv &env);

    std::string fileName;
    std::string loadStartText = "0", loadEndText = "0", startAtText = "0";

    void FormShow();
    bool ScanFile();
    void FileChosen(const std::string &name);
    void LoadImageStartsAtChange() { startAtText = loadStartText; }
    void VerifyClick();
    void Cancel() override;
    void FormClose() override;
    bool Running() const override { return state_ != Idle; }
    State GetState() const { return state_; }
    const FlashSetup &Flash() const { return flash_; }

    static constexpr const char *kFileFilter = "S19 File (*.s19);;ELF File (*.elf);;Hex File (*.hex);;All Files (*)";

protected:
    void SequenceTick(std::uint8_t error, std::uint8_t status) override;

private:
    std::string Hex(std::uint64_t value) const;
    void ShowAddressFields();
    std::uint32_t ReadUnit() const;  // the reader's alignment unit
    bool NextBlockInFlash();
    bool StartBlock();
    // The CRC path: every block held, grouped into pieces.
    void HoldBlocks();
    bool StartPiece();
    bool StartHeldBlock(std::size_t index);
    void CrcTick();
    void NextPieceOrEnd();
    bool Mismatch();            // reads the result; true when it reported a mismatch
    void EndWith(const std::string &message);

    FlashSetup flash_;
    State state_ = Idle;
    std::uint64_t imageStart_ = 0, imageEnd_ = 0, offset_ = 0;
    std::uint32_t blockCount_ = 0, blocksDone_ = 0;
    std::uint64_t imageBytes_ = 0;
    bool wasRunning_ = false;
    std::vector<std::uint8_t> block_;
    std::uint64_t blockAddress_ = 0;
    std::uint32_t blockLength_ = 0;

    static constexpr std::uint64_t kMaxPiece = 0x10000;
    struct HeldBlock {
        std::uint64_t address = 0;
        std::vector<std::uint8_t> bytes;  // as the compare job gets them
    };
    struct Piece {
        std::uint64_t start = 0, end = 0;  // end: one past the last byte
        std::size_t firstBlock = 0, blocks = 0;
        std::uint32_t crc = 0;             // of the file's bytes
    };
    bool crc_ = false;         // this run checks by CRC first
    bool comparing_ = false;   // running the compare jobs of a piece whose CRC differed
    bool readFailed_ = false;  // the file could not be read to its end: said after the rest is checked
    std::vector<HeldBlock> held_;
    std::vector<Piece> pieces_;
    std::size_t piece_ = 0, heldAt_ = 0;
};
