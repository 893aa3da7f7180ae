// Small helpers shared by the driver tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

// ARM7/ARM9 drivers halt on the fetch of the word 0xDEFEDEFE: the programmer arms the debug
// unit's watchpoint 0 for it (probe registers 0x34-0x39) before it starts the driver.
template <typename Probe>
void ArmHaltWatchpoint(Probe &probe)
{
    const std::uint64_t values[] = {0, 0xFFFFFFFF, 0xDEFEDEFE, 0, 0x100, 0xF7};
    for (unsigned i = 0; i < 6; ++i)
        probe.WriteRegisters(0x34 + i, {values[i]});
}

// FidoA drivers end at W + 0x38: the programmer arms hardware breakpoint 0 there (address and
// control register in the breakpoint block) before it starts the driver.
template <typename Probe>
void ArmFidoBreakpoint(Probe &probe, std::uint64_t workArea)
{
    const std::uint64_t at = workArea + 0x38;
    probe.WriteBlock(0x010A0410, {std::uint8_t(at >> 24), std::uint8_t(at >> 16), std::uint8_t(at >> 8), std::uint8_t(at)});
    probe.WriteBlock(0x010A041C, {0x20, 0x80, 0x00, 0x00});
}

// The SC520's debug breakpoint 0 on the execution of W + 20h (DR0, DR7), as the engine sets it
// before every job.
template <class Probe>
void ArmSc520Breakpoint(Probe &probe, std::uint64_t workArea)
{
    probe.WriteRegisters(54, {workArea + 0x20});
    probe.WriteRegisters(60, {0x2});
}

// A file of the program folder (cpu.ini, flash.ini, the driver images).
inline std::string BinFile(const std::string &name) { return std::string(ROMWRITE_BIN_DIR) + "/" + name; }

// A board file of the driver tests.
inline std::string BoardFile(const std::string &name)
{
    return std::string(ROMWRITE_SOURCE_DIR) + "/tests/data/boards/" + name;
}

inline std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The data checksum of the programmer: the 32-bit sum of the bytes.
inline std::uint32_t Sum(const std::vector<std::uint8_t> &bytes)
{
    return std::accumulate(bytes.begin(), bytes.end(), 0u, [](std::uint32_t a, std::uint8_t b) { return a + b; });
}

// Test data with few repeats and few 0xFF bytes; a shorter pattern is a prefix of a longer one.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 3));
    return v;
}
