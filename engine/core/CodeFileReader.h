#pragma once
// Where target set-up reads the target-resident code file from: a program-file
// reader above the engine's floor provides it (operations' ObjectCodeReader over
// TObjectReader), so set-up stays below the operations that call it.
#include <cstddef>
#include <cstdint>
#include <string>

class CodeFileReader {
public:
    // A buffer of this many bytes always holds one block, whatever length is asked for.
    static constexpr std::size_t kBufferSize = 16501;

    virtual ~CodeFileReader() = default;
    // Opens an S-record code file; false when it cannot be opened (the reader may
    // have shown its own reason).
    virtual bool Open(const std::string &path) = 0;
    // The next block of at most maxLength bytes at its file address; false at the end.
    virtual bool ReadBlock(std::uint16_t maxLength, std::uint64_t &address, std::uint8_t *buffer,
                           std::uint16_t &length) = 0;
    virtual void Close() = 0;
};
