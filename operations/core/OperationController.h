#pragma once
// Base of the logic behind every operation dialog: the state machine advanced
// by the sequence timer, and what the dialog shows (label, progress percent,
// which controls can be used). Dialogs and the command line only render it and
// forward events.
#include "FlashWork.h"
#include "OperationEnv.h"
#include "TimeLimit.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Controls whose enabled state a controller decides.
enum class Control { Action, Close, Browse, Option, From, To, Count };

// What the controller wants after a tick: Wait while the target works (poll it
// again soon), Again when it moved on and the next step can run at once.
enum class TickHint { Wait, Again };

class OperationController {
public:
    explicit OperationController(OperationEnv &env);
    virtual ~OperationController();
    OperationController(const OperationController &) = delete;
    OperationController &operator=(const OperationController &) = delete;

    // One timer tick with the error and status bytes of the last probe reply.
    // Any exception from the step is dropped: the state stays where it was left
    // and the next tick goes on from there.
    void Tick(std::uint8_t error, std::uint8_t status);

    // True while an operation runs (state not idle).
    virtual bool Running() const = 0;
    // The Close button: stops a running worker and ends the operation.
    virtual void Cancel();
    // The dialog is closing.
    virtual void FormClose();
    // The user changed an input (typed into a field, chose a file): the result
    // of an earlier run no longer describes what the dialog shows.
    void InputChanged();

    const std::string &Label() const { return label_; }
    // A quiet remark about the inputs, shown next to them (no box): the file's
    // own addresses lie outside the flash, the remembered file is gone ...
    const std::string &Note() const { return note_; }
    int Percent() const { return percent_; }
    // The line under the bar for a run that moves data: while it runs, bytes
    // done of the total, speed and time left ("Step 2 of 2, program: 24.0 KiB of
    // 64.0 KiB, 12.3 KiB/s, 3.1 s left"); once it has ended, what it did or
    // where it stopped. Empty for runs that move no data.
    std::string Detail() const;
    // The same count for other readers than the bar (the command line's
    // progress events): the part under way ("" for a run of one part), its
    // bytes done and its bytes. `known` is false for runs that move no data.
    struct WorkCount {
        bool known = false;
        std::string phase;
        std::uint64_t done = 0, total = 0;
    };
    WorkCount Counted() const;
    bool Enabled(Control c) const { return enabled_[std::size_t(c)]; }
    TickHint Hint() const { return hint_; }
    OperationEnv &Env() const { return env; }

    // Called after every change of the outputs (the dialog re-renders).
    std::function<void()> changed;
    // Told how each run ended: the label shown when it stopped by itself (done,
    // failed, aborted, the checksum ...), kCancelledLine when Close or closing
    // the dialog stopped it, kNoResultLine when it stopped with an empty label
    // (its cause was shown in a box). A click that never got a run going tells
    // nothing: its cause was shown in a box.
    std::function<void(const std::string &line)> ended;
    static constexpr const char *kCancelledLine = "Cancelled by the user";
    static constexpr const char *kNoResultLine = "Stopped without a result";

protected:
    virtual void SequenceTick(std::uint8_t error, std::uint8_t status) = 0;

    // A run starts or a click was refused: nothing of an earlier run stays shown.
    void ClearResult();
    void SetLabel(std::string text);
    void SetNote(std::string text) { note_ = std::move(text); }
    void SetPercent(int percent);
    void SetEnabled(Control c, bool on);
    void TickAgain() { hint_ = TickHint::Again; }
    void Changed();
    // The sector erase sequence for `sector` (second chip offset applied) and
    // its wait time from flash.ini. Shows the message and returns false when
    // the description is incomplete.
    // Asks whether the target still answers; shows "Target Communications
    // Error" when it does not.
    bool TargetAnswers();
    // The target reported `error` during a run: the bar goes back to 0, the
    // label says "Sequence Aborted" and the probe's error report is shown. The
    // caller has ended its own state (and closed its file) first.
    void SequenceAborted(std::uint8_t error);
    // The result of the last program or erase run on the target; `failed` is
    // the address that failed (read as 64 bits for the 64-bit CPU types).
    bool ReadProgramResult(bool wide, std::uint64_t &failed);
    // A remembered program file that is no longer there is forgotten with a
    // note, instead of the reader's boxes each time the dialog opens.
    void ForgetMissingFile(std::string &fileName);
    // The note for a program file whose own addresses do not all lie inside the
    // flash ("" when they do): the run moves it to the address in `field`.
    std::string OutsideFlashNote(const FlashSetup &flash, std::uint64_t start, std::uint64_t end,
                                 const char *field) const;
    bool BuildSectorErase(const FlashSetup &flash, const OperationSector &sector, std::vector<FlashStep> &steps,
                          unsigned &waitTicks);
    // After an erase: a blank-check job on the target over sectors first..last (no data over
    // the link), for chips that ignore an erase they refuse (a protected AMD sector returns to
    // read mode, so the driver sees "done"). False when it could not be started ("Target
    // Communications Error" shown).
    bool StartErasedCheck(const FlashSetup &flash, int first, int last);
    // Once the target has stopped: 0 when the range is blank, the number of the first sector
    // that is not, -1 when the result could not be read or the next job not started (the cause
    // has been shown), kErasedCheckRuns when a further job of the check was started. Loaders
    // that run no blank check (the PowerPC program/erase loaders) are checked with compare jobs
    // against a buffer of 0xFF instead, 1 KiB each, the buffer sent once.
    // kErasedCheckStoppedEarly when a job of the check was interrupted: it found nothing.
    static constexpr int kErasedCheckRuns = -2;
    static constexpr int kErasedCheckStoppedEarly = -3;
    int NotErasedSector(const FlashSetup &flash);
    // The label of a check that did not find the range blank.
    std::string NotErasedText(int notErased) const;
    // Hands `steps` to the probe as the preamble of the next program job; false
    // when the probe refuses them.
    bool SendPreamble(const std::vector<FlashStep> &steps);
    // A run that moves data starts: the file it reads or writes ("" for none)
    // and the flash range first..last it covers. The result line and Detail()
    // tell these along with the bytes, the time and the speed.
    void StartWork(const std::string &file, std::uint64_t first, std::uint64_t last, bool wide);
    // The part of the run now under way, `bytes` long; a run of more than one
    // part (erase, then program) says which step it is on. The bar's percent
    // is taken as the share of those bytes done.
    void WorkPhase(const char *name, int step, int steps, std::uint64_t bytes);
    // The flash address the run has reached: what lies before it is done (where
    // it stopped, if it stops).
    void WorkAt(std::uint64_t address) { work_.at = address, work_.atKnown = true; }
    // The bytes of the phase done, where the run counts them itself (else they
    // are the bar's share of the phase).
    void WorkDone(std::uint64_t bytes) { work_.done = bytes, work_.doneKnown = true; }
    // The run did all it set out to do (its result line tells the bytes, time and speed).
    void WorkComplete() { work_.complete = true; }
    // As SendPreamble, showing "Probe Write Memory Error" when refused.
    bool LoadPreamble(const std::vector<FlashStep> &steps);

    OperationEnv &env;

private:
    bool StartErasedCompare(const FlashSetup &flash);
    struct Work {
        bool active = false, ended = false, wide = false, atKnown = false, complete = false, doneKnown = false;
        std::string file, phase;
        std::uint64_t first = 0, last = 0, at = 0, bytes = 0, done = 0;
        int step = 0, steps = 0;
        OperationDuration runStart{}, phaseStart{}, endedAfter{};
        std::string summary;  // once ended
    };
    Work work_;
    std::uint64_t BytesDone() const;
    std::string WorkHex(std::uint64_t value) const;
    // What the run did or where it stopped; the result line names the file too
    // (the dialog shows it in its own box).
    std::string WorkSummary(bool withFile) const;
    std::uint64_t checkNext_ = 0, checkEnd_ = 0;  // erased check: range still to compare
    bool checkComparing_ = false;
    std::vector<std::uint8_t> checkOnes_;
    std::string label_;
    std::string note_;
    int percent_ = 0;
    std::array<bool, std::size_t(Control::Count)> enabled_{};
    TickHint hint_ = TickHint::Wait;
    bool running_ = false;  // as last rendered
    void EndRun(const std::string &line);
};
