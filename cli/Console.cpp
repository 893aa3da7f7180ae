#include "Console.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <unistd.h>

using nlohmann::json;

namespace {

void Emit(const json &event)
{
    std::cout << event.dump() << '\n' << std::flush;
}

std::string Bar(int percent)
{
    const int width = 30;
    const int filled = percent < 0 ? 0 : percent > 100 ? width : percent * width / 100;
    return "[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(width - filled), '.') + "]";
}

} // namespace

Console::Console(bool json, bool terminal) : json_(json), terminal_(terminal) {}

void Console::FlushLabel()
{
    if (!pendingLabel_.empty())
        std::cout << pendingLabel_ << '\n' << std::flush;
    pendingLabel_.clear();
}

void Console::EndBar()
{
    FlushLabel();
    if (barOpen_) {
        std::cout << '\n' << std::flush;
        barOpen_ = false;
    }
}

void Console::Phase(const std::string &name)
{
    if (json_)
        Emit({{"event", "phase"}, {"phase", name}});
    lastLabel_.clear();
    lastPercent_ = -1;
}

void Console::Progress(const std::string &label, int percent, std::uint64_t bytesDone, std::uint64_t bytesTotal)
{
    const bool labelChanged = label != lastLabel_;
    if (!labelChanged && percent == lastPercent_)
        return;
    if (json_) {
        json e{{"event", "progress"}, {"label", label}, {"percent", percent}};
        if (bytesTotal)
            e["bytes"] = bytesDone, e["total_bytes"] = bytesTotal;
        Emit(e);
    } else if (terminal_) {
        std::cout << '\r' << Bar(percent) << ' ' << (percent < 0 ? 0 : percent) << "% " << label << "\033[K"
                  << std::flush;
        barOpen_ = true;
    } else if (labelChanged && !label.empty()) {
        // Held back one step, so the final text is not printed twice.
        FlushLabel();
        pendingLabel_ = label;
    }
    lastLabel_ = label;
    lastPercent_ = percent;
}

void Console::Message(const std::string &kind, const std::string &text)
{
    EndBar();
    std::cerr << text << '\n' << std::flush;
    lastMessage_ = text;
    if (json_)
        Emit({{"event", "message"}, {"kind", kind}, {"text", text}});
}

void Console::Result(const std::string &text, int exitStatus, std::uint64_t bytes, double seconds, bool movedData)
{
    if (pendingLabel_ == text)
        pendingLabel_.clear();
    EndBar();
    if (json_) {
        json e{{"event", "result"}, {"text", text}, {"exit_status", exitStatus}, {"seconds", seconds}};
        if (movedData)
            e["bytes"] = bytes;
        Emit(e);
        return;
    }
    std::string line = text;
    if (movedData) {
        char summary[128];
        const double rate = seconds > 0 ? double(bytes) / 1024.0 / seconds : 0.0;
        std::snprintf(summary, sizeof summary, " (%llu bytes in %.1f s, %.1f KB/s)",
                      static_cast<unsigned long long>(bytes), seconds, rate);
        line += summary;
    }
    // A failure goes to standard error, once: not again when its box said it.
    // A difference found (exit 2) is the result asked for, like success.
    if (exitStatus == 0 || exitStatus == 2)
        std::cout << line << '\n' << std::flush;
    else if (line != lastMessage_)
        std::cerr << line << '\n' << std::flush;
}

void Console::Line(const std::string &text)
{
    EndBar();
    if (!json_)
        std::cout << text << '\n' << std::flush;
}

void Console::Data(const std::string &event, const std::string &jsonObject)
{
    if (!json_)
        return;
    json e = json::parse(jsonObject);
    e["event"] = event;
    Emit(e);
}

void ConsoleNotifier::Message(const std::string &text)
{
    ++count_;
    last_ = text;
    console_.Message("message", text);
}

void ConsoleNotifier::Error(const std::string &text)
{
    ++count_;
    last_ = text;
    ++errors_;
    console_.Message("error", text);
}

void ConsoleNotifier::Information(const std::string &text)
{
    ++count_;
    last_ = text;
    console_.Message("information", text);
}

bool ConsoleNotifier::Confirm(const std::string &text) { return ConfirmAlert("", text); }

bool ConsoleNotifier::ConfirmAlert(const std::string &title, const std::string &text)
{
    console_.Message("confirm", (title.empty() ? "" : title + " ") + text);
    switch (answer_) {
    case Answer::Yes:
        return true;
    case Answer::Refuse:
        console_.Message("error", "Not confirmed: no terminal to ask (give --yes to proceed)");
        return false;
    case Answer::Ask:
        break;
    }
    std::cerr << "Proceed? [y/N] " << std::flush;
    std::string reply;
    if (!std::getline(std::cin, reply))
        return false;
    return reply == "y" || reply == "Y" || reply == "yes";
}
