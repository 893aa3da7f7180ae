/*
 * Maps format names and file extensions to ProgramFileFormat values and converts program files
 * between formats. A raw binary image becomes S3 records that start at a base address. The data of
 * an S-record file, read through a TObjectReader, becomes either a 0xFF-padded binary image of an
 * address range or Intel hex records. IntelHexRecord and S3Record build single lines, and the
 * writers split the data into lines of at most kLineBytes bytes. WriteSRecordsAs writes through a
 * ReplacingFile, so the output takes the earlier file's place only on Commit.
 */
#include "ProgramFileFormats.h"

#include "ObjectReader.h"
#include "ProgramFile.h"
#include "SRecordWriter.h"
#include "SafeFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

std::string Lower(std::string s)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F, whose char value
    // may be negative.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

void PutHex(std::string &out, std::uint32_t value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    // Writes the low `digits` hex digits, most significant first, and drops higher bits:
    // PutHex(out, 0x1A2, 2) appends "A2".
    for (int i = digits - 1; i >= 0; --i)
        out += hex[(value >> (4 * i)) & 0xF];
}

std::string WriteFailed(const std::string &file)
{
    return "Unable to write " + file + (errno ? std::string(": ") + std::strerror(errno) : std::string());
}

constexpr std::size_t kLineBytes = 32;

} // namespace

bool ParseProgramFileFormat(const std::string &name, ProgramFileFormat &format)
{
    // Matching ignores case, so "SREC" and "Bin" are accepted; on false `format` is left as it
    // was.
    const std::string n = Lower(name);
    if (n == "srec")
        format = ProgramFileFormat::SRecord;
    else if (n == "hex")
        format = ProgramFileFormat::IntelHex;
    else if (n == "elf")
        format = ProgramFileFormat::Elf;
    else if (n == "bin")
        format = ProgramFileFormat::Binary;
    else
        return false;
    return true;
}

ProgramFileFormat FormatOfFileName(const std::string &fileName)
{
    // extension() keeps the leading dot and is lower-cased here, so "IMAGE.S19" gives SRecord; a
    // name without an extension gives an empty string and ends at Detect.
    const std::string ext = Lower(std::filesystem::path(fileName).extension().string());
    if (ext == ".bin")
        return ProgramFileFormat::Binary;
    if (ext == ".hex" || ext == ".ihex" || ext == ".ihx")
        return ProgramFileFormat::IntelHex;
    if (ext == ".s19" || ext == ".s28" || ext == ".s37" || ext == ".srec" || ext == ".mot")
        return ProgramFileFormat::SRecord;
    if (ext == ".elf")
        return ProgramFileFormat::Elf;
    return ProgramFileFormat::Detect;
}

std::string ProgramFileFormatName(ProgramFileFormat format)
{
    switch (format) {
    case ProgramFileFormat::SRecord:
        return "S-record";
    case ProgramFileFormat::IntelHex:
        return "Intel hex";
    case ProgramFileFormat::Elf:
        return "ELF";
    case ProgramFileFormat::Binary:
        return "raw binary";
    default:
        return "unknown";
    }
}

std::string IntelHexRecord(std::uint8_t type, std::uint16_t address, const std::uint8_t *data, std::size_t length)
{
    // The checksum is the two's complement of the low byte of count, both address bytes, type and
    // data. For the end record (type 1, no data) the sum is 1, so the line is ":00000001FF".
    unsigned sum = unsigned(length) + (address >> 8) + (address & 0xFF) + type;
    std::string line;
    line.reserve(11 + 2 * length);
    line += ':';
    PutHex(line, std::uint32_t(length), 2);
    PutHex(line, address, 4);
    PutHex(line, type, 2);
    for (std::size_t i = 0; i < length; ++i) {
        PutHex(line, data[i], 2);
        sum += data[i];
    }
    PutHex(line, (0x100 - (sum & 0xFF)) & 0xFF, 2);
    return line;
}

std::string WriteBinaryAsSRecords(const std::string &binaryFile, std::uint32_t base, const std::string &srecordFile)
{
    if (const std::string why = WhyUnreadable(binaryFile); !why.empty())
        return "Unable to Open " + binaryFile + ": " + why;
    std::ifstream in(binaryFile, std::ios::binary);
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(binaryFile, ec);
    if (!in || ec)
        return "Unable to Open " + binaryFile;
    if (size == 0)
        return binaryFile + " is empty";
    // size is 64-bit, so this sum cannot wrap. With base 0xFFFFFF00, 0x100 bytes end at 0xFFFFFFFF
    // and pass, but 0x101 bytes are rejected.
    if (base + size - 1 > 0xFFFFFFFFull)
        return binaryFile + " (" + std::to_string(size) + " bytes) from " + "0x" + PlainHex(base, 8) +
               " passes the end of the 32-bit address space";
    std::ofstream out(srecordFile, std::ios::binary | std::ios::trunc);
    if (!out)
        return WriteFailed(srecordFile);
    std::vector<char> chunk(64 * 1024);
    std::uint64_t address = base;
    std::string text;
    // 64 KiB is a multiple of kLineBytes, so lines stay aligned to base across chunks. The last
    // read stops at end of file with a partial gcount that is still written: 100 bytes from 0x1000
    // give 32-byte lines at 0x1000, 0x1020 and 0x1040, then a 4-byte line at 0x1060.
    while (in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        const std::size_t got = std::size_t(in.gcount());
        text.clear();
        for (std::size_t at = 0; at < got; at += kLineBytes) {
            const std::size_t n = std::min(kLineBytes, got - at);
            text += S3Record(std::uint32_t(address + at), reinterpret_cast<const std::uint8_t *>(chunk.data()) + at, n);
            text += '\n';
        }
        address += got;
        out << text;
    }
    if (in.bad())
        return "Error Reading " + binaryFile;
    out << kS9Termination << '\n';
    out.flush();
    return out ? std::string() : WriteFailed(srecordFile);
}

std::string WriteSRecordsAs(TObjectReader &reader, const std::string &srecordFile, ProgramFileFormat format,
                            std::uint32_t from, std::uint32_t to, const std::string &outFile)
{
    if (to < from)
        return "The range ends before it starts";
    if (!reader.Open(srecordFile, 1))
        return "Unable to Open " + srecordFile;
    // Written next to the file and put in its place only when complete: a
    // failure halfway (a full disk) leaves the earlier file as it was.
    ReplacingFile out;
    if (!out.Open(outFile)) {
        reader.Close();
        return "Unable to write " + outFile + ": " + out.Error();
    }
    bool written = true;
    // Once a write fails, `written` stays false, later puts are skipped and the read loop stops.
    auto put = [&](const void *data, std::size_t n) { written = written && out.Write(data, n); };
    auto line = [&](const std::string &text) {
        put(text.data(), text.size());
        put("\n", 1);
    };
    // `to` is inclusive. Computing the end in 64 bits makes to = 0xFFFFFFFF give 0x100000000
    // rather than 0.
    const std::uint64_t end = std::uint64_t(to) + 1;
    std::uint64_t position = from;  // binary: the next byte the output file holds
    std::uint32_t upper = 0;        // Intel hex: the extended linear address in force
    bool upperWritten = false;
    const std::vector<char> erased(64 * 1024, char(0xFF));
    // Pads the binary output with 0xFF up to `address`, at most 64 KiB per write.
    auto fillTo = [&](std::uint64_t address) {
        while (position < address) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(erased.size(), address - position));
            put(erased.data(), n);
            position += n;
        }
    };
    std::vector<std::uint8_t> buffer(TObjectReader::kRecordBufferSize);
    std::uint64_t address = 0;
    std::uint16_t length = 0;
    while (written && reader.ReadBlock64(1024, address, buffer.data(), length)) {
        // Only the part of the block inside the range.
        std::uint64_t first = std::max<std::uint64_t>(address, from);
        const std::uint64_t last = std::min<std::uint64_t>(address + length, end);
        if (first >= last)
            continue;
        const std::uint8_t *data = buffer.data() + (first - address);
        if (format == ProgramFileFormat::Binary) {
            // Output offsets are relative to `from`. A block starting below `position` lands on
            // bytes already written: the file is sought there, the block overwrites them, and the
            // file is sought back to `position`.
            if (first < position)
                written = written && out.Seek(first - from);  // out of order: write over what was filled
            else
                fillTo(first);
            put(data, std::size_t(last - first));
            if (first < position)
                written = written && out.Seek(position - from);
            else
                position = last;
            continue;
        }
        while (first < last) {
            // A record stays inside its 64 KiB page.
            const std::uint64_t pageEnd = (first | 0xFFFF) + 1;
            const std::size_t n = std::size_t(std::min<std::uint64_t>({kLineBytes, last - first, pageEnd - first}));
            // A type 4 record carrying the upper 16 address bits comes before the first data
            // record and again whenever the page changes; data records hold only the low 16 bits.
            if (!upperWritten || std::uint32_t(first >> 16) != upper) {
                upper = std::uint32_t(first >> 16);
                upperWritten = true;
                const std::uint8_t page[2] = {std::uint8_t(upper >> 8), std::uint8_t(upper)};
                line(IntelHexRecord(4, 0, page, 2));
            }
            line(IntelHexRecord(0, std::uint16_t(first), data, n));
            data += n;
            first += n;
        }
    }
    reader.Close();
    // A binary image is padded with 0xFF to the end of the range. Intel hex instead ends with the
    // type 1 end-of-file record.
    if (format == ProgramFileFormat::Binary)
        fillTo(end);
    else
        line(IntelHexRecord(1, 0, nullptr, 0));
    // Commit is tried only when every write succeeded; otherwise the earlier output file stays in
    // place.
    if (!written || !out.Commit())
        return "Unable to write " + outFile + ": " + out.Error();
    return {};
}
