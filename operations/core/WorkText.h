#pragma once
// How amounts of data and time read in the dialogs and the message log.
#include <cstdint>
#include <string>

// "512 B", "24.0 KiB", "1.5 MiB".
std::string ByteSize(double bytes);
// "0.4 s", "12 s", "2 min 05 s".
std::string Duration(double seconds);
// "12.3 KiB/s"; empty when nothing can be said yet (no time or no bytes).
std::string Speed(double bytes, double seconds);
