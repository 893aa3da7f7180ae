#pragma once
#include <cstdint>
#include <string>

// The six probe connection settings: what burnmate.ini stores (key in brackets),
// what the communications dialog edits and what the probe link is configured with.
struct CommSettings {
    std::string commMethod = "USB";  // CommMethod
    std::uint8_t portId = 48;        // CommPortId, stored as a byte: 300 reads as 44
    std::string ipAddress;           // IPAddress
    std::string ipPort;              // IPPort
    std::string baudRate = "115200"; // BaudRate
    std::uint16_t clockDivisor = 1;  // DebugClockDivisor

    bool operator==(const CommSettings &) const = default;
};
