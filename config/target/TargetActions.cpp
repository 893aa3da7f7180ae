/*
 * Two probe actions built on TTargetComm, each sending a command and then calling CheckReply, with
 * a false reply ending the action. ResetTargetBtnClick sets up either a single target or the whole
 * scan chain from the SetupController model, then resets and halts the chosen device.
 * btnUpdateTLBClick fills the model's tlbCurrent slot by slot and then has the controller rebuild
 * its grid. Reply data is taken from fixed byte offsets, most significant byte first, through
 * Big32.
 */
#include "TargetActions.h"

#include "Notifier.h"
#include "SetupController.h"
#include "TTargetComm.h"

namespace {

std::uint32_t Big32(const TTargetComm &comm, std::size_t at)
{
    // Reply bytes 12 34 56 78 starting at `at` give 0x12345678.
    return (std::uint32_t(comm.ReplyByte(at)) << 24) | (std::uint32_t(comm.ReplyByte(at + 1)) << 16) |
           (std::uint32_t(comm.ReplyByte(at + 2)) << 8) | std::uint32_t(comm.ReplyByte(at + 3));
}

// Register value of a ReadRegister reply (data from reply byte 5).
constexpr std::size_t kRegisterData = 5;
// Data of a 32-bit ReadMemoryBlock reply.
constexpr std::size_t kBlockData = 10;

} // namespace

bool ResetTargetBtnClick(TTargetComm &comm, SetupController &setup, std::uint16_t clockDivisor, Notifier &notifier,
                         bool run)
{
    SetupModel &m = setup.Model();
    // The chain is checked before connecting, so a chain that fails the check sends nothing to the
    // probe.
    if (!m.scanChain.empty() && !setup.CheckScanChain())
        return false;
    comm.Connect();
    if (!comm.ConnectAnswered())
        return false;  // "Connect Failed" said it; nothing else can be done
    if (m.scanChain.empty()) {
        // A single target is target 0, whatever an earlier chain selected (no command is sent).
        comm.SetTargetIndex(0);
        comm.InitializeTarget(clockDivisor, static_cast<std::uint8_t>(m.cpuTypeCode));
        if (!comm.CheckReply())
            return false;
        // CPU type 86 needs one extra 8-byte target-specific command after initialisation.
        if (m.cpuTypeCode == 86) {
            static const std::uint8_t block[8] = {0, 0, 0, 3, 0, 0, 0, 1};
            comm.TargetSpecificCommand(8, block);
            if (!comm.CheckReply())
                return false;
        }
    } else {
        const std::vector<std::uint8_t> types = setup.ScanChainTypeBytes();
        comm.InitializeScanChain(clockDivisor, static_cast<std::uint16_t>(types.size()), types.data());
        if (!comm.CheckReply())
            return false;
        // There is one type byte per chain entry, and types[i] pairs with m.scanChain[i]. Entries
        // marked 0xFF are described to the probe with their IR and bypass lengths from the model.
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (types[i] != 0xFF)
                continue;
            const ScanChainEntry &e = m.scanChain[i];
            comm.DefineChainDevice(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(e.irLength), 0xFFFFFFFFu,
                                   static_cast<std::uint16_t>(e.bypassLength));
            if (!comm.CheckReply())
                return false;
        }
        // The active device is selected only after the whole chain is defined.
        comm.SetTargetIndex(m.activeDevice);
    }
    comm.ResetAndHaltTarget();
    // A failed reset does not return here, so it still reaches Disconnect.
    bool ok = comm.CheckReply();
    if (ok)
        notifier.Information("Target Reset Asserted");
    // The target is run only when the reset was asserted.
    if (ok && run) {
        comm.RunTargetFromPC();
        ok = comm.CheckReply();
    }
    comm.Disconnect();
    return ok;
}

void btnUpdateTLBClick(TTargetComm &comm, SetupController &setup, std::uint16_t clockDivisor, Notifier &notifier)
{
    SetupModel &m = setup.Model();
    if (comm.Connect() != 1) {
        notifier.Message("Open port failed");
        return;
    }
    // The slot reads below run whatever the outcome of these initialisation steps; the outcome
    // only changes the message shown.
    if (comm.InitializeTarget(clockDivisor, static_cast<std::uint8_t>(m.cpuTypeCode)) != 1) {
        notifier.Message("Initialize Command Failed");
    } else if (comm.CheckReply()) {
        if (comm.ResetAndHaltTarget() != 1)
            notifier.Message("Unable to Initialize Target");
        else if (!comm.CheckReply())
            notifier.Message("Unable to reset and halt target");
    }

    // Cleared first, so a read that fails partway leaves only the valid entries read before it.
    m.tlbCurrent.clear();
    const int type = m.cpuTypeCode;
    for (std::uint32_t e = 0; e < 64; ++e) {
        TlbEntry entry;
        entry.entry = static_cast<std::int32_t>(e);
        bool valid = false;
        if (type == 104 || type == 105) {
            // Four 32-bit words are read from byte 10 of the reply: word 1, the TID in the low
            // byte of the second word, word 2 and word 3. A slot counts as valid when bit 0x200 of
            // word 1 is set (0x00000200 is valid, 0 is not).
            if (comm.ReadMemoryBlock(e, 4, 1, 16) != 1) {
                notifier.Message("Read Failed");
                break;
            }
            if (!comm.CheckReply())
                break;
            entry.word1 = Big32(comm, kBlockData);
            entry.tid = static_cast<std::uint8_t>(Big32(comm, kBlockData + 4) & 0xFF);
            entry.word2 = Big32(comm, kBlockData + 8);
            entry.word3 = Big32(comm, kBlockData + 12);
            valid = (entry.word1 & 0x200) != 0;
        } else if (type == 23) {
            const std::uint32_t slot = e;
            // The slot number goes to register 0x79, and bit 0 of register 0x7C tells whether the
            // slot is valid. Only then are words 1 to 3 read from 0x7B, 0x7C and 0x7D; 0x7C is
            // read twice.
            comm.WriteRegister(0x79, &slot, 1);
            if (!comm.CheckReply())
                break;
            const auto readRegister = [&](std::uint16_t code, std::uint32_t &value) {
                comm.ReadRegister(code, code);
                if (!comm.CheckReply())
                    return false;
                value = Big32(comm, kRegisterData);
                return true;
            };
            std::uint32_t probe = 0;
            if (!readRegister(0x7C, probe))
                break;
            valid = (probe & 1) != 0;
            if (valid && !(readRegister(0x7B, entry.word1) && readRegister(0x7C, entry.word2) &&
                           readRegister(0x7D, entry.word3)))
                break;
            entry.tid = 0;
        } else {
            // Any other CPU type ends the loop at once, leaving the table empty.
            break;
        }
        if (valid)
            m.tlbCurrent.push_back(entry);
    }
    // The grid is rebuilt after a break too, so it shows exactly the entries that were read.
    setup.ShowCurrentTlbEntries();
    // The link is closed after a failed read too, so the next action starts clean.
    comm.Disconnect();
}
