#pragma once
// The Verify Flash dialog's logic: scan a program file, then have the target
// compare flash with it block by block.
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
};
