/*
 * Writes a CPU's configuration to the target in a fixed order: TLB entries, then the SIM register
 * table, then the memory list, stopping at the first failure. Memory values go out as bytes from
 * TargetBytes in the CPU's byte order, with 64-bit memory commands for 64-bit CPUs in WriteValue
 * and the memory list. Each register table entry picks its write by kind. A kind 1 or 4 entry also
 * sets the setup's moduleBase, which later kind 2 entries add to their address, so the order of
 * the table matters. SetupChip uses SimValueToMemory and SimValueToMemory64 directly for its write
 * after reset.
 */
#include "SimRegisters.h"

#include "FlashSequence.h"
#include "Notifier.h"
#include "SetupModel.h"
#include "Sleeper.h"
#include "TTargetComm.h"

#include <vector>

namespace {

bool LittleEndian(const SetupModel &m) { return m.cpuEndian != "BIG"; }
std::uint8_t CpuType(const SetupModel &m) { return static_cast<std::uint8_t>(m.cpuTypeCode); }

bool ValidSize(int sizeBytes) { return sizeBytes == 1 || sizeBytes == 2 || sizeBytes == 4 || sizeBytes == 8; }

// Rejects sizes other than 1, 2, 4 and 8 with a message; a send that does not return 1 gives false
// without a message here.
bool WriteValue(TargetSetupEnv &env, std::uint64_t address, bool wide, std::uint64_t value, int sizeBytes)
{
    if (!ValidSize(sizeBytes)) {
        env.notifier.Message("ERROR: SETUP Invalid Size");
        return false;
    }
    const auto bytes = TargetBytes(value, static_cast<unsigned>(sizeBytes), CpuType(env.setup), LittleEndian(env.setup));
    const auto size = static_cast<std::uint8_t>(sizeBytes);
    const int sent = wide ? env.comm.WriteMemory64(address, size, 0, bytes.size(), bytes.data())
                          : env.comm.WriteMemory(static_cast<std::uint32_t>(address), size, 0, bytes.size(),
                                                 bytes.data());
    if (sent != 1)
        return false;
    return env.comm.CheckReply();
}

// Register writes carry 4-byte elements; an 8-byte register goes as one 8-byte element.
int SendRegister(TTargetComm &comm, std::uint16_t number, std::uint64_t value, int sizeBytes)
{
    if (sizeBytes == 8) {
        const std::uint64_t v = value;
        return comm.WriteRegister64(number, &v, 1);
    }
    const auto v = static_cast<std::uint32_t>(value);
    return comm.WriteRegister(number, &v, 1);
}

bool WriteRegisterChecked(TargetSetupEnv &env, std::uint16_t number, std::uint64_t value, int sizeBytes)
{
    if (SendRegister(env.comm, number, value, sizeBytes) != 1) {
        env.notifier.Message("WriteRegisterError");
        return false;
    }
    return env.comm.CheckReply();
}

// Only types 104, 105 and 23 write TLB entries; every other type returns true. Type 23 writes
// word1, tid, word2 and word3 to registers 122 to 125 in that order, one register at a time.
bool WriteTlbTable(TargetSetupEnv &env)
{
    const SetupModel &m = env.setup;
    const int type = m.cpuTypeCode;
    if (type != 104 && type != 105 && type != 23)
        return true;
    for (const TlbEntry &e : m.tlbToSet) {
        const std::uint32_t words[4] = {e.word1, e.tid, e.word2, e.word3};
        if (type == 23) {
            for (int i = 0; i < 4; ++i)
                if (!WriteRegisterChecked(env, static_cast<std::uint16_t>(122 + i), words[i], 4))
                    return false;
            continue;
        }
        // Book E: the probe writes TLB slot `entry` from a 16-byte block in mode 1.
        std::vector<std::uint8_t> block;
        for (std::uint32_t w : words) {
            const auto b = TargetBytes(w, 4, CpuType(m), LittleEndian(m));
            block.insert(block.end(), b.begin(), b.end());
        }
        if (env.comm.WriteMemoryBlock(static_cast<std::uint32_t>(e.entry), 4, 0, 1, block.size(), block.data()) != 1)
            return false;
        if (!env.comm.CheckReply())
            return false;
    }
    return true;
}

bool SetFunctionCode(TargetSetupEnv &env, std::uint8_t code)
{
    if (env.comm.SetFunctionCode(code) != 1) {
        env.notifier.Message("CPU32 SetFunctionCode Failure");
        return false;
    }
    return env.comm.CheckReply();
}

// For MPC555 each bank's CMFCTL pair is written only once: the ERA register for an erase and the
// PRG register otherwise. Any other register still at its default is skipped unless it is marked
// alwaysWrite.
bool Skipped(const SetupModel &m, const SimRegister &r, SetupPurpose purpose)
{
    if (m.cpuChipName == "MPC555") {
        if (purpose == SetupPurpose::Erase) {
            if (r.name == "B1-CMFCTL-PRG" || r.name == "B2-CMFCTL-PRG")
                return true;
        } else if (r.name == "B1-CMFCTL-ERA" || r.name == "B2-CMFCTL-ERA") {
            return true;
        }
    }
    // The MPC8540's internal register base is moved by its own preparation.
    if (m.cpuTypeCode == 86 && (m.cpuChipName == "MPC8540" || m.cpuChipName == "MPC8560") && r.name == "CCSRBAR")
        return true;
    return r.value == r.defaultValue && !r.alwaysWrite;
}

bool WriteSimRegister(TargetSetupEnv &env, const SimRegister &r)
{
    SetupModel &m = env.setup;
    switch (r.kind) {
    case 0:
    case 1:
        return SimValueToMemory(env, r.address, r.value, r.size);
    case 2:
        return SimValueToMemory(env, m.moduleBase + r.address, r.value, r.size);
    case 3:
    case 4:
        return WriteRegisterChecked(env, static_cast<std::uint16_t>(r.address), r.value, r.size);
    case 5: {
        // Mode 4 for type 86, 2 for types 60-64 and 1 otherwise. An unsupported size sends that
        // many zero bytes (size 3 sends 00 00 00), and a negative size sends none.
        const std::uint8_t mode = m.cpuTypeCode == 86 ? 4 : (m.cpuTypeCode >= 60 && m.cpuTypeCode <= 64) ? 2 : 1;
        std::vector<std::uint8_t> bytes;
        if (ValidSize(r.size))
            bytes = TargetBytes(r.value, static_cast<unsigned>(r.size), CpuType(m), LittleEndian(m));
        else
            bytes.assign(static_cast<std::size_t>(r.size > 0 ? r.size : 0), 0);
        if (env.comm.WriteMemoryBlock(r.address, static_cast<std::uint8_t>(r.size), 0, mode, bytes.size(),
                                      bytes.data()) != 1) {
            env.notifier.Message("WriteBigRegister(IOSPACE) Error");
            return false;
        }
        return env.comm.CheckReply();
    }
    default:
        env.notifier.Message("Sim Register " + r.name + " invalid access method");
        return false;
    }
}

bool WriteSimRegisterTable(TargetSetupEnv &env, SetupPurpose purpose)
{
    SetupModel &m = env.setup;
    const bool cmfi = m.flashCommandType == "MOTOROLA:68F732";
    bool bank1Enabled = false, bank2Enabled = false;
    for (const SimRegister &r : m.simRegisters) {
        // The 68F732's flash modules must be enabled before their registers take a write.
        if (cmfi && !bank1Enabled && r.name.find("B1-CMFI") != std::string::npos) {
            bank1Enabled = true;
            if (!SimValueToMemory(env, 0xFFFB40, 0x8800, 2))
                return false;
        }
        if (cmfi && !bank2Enabled && r.name.find("B2-CMFI") != std::string::npos) {
            bank2Enabled = true;
            if (!SimValueToMemory(env, 0xFFFB60, 0x8800, 2))
                return false;
        }
        // Computed before Skipped, so a base register left at its default still sets moduleBase. A
        // positive shift moves left and a negative one right, and a shift of 32 or more gives 0.
        // For example, value 0x00FFF000 with mask 0xFFF000 and shift -12 gives 0xFFF.
        if (r.kind == 1 || r.kind == 4) {
            const std::uint32_t masked = r.value & m.simStartRegisterMask;
            const std::int32_t shift = m.simStartRegisterShift;
            m.moduleBase = shift >= 0 ? (shift < 32 ? masked << shift : 0) : (-shift < 32 ? masked >> -shift : 0);
        }
        if (Skipped(m, r, purpose))
            continue;
        const int type = m.cpuTypeCode;
        // For types 0, 4 and 76, MBAR and SRAMBAR are written with function code 7, which is set
        // back to 5 only after a successful write.
        const bool functionCode = (type == 0 || type == 4 || type == 76) && (r.name == "MBAR" || r.name == "SRAMBAR");
        if (functionCode && !SetFunctionCode(env, 7))
            return false;
        if (!WriteSimRegister(env, r))
            return false;
        if (functionCode && !SetFunctionCode(env, 5))
            return false;
    }
    return true;
}

// Runs each action in list order, with size taken as sizeBits/8. WAIT sleeps for the address
// value, DCR and SPR write a register, and direction 0 writes the value. Any other direction reads
// the value, and only the reply is checked.
bool RunMemoryList(TargetSetupEnv &env)
{
    const SetupModel &m = env.setup;
    const bool wide = Is64BitCpu(CpuType(m));
    for (const MemoryAction &a : m.memoryList) {
        const int size = a.sizeBits / 8;
        if (a.name == "WAIT") {
            env.sleeper.Sleep(static_cast<unsigned>(a.address));
        } else if (a.name == "DCR" || a.name == "SPR") {
            // DCR numbers are offset by 1024, so DCR 5 becomes register 1029; SPR numbers are used
            // as they are.
            const auto number = static_cast<std::uint16_t>(a.name == "DCR" ? a.address + 1024 : a.address);
            if (!WriteRegisterChecked(env, number, a.value, size))
                return false;
        } else if (a.direction == 0) {
            const bool ok = wide ? SimValueToMemory64(env, size, a.value, a.address)
                                 : SimValueToMemory(env, static_cast<std::uint32_t>(a.address), a.value, size);
            if (!ok)
                return false;
        } else {
            const auto n = static_cast<std::uint8_t>(size);
            const int sent = wide ? env.comm.ReadMemory64(a.address, n, n)
                                  : env.comm.ReadMemory(static_cast<std::uint32_t>(a.address), n, n);
            if (sent != 1 || !env.comm.CheckReply())
                return false;
        }
    }
    return true;
}

}  // namespace

bool SimValueToMemory(TargetSetupEnv &env, std::uint32_t address, std::uint64_t value, int sizeBytes)
{
    return WriteValue(env, address, false, value, sizeBytes);
}

bool SimValueToMemory64(TargetSetupEnv &env, int sizeBytes, std::uint64_t value64, std::uint64_t address64)
{
    return WriteValue(env, address64, true, value64, sizeBytes);
}

// Reads a big-endian value starting at index 1, so size 2 with bytes x, 0x12, 0x34 gives 0x1234.
// Sizes other than 1, 2 and 4 give 0.
std::uint32_t ReplyToSimValue(const std::uint8_t *replyBytes, int size)
{
    switch (size) {
    case 1:
        return replyBytes[1];
    case 2:
        return std::uint32_t(replyBytes[1]) * 256 + replyBytes[2];
    case 4:
        return (std::uint32_t(replyBytes[1]) << 24) | (std::uint32_t(replyBytes[2]) << 16) |
               (std::uint32_t(replyBytes[3]) << 8) | replyBytes[4];
    default:
        return 0;
    }
}

// Short-circuits, so a TLB failure skips both the register table and the memory list.
bool WriteToSimRegisters(TargetSetupEnv &env, SetupPurpose purpose)
{
    return WriteTlbTable(env) && WriteSimRegisterTable(env, purpose) && RunMemoryList(env);
}
