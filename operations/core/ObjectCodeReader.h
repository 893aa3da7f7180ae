#pragma once
// Target set-up reads its code files through the shared program-file reader.
#include "CodeFileReader.h"
#include "ObjectReader.h"

class ObjectCodeReader : public CodeFileReader {
public:
    explicit ObjectCodeReader(TObjectReader &reader) : reader_(reader) {}
    // Code bytes go where the file puts them: no alignment padding in front.
    bool Open(const std::string &path) override { return reader_.Open(path, 1); }
    bool ReadBlock(std::uint16_t maxLength, std::uint64_t &address, std::uint8_t *buffer,
                   std::uint16_t &length) override
    {
        return reader_.ReadBlock64(maxLength, address, buffer, length);
    }
    void Close() override { reader_.Close(); }

private:
    TObjectReader &reader_;
};
