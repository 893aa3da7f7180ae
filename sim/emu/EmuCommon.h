// What several families share: copying the probe's general registers into Unicorn and back, and
// a code hook that follows a debug unit armed on one instruction address.
#pragma once

#include "EmuFamily.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tremlets::emu {

// N Unicorn register ids in a row from `first` (families whose general registers are numbered so).
template <std::size_t N>
constexpr std::array<int, N> RegisterRow(int first)
{
    std::array<int, N> row{};
    for (std::size_t i = 0; i < N; ++i)
        row[i] = first + static_cast<int>(i);
    return row;
}

// A 32-bit value as a 64-bit core running 32-bit code holds it.
constexpr std::uint64_t SignExtend32(std::uint32_t v)
{
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}

// Probe registers first, first + 1, ... into the 32-bit Unicorn registers `regs`, and back after
// a run (sign-extended to 64 bits with `signExtend`).
void LoadRegisters32(uc_engine *uc, Target &t, unsigned first, std::span<const int> regs);
void StoreRegisters32(uc_engine *uc, Target &t, unsigned first, std::span<const int> regs, bool signExtend = false);

// One code hook on one address at a time: where a debug unit is armed on an instruction fetch.
class CodeHookAt {
public:
    using Callback = void (*)(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *user);
    static constexpr std::uint64_t kNone = ~0ULL;

    CodeHookAt(EmuHost &host, Callback callback, void *user) : host_(host), callback_(callback), user_(user) {}
    CodeHookAt(const CodeHookAt &) = delete;
    CodeHookAt &operator=(const CodeHookAt &) = delete;

    std::uint64_t address() const { return address_; }
    // Moves the hook to `address` (kNone: no hook); nothing changes when it is there already.
    void moveTo(std::uint64_t address);

private:
    EmuHost &host_;
    Callback callback_;
    void *user_;
    std::uint64_t address_ = kNone;
    uc_hook hook_ = 0;
    bool hooked_ = false;
};

}  // namespace tremlets::emu
