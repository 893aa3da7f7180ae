#pragma once
#include <string>
#include <vector>

// The only way core code shows a message box. The GUI shows real message boxes,
// the console tools print to stderr, tests record the texts and choose answers.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Plain message box with an OK button.
    virtual void Message(const std::string &text) = 0;
    // Error box with the error icon.
    virtual void Error(const std::string &text) = 0;
    // Information box.
    virtual void Information(const std::string &text) = 0;
    // Warning with OK and Cancel; true when the user chose OK.
    virtual bool Confirm(const std::string &text) = 0;
    // Warning with its own title, OK and Cancel, Cancel being the default button;
    // true when the user chose OK. For confirmations that can do lasting harm.
    virtual bool ConfirmAlert(const std::string &title, const std::string &text)
    {
        (void)title;
        return Confirm(text);
    }
};

// Records every box; Confirm answers from a queue (default answer when empty).
class RecordingNotifier : public Notifier {
public:
    enum class Kind { Message, Error, Information, Confirm };
    struct Entry {
        Kind kind;
        std::string text;
        std::string title = {};  // ConfirmAlert only
    };

    void Message(const std::string &text) override { entries.push_back({Kind::Message, text}); }
    void Error(const std::string &text) override { entries.push_back({Kind::Error, text}); }
    void Information(const std::string &text) override { entries.push_back({Kind::Information, text}); }
    bool Confirm(const std::string &text) override;
    bool ConfirmAlert(const std::string &title, const std::string &text) override;

    // Texts only, in order, whatever their kind.
    std::vector<std::string> Texts() const;
    std::string Last() const { return entries.empty() ? std::string() : entries.back().text; }
    void Clear() { entries.clear(); }

    std::vector<Entry> entries;
    std::vector<bool> confirmAnswers;  // consumed front to back
    bool defaultConfirm = true;
};

// Prints to stderr; Confirm answers a fixed value. For console programs.
class StderrNotifier : public Notifier {
public:
    explicit StderrNotifier(bool confirmAnswer = true) : confirmAnswer_(confirmAnswer) {}
    void Message(const std::string &text) override;
    void Error(const std::string &text) override;
    void Information(const std::string &text) override;
    bool Confirm(const std::string &text) override;

private:
    bool confirmAnswer_;
};
