#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

// The user-interface framework's standard conversion error, carrying its text,
// for example "'1F' is not a valid integer value". Event handlers catch it at
// their boundary and show the text through the Notifier.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const std::string &text) : std::runtime_error(text) {}
};

// The framework's standard string-to-integer conversion: leading blanks allowed,
// an optional sign, "$" (or "0x") for hex covering the full unsigned width,
// otherwise signed decimal. Anything else (including trailing blanks) raises
// ConversionError with "'<text>' is not a valid integer value".
std::int32_t StrToInt(const std::string &text);
std::int64_t StrToInt64(const std::string &text);
// Non-throwing forms: false when the text is not a valid integer.
bool TryStrToInt(const std::string &text, std::int32_t &value);
bool TryStrToInt64(const std::string &text, std::int64_t &value);
// Decimal only (leading blanks, an optional sign, digits), signed range of
// `bits` (32 or 64); false for anything else.
bool TryDecimalToInt(const std::string &text, int bits, std::int64_t &value);
