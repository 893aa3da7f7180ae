// A raw probe session for driver tests: loads the simulated probe library by name from the
// program folder and speaks the command blocks of the probe channel byte by byte, as the
// programmer does, plus the simulator's test-control entry points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ProbeSession {
public:
    ProbeSession();
    ~ProbeSession();
    ProbeSession(const ProbeSession &) = delete;
    ProbeSession &operator=(const ProbeSession &) = delete;

    bool Loaded() const { return doCommand_ != nullptr; }
    const std::string &LoadError() const { return error_; }

    // Test control: pick a board ("" demo), a private state folder, and fault keys.
    void ResetBoard(const std::string &boardFile, const std::string &stateDir);
    void Set(const std::string &key, const std::string &value);
    void Advance(std::uint64_t nanoseconds);  // simulated time, by hand
    std::vector<std::uint8_t> Peek(std::uint64_t address, std::size_t count);
    void Poke(std::uint64_t address, const std::vector<std::uint8_t> &bytes);
    // Removes a test's state folder for good: the board's changes are written
    // first, so the library has nothing left to save (and no folder to make
    // again) when it is unloaded at exit.
    void DropState(const std::string &stateDir);

    // One command block; returns the reply (status at [2], error at [3]).
    const std::vector<std::uint8_t> &Send(const std::vector<std::uint8_t> &command);

    // Connect, initialise the CPU type, reset and halt.
    void Open(int cpuType);
    bool Addr64() const { return addr64_; }
    void WriteBlock(std::uint64_t address, const std::vector<std::uint8_t> &bytes);
    std::vector<std::uint8_t> ReadBlock(std::uint64_t address, unsigned count);
    std::vector<std::uint64_t> ReadRegisters(unsigned first, unsigned last, unsigned bytes = 4);
    void WriteRegisters(unsigned first, const std::vector<std::uint64_t> &values, unsigned bytes = 4);
    void Run();
    void Stop();
    // Polls AreYouThere until the target reports stopped (04h); false after `polls` tries.
    bool WaitStopped(int polls = 2000);
    std::uint8_t Status() const { return reply_[2]; }
    std::uint8_t Error() const { return reply_[3]; }

    // Downloads an S-record driver file to the work area (addresses are offsets). On the SC520
    // (40) the words at bytes 26-29 and 96-97 get the work area added, as the programmer does.
    void Download(const std::string &path, std::uint64_t workArea);

private:
    void *handle_ = nullptr;
    void (*doCommand_)(unsigned char *, unsigned char *) = nullptr;
    int (*reset_)(const char *) = nullptr;
    int (*stateDir_)(const char *) = nullptr;
    int (*set_)(const char *, const char *) = nullptr;
    int (*read_)(unsigned, std::uint64_t, unsigned char *, std::size_t) = nullptr;
    int (*write_)(unsigned, std::uint64_t, const unsigned char *, std::size_t) = nullptr;
    const char *(*lastError_)() = nullptr;
    void (*advance_)(std::uint64_t) = nullptr;
    int (*flush_)() = nullptr;
    bool addr64_ = false;
    int cpuType_ = -1;  // CPUs with 64-bit addresses use the 64-bit memory commands
    std::vector<std::uint8_t> command_;
    std::vector<std::uint8_t> reply_;
    std::string error_;
};
