// Decoding of the probe's command blocks and the replies to them.
#include "Simulator.h"

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

namespace tremlets {

namespace {

// Big-endian field decoders for command blocks. BeN takes 4- or 8-byte addresses and register
// values of any width.
std::uint32_t Be16(const unsigned char *p) { return (static_cast<std::uint32_t>(p[0]) << 8) | p[1]; }
std::uint32_t Be32(const unsigned char *p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
std::uint64_t BeN(const unsigned char *p, unsigned n)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}
// Little-endian, used only for the length word of a mini instruction cache job.
std::uint32_t Le32(const unsigned char *p)
{
    return p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
           (static_cast<std::uint32_t>(p[3]) << 24);
}
// Appends v as n bytes, most significant first. Higher bits beyond n bytes are dropped.
void PutBe(std::vector<std::uint8_t> &r, std::uint64_t v, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) r.push_back(static_cast<std::uint8_t>(v >> (8 * (n - 1 - i))));
}

// Codes that probeCommand handles without needing a target: SetBaudRate, InitializeTarget,
// InitializeScanChain, Disconnect, DefineChainDevice, GetProbeInfo and Connect.
bool IsProbeCode(unsigned code)
{
    switch (code) {
    case 0x02: case 0x10: case 0x1A: case 0x1C: case 0x1F: case 0xE1: case 0xF0: return true;
    default: return false;
    }
}

bool ValidPortId(int id)
{
    return (id >= 1 && id <= 4) || id == 0x30 || id == 0x40 || (id >= 97 && id <= 99) || (id >= 177 && id <= 179) ||
           (id >= 193 && id <= 196);
}

// The high byte must be 0..8 and the low byte 1..8. For example, 0304h passes, while 0900h and
// 0300h fail.
bool ValidDivisor(std::uint32_t d)
{
    unsigned hi = d >> 8, lo = d & 0xFF;
    return hi <= 8 && lo >= 1 && lo <= 8;
}

bool Checksummed(const unsigned char *c)
{
    // The second path: code 01h always; E1h only when its checksum is right,
    // since the main channel's GetProbeInfo leaves byte 2 as it was.
    if (c[0] < 0x55) return false;
    if (c[1] == 0x01) return true;
    // The checksum byte makes code plus byte 2 wrap to 0 in 8 bits; for E1h, byte 2 must be 1Fh.
    return c[1] == 0xE1 && static_cast<std::uint8_t>(c[1] + c[2]) == 0;
}

}  // namespace

// ---------------------------------------------------------------- driver runs

std::uint8_t Simulator::startCpu(Target &t, DriverEntry entry, std::span<const std::uint8_t> job)
{
    // Looks back up to 40h bytes from the PC, but not below address 0, for a driver header. The
    // nearest one wins, and image is its address. A cache job instead takes its header from the
    // downloaded mini instruction cache.
    std::uint64_t pc = t.cpu.pc();
    DriverHeader header;
    std::uint64_t image = 0;
    bool found = false;
    if (entry == DriverEntry::MiniICacheJob) {
        found = ParseDriverHeader(t.miniICache, header);
    } else {
        std::uint8_t b[kDriverHeaderSize];
        for (std::uint64_t off = 0; off <= 0x40 && off <= pc && !found; ++off) {
            if (t.bus.peek(pc - off, b, sizeof b) && ParseDriverHeader(b, header)) {
                found = true;
                image = pc - off;
            }
        }
        if (!found && (t.cpu.family() == Family::Mpc8540 || t.cpu.family() == Family::BookE)) {
            // The e500 TLB set-up code starts with tlbwe: take the entry from MAS0..MAS4.
            std::uint8_t w[4];
            if (t.bus.peek(pc, w, 4) && Be32(w) == 0x7C0007A4) {
                // Registers 624 to 628 are read as the five values, keeping the low 32 bits. One
                // entry is appended for each run started on such an instruction.
                std::array<std::uint32_t, 5> e{};
                for (unsigned i = 0; i < 5; ++i) {
                    std::uint64_t v = 0;
                    t.cpu.read(624 + i, v);
                    e[i] = static_cast<std::uint32_t>(v);
                }
                t.mas.push_back(e);
            }
        }
    }
    DriverRunner runner = found ? FindDriver(header.family) : DriverRunner{};
    if (!found && entry != DriverEntry::MiniICacheJob)
        runner = EmulatedRunner(t);  // real driver code, where the CPU family has an emulated CPU
    // The CPU shows running even when no runner exists; the go then succeeds, with no driver run
    // behind it.
    t.cpu.state = Cpu::State::Running;
    if (!runner) return error::kNone;
    bool interrupt = false;
    // A negative interruptRuns interrupts every run, a positive one counts down one run each time,
    // and 0 interrupts none.
    if (faults_.interruptRuns != 0) {
        interrupt = true;
        if (faults_.interruptRuns > 0) --faults_.interruptRuns;
    }
    t.run = std::make_unique<DriverRun>(t, std::move(runner), entry, header, image, pc, job, interrupt, now_);
    // A cache job is one command that returns when the job is done; other runs
    // keep pace with the clock unless time is instant.
    bool instant = entry == DriverEntry::MiniICacheJob || (timeScale_ == 0 && !manualClock_);
    // An instant run is taken to completion here, and the simulated clock moves up to the run's
    // clock if it got ahead.
    if (instant) {
        t.run->runUntil(DriverRun::kNoLimit);
        now_ = std::max(now_, t.run->clock());
    }
    catchUp(t);
    return error::kNone;
}

// runUntil returns true once the run has ended. Only then is the run detached, its elapsed clock
// added to busyNs_, and the CPU state set from its result. A failure gives Checkstop, a halt gives
// Halted and anything else gives Running.
void Simulator::catchUp(Target &t)
{
    if (!t.run || !t.run->runUntil(now_)) return;
    std::unique_ptr<DriverRun> run = std::move(t.run);
    busyNs_ += run->clock() - run->startClock();
    if (!run->failure().empty()) {
        std::fprintf(stderr, "tremlets: driver failed: %s\n", run->failure().c_str());
        t.cpu.state = Cpu::State::Checkstop;
    } else {
        t.cpu.state = run->outcome() == DriverOutcome::Halted ? Cpu::State::Halted : Cpu::State::Running;
    }
}

void Simulator::catchUpAll()
{
    for (auto &t : targets_) catchUp(*t);
}

// A halted run's elapsed time is still counted in busyNs_ before the run is dropped.
void Simulator::stopRun(Target &t)
{
    if (!t.run) return;
    t.run->halt();
    busyNs_ += t.run->clock() - t.run->startClock();
    t.run.reset();
}

// ---------------------------------------------------------------- lengths for the log

std::size_t Simulator::commandLength(const unsigned char *c) const
{
    // Length of a command block, used only to size its log entry. Address fields are 8 bytes for a
    // target whose CPU type has 64-bit addresses and 4 bytes otherwise. Unknown codes count as 2,
    // and every result is capped at the block size.
    unsigned A = 4;
    if (c[0] >= 0x55) {
        std::size_t idx = c[0] - 0x55;
        if (idx < targets_.size() && Is64BitAddressType(targets_[idx]->cpu.type())) A = 8;
    }
    std::size_t n;
    switch (c[1]) {
    case 0x00: n = 3; break;
    case 0x02: n = 6; break;
    case 0x10: n = 5; break;
    case 0x14: n = 3; break;
    case 0x15: n = 4; break;
    case 0x16: n = 6; break;
    case 0x18: n = 3; break;
    case 0x1A: n = 6 + Be16(c + 4); break;
    case 0x1C: n = 2; break;
    case 0x1F: n = 12; break;
    case 0x20: n = 2; break;
    case 0x21: n = 6; break;
    case 0x22: case 0x24: case 0x25: n = 2; break;
    case 0x30: n = 6; break;
    case 0x31: n = 5 + c[4]; break;
    case 0x32: n = 2 + A + 2; break;
    // For example, with 4-byte addresses and a count of 16 at byte 8, the block is 2+4+3+16 = 25
    // bytes.
    case 0x33: n = 2 + A + 3 + c[2 + A + 2]; break;
    case 0x34: n = 15; break;
    case 0x40: n = 2 + A + 5 + Be16(c + 2 + A + 3); break;
    case 0x41: n = 2 + A + 4; break;
    case 0xE0: n = 4 + Be16(c + 2); break;
    case 0xE1: n = 2; break;
    // A network Connect carries an ip length, the ip, a port length and the port. With a
    // 9-character ip and a 4-character port, the block is 4+9+1+4 = 18 bytes.
    case 0xF0: n = c[2] == 0x40 ? 4 + c[3] + 1 + c[4 + c[3]] : 3; break;
    default: n = 2; break;
    }
    return std::min(n, kCommandBlockSize);
}

// ---------------------------------------------------------------- entry

void Simulator::DoCommand(unsigned char *c, unsigned char *reply)
{
    // The lock is held for the whole command, except while execute waits. Pending replies, the
    // clock and every driver run are brought up to date before the command is read.
    std::unique_lock lk(mu_);
    ensureBoard();
    settlePending();
    tick();
    catchUpAll();

    // Checksummed queries are logged with 3 command bytes and a 10-byte reply. They return before
    // the fault checks and periodic save below.
    if (Checksummed(c)) {
        LogItem item;
        item.command.assign(c, c + 3);
        checksummed(c, reply);
        item.reply.assign(reply, reply + 10);
        log_.push_back(std::move(item));
        if (log_.size() > logLimit_) log_.pop_front();
        return;
    }

    std::size_t len = commandLength(c);
    log_.push_back({std::vector<std::uint8_t>(c, c + len), {}});
    // The log keeps at most logLimit_ entries, dropping the oldest.
    if (log_.size() > logLimit_) log_.pop_front();
    LogItem *entry = &log_.back();
    // execute may wait with the lock released while other commands log. The reply is stored only
    // if the log's size and last entry are unchanged, and the address check also catches a
    // pop_front that left the size equal.
    std::size_t serialCheck = log_.size();
    // With noAnswer, the reply block is left exactly as the caller passed it.
    if (faults_.noAnswer) return;
    if (faults_.crashOn == c[1]) {
        // A vendor library that falls over: the whole process goes, without a core file.
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        if (faults_.crashByExit) _exit(3);
        std::raise(SIGSEGV);
    }

    std::vector<std::uint8_t> r;
    r.reserve(64);
    // Reply header: byte 0 echoes the target byte, byte 1 the code, byte 2 is the status set by
    // execute and byte 3 the error.
    r.assign(4, 0);
    r[0] = c[0];
    r[1] = c[1];
    bool hold = false;
    r[3] = execute(c, r, lk, reply, hold);

    if (log_.size() == serialCheck && &log_.back() == entry)
        entry->reply.assign(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(r.size(), 256)));

    // Every 2 s of wall time, a save is tried. A failing save turns a successful reply into an
    // internal error but keeps any error already set.
    if (wallNs() - lastSaveWall_ > 2'000'000'000ULL) {
        try {
            saveAll(false);
        } catch (const std::exception &e) {
            // Reported now, on this reply and on every target command until a
            // save succeeds (tried again every 2 s), not only at Disconnect.
            if (saveError_ != e.what()) std::fprintf(stderr, "tremlets: %s\n", e.what());
            saveError_ = e.what();
            lastSaveWall_ = wallNs();
            if (r[3] == error::kNone) r[3] = error::kInternal;
        }
    }

    if (c[1] == 0x1C && faults_.disconnectPendingNs != 0) {
        startPending(reply, r, 3, faults_.disconnectPendingNs);
    } else if (faults_.pendingReplies > 0) {
        --faults_.pendingReplies;
        startPending(reply, r, 2, faults_.pendingNs);
    } else {
        // Copies the reply as built, header plus payload.
        std::memcpy(reply, r.data(), r.size());
    }
}

// Writes a 10-byte reply in which B0h means success and B1h an error. The status byte comes from
// the target, or 0 without one. The checksum is checked before error faults and before the target
// is required.
void Simulator::checksummed(const unsigned char *c, unsigned char *reply)
{
    std::uint8_t sum = static_cast<std::uint8_t>(c[1] + c[2]);
    std::memset(reply, 0, 10);
    reply[0] = c[0];
    std::size_t idx = c[0] - 0x55;
    Target *t = targetAt(static_cast<unsigned>(idx));
    reply[2] = t ? statusOf(*t) : 0;
    if (sum != 0) {
        reply[1] = 0xB1;
        reply[3] = error::kChecksum;
        return;
    }
    for (auto &e : faults_.errorOn) {  // codes 101h and 1E1h name the checksummed queries
        if (e.code == (0x100 | c[1]) && e.count != 0) {
            if (e.count > 0) --e.count;
            reply[1] = 0xB1;
            reply[3] = e.error;
            return;
        }
    }
    if (!t) {
        reply[1] = 0xB1;
        reply[3] = error::kInvalidParameter;
        return;
    }
    reply[1] = 0xB0;
    if (c[1] == 0xE1) {
        reply[4] = board_.probeType;
    } else {
        unsigned v = faults_.outdatedDriver ? 0x10 : board_.driverVersion;
        reply[4] = board_.probeType;
        // The driver version is split over two bytes, the first capped at 255 and the second the
        // rest. For example, 300 gives 255 and 45; the outdated-driver fault reports 10h.
        reply[8] = static_cast<std::uint8_t>(std::min(v, 0xFFu));
        reply[9] = static_cast<std::uint8_t>(v - reply[8]);
    }
}

// Refusals come in a fixed order: error faults (for any code), then probe commands, then unknown
// codes, then no connection or initialization, no target, a failed save, power, cable, bypass and
// reset. finish reports the status of the addressed target, or of the board target when none is
// addressed.
std::uint8_t Simulator::execute(const unsigned char *c, std::vector<std::uint8_t> &r, std::unique_lock<std::mutex> &lk,
                                unsigned char *replyBlock, bool &)
{
    unsigned code = c[1];
    // Target bytes below 55h address the probe rather than a target.
    Target *t = c[0] >= 0x55 ? targetAt(c[0] - 0x55u) : nullptr;
    Target &st = t ? *t : boardTarget();
    auto finish = [&](std::uint8_t err) {
        r[2] = statusOf(st);
        return err;
    };
    for (auto &e : faults_.errorOn) {
        if (e.code == static_cast<int>(code) && e.count != 0) {
            if (e.count > 0) --e.count;
            return finish(e.error);
        }
    }
    if (code == 0xF0 || IsProbeCode(code)) {
        std::uint8_t err = probeCommand(c, r);
        r[2] = statusOf(boardTarget());
        return err;
    }
    switch (code) {
    case 0x00: case 0x14: case 0x15: case 0x16: case 0x18: case 0x20: case 0x21: case 0x22: case 0x24: case 0x25:
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x40: case 0x41: case 0xE0:
        break;
    default:
        return finish(error::kUnknownCommand);
    }
    if (!connected_ || !initialized_) {
        r[2] = status::kNotInitialized;
        return error::kNotInitialized;
    }
    if (!t) return finish(error::kInvalidParameter);
    if (!saveError_.empty()) return finish(error::kInternal);  // the flash state cannot be kept
    if (faults_.powerFailed) return finish(error::kPowerFailed);
    if (faults_.cableDisconnected) return finish(error::kCableDisconnected);
    // A bypassed device reports status 0 rather than its CPU state.
    if (t->bypass) {
        r[2] = 0;
        return error::kNoBackground;
    }
    // While held in reset, only AreYouThere gets through.
    if (faults_.heldInReset && code != 0x00) return finish(error::kHeldInReset);
    std::uint8_t err = targetCommand(*t, c, r, lk, replyBlock);
    return finish(err);
}

// ---------------------------------------------------------------- probe commands

std::uint8_t Simulator::probeCommand(const unsigned char *c, std::vector<std::uint8_t> &r)
{
    switch (c[1]) {
    case 0xF0: {  // Connect
        hangRelease_ = true;  // a new connection ends a hung command
        hangCv_.notify_all();
        int id = c[2];
        // The port id must be known, and if the board lists port ids, it must be one of them.
        bool ok = ValidPortId(id) &&
                  (board_.portIds.empty() ||
                   std::find(board_.portIds.begin(), board_.portIds.end(), id) != board_.portIds.end());
        if (ok && id == 0x40) {
            // The ip starts at byte 4 with its length in byte 3, and the port follows its own
            // length byte. An empty ip is always refused, while the board's ip and port are
            // compared only when set.
            std::string ip(reinterpret_cast<const char *>(c + 4), c[3]);
            std::string port(reinterpret_cast<const char *>(c + 5 + c[3]), c[4 + c[3]]);
            if ((!board_.ipAddress.empty() && ip != board_.ipAddress) ||
                (!board_.ipPort.empty() && port != board_.ipPort) || ip.empty())
                ok = false;
        }
        if (!boardError_.empty()) ok = false;
        if (!ok) {
            r[1] = 0;  // no probe answered on that port
            connected_ = false;
            // A board that failed to load answers with an internal error instead of a missing
            // cable.
            return boardError_.empty() ? error::kCableDisconnected : error::kInternal;
        }
        // The board's state is this process's until Disconnect: a second process
        // on it is refused (as a probe another program holds does not answer),
        // and a state folder that cannot be written is found now, before any
        // work that could not be kept.
        if (std::string why = lockState(); !why.empty()) {
            std::fprintf(stderr, "tremlets: %s\n", why.c_str());
            r[1] = 0;
            connected_ = false;
            return error::kInternal;
        }
        reloadChangedBacking();
        connected_ = true;
        portId_ = id;
        // Each Connect clears initialization, so InitializeTarget or InitializeScanChain is needed
        // again.
        initialized_ = false;
        return error::kNone;
    }
    case 0x1C:  // Disconnect
        connected_ = false;
        initialized_ = false;
        for (auto &tp : targets_)
            for (auto &b : tp->bus.banks())
                for (auto &chip : b.chips) chip->busy(now_);
        try {
            saveAll(false);
        } catch (const std::exception &e) {
            // The state stays locked: the unsaved flash is still this process's
            // (saved again at the next save, or when the library is unloaded).
            std::fprintf(stderr, "tremlets: %s\n", e.what());
            saveError_ = e.what();
            return error::kInternal;
        }
        // The state lock is released and the time report written only after a successful save.
        unlockState();
        writeTimeReport();
        return error::kNone;
    case 0xE1:  // GetProbeInfo
        // The reply is 18 bytes: probe type in byte 4, firmware in bytes 5 and 6, driver version
        // big-endian in bytes 7 and 8, and probe info in byte 17.
        r.resize(18, 0);
        r[4] = board_.probeType;
        r[5] = 1;  // firmware 1.0
        r[6] = 0;
        r[7] = static_cast<std::uint8_t>(board_.driverVersion >> 8);
        r[8] = static_cast<std::uint8_t>(board_.driverVersion);
        r[17] = board_.probeInfo;
        return error::kNone;
    default:
        break;
    }
    // The commands below need a Connect first; Connect, Disconnect and GetProbeInfo do not.
    if (!connected_) return error::kNotInitialized;
    switch (c[1]) {
    case 0x02: {  // SetBaudRate
        static const std::uint32_t rates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
        std::uint32_t b = Be32(c + 2);
        // Only the listed rates are accepted, given as a 32-bit big-endian value.
        if (std::find(std::begin(rates), std::end(rates), b) == std::end(rates)) return error::kInvalidParameter;
        baud_ = b;
        return error::kNone;
    }
    case 0x10: {  // InitializeTarget
        std::uint32_t div = Be16(c + 2);
        int type = c[4];
        if (!ValidDivisor(div)) return error::kInvalidParameter;
        if (!board_.chain.empty()) return error::kNoBackground;  // a chain needs InitializeScanChain
        // The CPU type must be the board's own or one of its accepted alternatives.
        bool ok = type == board_.cpuType ||
                  std::find(board_.acceptedCpuTypes.begin(), board_.acceptedCpuTypes.end(), type) !=
                      board_.acceptedCpuTypes.end();
        if (!ok) return error::kInvalidCpu;
        clockDivisor_ = static_cast<std::uint16_t>(div);
        initialized_ = true;
        return error::kNone;
    }
    case 0x1A: {  // InitializeScanChain
        std::uint32_t div = Be16(c + 2);
        std::size_t n = Be16(c + 4);
        if (!ValidDivisor(div)) return error::kInvalidParameter;
        // Without a chain, the board counts as a chain of one. Each device byte must be 255, which
        // accepts any type, or the CPU type of the target at that position.
        std::size_t expected = board_.chain.empty() ? 1 : board_.chain.size();
        if (n != expected) return error::kInvalidParameter;
        for (std::size_t i = 0; i < n; ++i) {
            int want = targets_[i]->desc.cpuType;
            if (c[6 + i] != 255 && c[6 + i] != want) return error::kInvalidCpu;
        }
        chainBytes_.assign(c + 6, c + 6 + n);
        // Every device starts undefined; DefineChainDevice marks them one at a time, by index and
        // matching IR length.
        chainDefined_.assign(n, false);
        clockDivisor_ = static_cast<std::uint16_t>(div);
        initialized_ = true;
        return error::kNone;
    }
    case 0x1F: {  // DefineChainDevice
        std::size_t idx = Be16(c + 2);
        unsigned ir = Be16(c + 4);
        if (idx >= chainBytes_.size()) return error::kInvalidParameter;
        if (ir != targets_[idx]->desc.irLength) return error::kInvalidParameter;
        chainDefined_[idx] = true;
        return error::kNone;
    }
    }
    return error::kUnknownCommand;
}

// ---------------------------------------------------------------- target commands

std::uint8_t Simulator::memoryRead(Target &t, std::uint64_t a, unsigned access, unsigned space, std::size_t n,
                                   std::uint8_t *out)
{
    // In function code 7 on these families, accesses go to a separate CPU space map, where bytes
    // never written read as 0.
    Family f = t.cpu.family();
    if ((f == Family::Cpu32 || f == Family::ColdFire || f == Family::FidoA) && t.functionCode == 7) {
        for (std::size_t i = 0; i < n; ++i) {
            auto it = t.cpuSpace.find(a + i);
            out[i] = it == t.cpuSpace.end() ? 0 : it->second;
        }
        return error::kNone;
    }
    if (space == 1 && f == Family::BookE) {
        // TLB slots: the address counts entries of 16 bytes.
        for (std::size_t i = 0; i < n; ++i) {
            // The address is the first slot, and byte i of the read is byte i%16 of slot a+i/16.
            // For example, a = 2 with n = 32 reads slots 2 and 3 whole.
            std::size_t slot = static_cast<std::size_t>(a) + i / 16;
            if (slot >= t.tlb.size()) return error::kBusError;
            out[i] = t.tlb[slot][i % 16];
        }
        return error::kNone;
    }
    // Spaces 0..7 other than the cases above all reach the same bus.
    if (space > 7) return error::kInvalidParameter;
    return t.bus.read(a, out, n, access, now_) ? error::kNone : error::kBusError;
}

std::uint8_t Simulator::memoryWrite(Target &t, std::uint64_t a, unsigned access, unsigned space, unsigned mode,
                                    const std::uint8_t *d, std::size_t n)
{
    Family f = t.cpu.family();
    if ((f == Family::Cpu32 || f == Family::ColdFire || f == Family::FidoA) && t.functionCode == 7) {
        for (std::size_t i = 0; i < n; ++i) t.cpuSpace[a + i] = d[i];
        return error::kNone;
    }
    // Mode 1 bypasses the bus, writing the TLB slots on BookE and the I/O space map otherwise. On
    // BookE, bytes before a slot out of range are already stored when the error comes back.
    if (mode == 1) {
        if (f == Family::BookE) {
            for (std::size_t i = 0; i < n; ++i) {
                std::size_t slot = static_cast<std::size_t>(a) + i / 16;
                if (slot >= t.tlb.size()) return error::kInvalidParameter;
                t.tlb[slot][i % 16] = d[i];
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) t.ioSpace[a + i] = d[i];
        }
        return error::kNone;
    }
    if (space > 7) return error::kInvalidParameter;
    return t.bus.write(a, d, n, access, now_) ? error::kNone : error::kBusError;
}

// Waits with the lock released until a Connect sets hangRelease_ or ns elapses. With untilReleased
// and ns 0, it waits with no limit. hanging_ counts the waiters while they wait, and true means
// released rather than timed out.
bool Simulator::waitReleasable(std::unique_lock<std::mutex> &lk, std::uint64_t ns, bool untilReleased)
{
    hangRelease_ = false;
    ++hanging_;
    bool released;
    if (untilReleased && ns == 0) {
        hangCv_.wait(lk, [this] { return hangRelease_; });
        released = true;
    } else {
        released = hangCv_.wait_for(lk, std::chrono::nanoseconds(ns), [this] { return hangRelease_; });
    }
    --hanging_;
    hangCv_.notify_all();
    return released;
}

std::uint8_t Simulator::targetCommand(Target &t, const unsigned char *c, std::vector<std::uint8_t> &r,
                                      std::unique_lock<std::mutex> &lk, unsigned char *replyBlock)
{
    const unsigned A = Is64BitAddressType(t.cpu.type()) ? 8 : 4;
    // Commands that need a halted CPU get kNone only when it is halted, or an error naming its
    // other state.
    auto halted = [&]() -> std::uint8_t {
        switch (t.cpu.state) {
        case Cpu::State::Halted: return error::kNone;
        case Cpu::State::InReset: return error::kHeldInReset;
        case Cpu::State::Checkstop: return error::kNoBackground;
        default: return error::kProcessorRunning;
        }
    };
    switch (c[1]) {
    case 0x00:  // AreYouThere
        return error::kNone;
    case 0x14:
        // Only the low 3 bits are kept; memoryRead and memoryWrite treat 7 as CPU space.
        t.functionCode = c[2] & 7;
        return error::kNone;
    case 0x15:
        t.controlFlags = static_cast<std::uint16_t>(Be16(c + 2));
        return error::kNone;
    case 0x16:
        t.valueWord = Be32(c + 2);
        return error::kNone;
    case 0x18:  // StepResetActions: 1 holds the reset line, 2 lets go, others are no-ops here
        t.resetAction = c[2];
        if (c[2] == 1) {
            stopRun(t);
            t.cpu.state = Cpu::State::InReset;
        } else if (c[2] == 2 && t.cpu.state == Cpu::State::InReset) t.cpu.state = Cpu::State::Running;
        return error::kNone;
    case 0x20:
    case 0x21: {
        if (auto e = halted()) return e;
        // Go from address loads a 32-bit PC first; plain go starts at the current PC.
        if (c[1] == 0x21) t.cpu.setPc(Be32(c + 2));
        return startCpu(t, c[1] == 0x21 ? DriverEntry::RunFromAddress : DriverEntry::RunFromPC, {});
    }
    case 0x22:  // StopTarget: a driver still at work stops where it is
        if (t.cpu.state == Cpu::State::InReset) return error::kHeldInReset;
        stopRun(t);
        t.cpu.state = Cpu::State::Halted;
        return error::kNone;
    case 0x24:  // ResetAndHaltTarget
        stopRun(t);
        t.cpu.reset();
        t.applyResetRegisters();
        t.bus.resetChips();
        // Reset leaves function code 5.
        t.functionCode = 5;
        return error::kNone;
    case 0x25: {  // SingleStep
        if (auto e = halted()) return e;
        std::uint8_t b[kDriverHeaderSize];
        DriverHeader h;
        std::uint64_t pc = t.cpu.pc();
        // Stepping into a driver image leaves the PC on it, so the next go runs the driver.
        if (!(t.bus.peek(pc, b, sizeof b) && ParseDriverHeader(b, h))) t.cpu.setPc(pc + t.cpu.instructionBytes());
        return error::kNone;
    }
    case 0x30: {  // ReadRegister
        if (auto e = halted()) return e;
        unsigned first = Be16(c + 2), last = Be16(c + 4);
        unsigned rb = t.cpu.registerBytes();
        // The register count times the register width must fit the reply after its 5-byte head,
        // and byte 4 gets the data length. An invalid register truncates the reply to the bare
        // header.
        if (last < first || (last - first + 1) * rb > kReplyBlockSize - 5) return error::kInvalidParameter;
        r.push_back(0);
        for (unsigned n = first; n <= last; ++n) {
            std::uint64_t v;
            if (!t.cpu.read(n, v)) {
                r.resize(4);
                return error::kInvalidRegister;
            }
            PutBe(r, v, rb);
        }
        r[4] = static_cast<std::uint8_t>(r.size() - 5);
        return error::kNone;
    }
    case 0x31: {  // WriteRegister
        if (auto e = halted()) return e;
        unsigned first = Be16(c + 2), n = c[4];
        unsigned size;
        // The value width follows the data length. With 8-byte registers, a length of 8 is one
        // 8-byte value; with 4-byte registers it is two 4-byte values. A length of 2 is one 2-byte
        // value, and 6 is refused.
        if (t.cpu.registerBytes() == 8 && n % 8 == 0) size = 8;
        else if (n % 4 == 0) size = 4;
        else if (n < 4) size = n;
        else return error::kInvalidParameter;
        if (n == 0) return error::kInvalidParameter;
        // Every register is checked before any is written, so an invalid one leaves all unchanged.
        for (unsigned i = 0; i < n / size; ++i)
            if (!t.cpu.validRegister(first + i)) return error::kInvalidRegister;
        for (unsigned i = 0; i < n / size; ++i) t.writeRegister(first + i, BeN(c + 5 + i * size, size));
        return error::kNone;
    }
    case 0x32: {  // ReadMemory
        if (auto e = halted()) return e;
        std::uint64_t a = BeN(c + 2, A);
        unsigned access = c[2 + A];
        // A count byte of 0 means 256. The reply carries the count in byte 4 and the data from
        // byte 5.
        std::size_t n = c[3 + A] ? c[3 + A] : 256;
        r.push_back(static_cast<std::uint8_t>(n));
        r.resize(5 + n);
        std::uint8_t e = memoryRead(t, a, access, 0, n, r.data() + 5);
        if (e) r.resize(4);
        return e;
    }
    case 0x33: {  // WriteMemory
        if (auto e = halted()) return e;
        std::uint64_t a = BeN(c + 2, A);
        // The count is one byte and the data starts right after it.
        unsigned access = c[2 + A], space = c[3 + A], n = c[4 + A];
        return memoryWrite(t, a, access, space, 0, c + 5 + A, n);
    }
    case 0x34:  // SetupWrite
        t.setupWrite = {Be32(c + 2), Be32(c + 6), Be32(c + 10)};
        return error::kNone;
    case 0x40: {  // WriteMemoryBlock
        if (auto e = halted()) return e;
        std::uint64_t a = BeN(c + 2, A);
        unsigned access = c[2 + A], space = c[3 + A], mode = c[4 + A];
        std::size_t n = Be16(c + 5 + A);
        // The 16-bit count must not run past the command block.
        if (7 + A + n > kCommandBlockSize) return error::kInvalidParameter;
        return memoryWrite(t, a, access, space, mode, c + 7 + A, n);
    }
    case 0x41: {  // ReadMemoryBlock
        if (auto e = halted()) return e;
        std::uint64_t a = BeN(c + 2, A);
        unsigned access = c[2 + A], space = c[3 + A];
        std::size_t n = Be16(c + 4 + A);
        // The reply echoes the address and the length before the data.
        std::size_t head = 4 + A + 2;
        if (head + n > kReplyBlockSize) return error::kInvalidParameter;
        PutBe(r, a, A);
        PutBe(r, n, 2);
        r.resize(head + n);
        std::uint8_t e = memoryRead(t, a, access, space, n, r.data() + head);
        if (e) r.resize(4);
        return e;
    }
    case 0xE0:
        // The payload length is at bytes 2 and 3, and the payload starts at byte 4.
        return targetSpecific(t, c + 4, Be16(c + 2), lk, replyBlock);
    }
    return error::kUnknownCommand;
}

std::uint8_t Simulator::targetSpecific(Target &t, const unsigned char *p, std::size_t n,
                                       std::unique_lock<std::mutex> &lk, unsigned char *replyBlock)
{
    // showPending stores the status with an atomic write, since the caller's reply block can be
    // read while this thread waits with the lock released.
    if (n + 4 > kCommandBlockSize) return error::kInvalidParameter;
    // The caller's reply shows pending while the command is under way.
    auto showPending = [&] {
        for (std::size_t i = 0; i < targets_.size(); ++i)
            if (targets_[i].get() == &t) replyBlock[0] = static_cast<unsigned char>(0x55 + i);
        replyBlock[1] = 0xE0;
        replyBlock[3] = 0;
        std::atomic_ref<unsigned char>(replyBlock[2]).store(status::kPending);
    };
    if (faults_.hangTargetSpecific) {
        showPending();
        waitReleasable(lk, faults_.hangNs, true);
        return error::kTimeout;
    }
    // Each CPU type accepts a few exact payloads that set target options; anything else is an
    // invalid parameter.
    int type = t.cpu.type();
    std::uint32_t head = n >= 4 ? Be32(p) : 0;
    switch (type) {
    case 40:
        if (n == 12 && p[0] == 0x04 && std::all_of(p + 1, p + 12, [](unsigned char b) { return b == 0; })) {
            t.sc520Reset = true;
            return error::kNone;
        }
        break;
    case 12:
    case 130:
        if (n == 8 && p[0] == 0x01 && std::all_of(p + 1, p + 8, [](unsigned char b) { return b == 0; })) {
            t.hardResets = true;
            return error::kNone;
        }
        if (n == 12 && head == 0x03000000) {
            t.resetLength = Be32(p + 4);
            t.settleLength = Be32(p + 8);
            return error::kNone;
        }
        break;
    case 21:
    case 22:
    case 24:
        if (n == 4 && head == 3) {
            t.hardResets = true;
            return error::kNone;
        }
        if (n == 12 && head == 4) {
            t.resetLength = Be32(p + 4);
            t.settleLength = Be32(p + 8);
            return error::kNone;
        }
        break;
    case 86:
        if (n == 8 && head == 3 && Be32(p + 4) == 1) {
            t.mpc85Reset = true;
            return error::kNone;
        }
        break;
    case 8: case 9: case 84: case 85: case 88:
        if (n == 2 && p[0] == 1 && p[1] == 1) {
            t.bootLow = true;
            return error::kNone;
        }
        break;
    case 135:
        // The second word must be 0 or 1. A 1 selects little-endian, and the bus and every chip
        // follow at once.
        if (n == 8 && head == 0xFF && Be32(p + 4) <= 1) {
            t.alchemyLittle = p[7] == 1;
            t.bus.setBigEndian(p[7] != 1);
            return error::kNone;
        }
        break;
    case 60: case 61: case 62: case 63: {
        if (n == 4) {
            t.monitorAddress = head;
            return error::kNone;
        }
        if (n >= 8 && head == 7) {  // mini instruction cache download
            std::size_t lines = p[4];
            // Byte 4 counts 32-byte lines, bytes 5 to 7 must be 0, and the code may be neither
            // longer than the lines nor over 800h bytes. For example, 2 lines allow up to 64
            // bytes.
            if (p[5] || p[6] || p[7] || n - 8 > lines * 32 || n - 8 > 0x800) return error::kInvalidParameter;
            t.miniICache.assign(p + 8, p + n);
            return error::kNone;
        }
        if (n >= 52 && head == 8) {  // mini instruction cache job
            std::size_t len = Le32(p + 48);
            // The little-endian length at payload offset 48 must equal the bytes that follow the
            // 52-byte head.
            if (52 + len != n) return error::kInvalidParameter;
            DriverHeader h;
            if (!ParseDriverHeader(t.miniICache, h) || !FindDriver(h.family)) {
                // Nothing answers the job: it hangs like unknown code would.
                showPending();
                waitReleasable(lk, faults_.hangNs, true);
                return error::kTimeout;
            }
            std::uint64_t t0 = now_;
            // The job, which is the payload after its head word, runs at once to completion, and
            // the CPU is left halted afterwards.
            startCpu(t, DriverEntry::MiniICacheJob, std::span<const std::uint8_t>(p + 4, n - 4));
            // The reply is then held for the simulated run time times timeScale_. For example,
            // 1,000,000 ns at scale 0.5 holds 500,000 ns of wall time, and a Connect during the
            // hold turns the result into a timeout.
            auto hold = manualClock_ ? 0 : static_cast<std::uint64_t>(static_cast<double>(now_ - t0) * timeScale_);
            t.cpu.state = Cpu::State::Halted;
            if (hold > 0) {
                showPending();
                if (waitReleasable(lk, hold, false)) return error::kTimeout;
            }
            return error::kNone;
        }
        break;
    }
    default:
        break;
    }
    return error::kInvalidParameter;
}

}  // namespace tremlets
