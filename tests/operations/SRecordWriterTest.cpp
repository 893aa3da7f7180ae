// S3 records as the upload writes them: count, address, data and the one's
// complement checksum that S-record readers check.
#include "SRecordWriter.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

TEST(SRecordWriter, RecordsCarryCountAddressDataAndChecksum)
{
    const std::uint8_t zero[] = {0x00};
    EXPECT_EQ(S3Record(0, zero, 1), "S3060000000000F9");
    const std::uint8_t word[] = {0x12, 0x34, 0xAB, 0xCD};
    EXPECT_EQ(S3Record(0xFFFFFFF0u, word, 4), "S309FFFFFFF01234ABCD4B");

    // A full 32-byte line: count 25h, and every byte from the count through the
    // checksum sums to FFh modulo 256.
    std::vector<std::uint8_t> line(32);
    std::iota(line.begin(), line.end(), std::uint8_t(0));
    const std::string record = S3Record(0x20, line.data(), line.size());
    ASSERT_EQ(record.size(), 2 + 2 * (1 + 4 + 32 + 1));
    EXPECT_EQ(record.substr(0, 12), "S32500000020");
    unsigned sum = 0;
    for (std::size_t i = 2; i < record.size(); i += 2)
        sum += unsigned(std::stoul(record.substr(i, 2), nullptr, 16));
    EXPECT_EQ(sum & 0xFF, 0xFFu);
    EXPECT_EQ(record.substr(record.size() - 2), "CA");
}
