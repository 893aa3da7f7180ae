#pragma once
#include <string>

// Exit statuses of romwrite-cli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;     // probe, target or flash failure, set-up failure
inline constexpr int kExitDifferent = 2;  // verify mismatch, blank check found data, other chip codes
inline constexpr int kExitUsage = 3;      // bad usage, invalid setup, unreadable input file
inline constexpr int kExitInterrupted = 130;  // Ctrl-C (SIGINT) or SIGTERM: the target was stopped

struct CliRequest {
    std::string command;
    std::string config, settings;
    // The probe for this run instead of the settings' choice: a GDB server
    // ("HOST:PORT" or a serial device) and its profile.
    std::string gdb, gdbServer;
    // The probe for this run as the communications settings hold it: the method,
    // its port, an Ethernet probe's address and IP port, the serial rate and the
    // debug clock divisor (1-8).
    std::string method, port, address, ipPort, baud, clock;
    bool json = false;
    std::string file, start, sectors, from, to, value, size;
    // program, verify: the file's format (srec, hex, elf, bin; default: by its
    // contents, raw binary for *.bin) and where a raw binary's first byte goes.
    // upload: the format written (srec, hex, bin; default: by the extension).
    std::string format, base;
    bool erase = false, skipUnchanged = false, chip = false, show = false, yes = false;
    // A setup without a setup file, from the catalogs: CPU and flash names,
    // RAM and flash addresses, chip width, chips side by side, CPU byte order,
    // and a flash wired in the other byte order.
    std::string cpu, flash, ram, flashBase, flashWidth, chips, cpuEndian;
    bool swapped = false;
    bool force = false;       // init: replace an existing file
    std::string listWhat, listWord;  // list cpus|flashes [WORD]
    bool noIdCheck = false;   // program, erase: write without reading the chips' codes first
    bool run = false;         // reset --run, program --reset-run: let the target run afterwards
};

// Builds the program's composition root without windows, runs the command and
// returns the exit status.
int RunCli(const CliRequest &request, const char *argv0);

// Ctrl-C (SIGINT) and SIGTERM from here on end the run with "Interrupted"
// (exit 130) after the target has been stopped, instead of killing the process.
void CatchInterrupts();
