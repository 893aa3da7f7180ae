/*
 * Turns byte counts and seconds into short display text. Sizes switch unit at 1024 and 1024 × 1024
 * bytes, and times switch to whole seconds at 10 s and to minutes at 60 s. A speed is the
 * per-second size with "/s" appended.
 */
#include "WorkText.h"

#include <cmath>
#include <cstdio>

std::string ByteSize(double bytes)
{
    char text[32];
    if (bytes >= 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1024.0 / 1024.0);
    else if (bytes >= 1024.0)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
}

std::string Duration(double seconds)
{
    char text[32];
    if (seconds < 10.0)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (seconds < 60.0)
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    else {
        // Rounding before the split keeps the seconds below 60: 119.6 s becomes 120, shown as "2
        // min 00 s" and not "1 min 60 s".
        const long whole = std::lround(seconds);
        std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    }
    return text;
}

std::string Speed(double bytes, double seconds)
{
    if (bytes <= 0.0 || seconds <= 0.0)
        return {};
    return ByteSize(bytes / seconds) + "/s";
}
