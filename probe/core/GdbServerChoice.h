#pragma once
// Choosing a GDB server for the GDB-remote probe library: the "HOST:PORT" or
// serial-device text of the command line, the checks the communications dialog
// makes, and the server profiles gdbservers.ini offers.
#include <string>
#include <vector>

// What the library's connect block carries: address text and port text.
struct GdbServerAddress {
    std::string address;  // host name, IP address, or a serial device path starting with "/"
    std::string port;     // TCP port; for a serial device its baud rate (empty: the library's default)
};

// "HOST:PORT", "[IPv6]:PORT" or "/dev/ttyACM0". False (with `why`) for anything
// else: no port, a port outside 1-65535, an empty or over-long host.
bool ParseGdbServerTarget(const std::string &text, GdbServerAddress &out, std::string &why);

// A host name or IP address the library can be given: 1-255 characters, no blanks
// or control characters, not starting with "/" or "-".
bool ValidGdbServerHost(const std::string &host);
// A TCP port: decimal 1-65535.
bool ValidTcpPort(const std::string &text);
// A profile name as gdbservers.ini names its sections: 1-32 letters, digits, "_", "-", ".".
bool ValidGdbServerProfileName(const std::string &name);

// The file of server profiles next to the probe library.
inline constexpr const char *kGdbServersFileName = "gdbservers.ini";
// The profiles gdbservers.ini in the program folder defines, in file order; the
// known five when the file is missing.
std::vector<std::string> GdbServerProfiles(const std::string &programFolder);
// True when the file exists and has no section of that name (a missing file
// knows nothing, so nothing is unknown).
bool UnknownGdbServerProfile(const std::string &programFolder, const std::string &name);
