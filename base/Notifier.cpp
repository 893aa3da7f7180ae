/*
 * Implements the recording notifier used by tests and the stderr notifier used by console tools.
 */
#include "Notifier.h"

#include <cstdio>

bool RecordingNotifier::Confirm(const std::string &text)
{
    entries.push_back({Kind::Confirm, text});
    // With no queued answers left, every further confirmation gets the default answer.
    if (confirmAnswers.empty())
        return defaultConfirm;
    bool answer = confirmAnswers.front();
    confirmAnswers.erase(confirmAnswers.begin());
    return answer;
}

bool RecordingNotifier::ConfirmAlert(const std::string &title, const std::string &text)
{
    const bool answer = Confirm(text);
    // Confirm has just pushed this box's entry, so back() is it and gains the title.
    entries.back().title = title;
    return answer;
}

std::vector<std::string> RecordingNotifier::Texts() const
{
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto &e : entries)
        out.push_back(e.text);
    return out;
}

void StderrNotifier::Message(const std::string &text) { std::fprintf(stderr, "%s\n", text.c_str()); }
void StderrNotifier::Error(const std::string &text) { std::fprintf(stderr, "error: %s\n", text.c_str()); }
void StderrNotifier::Information(const std::string &text) { std::fprintf(stderr, "%s\n", text.c_str()); }
bool StderrNotifier::Confirm(const std::string &text)
{
    // The fixed answer is printed beside the text so the output shows what was chosen.
    std::fprintf(stderr, "%s [%s]\n", text.c_str(), confirmAnswer_ ? "OK" : "Cancel");
    return confirmAnswer_;
}
