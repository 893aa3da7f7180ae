// Feeds arbitrary files to the program-file reader through Open/ReadBlock,
// ReadBlock64 and LoadImage/ReadImageBlock, and checks the block invariants.
//
// Input: byte 0 picks the operation and the alignment unit, bytes 1-2 the
// maximum block length (little-endian); the rest is the file.
#include "ConversionError.h"
#include "NumberEntry.h"
#include "Notifier.h"
#include "ObjectReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string &TempFile()
{
    static const std::string name = "/tmp/romwrite-fuzz-reader-" + std::to_string(getpid()) + ".bin";
    return name;
}

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    static const std::uint32_t kUnits[] = {1, 2, 4, 8, 3, 6, 16, 4096};
    const int op = data[0] & 3;
    const std::uint32_t unit = kUnits[(data[0] >> 2) & 7];
    const std::uint16_t maxLength = std::uint16_t(data[1] | data[2] << 8);
    {
        std::FILE *f = std::fopen(TempFile().c_str(), "wb");
        if (!f)
            return 0;
        std::fwrite(data + 3, 1, size - 3, f);
        std::fclose(f);
    }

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
    std::uint64_t total = 0;
    int blocks = 0;
    try {
        if (op == 2) {
            std::uint32_t blockCount = 0;
            const std::uint32_t base = std::uint32_t(data[1]) << 12;
            if (reader.LoadImage(TempFile(), 0, blockCount, 64u << (data[2] & 7), 8, 0x2000, base)) {
                std::uint32_t address;
                std::uint16_t length;
                while (reader.ReadImageBlock(maxLength, address, buffer.data(), length)) {
                    Check(length % 64 == 0 && length > 0, "image block length");
                    Check(++blocks <= 0x100000 / 64 + 2, "image block count");
                }
            }
        } else if (reader.Open(TempFile(), unit)) {
            std::uint64_t address;
            std::uint16_t length;
            bool ok;
            do {
                if (op == 1) {
                    ok = reader.ReadBlock64(maxLength, address, buffer.data(), length);
                } else {
                    std::uint32_t a32;
                    ok = reader.ReadBlock(maxLength, a32, buffer.data(), length);
                    address = a32;
                }
                if (!ok)
                    break;
                Check(length <= TObjectReader::kRecordBufferSize, "block fits the buffer");
                if (reader.Kind() == TObjectReader::fkSRecord) {
                    Check(length <= blockLen && length > 0, "S-record block length");
                    Check(address + length <= 0x100000000ull, "S-record block inside 4 GiB");
                } else if (reader.Kind() == TObjectReader::fkIntelHex) {
                    Check(length > 0 && (length < maxLength || length <= 255), "Intel hex block length");
                } else if (reader.Kind() == TObjectReader::fkElf) {
                    Check(length <= blockLen && length > 0, "ELF block length");
                }
                total += length;
            } while (total < (256u << 10) && ++blocks < 20000);  // huge zero-filled sections are legal
            reader.Close();
        }
    } catch (const ConversionError &) {
        reader.Close();
    }
    return 0;
}
