#pragma once
#include "Notifier.h"

#include <functional>
#include <string>

// Passes every message box on to the notifier that shows it and also hands its
// text to a sink (the main window's message log), so what a box said can be read
// again after it is gone. Confirmations log the question and the answer.
class LoggingNotifier : public Notifier {
public:
    explicit LoggingNotifier(Notifier &shown) : shown_(shown) {}

    std::function<void(const std::string &)> sink;

    void Message(const std::string &text) override
    {
        Log(text);
        shown_.Message(text);
    }
    void Error(const std::string &text) override
    {
        Log("Error: " + text);
        shown_.Error(text);
    }
    void Information(const std::string &text) override
    {
        Log(text);
        shown_.Information(text);
    }
    bool Confirm(const std::string &text) override
    {
        const bool ok = shown_.Confirm(text);
        Log(text + (ok ? " [OK]" : " [Cancel]"));
        return ok;
    }
    bool ConfirmAlert(const std::string &title, const std::string &text) override
    {
        const bool ok = shown_.ConfirmAlert(title, text);
        Log(title + ": " + text + (ok ? " [OK]" : " [Cancel]"));
        return ok;
    }

private:
    void Log(const std::string &text)
    {
        if (sink)
            sink(text);
    }
    Notifier &shown_;
};
