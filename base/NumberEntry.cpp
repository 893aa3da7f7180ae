/*
 * Turns typed entries into 32- or 64-bit numbers and formats numbers as prefixed hex. ParseNumber
 * and ParseNumber64 both go through Parse, which picks the notation from the first non-blank
 * character or the last one, reports each rejected entry through the notifier and records the
 * outcome in lastEntryValid_, which LastEntryValid reads until the next parse.
 */
#include "NumberEntry.h"

#include "ConversionError.h"

namespace {

// Hex digits only (the text after the prefix), full unsigned width.
bool ParseHexDigits(const std::string &digits, int bits, std::int64_t &out)
{
    // The standard conversion would take a sign or blanks after "$"; "0x" entries may not.
    if (digits.empty() || digits[0] == '-' || digits[0] == '+' || digits[0] == ' ')
        return false;
    // Putting "$" in front lets the standard conversion read the digits as hex; for 32 bits the
    // int32 result is widened into out.
    const std::string converted = "$" + digits;
    if (bits == 64)
        return TryStrToInt64(converted, out);
    std::int32_t v;
    if (!TryStrToInt(converted, v))
        return false;
    out = v;
    return true;
}

} // namespace

NumberEntry::NumberEntry(Notifier &notifier) : notifier_(notifier) {}

std::int64_t NumberEntry::Parse(const std::string &text, int bits)
{
    // Each call starts out valid; only the blank and invalid paths below clear the flag.
    lastEntryValid_ = true;
    std::size_t first = 0;
    while (first < text.size() && text[first] == ' ')
        ++first;
    if (first >= text.size()) {
        notifier_.Message("Field is Blank. Entry Ignored");
        lastEntryValid_ = false;
        return 0;
    }

    if (text[first] == '$') {
        // The standard conversion; its error goes to the caller unguarded.
        return bits == 64 ? StrToInt64(text) : std::int64_t(StrToInt(text));
    }

    std::int64_t value = 0;
    bool ok;
    if (text.size() >= 3 && text[first] == '0' && first + 1 < text.size()
        && (text[first + 1] == 'x' || text[first + 1] == 'X')) {
        ok = ParseHexDigits(text.substr(first + 2), bits, value);
    } else if (text.back() == 'd' || text.back() == 'D') {
        // Drops the leading blanks and the final suffix letter: "  12d" has first 2 and size 5, so
        // the substring is the two characters "12".
        const std::string digits = text.substr(first, text.size() - 1 - first);
        ok = TryDecimalToInt(digits, bits, value);
    } else {
        ok = TryDecimalToInt(text, bits, value);
    }
    if (!ok) {
        notifier_.Message(text + " is not a valid number. Entry Ignored");
        lastEntryValid_ = false;
        return 0;
    }
    return value;
}

std::int32_t NumberEntry::ParseNumber(const std::string &text)
{
    // Narrows the 64-bit result to its low 32 bits.
    return static_cast<std::int32_t>(Parse(text, 32));
}

std::int64_t NumberEntry::ParseNumber64(const std::string &text)
{
    return Parse(text, 64);
}

std::string NumberEntry::FormatHex(int digits, std::int64_t value) const
{
    static const char hex[] = "0123456789ABCDEF";
    // The unsigned view makes negative values print as their two's-complement bits and lets the
    // shift reach zero: -1 gives sixteen F digits.
    std::uint64_t v = static_cast<std::uint64_t>(value);
    std::string body;
    do {
        body.insert(body.begin(), hex[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    // Padding only adds zeros: digits 4 and value 0x1A give "001A", and a body longer than digits
    // is never cut.
    if (digits > 0 && body.size() < std::size_t(digits))
        body.insert(0, std::size_t(digits) - body.size(), '0');
    return Prefix() + body;
}

bool Exceeds(std::uint32_t first, int direction, std::uint32_t second)
{
    if (direction == 1)
        return first > second;
    if (direction == 0)
        return first < second;
    return false;
}

bool Exceeds64(int direction, std::int64_t first, std::int64_t second)
{
    if (direction == 1)
        return first > second;
    if (direction == 0)
        return first < second;
    return false;
}
