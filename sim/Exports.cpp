// The library's C entry points: do_command for the program, the control
// interface for tests, and the driver registry.
#include "DriverHook.h"
#include "Simulator.h"
#include "tremlets_control.h"

#include <cstring>
#include <map>
#include <string>

// Default visibility exports these names even when the library is built with hidden symbols.
#define TREMLETS_EXPORT extern "C" __attribute__((visibility("default")))

namespace tremlets {

// Fields are big-endian regardless of the byte-order letter: bytes 10 and 11 of 0x01, 0x02 give
// family 0x0102. On a version mismatch it returns false with out already filled.
bool ParseDriverHeader(std::span<const std::uint8_t> b, DriverHeader &out)
{
    if (b.size() < kDriverHeaderSize || std::memcmp(b.data(), kDriverMagic, sizeof kDriverMagic) != 0) return false;
    if (b[8] != 'B' && b[8] != 'L') return false;
    out.byteOrder = static_cast<char>(b[8]);
    out.formatVersion = b[9];
    out.family = static_cast<std::uint16_t>((b[10] << 8) | b[11]);
    out.variant = (static_cast<std::uint32_t>(b[12]) << 24) | (static_cast<std::uint32_t>(b[13]) << 16) |
                  (static_cast<std::uint32_t>(b[14]) << 8) | b[15];
    return out.formatVersion == kDriverFormatVersion;
}

namespace {
// Maps each family to its name and runner; the mutex guards every lookup and insertion.
struct Registry {
    std::mutex mu;
    std::map<std::uint16_t, std::pair<std::string, DriverRunner>> runners;
};
Registry &Drivers()
{
    // A function-local static is built on first use, so registrations made during other static
    // initialisation find it ready.
    static Registry r;
    return r;
}
}  // namespace

void RegisterDriver(std::uint16_t family, std::string name, DriverRunner runner)
{
    Registry &r = Drivers();
    std::lock_guard lk(r.mu);
    // Registering a family again replaces its earlier name and runner.
    r.runners[family] = {std::move(name), std::move(runner)};
}

DriverRunner FindDriver(std::uint16_t family)
{
    Registry &r = Drivers();
    std::lock_guard lk(r.mu);
    auto it = r.runners.find(family);
    // A copy of the runner is returned under the lock; an unknown family yields an empty function.
    return it == r.runners.end() ? DriverRunner{} : it->second.second;
}

}  // namespace tremlets

using tremlets::Simulator;

namespace {
// Each thread keeps its own text, and the pointer returned from it stays valid until that thread's
// next guarded call.
thread_local std::string g_lastError;
thread_local std::string g_boardName;

// Returns 0 and clears the error on success, or -1 with what() stored on a std::exception;
// exceptions of other types are not caught.
template <typename F>
int Guard(F &&f)
{
    try {
        f();
        g_lastError.clear();
        return 0;
    } catch (const std::exception &e) {
        g_lastError = e.what();
        return -1;
    }
}
}  // namespace

TREMLETS_EXPORT void do_command(unsigned char *command, unsigned char *reply)
{
    // A null command or reply buffer is ignored, and no reply is written.
    if (!command || !reply) return;
    Simulator::Instance().DoCommand(command, reply);
}

TREMLETS_EXPORT const char *tremlets_control_last_error(void) { return g_lastError.c_str(); }

TREMLETS_EXPORT int tremlets_control_reset(const char *board_file)
{
    return Guard([&] { Simulator::Instance().Reset(board_file); });
}

TREMLETS_EXPORT int tremlets_control_set_state_dir(const char *dir)
{
    // A null directory is passed on as an empty string.
    return Guard([&] { Simulator::Instance().SetStateDir(dir ? dir : ""); });
}

TREMLETS_EXPORT const char *tremlets_control_board_name(void)
{
    // The name is copied into per-thread storage so that the returned pointer outlives this call.
    g_boardName = Simulator::Instance().BoardName();
    return g_boardName.c_str();
}

TREMLETS_EXPORT int tremlets_control_factory_reset(const char *image_file)
{
    return Guard([&] { Simulator::Instance().FactoryReset(image_file); });
}

TREMLETS_EXPORT int tremlets_control_flush(void)
{
    return Guard([&] { Simulator::Instance().Flush(); });
}

TREMLETS_EXPORT int tremlets_control_read_memory(unsigned device, uint64_t address, unsigned char *buffer, size_t count)
{
    return Guard([&] { Simulator::Instance().ReadMemory(device, address, buffer, count); });
}

TREMLETS_EXPORT int tremlets_control_write_memory(unsigned device, uint64_t address, const unsigned char *data,
                                                  size_t count)
{
    return Guard([&] { Simulator::Instance().WriteMemory(device, address, data, count); });
}

TREMLETS_EXPORT int tremlets_control_read_register(unsigned device, unsigned number, uint64_t *value)
{
    return Guard([&] { *value = Simulator::Instance().ReadRegister(device, number); });
}

TREMLETS_EXPORT int tremlets_control_write_register(unsigned device, unsigned number, uint64_t value)
{
    return Guard([&] { Simulator::Instance().WriteRegister(device, number, value); });
}

TREMLETS_EXPORT int tremlets_control_status(unsigned device)
{
    // On an exception s keeps -1, so the caller gets -1 instead of a status.
    int s = -1;
    Guard([&] { s = Simulator::Instance().Status(device); });
    return s;
}

TREMLETS_EXPORT size_t tremlets_control_log_count(void) { return Simulator::Instance().LogCount(); }

TREMLETS_EXPORT size_t tremlets_control_log_entry(size_t index, unsigned char *buffer, size_t capacity)
{
    // The same log lookup as the reply accessor below; the last argument selects the reply instead
    // of the entry.
    return Simulator::Instance().LogEntry(index, buffer, capacity, false);
}

TREMLETS_EXPORT size_t tremlets_control_log_reply(size_t index, unsigned char *buffer, size_t capacity)
{
    return Simulator::Instance().LogEntry(index, buffer, capacity, true);
}

TREMLETS_EXPORT void tremlets_control_log_clear(void) { Simulator::Instance().LogClear(); }

TREMLETS_EXPORT int tremlets_control_set(const char *key, const char *value)
{
    // Null key or value pointers become empty strings before Set sees them.
    return Guard([&] { Simulator::Instance().Set(key ? key : "", value ? value : ""); });
}

TREMLETS_EXPORT void tremlets_control_clear_faults(void) { Simulator::Instance().ClearFaults(); }

TREMLETS_EXPORT void tremlets_control_complete_pending(void) { Simulator::Instance().CompletePending(); }

TREMLETS_EXPORT void tremlets_control_release_hang(void) { Simulator::Instance().ReleaseHang(); }

TREMLETS_EXPORT uint64_t tremlets_control_now(void) { return Simulator::Instance().Now(); }

TREMLETS_EXPORT void tremlets_control_advance(uint64_t nanoseconds) { Simulator::Instance().Advance(nanoseconds); }
