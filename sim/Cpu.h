// CPU register files and run state of the simulated target, by family. The
// register numbers are the probe's.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace tremlets {

enum class Family { Cpu32, FidoA, ColdFire, PowerPC, BookE, Mpc8540, Arm, XScale, Sc520, Mips32, Mips64, Unknown };

Family FamilyOf(int cpuType);
bool Is64BitAddressType(int cpuType);  // 94, 95, 140: the probe's 64-bit address forms

class Cpu {
public:
    enum class State {
        Running,    // runs (a driver at work, or code that never stops)
        Halted,     // in debug mode: status 04h
        InReset,    // reset line held: status 01h
        Checkstop,  // stopped on an internal fault: status 20h
    };

    explicit Cpu(int cpuType = 21);

    int type() const { return type_; }
    Family family() const { return family_; }
    unsigned registerBytes() const { return family_ == Family::Mips64 ? 8 : 4; }
    unsigned pcRegister() const;
    unsigned instructionBytes() const;

    bool validRegister(unsigned number) const;
    bool read(unsigned number, std::uint64_t &value) const;
    bool write(unsigned number, std::uint64_t value);
    std::uint64_t pc() const;
    void setPc(std::uint64_t value);

    // Registers to their values after a reset; the state becomes Halted.
    void reset();

    State state = State::Running;

private:
    int type_;
    Family family_;
    std::unordered_map<unsigned, std::uint64_t> regs_;
};

}  // namespace tremlets
