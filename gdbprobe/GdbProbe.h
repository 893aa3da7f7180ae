// The probe command set answered over the GDB remote protocol: every command
// block the program sends is turned into the RSP packets that do the same on a
// debug server, and answered in the probe's reply layout.
#pragma once

#include "RspLink.h"
#include "ServerProfile.h"
#include "TargetDescription.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace gdbprobe {

inline constexpr std::size_t kCommandBlockSize = 16501;
inline constexpr std::size_t kReplyBlockSize = 16503;

namespace status {
inline constexpr std::uint8_t kRunning = 0x00, kStopped = 0x04, kCableDisconnected = 0x10,
                              kNotInitialized = 0x80;
}
namespace error {
inline constexpr std::uint8_t kNone = 0, kCableDisconnected = 3, kNoBackground = 4, kNotInitialized = 6,
                              kInvalidRegister = 9, kNotImplemented = 10, kProcessorRunning = 12,
                              kUnknownCommand = 13, kBusError = 17, kChecksum = 18, kInvalidParameter = 20,
                              kInternal = 21, kInvalidCpu = 23, kTimeout = 30;
}

enum class Arch { None, Arm, Mips, Ppc };

// The CPU architecture the probe's CPU type code names, None for families that
// no GDB server here serves with our drivers.
Arch ArchOf(int cpuType);

class GdbProbe {
public:
    static GdbProbe &Instance();

    void DoCommand(const unsigned char *command, unsigned char *reply);

    // Counters of the link, for the benchmark.
    std::uint64_t PacketsSent() const { return link_.PacketsSent(); }
    std::uint64_t PacketsReceived() const { return link_.PacketsReceived(); }

private:
    struct Failure {
        std::uint8_t error;
    };
    struct MemoryRegion {
        std::uint64_t begin, end;  // physical, end exclusive
        bool ram;
    };

    // Command handlers; each returns the error code, reply data go to `r`.
    std::uint8_t Connect(const unsigned char *c);
    std::uint8_t Disconnect();
    std::uint8_t InitializeTarget(int cpuType);
    std::uint8_t TargetCommand(const unsigned char *c, std::vector<std::uint8_t> &r);
    std::uint8_t TargetSpecific(const unsigned char *payload, std::size_t n);

    // The link, with the probe's error for each way it fails.
    std::string Ask(const std::string &packet, int timeoutMs = -1, std::string *console = nullptr);
    void Expect(const std::string &packet, std::uint8_t errorOnE, int timeoutMs = -1);
    [[noreturn]] void LinkFailed(LinkError e);
    std::string Monitor(const std::string &command, int timeoutMs, std::uint8_t errorOnE);
    bool Handshake(std::string &why);
    void LoadTargetDescription();
    void LoadMemoryMap();
    void DetectEndian();

    // Run control.
    void Go();
    bool PollStopped(int waitMs = 0);  // a stop reply within waitMs (0: only one already in)
    void Stop();
    void Step();
    void StepCore();  // one instruction, the stub left as it is
    void Reset();
    void AwaitStop(int timeoutMs, bool interruptOnTimeout);
    void RequireHalted();

    // Registers, by the probe's numbers.
    std::optional<const ServerRegister *> ServerRegisterFor(unsigned probeNumber) const;
    bool AllKeptHere(unsigned first, unsigned last) const;  // no register of the server's
    void LoadG();
    std::uint64_t ReadRegister(unsigned probeNumber);
    void WriteRegisters(const std::vector<std::pair<unsigned, std::uint64_t>> &values);
    std::uint64_t FromTarget(const std::uint8_t *bytes, std::size_t n) const;
    void ToTarget(std::uint64_t value, std::uint8_t *bytes, std::size_t n) const;
    std::uint64_t ImageValue(const ServerRegister &reg) const;
    void SetImageValue(const ServerRegister &reg, std::uint64_t value);

    // Memory.
    void ReadMemory(std::uint64_t address, std::uint8_t *out, std::size_t n);
    void WriteMemory(std::uint64_t address, const std::uint8_t *data, std::size_t n, unsigned access,
                     bool code);
    void WritePlain(std::uint64_t address, const std::uint8_t *data, std::size_t n);
    bool IsRam(std::uint64_t address, std::size_t n) const;
    std::optional<std::uint64_t> PhysicalAddress(std::uint64_t address) const;
    std::size_t MaxData() const;

    // CPU stores from a one-instruction stub in RAM, for servers whose memory
    // writes are not bus cycles.
    void CpuStore(std::uint64_t address, const std::uint8_t *data, unsigned unit);
    void EndStub();
    std::uint64_t StubAddress();
    bool Overlaps(std::uint64_t address, std::size_t n, std::uint64_t begin, std::size_t size) const
    {
        return address < begin + size && begin < address + n;
    }

    // The driver's halt sites and the breakpoints on them.
    std::set<std::uint64_t> HaltSites() const;
    void SyncBreakpoints(const std::set<std::uint64_t> &want);
    void ForgetCode();

    std::mutex mu_;
    RspLink link_;
    ServerProfile profile_;
    std::string address_, port_, profileName_;

    bool connected_ = false;   // between Connect and Disconnect
    bool initialized_ = false; // after InitializeTarget / InitializeScanChain
    bool running_ = false;     // a continue is out, no stop reply yet
    int cpuType_ = -1;
    Arch arch_ = Arch::None;

    // What the server offers.
    std::size_t packetSize_ = 400;
    bool xmlOffered_ = false;
    int binaryWrites_ = -1;    // X: -1 not tried yet, 0 no, 1 yes
    int singleRegister_ = -1;  // p/P: -1 not tried yet, 0 no, 1 yes
    bool isQemu_ = false;

    TargetDescription description_;
    bool descriptionLoaded_ = false;
    std::vector<std::uint8_t> g_;  // the 'g' image while the target stays halted
    bool gValid_ = false;
    std::size_t gPlacedFor_ = 0;
    std::map<unsigned, std::uint64_t> virtualRegisters_;

    bool bigEndian_ = false;
    bool endianKnown_ = false;

    std::vector<MemoryRegion> memoryMap_;
    bool memoryMapLoaded_ = false;

    std::map<std::uint64_t, std::uint8_t> code_;  // the downloaded driver image
    std::set<std::uint64_t> breakpoints_;           // inserted at the server

    bool stubActive_ = false;
    std::uint64_t stubAddress_ = 0;
    unsigned stubUnit_ = 0;
    std::vector<std::uint8_t> stubSavedBytes_;
    std::vector<std::uint8_t> stubSavedG_;
};

}  // namespace gdbprobe
