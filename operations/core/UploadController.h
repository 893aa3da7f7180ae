#pragma once
// "Upload Flash to .s19 File" without widgets: reads a range of target memory
// through the probe, 1 KiB per timer tick, and writes every 32-byte line that is
// not erased as an S3 record, then the S9 termination record.
#include "OperationController.h"
#include "SafeFiles.h"

#include <cstdint>
#include <string>
#include <vector>

class UploadController : public OperationController {
public:
    static constexpr std::uint32_t kChunkBytes = 1024;

    // What the Upload button hands over (see ForSetup).
    struct Target {
        std::uint64_t flashStart = 0;
        std::uint64_t flashLast = 0;   // last byte of the flash (inclusive)
        int cpuType = 0;
        bool wide = false;             // CPU with 64-bit addresses
    };
    // The flash of the current setup (flash start entry, sector table end).
    static Target ForSetup(OperationEnv &env);
    // CPU types whose memory is read in 32-bit words.
    static bool ReadsWords(int cpuType);

    UploadController(OperationEnv &env, const Target &target);
    ~UploadController() override;

    // ---- Controls ----
    std::string fileText;              // UploadToFileEdit
    std::string startText = "$0000";   // StartUploadAtEdit
    std::string endText = "$0000";     // EndUploadAtEdit
    // The records' addresses count from the range's start (0 on): for a file made
    // from them that holds no addresses of its own (a raw binary image), so any
    // range fits, also one above the 32 bits an S3 record holds.
    bool relativeAddresses = false;

    // ---- Events ----
    // Browse: where the file dialog starts, and the name it proposes.
    std::string BrowseFolder() const;
    static constexpr const char *kBrowseProposal = "*.s19";
    // The name chosen in the file dialog: shown and remembered.
    void BrowseChosen(const std::string &name);
    void UploadButtonClick();
    // The range checks of the Upload click, the failing one shown in its box
    // (the command line runs them before it prepares the target).
    bool CheckRange();
    // True when S3 records can hold the addresses start..end: on a 64-bit CPU
    // those that are the sign extension of a 32-bit address, written as that.
    bool FitsRecords(std::uint64_t start, std::uint64_t end) const;
    void Cancel() override;      // Close: ends a running upload (the old file stays as it was)
    void FormClose() override;
    bool Running() const override { return state_ != State::Idle; }

    // Records written so far (for the tests and the command line).
    bool WroteRecords() const { return wroteRecord_; }

protected:
    void SequenceTick(std::uint8_t error, std::uint8_t status) override;

private:
    enum class State { Idle, Uploading, Finished };
    bool ParseRange(std::uint64_t &start, std::uint64_t &end);

    bool ReadChunk();
    bool WriteLine(const std::string &text);
    void CloseFile();
    void Stop(const std::string &label);

    Target target_;
    State state_ = State::Idle;
    ReplacingFile out_;
    bool wroteRecord_ = false;
    std::uint64_t first_ = 0, current_ = 0, end_ = 0;  // end inclusive; 64-bit arithmetic never wraps
    std::uint64_t chunks_ = 0, chunkTotal_ = 0;
    std::vector<std::uint8_t> buffer_;
};
