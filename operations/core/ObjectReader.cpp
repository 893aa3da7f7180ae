/*
 * Reads a program file in S-record, Intel hex or 32-bit ELF form and hands out its data as blocks,
 * each an address and a run of bytes. Open detects the kind from the first recognisable line, then
 * reads text formats line by line through LineReader and ELF files through the program-header
 * table. S-records are gathered into contiguous segments padded with 0xFF out to the alignment
 * unit, with those padding ranges tracked. Intel records are joined while contiguous, and ELF
 * sections are read from the file and then zero-filled up to their memory size. LoadImage instead
 * reads the whole file into a 0xFF-filled image, and ReadImageBlock hands that image out in
 * multiples of 64 bytes.
 */
#include "ObjectReader.h"

#include "ConversionError.h"
#include "SafeFiles.h"
#include "NumberEntry.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

namespace {

// One past the highest 32-bit address. Records and ELF sections that end beyond it are refused.
constexpr std::uint64_t kAddressSpace = 0x100000000ull;

// Built at compile time. Each byte value maps to its hex digit value, upper or lower case, or to
// -1.
struct HexTable {
    signed char v[256];
    constexpr HexTable() : v()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = -1;
        for (int i = 0; i < 10; ++i)
            v['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) {
            v['A' + i] = static_cast<signed char>(10 + i);
            v['a' + i] = static_cast<signed char>(10 + i);
        }
    }
};
constexpr HexTable kHex;

// The cast to unsigned char makes characters above 7Fh index 128–255 rather than a negative
// position.
inline int HexDigit(char c) { return kHex.v[static_cast<unsigned char>(c)]; }

// The characters of a field as the framework's copy gives them: clipped at the
// end of the line, empty when the field starts past it.
std::string_view Copy(std::string_view line, std::size_t pos, std::size_t n)
{
    // substr clips a field that starts inside the line but runs past its end.
    if (pos >= line.size())
        return {};
    return line.substr(pos, n);
}

// A record field converted as "$" followed by its characters with the standard
// conversion. False when that conversion would fail.
bool HexField(std::string_view line, std::size_t pos, std::size_t n, std::uint32_t &value)
{
    // When the whole field is on the line it is decoded directly, and any non-hex character makes
    // it fail. At most 8 digits fit in the 32-bit value.
    if (pos + n <= line.size()) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            int d = HexDigit(line[pos + i]);
            if (d < 0)
                return false;
            v = (v << 4) | std::uint32_t(d);
        }
        value = v;
        return true;
    }
    // A field cut off by the end of the line is given to TryStrToInt with a "$" prefix, and that
    // conversion decides the outcome.
    std::int32_t v;
    if (!TryStrToInt("$" + std::string(Copy(line, pos, n)), v))
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

// A data byte: two hex characters. Anything else raises the conversion error,
// also a single digit left at the end of a cut-off line, which would otherwise
// convert to a wrong byte.
std::uint8_t DataByte(std::string_view line, std::size_t pos)
{
    // HexDigit gives -1 for a non-hex character, which sets the sign bit. So hi | lo is
    // non-negative only when both are hex digits.
    if (pos + 2 <= line.size()) {
        int hi = HexDigit(line[pos]);
        int lo = HexDigit(line[pos + 1]);
        if ((hi | lo) >= 0)
            return static_cast<std::uint8_t>((hi << 4) | lo);
    }
    const std::string text = "$" + std::string(Copy(line, pos, 2));
    // Fewer than two characters are left, for example "$A" from a single digit at the end of a
    // line. This is always refused.
    if (text.size() < 3)
        throw ConversionError("'" + text + "' is not a valid integer value");
    // Two characters that are not both hex are left to StrToInt.
    return static_cast<std::uint8_t>(StrToInt(text));
}

// `count` data bytes from `start` into `out`.
void DecodeData(std::string_view line, std::size_t start, std::uint32_t count, std::uint8_t *out)
{
    // Fast path when all 2·count characters are on the line. A bad pair is sent on to DataByte so
    // that it raises the same error as the slow path.
    if (start + 2 * std::size_t(count) <= line.size()) {
        const char *s = line.data() + start;
        for (std::uint32_t i = 0; i < count; ++i) {
            int hi = HexDigit(s[2 * i]);
            int lo = HexDigit(s[2 * i + 1]);
            if ((hi | lo) < 0)
                out[i] = DataByte(line, start + 2 * i);  // raises
            else
                out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
        }
        return;
    }
    // On a cut-off line each pair goes through DataByte, which throws at the first pair that runs
    // past the end.
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = DataByte(line, start + 2 * i);
}

// ELF fields in the file's byte order.
struct ElfFields {
    // Set from the ELF data-encoding byte: 2 means big-endian.
    bool big;
    std::uint16_t U16(const std::uint8_t *p) const
    {
        return big ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
    }
    std::uint32_t U32(const std::uint8_t *p) const
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(p[big ? i : 3 - i]) << (8 * (3 - i));
        return v;
    }
    std::uint64_t U64(const std::uint8_t *p) const
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= std::uint64_t(p[big ? i : 7 - i]) << (8 * (7 - i));
        return v;
    }
};

// Type 1 is a loadable program header. The low flag bits must be read-only (4), read+execute (5)
// or read+write+execute (7), and the section must take up memory.
bool Loadable(std::uint32_t type, std::uint64_t memorySize, std::uint32_t flags)
{
    const std::uint32_t rwx = flags & 0xF;
    return type == 1 && memorySize > 0 && (rwx == 4 || rwx == 5 || rwx == 7);
}

} // namespace

TObjectReader::TObjectReader(Notifier &notifier, const NumberEntry &numbers)
    : notifier_(notifier), numbers_(numbers)
{
    // Both record buffers are sized once here. The parsers write record data into them without
    // resizing.
    current_.data.resize(kRecordBufferSize);
    pending_.data.resize(kRecordBufferSize);
}

TObjectReader::~TObjectReader() { CloseFile(); }

// Closes both the text and the ELF stream but keeps the parse state. Reset and Close clear that
// state.
void TObjectReader::CloseFile()
{
    lines_.Close();
    if (elfFile_)
        std::fclose(elfFile_);
    elfFile_ = nullptr;
    open_ = false;
}

// elfFilePos_ set to UINT64_MAX means the file position is unknown, so the next ELF read seeks
// first.
void TObjectReader::Reset()
{
    CloseFile();
    kind_ = fkNone;
    extendedAddress_ = 0;
    physical_ = false;
    textEnded_ = true;
    fileName_.clear();
    current_.length = 0;
    pending_.length = 0;
    segBase_ = segLength_ = segPosition_ = 0;
    segOpen_ = false;
    window_.clear();
    windowStart_ = 0;
    fills_.clear();
    pendingFill_ = 0;
    dataRead_ = 0;
    elfClass_ = 0;
    segments_.clear();
    segIndex_ = 0;
    segOffset_ = 0;
    elfFilePos_ = UINT64_MAX;
}

bool TObjectReader::Close()
{
    Reset();
    // Swapping with an empty vector frees the capacity, which clear would keep.
    std::vector<std::uint8_t>().swap(image_);
    std::vector<std::uint8_t>().swap(window_);
    imageEmpty_ = true;
    return true;
}

// Rounds down to a multiple of the unit, with at least one unit and at most the record buffer.
// Example with unit 4: 1023 gives 1020, and 2 gives 4.
std::uint32_t TObjectReader::BlockLength(std::uint16_t maxLength) const
{
    std::uint32_t len = (maxLength / unit_) * unit_;
    if (len == 0)
        len = unit_;
    if (len > kRecordBufferSize)
        len = std::uint32_t(kRecordBufferSize / unit_) * unit_;
    return len;
}

// ---------------------------------------------------------------------------
// Open

bool TObjectReader::Open(const std::string &fileName, std::uint32_t unit)
{
    // The unit is checked before any state changes, and a bad value throws instead of returning
    // false.
    if (unit == 0 || unit > kMaxUnit)
        throw std::invalid_argument("alignment unit out of range");
    Reset();
    unit_ = unit;
    fileName_ = fileName;

    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(fileName, ec);
    if (ec) {
        notifier_.Error("Error reading file");
        return false;
    }
    // Room for one block plus a unit of padding on either side plus slack. A failed allocation is
    // reported and turned into false.
    try {
        window_.reserve(kRecordBufferSize + 2 * kMaxUnit + 512);
    } catch (const std::bad_alloc &) {
        notifier_.Message("Unable to Allocate File Buffer");
        return false;
    }
    // A file under 10 bytes is refused before any line is read.
    if (size < 10) {
        notifier_.Error(fileName + "\n\runknown file type");
        return false;
    }

    FileKind kind = fkNone;
    if (!DetectKind(fileName, kind)) {
        // An interrupted detection returns false without an error message.
        const bool interrupted = lines_.Interrupted();
        lines_.Close();
        if (!interrupted)  // the user stopped it: nothing to report
            notifier_.Error("Error reading file");
        return false;
    }
    kind_ = kind;
    if (kind == fkElf) {
        lines_.Close();
        if (!OpenElf(fileName)) {
            CloseFile();
            kind_ = fkNone;
            return false;
        }
        open_ = true;
        return true;
    }
    // The line mode comes from the first line. FirstLineEndsInCrLf rewinds, so records are read
    // from the top of the file.
    lines_.SetMode(lines_.FirstLineEndsInCrLf() ? LineReader::Mode::CrLf : LineReader::Mode::Character);
    // A failed rewind there shows up as Failed and refuses the file.
    if (lines_.Failed()) {
        lines_.Close();
        kind_ = fkNone;
        notifier_.Error("Error reading file");
        return false;
    }
    // Only text formats clear textEnded_. For ELF it stays true, so the record readers return
    // false right away.
    textEnded_ = false;
    open_ = true;
    return true;
}

// While quiet is set, messages are collected in notifier_.kept and not shown. quiet is reset
// before an exception is thrown on.
bool TObjectReader::OpenQuietly(const std::string &fileName, std::uint32_t unit, std::string &why)
{
    notifier_.quiet = true;
    notifier_.kept.clear();
    openDetail_.clear();
    bool opened = false;
    try {
        opened = Open(fileName, unit);
    } catch (...) {
        notifier_.quiet = false;
        throw;
    }
    notifier_.quiet = false;
    why.clear();
    if (opened)
        return true;
    // The reader's own texts, without the file's name the caller puts in front.
    std::string text = notifier_.kept;
    // Removes a leading "name\n\r" or "Error: name " from the collected text. Both prefixes are
    // tried in turn, and only at the start.
    for (const std::string &named : {fileName + "\n\r", "Error: " + fileName + " "})
        if (text.rfind(named, 0) == 0)
            text = text.substr(named.size());
    why = text;
    // The detail from kind detection is added only when there is a message to add it to.
    if (!openDetail_.empty() && !why.empty())
        why += " (" + openDetail_ + ")";
    return false;
}

// Lines that match no kind are skipped, but an empty line refuses the file at once. An ELF file is
// recognised by its 7Fh 'E' 'L' 'F' magic at the start of a line.
bool TObjectReader::DetectKind(const std::string &fileName, FileKind &kind)
{
    if (!lines_.Open(fileName))
        return false;
    lines_.SetMode(LineReader::Mode::Character);
    std::string_view line;
    while (lines_.Next(line)) {
        if (line.empty()) {
            openDetail_ = "an empty line before any S-record, Intel hex or ELF line";
            return false;
        }
        if (line[0] == ':') {
            kind = fkIntelHex;
            return true;
        }
        // strchr also finds the string's terminating NUL, so a '\0' after 'S' would match without
        // the extra check.
        if (line[0] == 'S' && line.size() > 1 && std::strchr("01235789", line[1]) && line[1] != '\0') {
            kind = fkSRecord;
            return true;
        }
        if (line.size() >= 4 && line[0] == '\x7F' && line[1] == 'E' && line[2] == 'L' && line[3] == 'F') {
            kind = fkElf;
            return true;
        }
    }
    // After a read error or an interruption the detail stays empty.
    if (!lines_.Failed() && !lines_.Interrupted())
        openDetail_ = "no S-record, Intel hex or ELF line in it";
    return false;
}

bool TObjectReader::OpenElf(const std::string &fileName)
{
    std::error_code ec;
    const std::uint64_t fileSize = std::filesystem::file_size(fileName, ec);
    std::string why;
    // The stream is opened only when the size could be read.
    elfFile_ = ec ? nullptr : OpenRegularStream(fileName, 0, why);
    if (!elfFile_) {
        notifier_.Error("Error reading file");
        return false;
    }
    std::uint8_t header[64] = {};
    const std::size_t got = std::fread(header, 1, sizeof header, elfFile_);
    // Byte 4 is the ELF class: 1 means 32-bit and 2 means 64-bit. The header is 52 or 64 bytes
    // long to match.
    const int elfClass = got > 4 ? header[4] : 0;
    const std::size_t headerSize = elfClass == 2 ? 64 : 52;
    if (got < headerSize) {
        notifier_.Error("Error reading file");
        return false;
    }
    const ElfFields f{header[5] == 2};
    // Offset 16 is the file type, and 2 means an executable. Any class other than 1 or 2 is
    // refused too.
    if (f.U16(header + 16) != 2 || (elfClass != 1 && elfClass != 2)) {
        notifier_.Error("Error: " + fileName + " not an Executable ELF File");
        return false;
    }
    elfClass_ = elfClass;
    return ReadElfHeaders(fileName, fileSize);
}

// Checks the program-header table and keeps the loadable sections of a class 1
// file. Tables and sections that lie past the end of the file, and sections
// that run past the 32-bit address space, refuse the file.
bool TObjectReader::ReadElfHeaders(const std::string &fileName, std::uint64_t fileSize)
{
    std::uint8_t header[64];
    std::fseek(elfFile_, 0, SEEK_SET);
    if (std::fread(header, 1, sizeof header, elfFile_) < (elfClass_ == 2 ? 64u : 52u)) {
        notifier_.Error("Error reading file");
        return false;
    }
    const ElfFields f{header[5] == 2};
    const bool wide = elfClass_ == 2;
    // Program-header table offset and entry count at their class-specific offsets. Each entry is
    // taken to be the standard size for its class.
    const std::uint64_t tableOffset = wide ? f.U64(header + 32) : f.U32(header + 28);
    const std::uint32_t count = wide ? f.U16(header + 56) : f.U16(header + 44);
    const std::uint32_t entrySize = wide ? 56 : 32;
    if (tableOffset == 0 || count == 0) {
        notifier_.Error("Error: " + fileName + " does not contain ELF Program Header");
        return false;
    }
    const std::string truncated = "Error: " + fileName + " is truncated: its ELF Program Header or Sections lie beyond the end of the file";
    // The offset is checked first, so fileSize - tableOffset cannot wrap. count is at most 65535,
    // so the product fits in 64 bits.
    if (tableOffset > fileSize || std::uint64_t(count) * entrySize > fileSize - tableOffset) {
        notifier_.Error(truncated);
        return false;
    }
    if (std::fseek(elfFile_, long(tableOffset), SEEK_SET) != 0) {
        notifier_.Error("Error reading file");
        return false;
    }
    bool anyLoadable = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t e[56];
        if (std::fread(e, 1, entrySize, elfFile_) != entrySize) {
            notifier_.Error("Error reading file");
            return false;
        }
        Segment s;
        std::uint32_t type, flags;
        if (wide) {
            type = f.U32(e + 0);
            flags = f.U32(e + 4);
            s.fileOffset = f.U64(e + 8);
            s.virtualAddress = f.U64(e + 16);
            s.physicalAddress = f.U64(e + 24);
            s.fileSize = f.U64(e + 32);
            s.memorySize = f.U64(e + 40);
        } else {
            type = f.U32(e + 0);
            s.fileOffset = f.U32(e + 4);
            s.virtualAddress = f.U32(e + 8);
            s.physicalAddress = f.U32(e + 12);
            s.fileSize = f.U32(e + 16);
            s.memorySize = f.U32(e + 20);
            flags = f.U32(e + 24);
        }
        if (!Loadable(type, s.memorySize, flags))
            continue;
        anyLoadable = true;
        if (wide)
            continue;  // 64-bit files are checked, their data is not handed out
        // Bytes past the file size, up to the memory size, are handed out as zeros by
        // ReadElfBlock.
        s.fileSize = std::min(s.fileSize, s.memorySize);
        // The same overflow-free form as the table check.
        if (s.fileOffset > fileSize || s.fileSize > fileSize - s.fileOffset) {
            notifier_.Error(truncated);
            return false;
        }
        // A single non-zero physical address switches every section to physical addresses.
        if (s.physicalAddress != 0)
            physical_ = true;
        segments_.push_back(s);
    }
    if (!anyLoadable) {
        notifier_.Error("Error: " + fileName + " does not contain loadable ELF Program Sections");
        return false;
    }
    // Checked only after the loop, because physical_ may become true at a later section and change
    // the start addresses of earlier ones.
    for (const Segment &s : segments_) {
        const std::uint64_t start = physical_ ? s.physicalAddress : s.virtualAddress;
        // Start and size are both 32-bit values here, so the sum cannot wrap in 64 bits.
        if (start + s.memorySize > kAddressSpace) {
            notifier_.Error("Error: " + fileName + " has ELF Program Sections beyond the 32-bit address space");
            return false;
        }
    }
    segIndex_ = 0;
    segOffset_ = 0;
    elfFilePos_ = UINT64_MAX;
    return true;
}

// ---------------------------------------------------------------------------
// Records

// Bytes beyond the top of the 32-bit address space have nowhere to go: a
// record that runs past it is refused as a whole rather than cut short, which
// would hand out less than the file holds without a word.
void TObjectReader::RefusePastTop(std::uint64_t address, std::uint32_t length) const
{
    // Example: 16 bytes at FFFFFFF0h end exactly at the top and pass, while 17 bytes throw.
    if (address + length <= kAddressSpace)
        return;
    throw ConversionError("Error: " + fileName_ + " line " + std::to_string(lines_.LineNumber()) + ": the record at " +
                          numbers_.FormatHex(8, std::int64_t(address)) + " with " + std::to_string(length) +
                          " data bytes runs past the top of the 32-bit address space");
}

// A read error is reported here once. After that, textEnded_ makes the next-record readers return
// false without touching the file.
void TObjectReader::EndOfText()
{
    if (lines_.Failed())
        notifier_.Error("Error reading file");
    lines_.Close();
    open_ = false;
    textEnded_ = true;
}

bool TObjectReader::ParseSRecord(std::string_view line, Record &rec) const
{
    // The address is 2·(type+1) characters long: 4 for S1, 6 for S2 and 8 for S3.
    const int type = line[1] - '0';
    const std::size_t addressChars = 2 * std::size_t(type + 1);
    rec.length = 0;
    rec.address = 0;
    std::uint32_t count, address;
    // A bad count or address gives a record of length 0, which the callers skip.
    if (!HexField(line, 2, 2, count) || !HexField(line, 4, addressChars, address))
        return true;  // a record without data
    // The count covers the address, the data and the checksum byte. Example: S1 with count 13h
    // (19) has 19 - 2 - 1 = 16 data bytes. The checksum is not checked.
    const int dataLength = int(count) - (type + 1) - 1;
    if (dataLength <= 0)
        return true;
    // The data is decoded before the top-of-space check, so malformed hex throws before a record
    // that runs past the top.
    DecodeData(line, 4 + addressChars, std::uint32_t(dataLength), rec.data.data());
    RefusePastTop(address, std::uint32_t(dataLength));
    rec.address = address;
    rec.length = std::uint32_t(dataLength);
    return true;
}

bool TObjectReader::NextSRecord(Record &rec)
{
    if (textEnded_)
        return false;
    std::string_view line;
    while (lines_.Next(line)) {
        // Only S1–S3 data records are parsed. All other lines, including S7–S9, are skipped and
        // reading goes on.
        if (line.size() > 1 && line[0] == 'S' && line[1] >= '1' && line[1] <= '3')
            return ParseSRecord(line, rec);
    }
    EndOfText();
    return false;
}

// Data records with data; extended address records move the address base.
// The end-of-file record (type 01) ends the data: lines after it are not read.
bool TObjectReader::NextIntelRecord(Record &rec)
{
    if (textEnded_)
        return false;
    std::string_view line;
    while (lines_.Next(line)) {
        // The smallest useful record has 11 characters: colon, count, offset, type and checksum.
        if (line.size() <= 10 || line[0] != ':')
            continue;
        std::uint32_t count, offset, type;
        if (!HexField(line, 1, 2, count) || !HexField(line, 3, 4, offset) || !HexField(line, 7, 2, type))
            continue;
        switch (type) {
        case 0: {
            // Data records with no bytes are skipped.
            if (count == 0)
                continue;
            // The sum is 64-bit, so a base plus an offset that passes 4 GiB reaches RefusePastTop
            // instead of wrapping.
            const std::uint64_t address = std::uint64_t(extendedAddress_) + offset;
            DecodeData(line, 9, count, rec.data.data());
            RefusePastTop(address, count);
            rec.address = address;
            rec.length = count;
            return true;
        }
        case 1:
            EndOfText();
            return false;
        case 2:
            // A type 2 record gives a segment base times 16, so "1000" gives 10000h. A type 4
            // record gives the upper 16 bits, so "0800" gives 08000000h. Types 3 and 5 are
            // ignored.
            extendedAddress_ = std::uint32_t(StrToInt("$" + std::string(Copy(line, 9, 4)))) * 16u;
            break;
        case 4:
            extendedAddress_ = std::uint32_t(StrToInt("$" + std::string(Copy(line, 9, 4)))) * 65536u;
            break;
        default:
            break;
        }
    }
    EndOfText();
    return false;
}

// ---------------------------------------------------------------------------
// Blocks

bool TObjectReader::ReadBlock(std::uint16_t maxLength, std::uint32_t &address, std::uint8_t *buffer,
                              std::uint16_t &length)
{
    std::uint64_t a = 0;
    if (!ReadAny(maxLength, a, buffer, length))
        return false;
    // The 64-bit address is narrowed to 32 bits.
    address = static_cast<std::uint32_t>(a);
    return true;
}

bool TObjectReader::ReadBlock64(std::uint16_t maxLength, std::uint64_t &address, std::uint8_t *buffer,
                                std::uint16_t &length)
{
    return ReadAny(maxLength, address, buffer, length);
}

bool TObjectReader::ReadAny(std::uint16_t maxLength, std::uint64_t &address, std::uint8_t *buffer,
                            std::uint16_t &length)
{
    switch (kind_) {
    case fkSRecord:
        // S-record and ELF blocks use unit-aligned lengths. Intel blocks are only capped at the
        // buffer size, with no padding.
        return ReadSRecordBlock(BlockLength(maxLength), address, buffer, length);
    case fkIntelHex:
        return ReadIntelBlock(std::min<std::uint32_t>(maxLength, kRecordBufferSize), address, buffer, length);
    case fkElf:
        // Only 32-bit ELF files hand out data.
        if (elfClass_ != 1)
            return false;
        return ReadElfBlock(BlockLength(maxLength), address, buffer, length);
    default:
        return false;
    }
}

// The segment base is rounded down to the unit, and the bytes in front are 0xFF and noted as a
// fill range. Example with unit 4 and a record at 1002h: base 1000h, two 0xFF bytes, fill [0,2).
void TObjectReader::StartSegment(const Record &rec)
{
    const std::uint32_t mis = std::uint32_t(rec.address % unit_);
    segBase_ = rec.address - mis;
    segPosition_ = 0;
    windowStart_ = 0;
    window_.assign(mis, 0xFF);
    window_.insert(window_.end(), rec.data.begin(), rec.data.begin() + rec.length);
    segLength_ = window_.size();
    fills_.clear();
    if (mis != 0)
        fills_.emplace_back(0, mis);
}

// The caller passes address ≥ the segment end. The gap is filled with 0xFF and noted in segment
// offsets. Example: segLength 16 and a record 3 bytes past the end give fill [16,19).
void TObjectReader::AppendToSegment(std::uint64_t address, const std::uint8_t *data, std::uint32_t length)
{
    const std::uint64_t end = segBase_ + segLength_;
    window_.insert(window_.end(), std::size_t(address - end), 0xFF);
    window_.insert(window_.end(), data, data + length);
    if (address != end)
        fills_.emplace_back(segLength_, segLength_ + (address - end));
    segLength_ += (address - end) + length;
}

// A record that cannot join the current segment is kept here, aligned the same way, and starts the
// next segment.
void TObjectReader::MakePending(const Record &rec)
{
    const std::uint32_t mis = std::uint32_t(rec.address % unit_);
    pending_.address = rec.address - mis;
    std::fill_n(pending_.data.begin(), mis, 0xFF);
    std::copy_n(rec.data.begin(), rec.length, pending_.data.begin() + mis);
    pending_.length = rec.length + mis;
    pendingFill_ = mis;
}

// Segments are assembled lazily: records are read only until the segment holds a
// whole block past the read position (or is known to end), so memory stays
// bounded while the blocks are those of the fully assembled segment.
bool TObjectReader::ReadSRecordBlock(std::uint32_t blockLen, std::uint64_t &address, std::uint8_t *buffer,
                                     std::uint16_t &length)
{
    // The current segment is used up, so a new one starts from the held-back record or from the
    // next record that has data.
    if (segPosition_ >= segLength_) {
        segBase_ = segLength_ = segPosition_ = windowStart_ = 0;
        window_.clear();
        segOpen_ = false;
        if (pending_.length != 0) {
            segBase_ = pending_.address;
            window_.assign(pending_.data.begin(), pending_.data.begin() + pending_.length);
            segLength_ = pending_.length;
            pending_.length = 0;
            fills_.clear();
            if (pendingFill_ != 0)
                fills_.emplace_back(0, pendingFill_);
        } else {
            do {
                if (!NextSRecord(current_))
                    return false;
            } while (current_.length == 0);  // records without data are passed over
            StartSegment(current_);
        }
        segOpen_ = true;
    }
    // Records are read only until a whole block lies past the read position or the segment closes.
    while (segOpen_ && segLength_ - segPosition_ < blockLen) {
        if (!NextSRecord(current_)) {
            segOpen_ = false;
            break;
        }
        if (current_.length == 0)
            continue;
        const std::uint64_t end = segBase_ + segLength_;
        const std::uint64_t a = current_.address;
        // Contiguous, or starting in the unit of the segment's last byte or the
        // unit after it: the gap is filled with 0xFF so no unit is split
        // between two segments.
        if (a == end || (a > end && a / unit_ <= (end - 1) / unit_ + 1)) {
            AppendToSegment(a, current_.data.data(), current_.length);
        } else {
            MakePending(current_);
            segOpen_ = false;
        }
    }
    if (segPosition_ >= segLength_)
        return false;
    const std::uint64_t n = std::min<std::uint64_t>(blockLen, segLength_ - segPosition_);
    // window_ keeps only the bytes from windowStart_ on. Bytes already handed out are erased after
    // each block.
    const std::size_t from = std::size_t(segPosition_ - windowStart_);
    std::memcpy(buffer, window_.data() + from, std::size_t(n));
    address = segBase_ + segPosition_;
    length = static_cast<std::uint16_t>(n);
    std::uint64_t fill = 0;
    // fill ranges are in segment offsets, in order. Their overlap with this block is subtracted so
    // dataRead_ counts file bytes only. Example: block [0,16) with fill [0,2) adds 14.
    while (!fills_.empty() && fills_.front().first < segPosition_ + n) {
        auto &[fillFrom, fillTo] = fills_.front();
        const std::uint64_t upTo = std::min(fillTo, segPosition_ + n);
        fill += upTo - std::max(fillFrom, segPosition_);
        if (upTo < fillTo) {
            fillFrom = upTo;  // the rest lies in the next block
            break;
        }
        fills_.pop_front();
    }
    dataRead_ += n - fill;
    segPosition_ += n;
    window_.erase(window_.begin(), window_.begin() + std::ptrdiff_t(from + n));
    windowStart_ = segPosition_;
    return true;
}

bool TObjectReader::ReadIntelBlock(std::uint32_t maxLength, std::uint64_t &address, std::uint8_t *buffer,
                                   std::uint16_t &length)
{
    // A record held back by the previous call starts this block.
    if (pending_.length != 0) {
        std::swap(current_, pending_);
        pending_.length = 0;
    } else if (!NextIntelRecord(current_)) {
        return false;
    }
    std::memcpy(buffer, current_.data.data(), current_.length);
    address = current_.address;
    std::uint32_t len = current_.length;
    std::uint64_t end = current_.address + current_.length;
    while (NextIntelRecord(current_)) {
        // A record joins only if it is contiguous and the total stays below maxLength. Example
        // with maxLength 256: 240 + 16 bytes is held back.
        if (current_.address == end && len + current_.length < maxLength) {
            std::memcpy(buffer + len, current_.data.data(), current_.length);
            len += current_.length;
            end += current_.length;
        } else {
            // The record that did not join goes into pending_ for the next call.
            std::swap(current_, pending_);
            break;
        }
    }
    length = static_cast<std::uint16_t>(len);
    dataRead_ += len;
    return true;
}

bool TObjectReader::ReadElfBlock(std::uint32_t blockLen, std::uint64_t &address, std::uint8_t *buffer,
                                 std::uint16_t &length)
{
    // Moves on past sections whose bytes have all been handed out.
    while (segIndex_ < segments_.size() && segOffset_ >= segments_[segIndex_].memorySize) {
        ++segIndex_;
        segOffset_ = 0;
    }
    if (segIndex_ >= segments_.size() || !elfFile_)
        return false;
    const Segment &s = segments_[segIndex_];
    const std::uint64_t at = (physical_ ? s.physicalAddress : s.virtualAddress) + segOffset_;
    if (segOffset_ < s.fileSize) {
        // At a misaligned start, mis bytes of 0xFF go in front and the address is rounded down.
        // blockLen is at least one unit, so blockLen - mis cannot wrap. Example with unit 4,
        // address 2001h, blockLen 256: 255 bytes at 2000h, length 256, and the next block starts
        // aligned at 2100h.
        const std::uint32_t mis = std::uint32_t(at % unit_);
        // Never more than blockLen bytes, also when the section starts misaligned.
        const std::uint64_t n = std::min<std::uint64_t>(s.fileSize - segOffset_, blockLen - mis);
        const std::uint64_t pos = s.fileOffset + segOffset_;
        // Seeks only when the last read did not end at this position. A failed seek marks the
        // position unknown.
        if (pos != elfFilePos_ && std::fseek(elfFile_, long(pos), SEEK_SET) != 0)
            elfFilePos_ = UINT64_MAX;
        else
            elfFilePos_ = pos;
        std::memset(buffer, 0xFF, mis);
        // A failed seek or read reports an error, ends every section and closes the file.
        if (elfFilePos_ != pos || std::fread(buffer + mis, 1, std::size_t(n), elfFile_) != n) {
            notifier_.Error("Error reading file");
            segIndex_ = segments_.size();
            CloseFile();
            return false;
        }
        elfFilePos_ = pos + n;
        address = at - mis;
        length = static_cast<std::uint16_t>(n + mis);
        segOffset_ += n;
        dataRead_ += n;
        return true;
    }
    // From the file size up to the memory size, the data is zeros with no alignment padding.
    // Example: file size 100h and memory size 180h give one zero block of 80h bytes, if blockLen
    // allows it.
    const std::uint64_t n = std::min<std::uint64_t>(blockLen, s.memorySize - segOffset_);
    std::memset(buffer, 0, std::size_t(n));
    address = at;
    length = static_cast<std::uint16_t>(n);
    segOffset_ += n;
    dataRead_ += n;
    return true;
}

// ---------------------------------------------------------------------------
// Program image

std::uint32_t TObjectReader::SectorStart(std::uint32_t index) const
{
    // Computed in 32-bit arithmetic from the image base and the sector size given to LoadImage.
    return imageBase_ + index * sectorSize_;
}

bool TObjectReader::LoadImage(const std::string &fileName, std::uint32_t offset, std::uint32_t &blockCount,
                              std::uint32_t blockSize, std::uint32_t sectorCount, std::uint32_t sectorSize,
                              std::uint32_t base)
{
    // Releases any earlier image and file first.
    Close();
    blockCount = 0;
    try {
        // 0xFF is the value for an untouched byte, and the overlap check relies on it.
        image_.assign(kImageSize, 0xFF);
    } catch (const std::bad_alloc &) {
        notifier_.Message("Unable to Allocate 512K File Buffer");
        return false;
    }
    imageBase_ = base;
    sectorCount_ = sectorCount;
    sectorSize_ = sectorSize;
    imageEmpty_ = true;
    // Unit 1, so no 0xFF padding enters the image as data.
    if (!Open(fileName, 1))
        return false;

    std::uint32_t highest = base;
    std::uint32_t lowest = 0xFFFFFFFF;
    std::vector<std::uint8_t> block(kRecordBufferSize);
    std::uint32_t a;
    std::uint16_t len;
    while (ReadBlock(1024, a, block.data(), len)) {
        for (std::uint32_t i = 0; i < len; ++i) {
            // Flash address = file address + offset, in 32 bits. Its index from the base must fall
            // within the image data area.
            const std::uint32_t flash = a + offset + i;
            const std::int64_t index = std::int64_t(flash) - std::int64_t(base);
            if (index < 0 || index >= std::int64_t(kImageData)) {
                // The message shows the file's address, without the offset.
                notifier_.Message(fileName + " contains data outside the 1 MiB program image at " +
                                  numbers_.FormatHex(8, std::uint32_t(a + i)));
                CloseFile();
                return false;
            }
            const std::uint8_t v = block[i];
            std::uint8_t &slot = image_[std::size_t(index)];
            // Two writes to one byte are refused only when neither of them is 0xFF.
            if (slot != 0xFF && v != 0xFF) {
                notifier_.Message(fileName + "Contains Overlapping S records at" +
                                  numbers_.FormatHex(8, std::uint32_t(a + i)));
                CloseFile();
                return false;
            }
            slot = v;
        }
        if (len > 0) {
            highest = std::max(highest, a + offset + len - 1);
            lowest = std::min(lowest, a + offset);
            imageEmpty_ = false;
        }
    }
    CloseFile();
    imageLowest_ = lowest;
    imageHighest_ = highest;
    if (imageEmpty_)
        return true;
    // A block size of 0 is treated as 1. Example with 256: lowest 10080h and highest 1017Fh give a
    // cursor of 10000h, a top of 10200h and 2 blocks.
    const std::uint64_t size = blockSize ? blockSize : 1;
    imageCursor_ = lowest - lowest % size;
    const std::uint64_t top = (std::uint64_t(highest) + 1 + size - 1) / size * size;
    blockCount = std::uint32_t((top - imageCursor_) / size);
    return true;
}

bool TObjectReader::ReadImageBlock(std::uint16_t maxLength, std::uint32_t &address, std::uint8_t *buffer,
                                   std::uint16_t &length)
{
    // Returns false when no image is loaded, when it holds no data or when the cursor has passed
    // the highest byte.
    if (image_.empty() || imageEmpty_ || imageCursor_ > imageHighest_)
        return false;
    // Block lengths are multiples of 64, capped at the record buffer.
    std::uint64_t len = std::min<std::uint64_t>(maxLength, kRecordBufferSize) / 64 * 64;
    if (len == 0)
        len = 64;  // a smaller maximum would never move the cursor
    // The last block is trimmed to end at the highest byte, rounded up to 64. Example: cursor
    // 10100h and highest 10150h give 81 bytes, rounded up to 128.
    if (imageCursor_ + len > std::uint64_t(imageHighest_) + 1)
        len = (std::uint64_t(imageHighest_) + 1 - imageCursor_ + 63) / 64 * 64;
    // Blocks can reach past the image on either side (cursor rounded down below
    // the base, length rounded up past the end); such bytes read as erased.
    const std::int64_t first = std::int64_t(imageCursor_) - std::int64_t(imageBase_);
    // first is negative when the cursor was rounded down below the base.
    const std::int64_t from = std::max<std::int64_t>(first, 0);
    // Only the part inside the image is copied, and every other byte stays 0xFF.
    const std::int64_t to = std::min<std::int64_t>(first + std::int64_t(len), kImageSize);
    std::memset(buffer, 0xFF, std::size_t(len));
    if (from < to)
        std::memcpy(buffer + (from - first), image_.data() + from, std::size_t(to - from));
    address = static_cast<std::uint32_t>(imageCursor_);
    length = static_cast<std::uint16_t>(len);
    // The cursor moves by the full rounded length.
    imageCursor_ += len;
    return true;
}
