#pragma once
// Small S-record files for tests: writing one run of bytes, and reading the data
// records (S1, S2, S3) of a file back into address -> byte or into one image.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// An S3 file holding `bytes` from `address`, 32 bytes per record.
inline void WriteS3File(const std::string &path, std::uint32_t address, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path);
    for (std::size_t at = 0; at < bytes.size(); at += 32) {
        const std::size_t n = std::min<std::size_t>(32, bytes.size() - at);
        const std::uint32_t a = address + std::uint32_t(at);
        unsigned sum = unsigned(n + 5) + (a >> 24 & 0xFF) + (a >> 16 & 0xFF) + (a >> 8 & 0xFF) + (a & 0xFF);
        char head[16];
        std::snprintf(head, sizeof head, "S3%02X%08X", unsigned(n + 5), a);
        out << head;
        for (std::size_t i = 0; i < n; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", bytes[at + i]);
            out << hex;
            sum += bytes[at + i];
        }
        char tail[3];
        std::snprintf(tail, sizeof tail, "%02X", ~sum & 0xFF);
        out << tail << "\n";
    }
    out << "S70500000000FA\n";
}

// The data bytes of an S-record file by address (checksums are not checked).
inline std::map<std::uint32_t, std::uint8_t> ReadSRecords(const std::string &path)
{
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3')
            continue;
        const int addressBytes = line[1] - '0' + 1;
        const unsigned count = unsigned(std::stoul(line.substr(2, 2), nullptr, 16));
        std::uint32_t address = std::uint32_t(std::stoul(line.substr(4, std::size_t(addressBytes) * 2), nullptr, 16));
        const std::size_t data = 4 + std::size_t(addressBytes) * 2;
        for (unsigned i = 0; i + unsigned(addressBytes) + 1 < count; ++i)
            bytes[address++] = std::uint8_t(std::stoul(line.substr(data + i * 2, 2), nullptr, 16));
    }
    return bytes;
}

// The data bytes of an S-record file as one image from address 0 to its highest
// byte, `fill` where the file has none (a driver image, a program file as the
// flash holds it from the start).
inline std::vector<std::uint8_t> ReadSRecordImage(const std::string &path, std::uint8_t fill)
{
    const auto bytes = ReadSRecords(path);
    std::vector<std::uint8_t> image(bytes.empty() ? 0 : std::size_t(bytes.rbegin()->first) + 1, fill);
    for (const auto &[address, value] : bytes)
        image[address] = value;
    return image;
}
