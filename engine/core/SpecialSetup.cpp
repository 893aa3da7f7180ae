/*
 * Carries out two CPU-specific set-up steps. PrepareMpc8540 takes the halted target through a
 * fixed sequence: memory-mapped register writes, then one run of a small TLB code block per TLB
 * entry of the setup, then core register writes, and finally two exception-vector words. All of
 * these go through the Mpc8540 helper, which converts words to the target's byte order and turns
 * any unsent or error reply into the engine's last error. RelocateSc520Block patches two
 * little-endian fields of a code block in place by adding the target RAM address. Neither function
 * shows a message: a failure is a false return plus a recorded text.
 */
#include "SpecialSetup.h"

#include "FlashSequence.h"
#include "SetupModel.h"
#include "TFlashProbe.h"
#include "TTargetComm.h"

#include <vector>

namespace {

// The reply check without a message box: the engine records its own texts.
bool ReplyGood(const TTargetComm &comm)
{
    std::uint8_t error = 0;
    const std::uint8_t status = comm.ReadStatus(error);
    // The listed statuses count as good only when the error byte is also 0. Any other status fails
    // whatever the error byte holds.
    switch (status) {
    case 0x00: case 0x01: case 0x04: case 0x06: case 0x10: case 0x80:
        return error == 0;
    default:
        return false;
    }
}

// Binds the set-up environment and fixes the target's byte order once, at construction; any
// cpuEndian text except "BIG" means little-endian. Every method returns through Check, so callers
// can chain calls with || and stop at the first failure with its text already recorded.
class Mpc8540 {
public:
    Mpc8540(TargetSetupEnv &env) : env_(env), little_(env.setup.cpuEndian != "BIG") {}

    bool Write(std::uint32_t address, const std::vector<std::uint32_t> &words, const char *failure)
    {
        // All words are packed into one buffer as 4-byte values in the byte order of CPU type 86,
        // so a whole list goes out in a single block write. The five-word TLB code therefore lands
        // contiguously at its address.
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t w : words) {
            const auto b = TargetBytes(w, 4, 86, little_);
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        return Check(env_.comm.WriteMemoryBlock(address, 4, 0, 0, bytes.size(), bytes.data()), failure);
    }
    bool Register(std::uint16_t number, std::uint32_t value, const std::string &failure)
    {
        return Check(env_.comm.WriteRegister(number, &value, 1), failure);
    }
    bool Memory(std::uint32_t address, std::uint32_t value, const char *failure)
    {
        const auto b = TargetBytes(value, 4, 86, little_);
        return Check(env_.comm.WriteMemory(address, 4, 0, b.size(), b.data()), failure);
    }
    // Success needs both a send result of 1 and a good reply. On either failure the given text
    // becomes the flash probe's last error, so callers only have to return false.
    bool Check(int sent, const std::string &failure)
    {
        if (sent == 1 && ReplyGood(env_.comm))
            return true;
        env_.flash.SetLastError(failure);
        return false;
    }
    TTargetComm &Comm() { return env_.comm; }

private:
    TargetSetupEnv &env_;
    bool little_;
};

}  // namespace

bool PrepareMpc8540(TargetSetupEnv &env, std::uint32_t ram)
{
    constexpr std::uint32_t kBr0 = 0xFF705000, kL2Error = 0xFF720E44, kL2Ctl = 0xFF720000, kL2Srbar0 = 0xFF720100,
                            kBptr = 0xFF700020, kTlbCode = 0xFFFFF000;
    // tlbwe; isync; sync; li r3,0x55; b . (the probe stops it after the entry is written)
    static const std::vector<std::uint32_t> kTlbSetupCode = {0x7C0007A4, 0x4C00012C, 0x7C0004AC, 0x38600055,
                                                              0x48000000};
    // The || chain ends at the first failing write, and that step's text stays as the last error.
    // The BR0 and L2 register writes are made before the TLB code is written to kTlbCode.
    Mpc8540 t(env);
    if (!t.Write(kBr0, {0x00001000}, "Unable to Invalidate BR0") ||
        !t.Write(kL2Error, {0x0000000C}, "Unable to Set Value") ||
        !t.Write(kL2Ctl, {0x64010000}, "Unable to Disable L2SRAM") ||
        !t.Write(kL2Srbar0, {0xFFFE0000}, "Unable to Disable L2SRAM") ||
        !t.Write(kL2Ctl, {0xA4010000}, "Unable to Disable L2SRAM") ||
        !t.Write(kTlbCode, kTlbSetupCode, "Unable To Write MPC 85x0 TLU code"))
        return false;

    // Each TLB line of the setup gives MAS0-MAS4 in its order: entry, word 1, TID, word 2, word 3.
    for (const TlbEntry &e : env.setup.tlbType86) {
        // For each entry, the five words go to registers 624 to 628 and then the code at kTlbCode
        // is run and stopped. An empty TLB list never runs the code.
        const std::uint32_t mas[5] = {static_cast<std::uint32_t>(e.entry), e.word1, e.tid, e.word2, e.word3};
        for (int i = 0; i < 5; ++i)
            if (!t.Register(static_cast<std::uint16_t>(624 + i), mas[i],
                            "Unable To Write MPC 85x0 MAS" + std::to_string(i) + " register"))
                return false;
        // The run and stop results go through the same Check as the writes, so a send failure or
        // error reply on either one ends the preparation.
        if (!t.Check(t.Comm().RunTargetFromAddress(kTlbCode), "Unable to Execute MPC85x0 TLB setup code") ||
            !t.Check(t.Comm().StopTarget(), "Unable to Stop MPC85x0 TLB setup code"))
            return false;
    }

    if (!t.Write(kBptr, {0}, "Unable to Configure BPTR") ||
        !t.Write(kL2Ctl, {0x64010000}, "Unable to Configure Internal SRAM") ||
        !t.Write(kL2Ctl, {0xA4010000}, "Unable to Configure Internal SRAM") ||
        !t.Write(kL2Srbar0, {0}, "Unable to Configure L2SRBAR0"))
        return false;

    // Second phase: the internal registers where the CPU's first SIM register puts them.
    const std::uint32_t base = env.setup.simRegisters.empty() ? 0 : env.setup.simRegisters[0].value << 12;
    // The base is the first SIM register's value shifted left by 12, or 0 when there are none. For
    // example, 0xFF700 gives 0xFF700000, which sends these writes to 0xFF720000 and 0xFF720100,
    // the same addresses as kL2Ctl and kL2Srbar0.
    if (!t.Write(base + 0x20000, {0}, "Unable To Write L2CTL") ||
        !t.Write(base + 0x20100, {ram}, "Unable To Write L2SRBAR0") ||
        !t.Write(base + 0x20000, {0xA9010000}, "Unable To Write L2CTL"))
        return false;

    // The values are derived from the RAM start. With ram 0x10000, SPR312 and spr 406 get 0x10860,
    // spr 63 gets 0x10800 and spr 415 gets 0x108F0. The last two addresses are the ones that
    // receive the branch words below.
    if (!t.Register(2, 0x02000200, "Unable To Write MPC 85x0 MSR register") ||
        !t.Register(312, ram + 0x860, "Unable To Write MPC 85x0 SPR312") ||
        !t.Register(308, 0x40800000, "Unable To Write MPC 85x0 SPR308") ||
        !t.Register(309, 0, "Unable To Write MPC 85x0 SPR309") ||
        !t.Register(63, ram + 0x800, "Unable To Write MPC 85x0 spr 63") ||
        !t.Register(406, ram + 0x860, "Unable To Write MPC 85x0 spr 406") ||
        !t.Register(415, ram + 0x8F0, "Unable To Write MPC 85x0 spr 415"))
        return false;

    // A branch to itself at the exception vectors, so a stray exception stays put.
    return t.Memory(ram + 0x860, 0x48000000, "Unable To Write To Mem") &&
           t.Memory(ram + 0x8F0, 0x48000000, "Unable To Write To Mem");
}

// A targetRam above 0xFF00 is refused before the block is touched. Each field is patched only when
// the block is long enough to hold it, so a short block returns true with one field or none
// changed.
bool RelocateSc520Block(std::uint8_t *block, std::size_t length, std::uint32_t targetRam, std::string &error)
{
    if (targetRam > 0xFF00) {
        error = "AMD CPUs require that the Target RAM resides in the First 64K of Memory";
        return false;
    }
    if (length >= 98) {
        const std::uint16_t w = static_cast<std::uint16_t>(block[96] | (block[97] << 8));
        // The 16-bit sum wraps: 0xFF00 at bytes 96-97 plus a targetRam of 0x0200 stores 0x0100.
        const std::uint16_t moved = static_cast<std::uint16_t>(w + targetRam);
        block[96] = static_cast<std::uint8_t>(moved);
        block[97] = static_cast<std::uint8_t>(moved >> 8);
    }
    if (length >= 30) {
        std::uint32_t d = 0;
        for (int i = 0; i < 4; ++i)
            d |= std::uint32_t(block[26 + i]) << (8 * i);
        // For example, bytes 26-29 holding 00 10 00 00 read as 0x1000; with targetRam 0x800 they
        // become 00 18 00 00.
        d += targetRam;
        for (int i = 0; i < 4; ++i)
            block[26 + i] = static_cast<std::uint8_t>(d >> (8 * i));
    }
    return true;
}
