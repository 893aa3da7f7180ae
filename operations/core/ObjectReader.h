#pragma once
#include "LineReader.h"
#include "Notifier.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class NumberEntry;

// Reads a program file - Motorola S-record, Intel hex or ELF executable - and
// hands its contents out as data blocks: runs of bytes tagged with a target
// address. S-record and ELF blocks start on a multiple of the alignment unit
// (the flash bus width), with 0xFF in front of the first real byte.
//
// The reader streams: it holds the current record, one pending record and a
// window of the S-record segment being assembled, never the whole file; only
// LoadImage holds a whole (at most 1 MiB) image.
//
// Every message goes through the Notifier. A badly formed S-record data byte or
// Intel hex address value raises ConversionError out of the read operation; the
// reader does not catch it.
//
// A block never holds more than kRecordBufferSize bytes, so a caller buffer of
// that size is always enough, whatever maximum length is asked for.
class TObjectReader {
public:
    enum FileKind { fkNone = 0, fkSRecord = 1, fkIntelHex = 2, fkElf = 3 };

    static constexpr std::size_t kRecordBufferSize = 16501;
    static constexpr std::uint32_t kImageSize = 0x100001;   // 1 MiB plus one byte
    static constexpr std::uint32_t kImageData = 0x100000;   // addressable image bytes
    static constexpr std::uint32_t kMaxUnit = 4096;

    // The number entry gives the user's hex prefix for addresses in messages.
    TObjectReader(Notifier &notifier, const NumberEntry &numbers);
    ~TObjectReader();
    TObjectReader(const TObjectReader &) = delete;
    TObjectReader &operator=(const TObjectReader &) = delete;

    // Opens a program file for block reading with the given alignment unit
    // (1..kMaxUnit; std::invalid_argument otherwise). Discards any earlier state.
    bool Open(const std::string &fileName, std::uint32_t unit);
    // As Open, but without a box of its own: what failed comes back in `why`
    // (empty when the user stopped the reading), for the caller to say in one
    // message that names the file.
    bool OpenQuietly(const std::string &fileName, std::uint32_t unit, std::string &why);
    // Next block: false when the file holds no more data.
    bool ReadBlock(std::uint16_t maxLength, std::uint32_t &address, std::uint8_t *buffer,
                   std::uint16_t &length);
    // As ReadBlock with a 64-bit address; an ELF file of class 2 yields nothing.
    bool ReadBlock64(std::uint16_t maxLength, std::uint64_t &address, std::uint8_t *buffer,
                     std::uint16_t &length);
    // Closes the file and frees the image. Always true.
    bool Close();

    // Loads the whole file into the 1 MiB program image at image base `base`;
    // file address a lands at flash address a + offset (modulo 2^32).
    bool LoadImage(const std::string &fileName, std::uint32_t offset, std::uint32_t &blockCount,
                   std::uint32_t blockSize, std::uint32_t sectorCount, std::uint32_t sectorSize,
                   std::uint32_t base);
    // Next 64-byte-multiple block of the image: false past the highest used address.
    bool ReadImageBlock(std::uint16_t maxLength, std::uint32_t &address, std::uint8_t *buffer,
                        std::uint16_t &length);

    // The file's own bytes handed out in blocks since Open: the 0xFF put in front
    // of a block or into a gap to keep bus words whole is not counted, so at the
    // end it is the same for every alignment unit.
    std::uint64_t DataBytesRead() const { return dataRead_; }

    bool IsOpen() const { return open_; }
    FileKind Kind() const { return kind_; }
    int ElfClass() const { return elfClass_; }
    bool UsesPhysicalAddresses() const { return physical_; }
    LineReader::Mode LineMode() const { return lines_.GetMode(); }
    // Sector start table of the last LoadImage: entry i = base + i * sector size,
    // for i = 0 .. sector count.
    std::uint32_t SectorStart(std::uint32_t index) const;
    std::uint32_t SectorCount() const { return sectorCount_; }
    std::uint32_t ImageLowest() const { return imageLowest_; }
    std::uint32_t ImageHighest() const { return imageHighest_; }

private:
    struct Record {
        std::uint64_t address = 0;
        std::uint32_t length = 0;
        std::vector<std::uint8_t> data;
    };
    struct Segment {  // a loadable ELF program section
        std::uint64_t fileOffset;
        std::uint64_t virtualAddress;
        std::uint64_t physicalAddress;
        std::uint64_t fileSize;  // never above memorySize
        std::uint64_t memorySize;
    };

    void Reset();
    void CloseFile();
    std::uint32_t BlockLength(std::uint16_t maxLength) const;

    bool DetectKind(const std::string &fileName, FileKind &kind);
    bool OpenElf(const std::string &fileName);
    bool ReadElfHeaders(const std::string &fileName, std::uint64_t fileSize);

    bool NextSRecord(Record &rec);
    bool ParseSRecord(std::string_view line, Record &rec) const;
    bool NextIntelRecord(Record &rec);
    void EndOfText();
    void RefusePastTop(std::uint64_t address, std::uint32_t length) const;

    bool ReadSRecordBlock(std::uint32_t blockLen, std::uint64_t &address, std::uint8_t *buffer,
                          std::uint16_t &length);
    bool ReadIntelBlock(std::uint32_t maxLength, std::uint64_t &address, std::uint8_t *buffer,
                        std::uint16_t &length);
    bool ReadElfBlock(std::uint32_t blockLen, std::uint64_t &address, std::uint8_t *buffer,
                      std::uint16_t &length);
    bool ReadAny(std::uint16_t maxLength, std::uint64_t &address, std::uint8_t *buffer,
                 std::uint16_t &length);

    void StartSegment(const Record &rec);
    void AppendToSegment(std::uint64_t address, const std::uint8_t *data, std::uint32_t length);
    void MakePending(const Record &rec);

    // The boxes go to the caller's notifier, or are kept while an Open is quiet.
    class Relay : public Notifier {
    public:
        explicit Relay(Notifier &to) : to_(to) {}
        void Message(const std::string &text) override { quiet ? Keep(text) : to_.Message(text); }
        void Error(const std::string &text) override { quiet ? Keep(text) : to_.Error(text); }
        void Information(const std::string &text) override { quiet ? Keep(text) : to_.Information(text); }
        bool Confirm(const std::string &text) override { return to_.Confirm(text); }
        bool ConfirmAlert(const std::string &title, const std::string &text) override
        {
            return to_.ConfirmAlert(title, text);
        }
        bool quiet = false;
        std::string kept;  // the first box of a quiet Open

    private:
        void Keep(const std::string &text)
        {
            if (kept.empty())
                kept = text;
        }
        Notifier &to_;
    };
    Relay notifier_;
    std::string openDetail_;  // what "Error reading file" met, for a quiet Open's reason
    const NumberEntry &numbers_;

    bool open_ = false;
    FileKind kind_ = fkNone;
    std::uint32_t unit_ = 1;
    std::uint32_t extendedAddress_ = 0;
    bool physical_ = false;
    bool textEnded_ = true;  // no more records in the text file
    std::string fileName_;

    LineReader lines_;
    Record current_;
    Record pending_;  // exists when its length is non-zero

    // S-record assembly segment. The window holds its bytes from segment offset
    // windowStart_ on; bytes before the read position are dropped as it moves.
    std::uint64_t segBase_ = 0;
    std::uint64_t segLength_ = 0;
    std::uint64_t segPosition_ = 0;
    bool segOpen_ = false;  // further records may still extend it
    std::vector<std::uint8_t> window_;
    std::uint64_t windowStart_ = 0;
    // The 0xFF fill in the segment, as [from, to) segment offsets in order, and
    // the fill in front of the pending record.
    std::deque<std::pair<std::uint64_t, std::uint64_t>> fills_;
    std::uint32_t pendingFill_ = 0;
    std::uint64_t dataRead_ = 0;

    // ELF
    std::FILE *elfFile_ = nullptr;
    int elfClass_ = 0;
    std::vector<Segment> segments_;
    std::size_t segIndex_ = 0;
    std::uint64_t segOffset_ = 0;
    std::uint64_t elfFilePos_ = UINT64_MAX;

    // Program image
    std::vector<std::uint8_t> image_;
    std::uint32_t imageBase_ = 0;
    std::uint32_t imageLowest_ = 0;
    std::uint32_t imageHighest_ = 0;
    std::uint64_t imageCursor_ = 0;
    bool imageEmpty_ = true;
    std::uint32_t sectorCount_ = 0;
    std::uint32_t sectorSize_ = 0;
};
