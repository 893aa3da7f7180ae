/*
 * Maps the probe's numeric CPU types onto families and simulates each family's register file as a
 * sparse map keyed by the probe's register numbers. Every read and write is first checked against
 * the family's register range, and 32-bit families keep only the low word. pc() and setPc() reach
 * the program counter through the family's PC number, so they obey the same checks. reset()
 * empties the map, writes the family's reset values and halts the CPU.
 */
#include "Cpu.h"

namespace tremlets {

// Types not listed give Unknown, which has no valid registers, so every read and write on such a
// Cpu fails.
Family FamilyOf(int t)
{
    switch (t) {
    case 0: return Family::Cpu32;
    case 76: return Family::FidoA;
    case 4:
    case 70: return Family::ColdFire;
    case 2: case 3: case 7: case 8: case 9: case 82: case 83: case 84: case 85: case 87: case 88: case 100:
        return Family::PowerPC;
    case 104:
    case 105: return Family::BookE;
    case 86: return Family::Mpc8540;
    case 12: case 21: case 22: case 23: case 24: case 64: case 130: return Family::Arm;
    case 60: case 61: case 62: case 63: return Family::XScale;
    case 40: return Family::Sc520;
    case 90: case 93: case 98: case 99: case 135: case 141: return Family::Mips32;
    case 94: case 95: case 140: return Family::Mips64;
    default: return Family::Unknown;
    }
}

// These are the same three types that FamilyOf maps to Mips64.
bool Is64BitAddressType(int t) { return t == 94 || t == 95 || t == 140; }

// reset() leaves the CPU Halted, so Running must be set after it.
Cpu::Cpu(int cpuType) : type_(cpuType), family_(FamilyOf(cpuType)) { reset(); state = State::Running; }

unsigned Cpu::pcRegister() const
{
    switch (family_) {
    case Family::Cpu32: return 16;
    case Family::FidoA: return 0x8011;
    case Family::ColdFire: return 21;
    case Family::PowerPC:
    case Family::BookE:
    case Family::Mpc8540: return 2147;
    case Family::Arm:
    case Family::XScale: return 16;
    case Family::Sc520: return 22;
    case Family::Mips32:
    case Family::Mips64: return 536;
    default: return 0;
    }
}

unsigned Cpu::instructionBytes() const
{
    switch (family_) {
    case Family::Cpu32:
    case Family::FidoA:
    case Family::ColdFire: return 2;
    case Family::Sc520: return 1;
    default: return 4;
    }
}

bool Cpu::validRegister(unsigned n) const
{
    switch (family_) {
    case Family::Cpu32:
    case Family::ColdFire: return n < 0x1000;  // data/address registers, then control registers (MBAR = C0Fh)
    case Family::FidoA: return n >= 0x8000 && n < 0x8040;
    case Family::PowerPC:
    case Family::BookE:
    case Family::Mpc8540: return n < 2200;
    case Family::Arm:
    case Family::XScale: return n < 256;
    case Family::Sc520: return n < 64;
    case Family::Mips32:
    case Family::Mips64: return n < 1024;
    default: return false;
    }
}

bool Cpu::read(unsigned n, std::uint64_t &value) const
{
    if (!validRegister(n)) return false;
    auto it = regs_.find(n);
    // A valid register that was never written reads as 0, as every Mips32 register but the PC does
    // after reset.
    value = it == regs_.end() ? 0 : it->second;
    return true;
}

bool Cpu::write(unsigned n, std::uint64_t value)
{
    if (!validRegister(n)) return false;
    // Writing 0x100000004 on a 32-bit family stores 4; only Mips64 keeps all eight bytes.
    if (registerBytes() == 4) value &= 0xFFFFFFFFu;
    regs_[n] = value;
    return true;
}

std::uint64_t Cpu::pc() const
{
    std::uint64_t v = 0;
    // For Unknown, PC number 0 is invalid, read fails and pc() returns 0.
    read(pcRegister(), v);
    return v;
}

void Cpu::setPc(std::uint64_t value) { write(pcRegister(), value); }

void Cpu::reset()
{
    regs_.clear();
    switch (family_) {
    case Family::Cpu32: write(18, 0x2700); break;  // SR: supervisor, interrupts masked
    case Family::FidoA: write(0x8012, 0x2700); break;
    case Family::ColdFire: write(17, 0x2700); break;
    case Family::PowerPC: setPc(0xFFF00100); write(2146, 0x40); break;
    case Family::BookE:
    case Family::Mpc8540: setPc(0xFFFFFFFC); break;
    case Family::Arm:
    case Family::XScale: write(17, 0xD3); break;  // CPSR: supervisor, interrupts off
    case Family::Sc520: setPc(0xFFF0); write(4, 0); break;
    case Family::Mips32: setPc(0xBFC00000); break;
    // This is the sign-extended form of the Mips32 reset address, and it is kept whole because
    // Mips64 registers are 8 bytes.
    case Family::Mips64: setPc(0xFFFFFFFFBFC00000ULL); break;
    default: break;
    }
    state = State::Halted;
}

}  // namespace tremlets
