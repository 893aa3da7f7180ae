#pragma once
// What romwrite-cli prints: the operation's label texts as they change, a progress
// bar on a terminal (plain lines otherwise), message-box texts on standard error,
// and the final result with a summary. With --json, standard output carries one
// JSON object per line instead, for production-line software to read.
#include "Notifier.h"

#include <chrono>
#include <cstdint>
#include <string>

class Console {
public:
    Console(bool json, bool terminal);

    bool Json() const { return json_; }
    // A new phase of the run ("setup", "program", ...).
    void Phase(const std::string &name);
    // The operation's label and bar; printed when either changes.
    void Progress(const std::string &label, int percent, std::uint64_t bytesDone, std::uint64_t bytesTotal);
    // A message-box text (kind: "message", "error", "information", "confirm").
    void Message(const std::string &kind, const std::string &text);
    // The last line: the final label text and, when the operation moved data,
    // "(N bytes in T s, R KB/s)".
    void Result(const std::string &text, int exitStatus, std::uint64_t bytes, double seconds, bool movedData);
    // Plain lines of a command's own output (codes, memory lines, protected sectors).
    void Line(const std::string &text);
    // Structured output of a command (--json): one object of the given event.
    void Data(const std::string &event, const std::string &jsonObject);

private:
    void EndBar();
    void FlushLabel();
    bool json_, terminal_;
    std::string pendingLabel_;
    std::string lastLabel_;
    std::string lastMessage_;  // the last message-box text printed
    int lastPercent_ = -1;
    bool barOpen_ = false;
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
