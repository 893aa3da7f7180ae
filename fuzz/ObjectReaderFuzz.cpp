// Feeds arbitrary files to the program-file reader through Open/ReadBlock,
// ReadBlock64 and LoadImage/ReadImageBlock, and checks the block invariants.
//
// Input: byte 0 picks the operation and the alignment unit, bytes 1-2 the
// maximum block length (little-endian); the rest is the file.
#include "ConversionError.h"
#include "FuzzSupport.h"
#include "NumberEntry.h"
#include "Notifier.h"
#include "ObjectReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    static const std::uint32_t kUnits[] = {1, 2, 4, 8, 3, 6, 16, 4096};
    const int op = data[0] & 3;
    const std::uint32_t unit = kUnits[(data[0] >> 2) & 7];
    const std::uint16_t maxLength = std::uint16_t(data[1] | data[2] << 8);
    const std::string file = WriteInputFile("program.bin", data + 3, size - 3);
    if (file.empty())
        return 0;

    RecordingNotifier notifier;
    NumberEntry numbers(notifier);
    TObjectReader reader(notifier, numbers);
    // Exactly the guaranteed size, so AddressSanitizer sees any overrun.
    std::vector<std::uint8_t> buffer(TObjectReader::kRecordBufferSize);
    std::uint32_t blockLen = (maxLength / unit) * unit;
    if (blockLen == 0)
        blockLen = unit;
    if (blockLen > TObjectReader::kRecordBufferSize)
        blockLen = std::uint32_t(TObjectReader::kRecordBufferSize / unit) * unit;

    if (op == 2) {
        try {
            std::uint32_t blockCount = 0;
            const std::uint32_t base = std::uint32_t(data[1]) << 12;
            if (reader.LoadImage(file, 0, blockCount, 64u << (data[2] & 7), 8, 0x2000, base)) {
                std::uint32_t address;
                std::uint16_t length;
                int blocks = 0;
                while (reader.ReadImageBlock(maxLength, address, buffer.data(), length)) {
                    Check(length % 64 == 0 && length > 0, "image block length");
                    Check(++blocks <= 0x100000 / 64 + 2, "image block count");
                }
            }
        } catch (const ConversionError &) {
        }
        reader.Close();
        return 0;
    }

    // Reads the file: `limit` blocks at most. Conversion errors are passed over
    // and reading goes on, as the operations do. Returns a digest of what came.
    auto pass = [&](int limit) {
        std::uint64_t digest = 1469598103934665603ull;
        auto mix = [&digest](std::uint64_t v) { digest = (digest ^ v) * 1099511628211ull; };
        if (!reader.Open(file, unit))
            return digest;
        std::uint64_t total = 0;
        int errors = 0;
        for (int blocks = 0; blocks < limit && total < (256u << 10);) {
            std::uint64_t address;
            std::uint16_t length;
            bool ok;
            try {
                if (op == 1) {
                    ok = reader.ReadBlock64(maxLength, address, buffer.data(), length);
                } else {
                    std::uint32_t a32;
                    ok = reader.ReadBlock(maxLength, a32, buffer.data(), length);
                    address = a32;
                }
            } catch (const ConversionError &) {
                mix(0xE0);
                if (++errors > 64)
                    break;
                continue;
            }
            if (!ok)
                break;
            ++blocks;
            Check(length <= TObjectReader::kRecordBufferSize, "block fits the buffer");
            if (reader.Kind() == TObjectReader::fkSRecord) {
                Check(length <= blockLen && length > 0, "S-record block length");
                Check(address + length <= 0x100000000ull, "S-record block inside 4 GiB");
            } else if (reader.Kind() == TObjectReader::fkIntelHex) {
                Check(length > 0 && (length < maxLength || length <= 255), "Intel hex block length");
                Check(address + length <= 0x100000000ull, "Intel hex block inside 4 GiB");
            } else if (reader.Kind() == TObjectReader::fkElf) {
                Check(length <= blockLen && length > 0, "ELF block length");
            }
            mix(address);
            mix(length);
            for (std::uint16_t i = 0; i < length; ++i)
                mix(buffer[i]);
            total += length;
        }
        return digest;
    };
    // A partial read, then two full ones: opening again must discard all state
    // left behind, so both full reads see the same blocks.
    pass(data[2] & 7);
    const std::uint64_t first = pass(20000);
    const std::uint64_t second = pass(20000);
    Check(first == second, "reading the file again gives the same blocks");
    reader.Close();
    return 0;
}
