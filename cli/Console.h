#pragma once
// What romwrite-cli prints: the operation's label texts as they change, a progress
// bar on a terminal (plain lines otherwise), message-box texts on standard error,
// and the final result with a summary. With --json, standard output carries one
// JSON object per line instead, for production-line software to read; the last
// line is always the result (docs/romwrite-cli.schema.json).
#include "Notifier.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>

// How a run ended, for the last line.
struct Outcome {
    std::string text;            // the final text ("Program/Verify Complete", the cause of a failure)
    int exitStatus = 0;
    std::string errorKind;       // failures: usage, input, setup, target, operation, interrupted
    std::string errorMessage;    // failures: the cause in the probe's or the operation's words
    bool movedData = false;      // bytes counts data the operation moved
    std::uint64_t bytes = 0;
    double seconds = 0;          // the whole run
    double setupSeconds = 0;     // of which target set-up
    double operationSeconds = 0; // of which the operation itself
    nlohmann::json details = nlohmann::json::object();  // per command: checksum, mismatch, codes ...
};

// The status word of an exit status.
std::string StatusWord(int exitStatus);

class Console {
public:
    Console(bool json, bool terminal);

    bool Json() const { return json_; }
    // A new phase of the run ("setup", "program", ...).
    void Phase(const std::string &name);
    // The operation's label and bar; printed when either changes. Within a
    // phase the bar and the bytes never go back.
    void Progress(const std::string &label, int percent, std::uint64_t bytesDone, std::uint64_t bytesTotal);
    // A message-box text (kind: "message", "error", "information", "confirm").
    void Message(const std::string &kind, const std::string &text);
    // The last line: the final text and, when the operation moved data,
    // "(N bytes in T s, R KB/s)"; failures go to standard error in text mode.
    void Result(const Outcome &outcome);
    // Plain lines of a command's own output (codes, memory lines, protected sectors).
    void Line(const std::string &text);
    // Structured output of a command (--json): one object of the given event.
    void Data(const std::string &event, const nlohmann::json &object);

private:
    void EndBar();
    void FlushLabel();
    bool json_, terminal_;
    std::string phase_;
    std::string pendingLabel_;
    std::string lastLabel_;
    std::string lastMessage_;  // the last message-box text printed
    int lastPercent_ = -1;
    std::uint64_t lastBytes_ = 0;
    bool barOpen_ = false;
    std::chrono::steady_clock::time_point phaseStart_ = std::chrono::steady_clock::now();
};

// Message boxes of the command line: their texts go to standard error (and as
// events to the JSON stream). A confirmation is answered by --yes, asked on a
// terminal, and refused without one.
class ConsoleNotifier : public Notifier {
public:
    enum class Answer { Yes, Ask, Refuse };
    explicit ConsoleNotifier(Console &console) : console_(console) {}
    void SetAnswer(Answer a) { answer_ = a; }
    void Message(const std::string &text) override;
    void Error(const std::string &text) override;
    void Information(const std::string &text) override;
    bool Confirm(const std::string &text) override;
    bool ConfirmAlert(const std::string &title, const std::string &text) override;
    bool Failed() const { return errors_ > 0; }
    int Count() const { return count_; }
    // The text of the last box shown ("" when none): the cause of a failure.
    const std::string &LastText() const { return last_; }

private:
    Console &console_;
    Answer answer_ = Answer::Refuse;
    int errors_ = 0;
    int count_ = 0;
    std::string last_;
};
