#pragma once
// Program files in the formats a command line names: raw binary images (no
// addresses of their own) turned into S-records for the reader, and flash read
// back as S-records turned into a raw binary image or Intel hex.
#include <cstddef>
#include <cstdint>
#include <string>

class TObjectReader;

enum class ProgramFileFormat { Detect, SRecord, IntelHex, Elf, Binary };

// "srec", "hex", "elf", "bin"; false for any other name.
bool ParseProgramFileFormat(const std::string &name, ProgramFileFormat &format);
// The format a file name's extension names (.bin; .hex, .ihex, .ihx; .s19,
// .s28, .s37, .srec, .mot; .elf), else Detect.
ProgramFileFormat FormatOfFileName(const std::string &fileName);
// "S-record", "Intel hex", "ELF", "raw binary".
std::string ProgramFileFormatName(ProgramFileFormat format);

// One Intel hex record (without line end): ':', count, address, type, data,
// checksum, hex digits in upper case. At most 255 data bytes.
std::string IntelHexRecord(std::uint8_t type, std::uint16_t address, const std::uint8_t *data, std::size_t length);

// Writes a raw binary file as S3 records whose first byte lies at `base`
// (the last byte must not pass 0xFFFFFFFF). Empty on success, else why not.
std::string WriteBinaryAsSRecords(const std::string &binaryFile, std::uint32_t base, const std::string &srecordFile);

// Writes what an S-record file holds between `from` and `to` as `format`:
// a raw binary image of every byte of the range (0xFF where the file has no
// data), or Intel hex (records of 32 bytes, extended linear addresses, lines
// the file leaves out left out too). The file is replaced only once it is
// complete (a failure leaves the earlier one). Empty on success, else why not.
std::string WriteSRecordsAs(TObjectReader &reader, const std::string &srecordFile, ProgramFileFormat format,
                            std::uint32_t from, std::uint32_t to, const std::string &outFile);
