#pragma once
#include "Notifier.h"

#include <cstdint>
#include <string>

// The one shared number-format state: how typed entries become numbers and how
// numbers are shown in hex with the user's prefix ("$" or "0x").
//
// Entries: blank -> message, 0, invalid; "$..." -> the standard conversion, whose
// ConversionError reaches the caller; "0x..." -> hex; "...d" -> decimal; otherwise
// decimal. Hex covers the full unsigned width, decimal is signed. Any other
// failure shows "<entry> is not a valid number. Entry Ignored" and yields 0.
class NumberEntry {
public:
    explicit NumberEntry(Notifier &notifier);

    std::int32_t ParseNumber(const std::string &text);
    std::int64_t ParseNumber64(const std::string &text);
    // True after a successful conversion, false after a blank or invalid entry.
    bool LastEntryValid() const { return lastEntryValid_; }

    // Prefix, then the value in upper-case hex with at least `digits` digits.
    // The value is a 64-bit integer: pass 32-bit addresses as std::uint32_t so
    // that $FFFFFFFF keeps its eight digits.
    std::string FormatHex(int digits, std::int64_t value) const;

    void SetHexPrefixDollar(bool dollar) { dollar_ = dollar; }
    bool HexPrefixDollar() const { return dollar_; }
    std::string Prefix() const { return dollar_ ? "$" : "0x"; }

private:
    std::int64_t Parse(const std::string &text, int bits);

    Notifier &notifier_;
    bool lastEntryValid_ = true;
    bool dollar_ = false;
};

// Range-check helpers: direction 1 asks first > second, direction 0 first < second;
// any other direction gives false. Exceeds compares unsigned 32-bit values,
// Exceeds64 signed 64-bit values.
bool Exceeds(std::uint32_t first, int direction, std::uint32_t second);
bool Exceeds64(int direction, std::int64_t first, std::int64_t second);
