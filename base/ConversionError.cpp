/*
 * Parses integer text for the framework's conversion calls. One parser walks blanks, sign, an
 * optional hex prefix and digits, then fits the value to 32 or 64 bits. The Try forms return false
 * on bad text, and StrToInt and StrToInt64 turn that false into a ConversionError with the shared
 * message.
 */
#include "ConversionError.h"

#include <limits>

namespace {

// Shared parser for both widths. Hex forms take the full unsigned width of
// `bits`; decimal is signed and range-checked against that width.
bool ParseInteger(const std::string &text, int bits, std::int64_t &out, bool allowHex = true)
{
    // Only spaces are skipped here; a leading tab, and any trailing blank, reaches the digit loop
    // and fails.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (allowHex && i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (allowHex && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with no digits after it, such as "-" or "0x", is rejected, as is empty
    // text.
    if (i >= text.size())
        return false;

    const std::uint64_t unsignedMax = bits == 64 ? std::numeric_limits<std::uint64_t>::max()
                                                 : std::numeric_limits<std::uint32_t>::max();
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        const std::uint64_t base = hex ? 16 : 10;
        // Overflow is caught before multiplying: in 32 bits, value 429496729 with digit 6 exceeds
        // (4294967295 - 6) / 10 = 429496728, so "4294967296" fails while "4294967295" passes.
        if (value > (unsignedMax - digit) / base)
            return false;
        value = value * base + digit;
    }

    // A hex minus negates in unsigned arithmetic: "-$1" gives all ones, which is -1 once narrowed
    // to 32 bits.
    if (hex) {
        // The full unsigned pattern is kept: $FFFFFFFF is -1 in 32 bits.
        std::uint64_t v = negative ? (0 - value) : value;
        if (bits == 32)
            out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        else
            out = static_cast<std::int64_t>(v);
        return true;
    }
    const std::uint64_t signedMax = bits == 64 ? std::uint64_t(std::numeric_limits<std::int64_t>::max())
                                               : std::uint64_t(std::numeric_limits<std::int32_t>::max());
    // The negative side reaches one further: in 32 bits "-2147483648" passes, "2147483648" does
    // not.
    if (value > signedMax + (negative ? 1 : 0))
        return false;
    // The minimum is assigned directly because negating 2^63 as a signed 64-bit value would
    // overflow.
    if (negative)
        out = value == signedMax + 1 ? (bits == 64 ? std::numeric_limits<std::int64_t>::min()
                                                   : std::int64_t(std::numeric_limits<std::int32_t>::min()))
                                     : -static_cast<std::int64_t>(value);
    else
        out = static_cast<std::int64_t>(value);
    return true;
}

std::string Message(const std::string &text) { return "'" + text + "' is not a valid integer value"; }

} // namespace

bool TryStrToInt(const std::string &text, std::int32_t &value)
{
    std::int64_t v;
    if (!ParseInteger(text, 32, v))
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool TryStrToInt64(const std::string &text, std::int64_t &value)
{
    return ParseInteger(text, 64, value);
}

// Any width other than 64 is treated as 32.
bool TryDecimalToInt(const std::string &text, int bits, std::int64_t &value)
{
    return ParseInteger(text, bits == 64 ? 64 : 32, value, false);
}

std::int32_t StrToInt(const std::string &text)
{
    std::int32_t v;
    if (!TryStrToInt(text, v))
        throw ConversionError(Message(text));
    return v;
}

std::int64_t StrToInt64(const std::string &text)
{
    std::int64_t v;
    if (!TryStrToInt64(text, v))
        throw ConversionError(Message(text));
    return v;
}
