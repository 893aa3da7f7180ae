/*
 * Checks and splits the text that names a GDB server, and lists the server profiles.
 * ParseGdbServerTarget takes a device path as it stands, or splits it into host and port and runs
 * them through ValidGdbServerHost and ValidTcpPort, leaving a reason in `why` when it fails.
 * GdbServerProfiles reads the section names of gdbservers.ini in the program folder, and
 * UnknownGdbServerProfile matches a name against that list, ignoring case.
 */
#include "GdbServerChoice.h"

#include "IniFile.h"
#include "Settings.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

// Returned as they stand when gdbservers.ini is absent; they are not put through
// ValidGdbServerProfileName.
const std::vector<std::string> kKnownProfiles{"qemu", "openocd", "pyocd", "jlink", "bmp"};

std::string ProfilesFile(const std::string &programFolder) { return JoinPath(programFolder, kGdbServersFileName); }

// Compares byte by byte through std::tolower, so "QEMU" matches "qemu"; strings of different
// length never match.
bool SameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

bool ValidTcpPort(const std::string &text)
{
    // At most five digits keeps std::stol in range and rejects signs and blanks. Leading zeros
    // pass, so "03333" is port 3333, while "0" and "65536" fail the range check.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long port = std::stol(text);
    return port >= 1 && port <= 65535;
}

bool ValidGdbServerHost(const std::string &host)
{
    // Only bytes up to space and DEL are refused inside the host, so bytes from 0x80 up pass.
    if (host.empty() || host.size() > 255 || host.front() == '/' || host.front() == '-')
        return false;
    return std::none_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= ' ' || u == 0x7F;
    });
}

bool ValidGdbServerProfileName(const std::string &name)
{
    return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

bool ParseGdbServerTarget(const std::string &text, GdbServerAddress &out, std::string &why)
{
    // Cleared first, so a failed parse leaves both fields empty.
    out = {};
    // A device path keeps an empty port, which means the library's default baud rate.
    if (!text.empty() && text.front() == '/') {
        if (text.size() > 255) {
            why = "the device path is too long";
            return false;
        }
        out.address = text;
        return true;
    }
    std::string host, port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            why = "expected [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // The last colon splits, so "fe80::1:3333" gives host "fe80::1" and port 3333. Text
        // without a colon, including empty text, fails here.
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) {
            why = "expected HOST:PORT or a serial device such as /dev/ttyACM0";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (!ValidGdbServerHost(host)) {
        why = "'" + host + "' is not a host name or address";
        return false;
    }
    if (!ValidTcpPort(port)) {
        why = "'" + port + "' is not a TCP port (1-65535)";
        return false;
    }
    out.address = host;
    out.port = port;
    return true;
}

std::vector<std::string> GdbServerProfiles(const std::string &programFolder)
{
    const std::string path = ProfilesFile(programFolder);
    std::error_code ec;
    // An error while checking counts as a missing file, which yields the known five.
    if (!std::filesystem::exists(path, ec))
        return kKnownProfiles;
    std::vector<std::string> names;
    // Sections whose names break the profile rules are dropped. A file with none left gives an
    // empty list, not the known five.
    for (const std::string &section : IniFile(path).ReadSections())
        if (ValidGdbServerProfileName(section))
            names.push_back(section);
    return names;
}

bool UnknownGdbServerProfile(const std::string &programFolder, const std::string &name)
{
    std::error_code ec;
    // Makes the same test as GdbServerProfiles, so a missing file makes every name known, even one
    // outside the known five.
    if (!std::filesystem::exists(ProfilesFile(programFolder), ec))
        return false;
    const auto names = GdbServerProfiles(programFolder);
    return std::none_of(names.begin(), names.end(), [&](const std::string &n) { return SameName(n, name); });
}
