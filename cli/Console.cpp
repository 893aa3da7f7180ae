/*
 * Turns the run's events into either plain text for a person or, with JSON on, one JSON object per
 * line on standard output. Console remembers the current phase and the last label, percent and
 * byte count, so progress is printed only when it changes and never goes back within a phase. On a
 * terminal the bar is redrawn in place on one line; otherwise each label is held until the next
 * one arrives. Message and Result first close any open bar. ConsoleNotifier passes message boxes
 * on to Console, counts them and answers confirmations by its Answer setting, which starts as
 * Refuse.
 */
#include "Console.h"

#include "WorkText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <unistd.h>

using nlohmann::json;

namespace {

// Flushed after every object, so a program reading the stream sees each event as it happens.
void Emit(const json &event)
{
    std::cout << event.dump() << '\n' << std::flush;
}

std::string Bar(int percent)
{
    const int width = 30;
    // Clamped to 0..100 first; for example 50 percent gives 15 '#' and 15 '.', and -1 gives an
    // empty bar.
    const int filled = percent < 0 ? 0 : percent > 100 ? width : percent * width / 100;
    return "[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(width - filled), '.') + "]";
}

} // namespace

std::string StatusWord(int exitStatus)
{
    // The cases match the kExit constants; any other code reports as "failed".
    switch (exitStatus) {
    case 0:
        return "ok";
    case 1:
        return "failed";
    case 2:
        return "different";
    case 3:
        return "usage";
    case 130:
        return "interrupted";
    default:
        return "failed";
    }
}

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
    // Repeating the current phase is ignored, so its progress floor and start time are not reset.
    if (name == phase_)
        return;
    phase_ = name;
    if (json_)
        Emit({{"event", "phase"}, {"phase", name}});
    // Clearing these lets the new phase start again from zero and times its rate from now.
    lastLabel_.clear();
    lastPercent_ = -1;
    lastBytes_ = 0;
    phaseStart_ = std::chrono::steady_clock::now();
}

void Console::Progress(const std::string &label, int percent, std::uint64_t bytesDone, std::uint64_t bytesTotal)
{
    // A bar that went back within a phase would tell a reader the work was lost.
    percent = std::max(percent, lastPercent_);
    bytesDone = std::max(bytesDone, lastBytes_);
    const bool labelChanged = label != lastLabel_;
    // Only a new label or a higher percent prints; the clamps above turn a lower percent into a
    // repeat.
    if (!labelChanged && percent == lastPercent_)
        return;
    if (json_) {
        // The starting -1 is reported as 0.
        json e{{"event", "progress"}, {"phase", phase_}, {"label", label}, {"percent", std::max(percent, 0)}};
        if (bytesTotal)
            e["bytes"] = bytesDone, e["total_bytes"] = bytesTotal;
        Emit(e);
    } else if (terminal_) {
        std::string rate;
        if (bytesTotal) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - phaseStart_).count();
            rate = " " + ByteSize(double(bytesDone)) + " of " + ByteSize(double(bytesTotal));
            // The rate waits 0.2 s so it is not inflated by early updates; for example 524288 of
            // 1048576 bytes after 2 s gives 262144 bytes/s and 2 s left.
            if (elapsed > 0.2 && bytesDone > 0) {
                const double speed = double(bytesDone) / elapsed;
                char tail[64];
                std::snprintf(tail, sizeof tail, ", %s/s, %.0f s left", ByteSize(speed).c_str(),
                              double(bytesTotal - bytesDone) / speed);
                rate += tail;
            }
        }
        // '\r' returns to the line's start and "\033[K" erases what is left of a longer earlier
        // line.
        std::cout << '\r' << Bar(percent) << ' ' << std::max(percent, 0) << "%" << rate << ' ' << label << "\033[K"
                  << std::flush;
        barOpen_ = true;
    } else if (labelChanged && !label.empty()) {
        // Held back one step, so the final text is not printed twice.
        FlushLabel();
        pendingLabel_ = label;
    }
    lastLabel_ = label;
    lastPercent_ = percent;
    lastBytes_ = bytesDone;
}

void Console::Message(const std::string &kind, const std::string &text)
{
    // Closing the bar first keeps the message off the bar's line.
    EndBar();
    std::cerr << text << '\n' << std::flush;
    // Result compares its line with this to avoid printing a failure twice.
    lastMessage_ = text;
    if (json_)
        Emit({{"event", "message"}, {"kind", kind}, {"error", kind == "error"}, {"text", text}});
}

void Console::Result(const Outcome &o)
{
    // A label equal to the final text would otherwise be printed just before the same result line.
    if (pendingLabel_ == o.text)
        pendingLabel_.clear();
    // On a terminal the bar's line is replaced by the final text, not kept above it.
    if (barOpen_ && terminal_ && !json_) {
        std::cout << "\r\033[K" << std::flush;
        barOpen_ = false;
    }
    EndBar();
    if (json_) {
        json e{{"event", "result"},
               {"status", StatusWord(o.exitStatus)},
               {"exit_status", o.exitStatus},
               {"text", o.text},
               {"seconds", o.seconds},
               {"setup_seconds", o.setupSeconds}};
        if (o.movedData)
            e["bytes"] = o.bytes;
        // Only failures carry an error object; statuses 0 and 2 are results that were asked for.
        if (o.exitStatus != 0 && o.exitStatus != 2)
            e["error"] = {{"kind", o.errorKind.empty() ? "operation" : o.errorKind},
                          {"message", o.errorMessage.empty() ? o.text : o.errorMessage}};
        // Detail keys are merged at the top level and overwrite any standard field of the same
        // name.
        for (auto it = o.details.begin(); it != o.details.end(); ++it)
            e[it.key()] = it.value();
        Emit(e);
        return;
    }
    std::string line = o.text;
    if (o.movedData) {
        char summary[160];
        // For example 1048576 bytes in 4 s gives 256.0 KB/s; zero operation time gives 0 instead
        // of dividing by zero.
        const double rate = o.operationSeconds > 0 ? double(o.bytes) / 1024.0 / o.operationSeconds : 0.0;
        std::snprintf(summary, sizeof summary, " (%llu bytes in %.1f s, %.1f KB/s; set-up %.1f s)",
                      static_cast<unsigned long long>(o.bytes), o.operationSeconds, rate, o.setupSeconds);
        line += summary;
    }
    // A failure goes to standard error, once: not again when its box said it.
    // A difference found (exit 2) is the result asked for, like success.
    if (o.exitStatus == 0 || o.exitStatus == 2)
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

void Console::Data(const std::string &event, const json &object)
{
    // Text mode has no structured output; commands print through Line instead.
    if (!json_)
        return;
    json e = object;
    e["event"] = event;
    Emit(e);
}

void ConsoleNotifier::Message(const std::string &text)
{
    // Every box counts, but only Error marks the run as failed.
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
    // The question is shown as a "confirm" message in every mode, before it is answered.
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
    // End of input or a read error counts as no; only "y", "Y" and "yes" agree.
    if (!std::getline(std::cin, reply))
        return false;
    return reply == "y" || reply == "Y" || reply == "yes";
}
