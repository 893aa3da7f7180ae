/*
 * Runs target set-up as one ordered pass. SetupChip builds a Setup object whose Run first derives
 * the CPU type, bus geometry, work area and flash start from the SetupModel into Inputs. It then
 * connects and initialises the probe, sends reset options, resets and halts the target, and
 * initialises the flash engine. After that it writes the configuration registers through
 * WriteToSimRegisters, tests the work area, runs the flash INI sequences, and downloads and starts
 * the resident code. Inputs is filled once at the top of Run, and every private step reads it
 * instead of the model's text fields; a failing step returns false and Run stops there, and a
 * ConversionError escapes Run to be shown by SetupChip.
 */
#include "SetupChip.h"

#include "CodeFileReader.h"
#include "ConversionError.h"
#include "FlashSequence.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "PlainInteger.h"
#include "SequenceRunner.h"
#include "SetupModel.h"
#include "SimRegisters.h"
#include "Sleeper.h"
#include "SpecialSetup.h"
#include "TFlashProbe.h"
#include "TLargeIniFile.h"
#include "TTargetComm.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

// Bit of the ReadStatus result that HaltTarget takes as the target being halted.
constexpr std::uint8_t kHaltedBit = 0x04;
// The second test pattern goes at work area + 0x7FC, so its last byte is at offset 0x7FF and the
// test spans 0x800 bytes.
constexpr unsigned kLastWord = 0x7FC;       // RAM test: last word of the 2 KiB work area
// Block size asked of the code reader on each ReadBlock call when code is downloaded to the work
// area.
constexpr std::uint16_t kCodeBlock = 0x400;  // download blocks
// Upper bound for the mini instruction cache image: it is read as one block of this size, trimmed
// to it, and sent as a single command.
constexpr std::uint16_t kMiniIcacheImage = 0x800;

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }
// Inclusive range, so type 60 and type 63 both count; type 64 is outside it, though DownloadBlocks
// and WriteSimRegister still give 64 mode 2.
bool IsXScaleMiniIcache(int type) { return InRange(type, 60, 63); }

// The setup's values as set-up needs them, read once at the start.
struct Inputs {
    // -1 until Run copies the CPU type code in; every step runs after that.
    int type = -1;
    bool little = false;
    // True for 64-bit CPUs; it selects the 64-bit memory commands and the 64-bit engine
    // initialisation throughout.
    bool wide = false;
    // chipBytes is chipBits/8 and busBytes is chips*chipBytes, so two 16-bit chips give chipBytes
    // 2 and busBytes 4.
    unsigned chipBits = 8, chips = 1;
    unsigned chipBytes = 1, busBytes = 1;
    // For 32-bit CPUs only the low 32 bits of the parsed flash start are kept.
    std::uint64_t flashStart = 0;
    // Run sets targetRam to the same value as workArea; code blocks and the RAM test use workArea,
    // while the engine and the SC520 relocation get targetRam.
    std::uint64_t workArea = 0;
    std::uint64_t targetRam = 0;
};

// Falls back to 1 chip only when the text is not an integer; any parsed integer is returned
// unchanged.
int ParseChips(const SetupModel &m)
{
    std::int32_t c = 1;
    return TryStrToInt(m.flashChipsText, c) ? c : 1;
}

// Sends one target-specific command; `failure` is shown when it cannot be sent.
bool TargetSpecific(TargetSetupEnv &env, const std::vector<std::uint8_t> &payload, const char *failure)
{
    // The send must return exactly 1; only then is the reply checked, and CheckReply's result
    // becomes the return value. The payload length is cast to 16 bits.
    if (env.comm.TargetSpecificCommand(static_cast<std::uint16_t>(payload.size()), payload.data()) != 1) {
        env.notifier.Message(failure);
        return false;
    }
    return env.comm.CheckReply();
}

// Appends v most significant byte first, so 0x03000000 becomes 03 00 00 00.
void PutBig32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> s));
}

// One set-up attempt: it holds references to the shared environment and its model, the purpose
// that is passed on to register writes, and the Inputs that Run fills before any other member is
// used. SetupChip builds one and runs it once.
class Setup {
public:
    Setup(TargetSetupEnv &env, SetupPurpose purpose) : env_(env), m_(env.setup), purpose_(purpose) {}

    bool Run(const std::string &loadFileName, std::uint64_t workArea64, std::uint32_t workArea32);

private:
    bool InitializeProbe(std::uint16_t divisor, bool defineDevices);
    bool DriverVersionCurrent();
    bool SendResetOptions();
    bool ArmResetOptions();
    bool HaltTarget();
    bool PrepareAndTest();
    bool CheckMpc555Part();
    bool TestWorkArea();
    bool RunFlashSequences();
    bool DownloadCode(const std::string &path);
    bool DownloadMiniIcache();
    bool DownloadBlocks();
    bool StartCode();
    std::vector<std::uint8_t> ChainTypes() const;
    // Index given to the probe queries: 0 when there is no scan chain, otherwise the chain's
    // active device.
    int TargetIndex() const { return m_.scanChain.empty() ? 0 : m_.activeDevice; }

    TargetSetupEnv &env_;
    SetupModel &m_;
    SetupPurpose purpose_;
    Inputs in_;
};

// Maps each scan chain entry of the form Vendor:Chip to a one-byte CPU type for
// InitializeScanChain. The type is 0xFF when the entry has no colon, when the chip is Unknown,
// when the chip is not among the vendor's numbered catalog keys, or when its CpuType is outside
// 0..254.
std::vector<std::uint8_t> Setup::ChainTypes() const
{
    std::vector<std::uint8_t> types;
    for (const ScanChainEntry &e : m_.scanChain) {
        const auto colon = e.cpu.find(':');
        if (colon == std::string::npos || e.cpu.substr(colon + 1) == "Unknown") {
            types.push_back(0xFF);
            continue;
        }
        const std::string vendor = e.cpu.substr(0, colon), chip = e.cpu.substr(colon + 1);
        // A chip the catalog does not list under that vendor cannot be named to the probe.
        bool listed = false;
        // Scans keys 1, 2, ... and stops at the first empty one or after 1000; with keys 1=Y and
        // 2=X, chip X is found at k=2.
        for (int k = 1; k <= 1000 && !listed; ++k) {
            const std::string name = env_.cpuIni.ReadString(vendor, std::to_string(k), "");
            if (name.empty())
                break;
            listed = name == chip;
        }
        const std::int32_t type = listed ? env_.cpuIni.ReadInteger(chip, "CpuType", -1) : -1;
        // A missing CpuType reads as -1 and, like anything above 254, becomes 0xFF.
        types.push_back(type < 0 || type > 254 ? 0xFF : static_cast<std::uint8_t>(type));
    }
    return types;
}

// With no chain, initialises a single target with the CPU type. With a chain, it initialises every
// device with its type, optionally defines the undescribed ones, and then selects the active
// device. Run passes defineDevices true on the first call and false when only the clock changes.
bool Setup::InitializeProbe(std::uint16_t divisor, bool defineDevices)
{
    if (m_.scanChain.empty()) {
        env_.comm.SetTargetIndex(0);  // a single target, whatever an earlier chain selected
        if (env_.comm.InitializeTarget(divisor, static_cast<std::uint8_t>(in_.type)) != 1) {
            env_.notifier.Message("Unable to Initialize Target");
            return false;
        }
        return env_.comm.CheckReply();
    }
    const std::vector<std::uint8_t> types = ChainTypes();
    if (env_.comm.InitializeScanChain(divisor, static_cast<std::uint16_t>(types.size()), types.data()) != 1) {
        env_.notifier.Message("Unable to Initialize Multiple Targets");
        return false;
    }
    if (!env_.comm.CheckReply())
        return false;
    if (defineDevices) {
        for (std::size_t i = 0; i < m_.scanChain.size(); ++i) {
            const ScanChainEntry &e = m_.scanChain[i];
            // Only entries whose whole cpu text is Unknown are defined here; a Vendor:Unknown
            // entry gets 0xFF from ChainTypes but no definition.
            if (e.cpu != "Unknown")
                continue;
            env_.comm.DefineChainDevice(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(e.irLength),
                                        0xFFFFFFFFu, static_cast<std::uint16_t>(e.bypassLength));
            if (!env_.comm.CheckReply())
                return false;
        }
    }
    // Selected only after the chain is set up and defined, so the commands that follow go to the
    // active device.
    env_.comm.SetTargetIndex(m_.activeDevice);
    return true;
}

// Only probe types 1-4 and 0x61-0x64 are version-checked; any other probe passes whatever its
// driver reports. For a checked probe, version 0x21 stops set-up and 0x22 passes.
bool Setup::DriverVersionCurrent()
{
    const int probeType = env_.comm.QueryProbeType(TargetIndex());
    const int version = env_.comm.QueryDriverVersion(TargetIndex());
    const bool checked = InRange(probeType, 1, 4) || InRange(probeType, 0x61, 0x64);
    if (checked && version < 0x22) {
        env_.notifier.Message("You are using an outdated version of our drivers. You must update before you will "
                              "be able to use this software.");
        return false;
    }
    return true;
}

// Sends up to two commands: hard reset when armHardReset is set, then the reset and settle lengths
// when either is nonzero. ARM9 types 21, 22 and 24 get different payloads from the other ARM
// types. A zero or negative length is sent as 2, so a reset length of 10 alone sends 10 and 2.
bool Setup::ArmResetOptions()
{
    const bool arm9 = in_.type == 21 || in_.type == 22 || in_.type == 24;
    if (m_.armHardReset != 0) {
        const std::vector<std::uint8_t> hard =
            arm9 ? std::vector<std::uint8_t>{0, 0, 0, 3} : std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0};
        if (!TargetSpecific(env_, hard, "Unable to Change to Hard Resets"))
            return false;
    }
    if (m_.armResetLength != 0 || m_.armSettleLength != 0) {
        std::vector<std::uint8_t> lengths;
        PutBig32(lengths, arm9 ? 0x00000004u : 0x03000000u);
        PutBig32(lengths, m_.armResetLength > 0 ? static_cast<std::uint32_t>(m_.armResetLength) : 2);
        PutBig32(lengths, m_.armSettleLength > 0 ? static_cast<std::uint32_t>(m_.armSettleLength) : 2);
        if (!TargetSpecific(env_, lengths, "Unable to Set Length of Reset/Settle"))
            return false;
    }
    return true;
}

// Sends at most one CPU-specific option group, picked by the first matching case in order: SC520,
// the type 84 early return, BootLow, ARM reset options, then the XScale monitor address. Each case
// returns, so a CPU that matches two cases only gets the first.
bool Setup::SendResetOptions()
{
    const int t = in_.type;
    if (t == 40)
        return TargetSpecific(env_, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "SC520 TargetSpecific Command Failed");
    // With setPPC32 set, type 84 returns before the BootLow case and sends nothing.
    if (m_.setPPC32 != 0 && t == 84)
        return true;
    if (m_.bootLow && (t == 8 || t == 9 || t == 84 || t == 85 || t == 88))
        return TargetSpecific(env_, {1, 1}, "Unable to Set BootLow");
    const bool armOptions = m_.armHardReset != 0 || m_.armResetLength != 0 || m_.armSettleLength != 0;
    if (armOptions && (t == 12 || t == 21 || t == 22 || t == 24 || t == 130))
        return ArmResetOptions();
    if (IsXScaleMiniIcache(t)) {
        std::uint32_t monitor = 0;
        // The configured address wins. Failing that, when flash starts below 0x1000, the monitor
        // goes to the first 4 KiB boundary past the flash end (flash end 0x3FFFF gives
        // (0x3F+1)*0x1000 = 0x40000). Otherwise 0 is sent.
        if (m_.miniIcacheAddress != SetupModel::kNoMiniIcache)
            monitor = m_.miniIcacheAddress;
        else if (in_.flashStart < 0x1000)
            monitor = ((m_.flashEndAddress >> 12) + 1) * 0x1000;
        std::vector<std::uint8_t> payload;
        PutBig32(payload, monitor);
        return TargetSpecific(env_, payload, "Unable to Move Xscale miniICache Monitor");
    }
    return true;
}

// Up to 40 rounds with Sleep(100) between them. It returns as soon as the target answers and its
// status shows kHaltedBit; otherwise it sends a stop and waits. A failed stop send ends at once,
// and running out of rounds shows Unable to Stop Target.
bool Setup::HaltTarget()
{
    for (int i = 0; i < 40; ++i) {
        std::uint8_t error = 0;
        // Status is read only when AreYouThere returns 1; the error byte it fills is not examined.
        if (env_.comm.AreYouThere() == 1 && (env_.comm.ReadStatus(error) & kHaltedBit))
            return true;
        if (env_.comm.StopTarget() != 1) {
            env_.notifier.Message("Error During Stop Target");
            return false;
        }
        if (!env_.comm.CheckReply())
            return false;
        env_.sleeper.Sleep(100);
    }
    env_.notifier.Message("Unable to Stop Target");
    return false;
}

// The engine's preparation and register test record their reason as its last
// error instead of showing it; set-up shows it, so a failure is never silent.
bool Setup::PrepareAndTest()
{
    if (env_.flash.PrepareCpu() && env_.flash.TestRegisterAccess())
        return true;
    const std::string &reason = env_.flash.LastError();
    // An empty reason is replaced, so the Notifier is never given an empty text.
    env_.notifier.Message(reason.empty() ? "INVALID CPU TYPE" : reason);
    return false;
}

// Acts only for the CMF and K2CMF flash command types. It reads register 638 and takes reply bytes
// 5 and 6 as part and mask numbers; the part must be 0x04 or 0x30. Masks 0x00, 0x10 and 0x20
// require CMF, and any other mask requires K2CMF. A failed read is shown but lets set-up go on.
bool Setup::CheckMpc555Part()
{
    const std::string &command = m_.flashCommandType;
    if (command != "MOTOROLA:CMF" && command != "MOTOROLA:K2CMF")
        return true;
    if (env_.comm.ReadRegister(638, 638) != 1 || !env_.comm.CheckReply()) {
        env_.notifier.Message("Unable to Read MPC555 IMMR Register");
        return true;
    }
    const std::uint8_t partnum = env_.comm.ReplyByte(5), masknum = env_.comm.ReplyByte(6);
    // Two uppercase hex digits, e.g. 0x3A gives "3A".
    auto hex2 = [](std::uint8_t v) {
        static const char digits[] = "0123456789ABCDEF";
        return std::string{digits[v >> 4], digits[v & 0xF]};
    };
    if (partnum != 0x04 && partnum != 0x30) {
        env_.notifier.Message("Target Processor IMMR:PARTNUM was : " + hex2(partnum) +
                              ". This is NOT a valid MPC555 Part Number");
        return false;
    }
    const bool earlyMask = masknum == 0x00 || masknum == 0x10 || masknum == 0x20;
    const std::string start = "Target Processor IMMR:MASKNUM was : " + hex2(masknum);
    if (command == "MOTOROLA:CMF" && !earlyMask) {
        env_.notifier.Message(start + ".  Select MPC555-K2 flash device and try again");
        return false;
    }
    if (command == "MOTOROLA:K2CMF" && earlyMask) {
        env_.notifier.Message(start + ". Select MPC555 flash device and try again");
        return false;
    }
    return true;
}

// Writes a 4-byte pattern at the work area start and another at its last word. It then reads each
// back and compares reply bytes 5 to 8 with what was written.
bool Setup::TestWorkArea()
{
    const std::uint64_t a = in_.workArea;
    const std::uint8_t first[4] = {0x78, 0x56, 0x34, 0x12}, last[4] = {0x01, 0xEF, 0xCD, 0xAB};
    auto write = [&](std::uint64_t at, const std::uint8_t *bytes) {
        const int sent = in_.wide ? env_.comm.WriteMemory64(at, 4, 0, 4, bytes)
                                  : env_.comm.WriteMemory(static_cast<std::uint32_t>(at), 4, 0, 4, bytes);
        if (sent != 1) {
            env_.notifier.Message("WriteMemory Send Error");
            return false;
        }
        return env_.comm.CheckReply();
    };
    auto read = [&](std::uint64_t at) {
        return in_.wide ? env_.comm.ReadMemory64(at, 4, 4)
                        : env_.comm.ReadMemory(static_cast<std::uint32_t>(at), 4, 4);
    };
    auto holds = [&](const std::uint8_t *bytes) {
        for (int i = 0; i < 4; ++i)
            if (env_.comm.ReplyByte(5 + static_cast<std::size_t>(i)) != bytes[i])
                return false;
        return true;
    };
    // Both writes come before either read, so if the two addresses reach the same RAM cell the
    // second write overwrites the first and the first comparison fails.
    if (!write(a, first) || !write(a + kLastWord, last))
        return false;
    if (read(a) != 1) {
        env_.notifier.Message("Send Failed");
        return false;
    }
    if (!env_.comm.CheckReply())
        return true;  // reported; the flash sequences still run
    if (!holds(first)) {
        env_.notifier.Message("Unable to Write to Target RAM at " + m_.targetRamStartText + ", Check Address");
        return false;
    }
    if (read(a + kLastWord) != 1) {
        env_.notifier.Message("Target Ram Read Failed, Check Address");
        return false;
    }
    if (!env_.comm.CheckReply())
        return true;
    if (!holds(last)) {
        // The reported address is work area + 0x7FC, so a work area of 0x20000000 reports
        // 0x200007FC.
        env_.notifier.Message("Unable to Write to the End of Target RAM at " +
                              env_.numbers.FormatHex(8, static_cast<std::int64_t>(a + kLastWord)) + ", Check address");
        return false;
    }
    return true;
}

// Builds one SequenceContext from Inputs and the model, then runs the flash INI sequences in a
// fixed order. Reset always runs, unprotect runs when its count is nonzero, and read runs when its
// count is positive. The 64-bit unprotect gets the full flash start; the 32-bit one gets it
// truncated, along with the bus width.
bool Setup::RunFlashSequences()
{
    const std::string &section = m_.flashCommandType;
    SequenceContext ctx(env_.comm, env_.notifier, env_.sleeper, env_.numbers, env_.flashIni);
    ctx.commandSection = section;
    ctx.deviceSection = m_.flashDeviceName;
    ctx.cpuType = static_cast<std::uint8_t>(in_.type);
    ctx.littleEndian = in_.little;
    ctx.flashBase = in_.flashStart;
    ctx.geometry = BusGeometry{in_.chipBits, in_.chips};
    ctx.endianChanged = m_.endianChanged;
    ctx.unlockDelayMs = m_.unlockDelayTime;
    // ResetSequence is required: a missing key reads as -1, and an explicit -1 is refused the same
    // way.
    const std::int32_t reset = env_.flashIni.ReadInteger(section, "ResetSequence", -1);
    if (reset == -1) {
        env_.notifier.Message("Invalid Flash INI file : ResetSequence");
        return false;
    }
    if (!FlashResetSequence(ctx, reset, in_.busBytes, in_.chipBytes))
        return false;
    const std::int32_t unprotect = env_.flashIni.ReadInteger(section, "UnprotectSequence", 0);
    if (unprotect != 0) {
        const bool ok = in_.wide ? Flash64UnProtectSequence(ctx, unprotect, in_.chipBytes, in_.flashStart)
                                 : FlashUnProtectSequence(ctx, static_cast<std::uint32_t>(in_.flashStart), unprotect,
                                                          in_.chipBytes, in_.busBytes);
        if (!ok)
            return false;
    }
    const std::int32_t read = env_.flashIni.ReadInteger(section, "ReadSequence", 0);
    if (read > 0 && !FlashReadSequence(ctx, read, in_.busBytes, in_.chipBytes))
        return false;
    return true;
}

// Reads one block of up to 0x800 bytes from the code file and sends it in one target-specific
// command behind an 8-byte header. The header's fifth byte is the length in 32-byte units, rounded
// up: 0x800 bytes give 64 and 100 bytes give 4. A failed read sends an empty image.
bool Setup::DownloadMiniIcache()
{
    std::vector<std::uint8_t> image(CodeFileReader::kBufferSize);
    std::uint64_t address = 0;
    std::uint16_t length = 0;
    if (!env_.code.ReadBlock(kMiniIcacheImage, address, image.data(), length))
        length = 0;
    // Trimmed both to the bytes actually read and to 0x800, so the unit count in the header never
    // exceeds 64.
    image.resize(std::min<std::size_t>(length, kMiniIcacheImage));
    length = static_cast<std::uint16_t>(image.size());
    std::vector<std::uint8_t> payload = {0, 0, 0, 7, static_cast<std::uint8_t>((length + 31) / 32), 0, 0, 0};
    payload.insert(payload.end(), image.begin(), image.end());
    // On the worker, like every long mini instruction cache command: a probe that never
    // answers is given up after the usual wait instead of holding set-up forever.
    if (!env_.comm.RunTargetSpecificWorker(static_cast<std::uint16_t>(payload.size()), payload.data())) {
        env_.notifier.Message("Xscale Image Download Failed");
        return false;
    }
    return env_.comm.CheckReply();
}

// Reads the code file in blocks of up to 0x400 bytes and writes each one until ReadBlock reports
// no more, which is the normal end. The access size is 4 for the listed CPU types and 1 otherwise,
// and the mode is 2 for types 60-64. For SC520 (type 40), the block at address 0 is relocated to
// target RAM before it is written; a relocation failure is stored as the engine's last error as
// well as shown.
bool Setup::DownloadBlocks()
{
    const int t = in_.type;
    static const int kLongAccess[] = {21, 22, 23, 24, 90, 93, 94, 95, 98, 135, 140, 86};
    std::uint8_t access = 1;
    for (int a : kLongAccess)
        if (t == a)
            access = 4;
    const std::uint8_t mode = InRange(t, 60, 64) ? 2 : 0;
    std::vector<std::uint8_t> block(CodeFileReader::kBufferSize);
    for (;;) {
        std::uint64_t address = 0;
        std::uint16_t length = 0;
        if (!env_.code.ReadBlock(kCodeBlock, address, block.data(), length))
            return true;
        if (t == 40 && address == 0 && in_.targetRam != 0) {
            std::string reason;
            if (!RelocateSc520Block(block.data(), length, static_cast<std::uint32_t>(in_.targetRam), reason)) {
                env_.flash.SetLastError(reason);
                env_.notifier.Message(reason);
                return false;
            }
        }
        // Block addresses are offsets into the work area, so block 0x400 with work area 0x10000 is
        // written at 0x10400.
        const std::uint64_t at = in_.workArea + address;
        const int sent = in_.wide ? env_.comm.WriteMemoryBlock64(at, access, 1, mode, length, block.data())
                                  : env_.comm.WriteMemoryBlock(static_cast<std::uint32_t>(at), access, 1, mode,
                                                               length, block.data());
        if (sent != 1) {
            env_.notifier.Message("Send Failed");
            return false;
        }
        if (!env_.comm.CheckReply())
            return false;
    }
}

// Checks that the file exists, opens it, and sends it either to the mini instruction cache (types
// 60-63 without XScaleUseRAM) or in blocks to the work area. The reader is closed on every path
// after the existence check, including a failed open and an exception, which is rethrown after
// closing.
bool Setup::DownloadCode(const std::string &path)
{
    // The error_code overload makes a missing or unreadable path give false instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        env_.notifier.Message(path + " does not exist");
        return false;
    }
    if (!env_.code.Open(path)) {
        env_.code.Close();
        env_.notifier.Message("Unable to Open S19 Chip File");
        return false;
    }
    bool ok = false;
    try {
        ok = IsXScaleMiniIcache(in_.type) && !m_.xscaleUseRam ? DownloadMiniIcache() : DownloadBlocks();
    } catch (...) {
        env_.code.Close();
        throw;
    }
    env_.code.Close();
    return ok;
}

bool Setup::StartCode()
{
    if (!env_.flash.StartTargetCode()) {
        env_.notifier.Message("Unable to Load Target Resident Code");
        return false;
    }
    env_.sleeper.Sleep(50);
    if (!env_.flash.TargetCodeAlive()) {
        env_.notifier.Message("Unable to Run Target Resident Code");
        return false;
    }
    return true;
}

bool Setup::Run(const std::string &loadFileName, std::uint64_t workArea64, std::uint32_t workArea32)
{
    // 1. Geometry, then the probe link.
    in_.type = m_.cpuTypeCode;
    in_.little = m_.cpuEndian != "BIG";
    in_.wide = Is64BitCpu(static_cast<std::uint8_t>(in_.type));
    std::int32_t width = 8;
    // A non-numeric, zero or negative flash width falls back to 8 bits.
    if (!TryStrToInt(m_.flashWidthText, width) || width <= 0)
        width = 8;
    in_.chipBits = static_cast<unsigned>(width);
    in_.chips = static_cast<unsigned>(ParseChips(m_));
    in_.chipBytes = in_.chipBits / 8;
    in_.busBytes = in_.chips * in_.chipBytes;
    in_.workArea = in_.wide ? workArea64 : workArea32;
    in_.targetRam = in_.workArea;
    // flashStartText is used when it is non-empty, otherwise flashStartsAtText.
    const std::string &flashText = m_.flashStartText.empty() ? m_.flashStartsAtText : m_.flashStartText;
    in_.flashStart = in_.wide ? static_cast<std::uint64_t>(env_.numbers.ParseNumber64(flashText))
                              : static_cast<std::uint32_t>(env_.numbers.ParseNumber(flashText));
    // A probe that did not answer the connect has been reported ("Connect
    // Failed"); going on would only wait for it again and report it twice.
    if (env_.comm.Connect() != 1 || !env_.comm.ConnectAnswered())
        return false;

    // 2. The code file lies in the program folder.
    const std::string name = CodeFileName(loadFileName, in_.chipBits * in_.chips, m_.xscaleUseRam, in_.little);
    // The file name is fixed before the probe is brought up, but its existence is only checked in
    // DownloadCode. For example, loader flash* with two 16-bit chips gives flash_long.mcs in the
    // program folder.
    const std::string path = (std::filesystem::path(env_.comm.ProgramFolder()) / name).string();

    // 3-4. Bring the probe up, with the slower after-reset clock when one is set.
    const std::int32_t speed = env_.clockDivisor;
    const std::int32_t afterReset = m_.afterResetJtagSpeed;
    // afterReset is used only when it is nonzero and larger than speed: speed 2 with afterReset 8
    // gives 8, and afterReset 1 gives 2.
    const auto divisor = static_cast<std::uint16_t>(afterReset != 0 && afterReset > speed ? afterReset : speed);
    if (!InitializeProbe(divisor, true))
        return false;

    // 5-9. Driver version, reset options, reset and halt.
    if (!DriverVersionCurrent() || !SendResetOptions())
        return false;
    if (env_.comm.SetControlFlags(0x8000) != 1) {
        env_.notifier.Message("Unable to Write To Target");
        return false;
    }
    if (!env_.comm.CheckReply())
        return false;
    if (in_.type == 86 &&
        !TargetSpecific(env_, {0, 0, 0, 3, 0, 0, 0, 1}, "MPC8540/8560 TargetSpecific Command Failed"))
        return false;
    if (env_.comm.ResetAndHaltTarget() != 1) {
        env_.notifier.Message("Unable to Reset & Halt Target");
        return false;
    }
    if (!env_.comm.CheckReply())
        return false;

    // 10-14. The write after reset, the reset delay, the halt check.
    if (m_.writeAfterResetOn) {
        const std::uint32_t bits = m_.writeAfterResetSize;
        // Any other size is skipped with no write and no message; otherwise bytes is bits/8 (32
        // gives 4). The 64-bit helper takes size, value and address, while the 32-bit one takes
        // address, value and size.
        if (bits == 8 || bits == 16 || bits == 32 || bits == 64) {
            const int bytes = static_cast<int>(bits / 8);
            const bool ok = in_.wide ? SimValueToMemory64(env_, bytes, m_.writeAfterResetValue, m_.writeAfterResetAddress)
                                     : SimValueToMemory(env_, static_cast<std::uint32_t>(m_.writeAfterResetAddress),
                                                        m_.writeAfterResetValue, bytes);
            if (!ok)
                return false;
        }
    }
    // A zero or negative delay skips the sleep.
    if (m_.resetDelayTime > 0)
        env_.sleeper.Sleep(static_cast<unsigned>(m_.resetDelayTime));
    if (!HaltTarget())
        return false;
    // For MC68360 a failed single step is shown but does not stop set-up.
    if (m_.cpuChipName == "MC68360" && env_.comm.SingleStep() != 1)
        env_.notifier.Message("Send Failed");
    // Unlike the single step above, a target that does not answer here ends set-up.
    if (env_.comm.AreYouThere() != 1) {
        env_.notifier.Message("Unable to Connect to Target");
        return false;
    }

    // 15. A fresh engine state for this run.
    const auto engineType = static_cast<std::uint8_t>(in_.type == 3 ? 100 : in_.type);
    // Total bus width in bits, e.g. two 16-bit chips give 32.
    const auto busBits = static_cast<std::uint16_t>(in_.chipBits * in_.chips);
    if (in_.wide)
        env_.flash.Initialize64(engineType, m_.cpuChipName, in_.little, m_.flashManufacturerName, m_.flashDeviceName,
                                m_.flashCommandType, &env_.flashIni, m_.endianChanged, in_.targetRam, in_.flashStart,
                                static_cast<std::uint16_t>(in_.chips), busBits, in_.workArea);
    else
        env_.flash.Initialize(engineType, m_.cpuChipName, in_.little, m_.flashManufacturerName, m_.flashDeviceName,
                              m_.flashCommandType, &env_.flashIni, m_.endianChanged,
                              static_cast<std::uint32_t>(in_.targetRam), static_cast<std::uint32_t>(in_.flashStart),
                              static_cast<std::uint16_t>(in_.chips), busBits, static_cast<std::uint32_t>(in_.workArea));
    // The low 32 bits of target RAM, used for the MPC8540 preparation and the byte order register
    // even on 64-bit CPUs.
    const auto ram32 = static_cast<std::uint32_t>(in_.targetRam);
    // The engine keeps the preparation for this run: it holds the shared instances, not this set-up.
    env_.flash.SetMpc8540Preparation([env = env_, ram32]() mutable { return PrepareMpc8540(env, ram32); });

    // 16-19. CPU preparation, byte order register, MPC555 part check, SIM registers.
    if (!PrepareAndTest())
        return false;
    // A CPU without EndReg in the catalog reads as $FFFF and gets no byte order register set;
    // EndMsk defaults the same way.
    const std::string endReg = env_.cpuIni.ReadString(m_.cpuChipName, "EndReg", "$FFFF");
    if (endReg != "$FFFF") {
        const std::string endMsk = env_.cpuIni.ReadString(m_.cpuChipName, "EndMsk", "$FFFF");
        env_.flash.SetCpuEndian(in_.little, static_cast<std::uint16_t>(env_.numbers.ParseNumber(endReg)),
                                static_cast<std::uint32_t>(env_.numbers.ParseNumber(endMsk)), ram32);
    }
    if (!CheckMpc555Part())
        return false;
    WriteToSimRegisters(env_, purpose_);

    // 20. Once the target's clocks are set, the configured probe clock.
    if (afterReset != 0 && afterReset != speed) {
        // Runs only when afterReset is set and differs from speed. The chain devices are not
        // defined again, but preparation, the register test and the SIM registers are all redone
        // at the new clock.
        if (!InitializeProbe(static_cast<std::uint16_t>(speed), false))
            return false;
        if (!PrepareAndTest())
            return false;
        WriteToSimRegisters(env_, purpose_);
    }

    // 21-24. XScale code location, RAM scrub, work area test.
    const bool fromRam = IsXScaleMiniIcache(in_.type) && m_.xscaleUseRam;
    // The engine is told on every run, so a setting left over from an earlier run does not carry
    // over.
    env_.flash.SetXScaleUseRam(fromRam);
    // Mini-cache XScale setups skip the scrub and the RAM test, because their code goes to the
    // mini instruction cache rather than the work area.
    if (!IsXScaleMiniIcache(in_.type) || fromRam) {
        // Only type 64 with scrubbing on writes the scrub value, and the result of that write is
        // not checked.
        if (in_.type == 64 && m_.ramScrubOn)
            env_.comm.SetupWrite(0xFFE00000u, 0, static_cast<std::uint32_t>(m_.ramScrub), 4);
        if (!TestWorkArea())
            return false;
    }

    // 25-27. Flash sequences, code download, start.
    if (!RunFlashSequences())
        return false;
    if (!DownloadCode(path))
        return false;
    return StartCode();
}

}  // namespace

// Only the field for the CPU's width is filled; the other one stays 0.
WorkArea WorkAreaFromSetup(NumberEntry &numbers, const SetupModel &setup)
{
    WorkArea w;
    if (Is64BitCpu(static_cast<std::uint8_t>(setup.cpuTypeCode)))
        w.wide = static_cast<std::uint64_t>(numbers.ParseNumber64(setup.targetRamStartText));
    else
        w.narrow = static_cast<std::uint32_t>(numbers.ParseNumber(setup.targetRamStartText));
    return w;
}

// Everything from the first * on is dropped, so ldr*x with 16 bits gives ldr_half.mcs and other
// widths give the bare stem ldr. A name without * is used as is, even with XScaleUseRAM set.
std::string CodeFileName(const std::string &loadFileName, unsigned busBits, bool xscaleUseRam, bool littleEndian)
{
    const auto star = loadFileName.find('*');
    if (star == std::string::npos)
        return loadFileName;
    if (xscaleUseRam)
        return littleEndian ? "xscalecore3.mcs" : "xscalecore3be.mcs";
    const std::string stem = loadFileName.substr(0, star);
    switch (busBits) {
    case 8:
        return stem + "_byte.mcs";
    case 16:
        return stem + "_half.mcs";
    case 32:
        return stem + "_long.mcs";
    default:
        return stem;
    }
}

// Only ConversionError is caught and shown through Error; any other exception passes to the
// caller.
bool SetupChip(TargetSetupEnv &env, const std::string &loadFileName, std::uint64_t workArea64,
               std::uint32_t workArea32, SetupPurpose purpose)
{
    try {
        return Setup(env, purpose).Run(loadFileName, workArea64, workArea32);
    } catch (const ConversionError &e) {
        env.notifier.Error(e.what());
        return false;
    }
}

// Parsing the work area can raise ConversionError before set-up starts, so it is caught here as
// well.
bool SetupChip(TargetSetupEnv &env, const std::string &loadFileName, SetupPurpose purpose)
{
    try {
        const WorkArea w = WorkAreaFromSetup(env.numbers, env.setup);
        return SetupChip(env, loadFileName, w.wide, w.narrow, purpose);
    } catch (const ConversionError &e) {
        env.notifier.Error(e.what());
        return false;
    }
}
