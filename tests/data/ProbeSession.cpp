/*
 * Loads the simulated probe library at construction, looks up its command entry point and its
 * test-control entry points, and wraps each as a method. The command methods build byte blocks
 * that start 55h plus an opcode, copy them into the fixed command buffer and read their results
 * from the one shared reply buffer, which every Send overwrites. Open sets the address width and
 * CPU type that WriteBlock, ReadBlock and Download use afterwards. ResetBoard, Set, Peek and Poke
 * throw runtime_error with the library's last error text when the library reports a nonzero
 * result.
 */
#include "ProbeSession.h"

#include <dlfcn.h>
#include <filesystem>

#include <fstream>
#include <stdexcept>

namespace {

// dlsym returns a plain pointer, so it is cast to the wanted function type; a name the library
// lacks gives null, which the constructor checks.
template <typename F>
F Symbol(void *handle, const char *name)
{
    return reinterpret_cast<F>(dlsym(handle, name));
}

// Appends v big-endian, most significant byte first: v = 0x1234 with bytes = 2 gives 12h, 34h;
// with bytes = 1 only the low byte is kept.
void Put(std::vector<std::uint8_t> &c, std::uint64_t v, unsigned bytes)
{
    // Counts i from bytes - 1 down to 0; testing i-- > 0 keeps the unsigned counter from wrapping.
    for (unsigned i = bytes; i-- > 0;)
        c.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// Both buffers are sized once and never resized, since do_command reads and writes them in place;
// Send copies each command over the start of command_.
ProbeSession::ProbeSession() : command_(16501), reply_(16503)
{
    std::string path = std::string(ROMWRITE_BIN_DIR) + "/libtremlets.so";
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here instead
    // of at the first call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // On failure error_ holds the dlerror text and doCommand_ stays null, so Loaded() reports
    // false.
    if (!handle_) {
        error_ = dlerror();
        return;
    }
    doCommand_ = Symbol<void (*)(unsigned char *, unsigned char *)>(handle_, "do_command");
    reset_ = Symbol<int (*)(const char *)>(handle_, "tremlets_control_reset");
    stateDir_ = Symbol<int (*)(const char *)>(handle_, "tremlets_control_set_state_dir");
    set_ = Symbol<int (*)(const char *, const char *)>(handle_, "tremlets_control_set");
    read_ = Symbol<int (*)(unsigned, std::uint64_t, unsigned char *, std::size_t)>(handle_,
                                                                                  "tremlets_control_read_memory");
    write_ = Symbol<int (*)(unsigned, std::uint64_t, const unsigned char *, std::size_t)>(
        handle_, "tremlets_control_write_memory");
    lastError_ = Symbol<const char *(*)()>(handle_, "tremlets_control_last_error");
    advance_ = Symbol<void (*)(std::uint64_t)>(handle_, "tremlets_control_advance");
    flush_ = Symbol<int (*)()>(handle_, "tremlets_control_flush");
    // If any entry point is missing, doCommand_ is cleared so Loaded() is false even though the
    // other pointers may be set.
    if (!doCommand_ || !reset_ || !stateDir_ || !set_ || !read_ || !write_ || !lastError_ || !advance_ || !flush_) {
        error_ = "libtremlets.so lacks the test-control entry points";
        doCommand_ = nullptr;
    }
}

ProbeSession::~ProbeSession()
{
    if (handle_)
        dlclose(handle_);
}

void ProbeSession::ResetBoard(const std::string &boardFile, const std::string &stateDir)
{
    // The state folder is set before the reset; if setting it fails, the reset is not attempted.
    if (stateDir_(stateDir.c_str()) != 0 || reset_(boardFile.c_str()) != 0)
        throw std::runtime_error(std::string("board: ") + lastError_());
}

void ProbeSession::Set(const std::string &key, const std::string &value)
{
    if (set_(key.c_str(), value.c_str()) != 0)
        throw std::runtime_error(key + ": " + lastError_());
}

void ProbeSession::Advance(std::uint64_t nanoseconds) { advance_(nanoseconds); }

void ProbeSession::DropState(const std::string &stateDir)
{
    // The board's changes are written out before the folder is removed, so the library has nothing
    // left to save there at unload.
    if (flush_)
        flush_();
    // The error_code overload makes a missing or unremovable folder a silent no-op instead of an
    // exception.
    std::error_code ignored;
    std::filesystem::remove_all(stateDir, ignored);
}

std::vector<std::uint8_t> ProbeSession::Peek(std::uint64_t address, std::size_t count)
{
    std::vector<std::uint8_t> out(count);
    if (read_(0, address, out.data(), count) != 0)
        throw std::runtime_error(std::string("peek: ") + lastError_());
    return out;
}

void ProbeSession::Poke(std::uint64_t address, const std::vector<std::uint8_t> &bytes)
{
    if (write_(0, address, bytes.data(), bytes.size()) != 0)
        throw std::runtime_error(std::string("poke: ") + lastError_());
}

const std::vector<std::uint8_t> &ProbeSession::Send(const std::vector<std::uint8_t> &command)
{
    // Bytes past the command's length keep whatever earlier commands left in command_.
    std::copy(command.begin(), command.end(), command_.begin());
    doCommand_(command_.data(), reply_.data());
    for (int i = 0; i < 1000 && reply_[2] == 0xFA; ++i) {
    }
    // The reference is to the shared reply_, so values needed after the next Send must be copied
    // first.
    return reply_;
}

void ProbeSession::Open(int cpuType)
{
    // CPU type codes 94, 95 and 140 use 8-byte addresses in the memory commands.
    addr64_ = cpuType == 94 || cpuType == 95 || cpuType == 140;
    cpuType_ = cpuType;
    Send({0x55, 0xF0, 0x01});
    Send({0x55, 0x10, 0x00, 0x01, static_cast<std::uint8_t>(cpuType)});
    Send({0x55, 0x24});
}

void ProbeSession::WriteBlock(std::uint64_t address, const std::vector<std::uint8_t> &bytes)
{
    // Splits the data into chunks of at most 1024 bytes: 2500 bytes at A go out as 1024 at A, 1024
    // at A + 1024 and 452 at A + 2048.
    for (std::size_t off = 0; off < bytes.size(); off += 1024) {
        std::size_t n = std::min<std::size_t>(1024, bytes.size() - off);
        // Layout: 55h 40h, the address (4 or 8 bytes), three zero bytes, a 2-byte length, then the
        // data.
        std::vector<std::uint8_t> c = {0x55, 0x40};
        Put(c, address + off, addr64_ ? 8 : 4);
        c.insert(c.end(), {0x00, 0x00, 0x00});
        Put(c, n, 2);
        c.insert(c.end(), bytes.begin() + off, bytes.begin() + off + n);
        Send(c);
        // The error byte is checked after each chunk, so a failing chunk stops the ones after it.
        if (Error() != 0)
            throw std::runtime_error("WriteMemoryBlock failed with error " + std::to_string(Error()));
    }
}

std::vector<std::uint8_t> ProbeSession::ReadBlock(std::uint64_t address, unsigned count)
{
    // Layout: 55h 41h, the address, two zero bytes and a 2-byte count; the data comes back after a
    // 10- or 14-byte reply header.
    std::vector<std::uint8_t> c = {0x55, 0x41};
    Put(c, address, addr64_ ? 8 : 4);
    c.insert(c.end(), {0x00, 0x00});
    Put(c, count, 2);
    Send(c);
    const int at = addr64_ ? 14 : 10;
    return {reply_.begin() + at, reply_.begin() + at + count};
}

std::vector<std::uint64_t> ProbeSession::ReadRegisters(unsigned first, unsigned last, unsigned bytes)
{
    // Asks for the inclusive range first..last; the values start at reply byte 5, each `bytes`
    // wide and big-endian: first 58, last 59 with 4 bytes reads bytes 5-8 and 9-12.
    std::vector<std::uint8_t> c = {0x55, 0x30};
    Put(c, first, 2);
    Put(c, last, 2);
    Send(c);
    std::vector<std::uint64_t> values;
    for (unsigned i = 0; i <= last - first; ++i) {
        std::uint64_t v = 0;
        for (unsigned k = 0; k < bytes; ++k)
            v = (v << 8) | reply_[5 + i * bytes + k];
        values.push_back(v);
    }
    return values;
}

void ProbeSession::WriteRegisters(unsigned first, const std::vector<std::uint64_t> &values, unsigned bytes)
{
    std::vector<std::uint8_t> c = {0x55, 0x31};
    Put(c, first, 2);
    // The length field is the byte count of all values: three 4-byte values give 12.
    Put(c, values.size() * bytes, 1);
    for (auto v : values)
        Put(c, v, bytes);
    Send(c);
}

void ProbeSession::Run() { Send({0x55, 0x20}); }
void ProbeSession::Stop() { Send({0x55, 0x22}); }

// Each poll is an AreYouThere block (55h 00h 00h); an error byte ends the wait with false, and
// status 04h with true.
bool ProbeSession::WaitStopped(int polls)
{
    for (int i = 0; i < polls; ++i) {
        Send({0x55, 0x00, 0x00});
        if (Error() != 0)
            return false;
        if (Status() == 0x04)
            return true;
    }
    return false;
}

void ProbeSession::Download(const std::string &path, std::uint64_t workArea)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(path + " does not exist");
    std::string line;
    while (std::getline(in, line)) {
        // Only S1-S3 data records are loaded; every other record type and any line shorter than
        // four characters is skipped.
        if (line.size() < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3')
            continue;
        // S1 has 2 address bytes, S2 has 3 and S3 has 4.
        unsigned addrBytes = static_cast<unsigned>(line[1] - '0') + 1;
        unsigned count = static_cast<unsigned>(std::stoul(line.substr(2, 2), nullptr, 16));
        std::uint32_t address = static_cast<std::uint32_t>(std::stoul(line.substr(4, 2 * addrBytes), nullptr, 16));
        std::vector<std::uint8_t> data;
        // The count byte covers the address, the data and the checksum byte, so an S1 record with
        // count 19 holds 16 data bytes; the checksum is not verified.
        for (unsigned i = 0; i + addrBytes + 1 < count; ++i)
            data.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(4 + 2 * addrBytes + 2 * i, 2), nullptr, 16)));
        if (cpuType_ == 40) {
            // Reads a little-endian field of `bytes` bytes at image offset `at`, adds the work
            // area and writes it back cut to that width (2-byte 0010h with work area 2000h gives
            // 2010h); a field that is not wholly inside this record is left alone.
            auto add = [&](std::uint32_t at, unsigned bytes) {
                if (at < address || at + bytes > address + data.size())
                    return;
                std::uint8_t *p = data.data() + (at - address);
                std::uint32_t v = 0;
                for (unsigned k = 0; k < bytes; ++k)
                    v |= std::uint32_t(p[k]) << (8 * k);
                v += static_cast<std::uint32_t>(workArea);
                for (unsigned k = 0; k < bytes; ++k)
                    p[k] = static_cast<std::uint8_t>(v >> (8 * k));
            };
            add(26, 4);
            add(96, 2);
        }
        // Record addresses are offsets, so each record lands at the work area plus its address.
        WriteBlock(workArea + address, data);
    }
}
