// The server's register layout: read from its target description (target.xml and
// the files it includes) when it offers one, else GDB's classic numbering for the
// CPU family. Each register has a name, a size and the server's number; those
// inside the 'g' packet also have their place in it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gdbprobe {

struct ServerRegister {
    std::string name;    // lower case
    unsigned bits = 32;
    unsigned number = 0; // the server's register number (p/P)
    long gOffset = -1;   // byte offset in the 'g' image, -1 when not in it
};

class TargetDescription {
public:
    // Reads one annex (e.g. "target.xml"); false when it cannot be read.
    using AnnexReader = std::function<bool(const std::string &annex, std::string &text)>;

    // Parses target.xml and its includes. False when the main file cannot be read.
    bool Load(const AnnexReader &read);
    // The registers of one XML text in document order, numbered on from `next`.
    static void ParseRegisters(const std::string &xml, unsigned &next, std::vector<ServerRegister> &out,
                               std::vector<std::string> *includes = nullptr, std::string *architecture = nullptr);
    // GDB's numbering without a target description (classic layouts).
    void LoadClassic(const std::string &family, unsigned gprBits);

    // Places the registers in the 'g' image: registers ordered by number, those
    // that fit in `gBytes` get their offset.
    void PlaceInImage(std::size_t gBytes);

    const ServerRegister *Find(const std::string &name) const;
    const std::vector<ServerRegister> &Registers() const { return registers_; }
    const std::string &Architecture() const { return architecture_; }
    bool FromXml() const { return fromXml_; }

private:
    std::vector<ServerRegister> registers_;
    std::string architecture_;
    bool fromXml_ = false;
};

}  // namespace gdbprobe
