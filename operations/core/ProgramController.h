#pragma once
// The Program Flash dialog's logic: scan a program file, check its range, erase
// the sectors it touches when asked, then program it block by block, verifying
// page flash as it goes.
#include "FlashWork.h"
#include "OperationController.h"
#include "OperationSession.h"
#include "ProgramFile.h"
#include "TimeLimit.h"

#include <cstdint>
#include <string>
#include <vector>

class ProgramController : public OperationController {
public:
    enum State { Idle = 0, Erasing = 1, FirstBlock = 2, BlockLoop = 3, Complete = 4 };

    // Busy limit of one run (erase of one sector, or one block).
    static constexpr unsigned kBusyTicks = 3001;
    // How long the "Sectors ... Erased" text stays before programming starts.
    static constexpr unsigned kShowErasedTicks = 70;
    static constexpr std::size_t kBlockBufferSize = 16501;

    ProgramController(OperationEnv &env, const LoaderFiles &loaders);

    // Fields the dialog edits.
    std::string fileName;
    std::string loadStartText = "$0000", loadEndText = "$0000", startAtText = "$0000";
    bool eraseBefore = false;

    // Dialog events.
    void FormShow();
    bool ScanFile();                                  // leaving the file field, after Browse
    void FileChosen(const std::string &name);         // Browse picked a file
    void ProgramClick();
    void Cancel() override;
    void FormClose() override;
    bool Running() const override { return state_ != Idle; }

    State GetState() const { return state_; }
    const FlashSetup &Flash() const { return flash_; }
    // Remembered by the main window between dialogs (last file and the three address texts).
    void Remember();

    static constexpr const char *kFileFilter = "s19 Files (*.s19);;ELF Files (*.elf);;Hex Files (*.hex);;All Files (*)";

protected:
    void SequenceTick(std::uint8_t error, std::uint8_t status) override;

private:
    std::uint16_t MaxBlockLength() const;
    ScanRules Rules() const;
    // Reads the whole file again right before a run: false (one message, the
    // label says the run did not start) when it can no longer be read or its
    // range changed since the scan shown in the dialog.
    bool FileStillAsScanned();
    std::string Hex(std::uint64_t value) const;      // with the user's prefix, 8 or 16 digits
    void ShowAddressFields();
    void Fail(const std::string &label);              // ends programming, label shows why
    bool PollWhileBusy();                             // as TargetAnswers; a failure ends the run
    void AbortOnTimeout(const std::string &message);
    // True while the target still works on a job: ends the run when it has taken
    // too long, else checks that the target answers.
    bool TargetBusy(std::uint8_t status);

    // Erase phase
    bool EraseSector(int n);
    void EraseTick(std::uint8_t status);
    // Programming
    bool StartProgramming();
    bool BuildProgramSequence();
    bool OpenFileForProgramming();
    bool NextBlockInFlash();                          // reads into block_, false at the end
    bool WriteBlock();                                // writes block_ as the flash group needs
    // A program job, or with `erase` the erase sequence loaded before (never buffered).
    bool IssueProgram(std::uint64_t address, std::uint32_t length, const std::uint8_t *data, int sector,
                      bool erase = false);
    bool CheckResult();                               // false: label "Location: ... Failed to Program"
    void FirstBlockTick(std::uint8_t status);
    void LoopTick(std::uint8_t status);
    void Finish();
    // Page flash
    bool WritePagePart(std::uint64_t address, const std::uint8_t *data, std::uint32_t length);
    bool LoadPage(int sector);
    bool VerifyPage();

    LoaderFiles loaders_;
    bool buffered_ = false;
    FlashSetup flash_;
    State state_ = Idle;

    // Image
    std::uint64_t imageStart_ = 0, imageEnd_ = 0;
    std::uint32_t blockCount_ = 0, blocksDone_ = 0;
    std::uint64_t imageBytes_ = 0;  // data bytes the file holds
    std::uint64_t offset_ = 0;
    bool scanned_ = false;
    std::string scannedName_;   // the file the image fields describe

    // Erase phase
    int eraseFirst_ = 0, eraseLast_ = 0, eraseCurrent_ = 0;
    unsigned waitTicks_ = 0;
    bool showingErased_ = false;
    bool checkingErased_ = false;  // the blank check after the last sector's erase runs
    TimeLimit busy_;
    TimeLimit shown_;

    // Program sequence
    ChipAimedSequence program_;  // aimed at the chip the current block lies in
    std::vector<int> runtimeSteps_;
    std::uint64_t runtimeSector_ = ~std::uint64_t(0);

    // Current block
    std::vector<std::uint8_t> block_;
    std::uint64_t blockAddress_ = 0;
    std::uint32_t blockLength_ = 0;
    // The part of a block in the second chip, written by the next job (one job reaches one chip).
    std::vector<std::uint8_t> rest_;
    std::uint64_t restAddress_ = 0;

    // Page shadow
    std::vector<std::uint8_t> page_;
    int pageSector_ = 0;
};
