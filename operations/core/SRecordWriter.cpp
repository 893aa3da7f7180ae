/*
 * Builds Motorola S3 data records with their checksum, and tells whether a run of bytes is all
 * erased.
 */
#include "SRecordWriter.h"

#include <algorithm>

namespace {

void PutHex(std::string &out, std::uint32_t value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i)
        out += hex[(value >> (4 * i)) & 0xF];
}

} // namespace

std::string S3Record(std::uint32_t address, const std::uint8_t *data, std::size_t length)
{
    // For 32 data bytes the count is 37 (0x25).
    const unsigned count = unsigned(length) + 5;  // address (4), data, checksum (1)
    unsigned sum = count + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF);
    std::string line;
    line.reserve(4 + 8 + 2 * length + 2);
    line += "S3";
    PutHex(line, count, 2);
    PutHex(line, address, 8);
    for (std::size_t i = 0; i < length; ++i) {
        PutHex(line, data[i], 2);
        sum += data[i];
    }
    // The checksum is the ones' complement of the low byte of the sum of count, the four address
    // bytes and the data.
    PutHex(line, 0xFF - (sum & 0xFF), 2);
    return line;
}

bool AllErased(const std::uint8_t *data, std::size_t length)
{
    // An empty run counts as erased, since std::all_of is true over no elements.
    return std::all_of(data, data + length, [](std::uint8_t b) { return b == 0xFF; });
}
