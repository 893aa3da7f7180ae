/*
 * Lists the serial devices of this machine by scanning the sysfs tty class directory. Names ttyS,
 * ttyUSB or ttyACM followed by one to four digits are kept; a ttyS entry whose type file reads 0
 * or cannot be read is dropped, and so is any name without a node under dev. The list is sorted by
 * kind, then by number. Port ids 193-196 map to ttyS0-3 in both directions.
 */
#include "SerialPorts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// Order key: kind (ttyS, ttyUSB, ttyACM), then number; -1 when not a serial port name.
std::tuple<int, long> Key(const std::string &name)
{
    static const char *const kinds[] = {"ttyS", "ttyUSB", "ttyACM"};
    for (int k = 0; k < 3; ++k) {
        const std::string prefix = kinds[k];
        // Requiring a longer name rejects a bare prefix; rfind at position 0 tests for the prefix
        // only.
        if (name.size() > prefix.size() && name.rfind(prefix, 0) == 0) {
            const std::string digits = name.substr(prefix.size());
            // At most four digits keeps stol in range; e.g. "ttyUSB12" gives (1, 12).
            if (digits.size() <= 4 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return {k, std::stol(digits)};
        }
    }
    return {-1, 0};
}

// A ttyS node the kernel made without a UART reports port type 0 (unknown).
bool HasUart(const fs::path &sysEntry)
{
    std::ifstream in(sysEntry / "type");
    int type = 0;
    return in >> type && type != 0;
}

} // namespace

std::vector<std::string> FindSerialDevices(const std::string &sysClassTty, const std::string &dev)
{
    std::vector<std::pair<std::tuple<int, long>, std::string>> found;
    std::error_code ec;
    // An error opening or stepping the directory ends the scan with what was found so far; a
    // missing directory gives an empty list.
    for (fs::directory_iterator it(sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto key = Key(name);
        if (std::get<0>(key) < 0)
            continue;
        if (std::get<0>(key) == 0 && !HasUart(it->path()))
            continue;
        std::error_code e2;
        const fs::path node = fs::path(dev) / name;
        if (!fs::exists(node, e2))
            continue;
        found.push_back({key, node.string()});
    }
    // Sorting compares the numbers as numbers, so ttyS10 comes after ttyS2.
    std::sort(found.begin(), found.end());
    std::vector<std::string> devices;
    for (auto &f : found)
        devices.push_back(std::move(f.second));
    return devices;
}

std::string SerialDeviceForPortId(std::uint8_t portId)
{
    if (portId >= 193 && portId <= 196)
        return "/dev/ttyS" + std::to_string(portId - 193);
    return {};
}

std::uint8_t PortIdForSerialDevice(const std::string &device)
{
    for (std::uint8_t id = 193; id <= 196; ++id)
        if (device == SerialDeviceForPortId(id))
            return id;
    return 0;
}
