/*
 * Each public method is a thin wrapper that names a control entry and its ControlShape and passes
 * both to Call. Call gives the host two steps: the first fills the request with the name, up to
 * three integers, two texts with their null flags and any data; the second copies back the result,
 * data, value or text, but only if the host's library has an entry by that name. With no host, or
 * no such entry, the call returns the failed value it was given. last_error and board_name return
 * pointers into member strings, so each pointer lasts until the next call of that method.
 */
#pragma once
// The simulated probe library's test controls (sim/tremlets_control.h) for a link
// whose library runs in a probe host: each call runs in the host's copy of the
// library, the one that answers the link's commands. Same names and arguments as
// the C entry points without their prefix. While no host runs, calls fail (-1, 0
// or "") and last_error() says so.
#include "ProbeHost.h"
#include "TTargetComm.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

// Up to three integer arguments of a control call.
struct SimControlArgs {
    // Slots without an argument stay zero. Arguments past the third are dropped.
    std::uint64_t v[3];
    SimControlArgs() : v{0, 0, 0} {}
    SimControlArgs(std::initializer_list<std::uint64_t> list) : v{0, 0, 0}
    {
        // For example, {device, address} fills v[0] and v[1] and leaves v[2] at 0.
        std::copy(list.begin(), list.begin() + std::min<std::size_t>(list.size(), 3), v);
    }
};

class SimControl {
public:
    SimControl() = default;
    // Keeps a pointer to comm's host, so that host must outlive this object.
    explicit SimControl(TTargetComm &comm) : host_(&comm.Host()) {}

    const char *last_error()
    {
        // The text read back is replaced by a fixed message whenever Text finds no running host.
        if (!Text("tremlets_control_last_error", lastError_))
            lastError_ = "no probe host is running";
        return lastError_.c_str();
    }
    const char *board_name()
    {
        Text("tremlets_control_board_name", boardName_);
        return boardName_.c_str();
    }
    int reset(const char *board) { return Int(Shape::IntOfText, "tremlets_control_reset", board); }
    int set_state_dir(const char *dir) { return Int(Shape::IntOfText, "tremlets_control_set_state_dir", dir); }
    int factory_reset(const char *image) { return Int(Shape::IntOfText, "tremlets_control_factory_reset", image); }
    int flush() { return Int(Shape::IntOfVoid, "tremlets_control_flush"); }
    int set(const char *key, const char *value)
    {
        return Int(Shape::IntOfTwoTexts, "tremlets_control_set", key, value);
    }
    int status(unsigned device)
    {
        // Failed becomes -1 here, which is the result when no host runs or the entry is missing.
        return int(Call(Shape::IntOfUnsigned, "tremlets_control_status", nullptr, nullptr, {device}, Failed));
    }
    int write_register(unsigned device, unsigned number, std::uint64_t value)
    {
        return int(Call(Shape::IntOfWriteRegister, "tremlets_control_write_register", nullptr, nullptr,
                        {device, number, value}, Failed));
    }
    int read_register(unsigned device, unsigned number, std::uint64_t *value)
    {
        std::uint64_t out = 0;
        int r = int(Call(Shape::IntOfReadRegister, "tremlets_control_read_register", nullptr, nullptr,
                         {device, number}, Failed, nullptr, 0, nullptr, 0, &out));
        if (value)
            *value = out;
        return r;
    }
    // Larger transfers go in pieces of the channel's size.
    int read_memory(unsigned device, std::uint64_t address, unsigned char *buffer, std::size_t count)
    {
        // The count == 0 condition still makes one call for an empty request, so the host answers
        // it; that call returns at once. Larger requests go in ControlDataSize pieces, with a
        // smaller last piece. The first failing piece stops the loop and its code is returned;
        // pieces already read stay in buffer.
        for (std::size_t at = 0; at < count || count == 0;) {
            std::size_t piece = std::min(count - at, probehost::ControlDataSize);
            int r = int(Call(Shape::IntOfReadMemory, "tremlets_control_read_memory", nullptr, nullptr,
                             {device, address + at}, Failed, nullptr, piece, buffer + at, piece));
            if (r != 0 || count == 0)
                return r;
            at += piece;
        }
        return 0;
    }
    int write_memory(unsigned device, std::uint64_t address, const unsigned char *data, std::size_t count)
    {
        // Pieces work as in read_memory. Pieces written before a failure stay written on the
        // target.
        for (std::size_t at = 0; at < count || count == 0;) {
            std::size_t piece = std::min(count - at, probehost::ControlDataSize);
            int r = int(Call(Shape::IntOfWriteMemory, "tremlets_control_write_memory", nullptr, nullptr,
                             {device, address + at}, Failed, data + at, piece));
            if (r != 0 || count == 0)
                return r;
            at += piece;
        }
        return 0;
    }
    // Returns 0 when no host runs, because Call's default failed value is 0; now() behaves the
    // same way.
    std::size_t log_count() { return std::size_t(Call(Shape::SizeOfVoid, "tremlets_control_log_count")); }
    std::size_t log_entry(std::size_t index, unsigned char *buffer, std::size_t capacity)
    {
        return Indexed("tremlets_control_log_entry", index, buffer, capacity);
    }
    std::size_t log_reply(std::size_t index, unsigned char *buffer, std::size_t capacity)
    {
        return Indexed("tremlets_control_log_reply", index, buffer, capacity);
    }
    void log_clear() { Call(Shape::VoidOfVoid, "tremlets_control_log_clear"); }
    void clear_faults() { Call(Shape::VoidOfVoid, "tremlets_control_clear_faults"); }
    void complete_pending() { Call(Shape::VoidOfVoid, "tremlets_control_complete_pending"); }
    void release_hang() { Call(Shape::VoidOfVoid, "tremlets_control_release_hang"); }
    std::uint64_t now() { return Call(Shape::U64OfVoid, "tremlets_control_now"); }
    void advance(std::uint64_t nanoseconds)
    {
        Call(Shape::VoidOfU64, "tremlets_control_advance", nullptr, nullptr, {nanoseconds});
    }

private:
    using Shape = probehost::ControlShape;
    using Args = SimControlArgs;
    static constexpr std::uint64_t Failed = std::uint64_t(-1);

    std::uint64_t Call(Shape shape, const char *name, const char *text0 = nullptr, const char *text1 = nullptr,
                       Args args = {}, std::uint64_t failed = 0, const unsigned char *in = nullptr,
                       std::size_t length = 0, unsigned char *out = nullptr, std::size_t capacity = 0,
                       std::uint64_t *outValue = nullptr, std::string *outText = nullptr)
    {
        // Starts at failed, so the result stays failed if the host never runs the reading step.
        std::uint64_t result = failed;
        bool found = false;
        bool ran = host_ && host_->Control(
            [&](probehost::ControlCall &c) {
                c.shape = shape;
                std::snprintf(c.name, sizeof c.name, "%s", name);
                std::copy(args.v, args.v + 3, c.args);
                const char *texts[2] = {text0, text1};
                for (int i = 0; i < 2; ++i) {
                    // The flag lets the host side tell a null argument from an empty string, since
                    // both go over as "".
                    c.textIsNull[i] = texts[i] == nullptr;
                    std::snprintf(c.text[i], probehost::ControlTextSize, "%s", texts[i] ? texts[i] : "");
                }
                // For a read, dataLength asks for up to capacity bytes. For a write, it gives the
                // number of bytes sent.
                c.dataLength = out ? capacity : length;
                if (in && length)
                    std::memcpy(c.data, in, length);
            },
            [&](const probehost::ControlCall &c) {
                found = c.found != 0;
                if (!found)
                    return;
                result = c.result;
                // Copies at most ControlDataSize bytes, even if the caller's capacity is larger.
                if (out && capacity)
                    std::memcpy(out, c.data, std::min<std::size_t>(capacity, probehost::ControlDataSize));
                if (outValue)
                    *outValue = c.out;
                if (outText)
                    *outText = c.resultText;
            });
        if (!ran || !found)
            return failed;
        return result;
    }
    int Int(Shape shape, const char *name, const char *text0 = nullptr, const char *text1 = nullptr)
    {
        return int(Call(shape, name, text0, text1, {}, Failed));
    }
    bool Text(const char *name, std::string &text)
    {
        text.clear();
        // ok depends only on whether the host runs, not on the call's result; text stays empty
        // when there is no host.
        bool ok = host_ && host_->Running();
        Call(Shape::TextOfVoid, name, nullptr, nullptr, {}, 0, nullptr, 0, nullptr, 0, nullptr, &text);
        return ok;
    }
    std::size_t Indexed(const char *name, std::size_t index, unsigned char *buffer, std::size_t capacity)
    {
        return std::size_t(
            Call(Shape::SizeOfIndexedBuffer, name, nullptr, nullptr, {index}, 0, nullptr, 0, buffer, capacity));
    }

    ProbeHost *host_ = nullptr;
    std::string lastError_;
    std::string boardName_;
};
