#pragma once
// Writing flash contents as Motorola S-records: S3 data records of up to 32
// bytes, erased (all 0xFF) lines left out, and the S9 termination record.
#include <cstddef>
#include <cstdint>
#include <string>

// One S3 record (without line end): "S3", byte count, 8-digit address, data,
// checksum, hex digits in upper case. 1 to 255 - 5 data bytes.
std::string S3Record(std::uint32_t address, const std::uint8_t *data, std::size_t length);

// The termination record written after the last data record.
inline constexpr const char *kS9Termination = "S9030000FC";

// Bytes of one S3 line of an upload.
inline constexpr std::size_t kUploadLineBytes = 32;

// True when every byte reads erased (0xFF); such lines are not written.
bool AllErased(const std::uint8_t *data, std::size_t length);
