#pragma once
#include <cstdint>
#include <string>

// The description files' plain integer syntax: optional leading blanks, an
// optional sign, then decimal digits, or hexadecimal digits after "$", "x",
// "X", "0x" or "0X". Hex covers the full unsigned 32-bit width. Anything else
// raises ConversionError "'<text>' is not a valid integer value".
std::int32_t PlainStrToInt(const std::string &text);
bool TryPlainStrToInt(const std::string &text, std::int32_t &value);
