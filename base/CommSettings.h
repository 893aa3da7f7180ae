#pragma once
#include <cstdint>
#include <string>

// The probe connection settings: what burnmate.ini stores (key in brackets),
// what the communications dialog edits and what the probe link is configured with.
struct CommSettings {
    std::string commMethod = "USB";  // CommMethod
    std::uint8_t portId = 48;        // CommPortId, stored as a byte: 300 reads as 44
    std::string ipAddress;           // IPAddress (a GDB server: host name, IP address or serial device)
    std::string ipPort;              // IPPort (a GDB server: TCP port, or the baud rate of a serial device)
    std::string baudRate = "115200"; // BaudRate
    std::uint16_t clockDivisor = 1;  // DebugClockDivisor
    // File name of the probe library; empty means the simulator, libtremlets.so,
    // so a settings file without the key behaves as it always did.
    std::string probeLibrary;        // ProbeLibrary
    std::string gdbServer;           // GdbServer: server profile; empty = the library's defaults

    bool operator==(const CommSettings &) const = default;
};

// The simulated probe and board: the library loaded when none is chosen.
inline constexpr const char *kDefaultProbeLibrary = "libtremlets.so";
// The probe library that speaks the GDB remote protocol to a debug server.
inline constexpr const char *kGdbProbeLibrary = "libromwrite-gdb.so";
// The communication method that talks to a GDB server through that library.
inline constexpr const char *kGdbServerMethod = "GDB Server";
// The connection a GDB server uses: the Ethernet link's port id (address and port texts).
inline constexpr std::uint8_t kGdbServerPortId = 64;

// The probe library file the settings choose.
inline std::string ProbeLibraryOf(const CommSettings &c)
{
    return c.probeLibrary.empty() ? std::string(kDefaultProbeLibrary) : c.probeLibrary;
}
inline bool UsesGdbServer(const CommSettings &c) { return ProbeLibraryOf(c) == kGdbProbeLibrary; }
