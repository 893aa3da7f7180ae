// What the library needs to know about one kind of GDB server, read from the
// profiles file gdbservers.ini next to the library (one section per server).
// A server without a profile gets the defaults below.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gdbprobe {

struct ServerProfile {
    std::string name;                     // the section name, empty for the defaults
    std::vector<std::string> resetCommands;    // monitor commands that reset and halt the target
    std::vector<std::string> connectCommands;  // monitor commands sent once after connecting
    bool attach = false;                  // the server needs vAttach;1 before the target answers
    bool memoryWritesAreBusCycles = true; // false: flash and I/O writes go as CPU stores
    std::string memoryMapCommand;         // monitor command that lists RAM (QEMU's flat memory tree)
    std::optional<std::uint64_t> stubAddress;  // RAM for the store stub, when no memory map says
    bool hardwareBreakpoints = false;     // Z1 instead of Z0 at the driver's halt sites
    std::map<std::string, std::string> registerAliases;  // our register name -> the server's
    std::string endian;                   // "big", "little" or empty (find out)
    bool noAckMode = true;                // drop acknowledgements on TCP when the server offers to
    int connectTimeoutMs = 3000;
    int replyTimeoutMs = 2000;
    int resetTimeoutMs = 5000;
    int stopTimeoutMs = 2000;
};

// Reads section `name` of the profiles file `file` over the defaults. False when
// the file has no such section (the defaults stay).
bool LoadProfile(const std::string &file, const std::string &name, ServerProfile &out);
bool ProfileExists(const std::string &file, const std::string &name);

// The profiles file next to this library.
std::string DefaultProfilesFile();

}  // namespace gdbprobe
