#include "DriverJobs.h"

#include <algorithm>
#include <array>

#include <zlib.h>

namespace tremlets::drivers {
namespace {

constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
// Longest waits before a chip counts as failed (simulated time).
constexpr std::uint64_t kProgramLimit = 50 * kMilli;
constexpr std::uint64_t kEraseLimit = 300 * kSecond;

// The CPU work of the target code around its bus cycles, in instructions: one pass of a byte or
// word loop (load, add or compare, pointer, count, branch), one round of a polling loop, and the
// bookkeeping of one programmed unit (load, mask tests, pointers, call of the chip routine).
constexpr std::uint64_t kLoopInstructions = 5;
constexpr std::uint64_t kPollInstructions = 6;
constexpr std::uint64_t kUnitInstructions = 12;

// Buffers are read in pieces of this size, never sized by a job register.
constexpr std::size_t kChunk = 4096;

std::uint64_t OnesOf(unsigned unit) { return unit >= 8 ? ~0ULL : (1ULL << (8 * unit)) - 1; }

// Replicates a 32-bit preamble word over a 64-bit bus.
std::uint64_t Widen(std::uint32_t value, unsigned unit)
{
    return unit == 8 ? (std::uint64_t(value) << 32) | value : value & OnesOf(unit);
}

// The multiplier that spreads a one-chip command byte over the chips of the bus, derived from a
// value that already carries one command in every chip's lane (a preamble word or the busy mask).
std::uint64_t LaneFactor(std::uint64_t replicated, unsigned unit)
{
    std::uint64_t factor = 0;
    for (unsigned i = 0; i < unit; ++i)
        if ((replicated >> (8 * i)) & 0xFF)
            factor |= 1ULL << (8 * i);
    if (factor == 0)
        for (unsigned i = 0; i < unit; ++i)
            factor |= 1ULL << (8 * i);
    // A 16- or 32-bit chip carries its command in the low byte of its lane only.
    return factor;
}

// What a unit reads after programming `data` as far as the job can tell: a 0xFF byte programs
// nothing (the padding in front of or behind the file's bytes in a unit, next to bytes programmed
// before), so its cell keeps what it held and reads as 0xFF here; only the other bytes are compared.
std::uint64_t AsProgrammed(std::uint64_t got, std::uint64_t data, unsigned unit)
{
    for (unsigned k = 0; k < unit; ++k) {
        const std::uint64_t m = 0xFFULL << (8 * k);
        if ((data & m) == m)
            got |= m;
    }
    return got;
}

enum class Wait { Done, Timeout, BusError };

// The wait between two polls of a busy chip: a step that doubles from 1 us up to 1 ms, but never
// past the moment the chip is ready, so the poll after it sees the end as a CPU polling without
// pause would. A chip that is idle but still does not read as done (toggle polling reads the end
// twice) waits no more when `idleWaits` is false, the whole step otherwise (a status read that
// never shows ready must still reach its time limit).
void PollWait(DriverContext &ctx, std::uint64_t address, std::uint64_t &step, bool idleWaits)
{
    const std::uint64_t now = ctx.now(), ready = ctx.flashReadyAt(address);
    if (ready == ~0ULL || (ready <= now && idleWaits))
        ctx.advance(step);
    else if (ready > now)
        ctx.advance(std::min(step, ready - now));
    step = std::min<std::uint64_t>(step * 2, kMilli);
}

// JEDEC embedded algorithms: the chip toggles DQ6 on every read while busy.
Wait WaitToggle(DriverContext &ctx, std::uint64_t address, unsigned unit, std::uint64_t lanes, std::uint64_t limit)
{
    std::uint64_t prev = 0, cur = 0;
    if (!ctx.read(address, unit, prev))
        return Wait::BusError;
    const std::uint64_t deadline = ctx.now() + limit;
    std::uint64_t step = kMicro;
    for (;;) {
        PollWait(ctx, address, step, false);
        ctx.chargeInstructions(kPollInstructions);
        if (!ctx.read(address, unit, cur))
            return Wait::BusError;
        if (cur == prev)
            return Wait::Done;
        if (cur & (0x20 * lanes)) {  // DQ5: the chip gave up; read twice more to be sure
            std::uint64_t a = 0, b = 0;
            ctx.read(address, unit, a);
            ctx.read(address, unit, b);
            return a == b ? Wait::Done : Wait::Timeout;
        }
        if (ctx.now() >= deadline)
            return Wait::Timeout;
        prev = cur;
    }
}

// Status-register chips: ready when every chip shows its busy-mask bit.
Wait WaitStatus(DriverContext &ctx, std::uint64_t address, unsigned unit, std::uint64_t mask, std::uint64_t limit,
                std::uint64_t &status)
{
    const std::uint64_t deadline = ctx.now() + limit;
    std::uint64_t step = kMicro;
    for (;;) {
        ctx.chargeInstructions(kPollInstructions);
        if (!ctx.read(address, unit, status))
            return Wait::BusError;
        if ((status & mask) == mask)
            return Wait::Done;
        if (ctx.now() >= deadline)
            return Wait::Timeout;
        PollWait(ctx, address, step, true);
    }
}

class Runner {
public:
    Runner(DriverContext &ctx, const Job &job, const std::vector<PreambleStep> &preamble, std::uint64_t workArea)
        : ctx_(ctx), job_(job), preamble_(preamble), workArea_(workArea)
    {
    }

    Result Checksum()
    {
        std::uint32_t sum = 0;
        if (!Scan(job_.flash, job_.length, [&](std::uint64_t, std::uint8_t b) {
                sum += b;
                return true;
            }))
            return result_;
        result_.value = sum;
        return result_;
    }

    // CRC-32 as zlib computes it; the target code reads whole bus words, a table step per byte.
    Result Crc()
    {
        std::array<std::uint8_t, kChunk> chunk{};
        uLong crc = crc32(0L, Z_NULL, 0);
        for (std::uint64_t done = 0; done < job_.length;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), job_.length - done));
            if (!ctx_.readBlock(job_.flash + done, chunk.data(), n)) {
                Abort(job_.flash + done);
                return result_;
            }
            ctx_.chargeInstructions(kLoopInstructions * n);
            crc = crc32(crc, chunk.data(), static_cast<uInt>(n));
            done += n;
        }
        result_.value = crc;
        return result_;
    }

    Result BlankCheck()
    {
        Scan(job_.flash, job_.length, [&](std::uint64_t address, std::uint8_t b) {
            if (b == 0xFF)
                return true;
            Fail(address);
            result_.value = b;
            return false;
        });
        return result_;
    }

    Result Compare()
    {
        if (!BufferMatches(job_.length))
            return result_;
        // The buffer is read alongside the flash, a piece at a time.
        std::array<std::uint8_t, kChunk> expected{};
        std::uint64_t i = 0;
        Scan(job_.flash, job_.length, [&](std::uint64_t address, std::uint8_t b) {
            const std::size_t k = static_cast<std::size_t>(i % kChunk);
            if (k == 0) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, job_.length - i));
                if (!ctx_.readBlock(job_.dataBuffer + i, expected.data(), n)) {
                    Abort(job_.dataBuffer + i);
                    return false;
                }
            }
            ++i;
            const std::uint8_t e = expected[k];
            if (b == e)
                return true;
            Fail(address);
            result_.expected = e;
            result_.actual = b;
            return false;
        });
        return result_;
    }

    Result Program(std::uint16_t algorithm)
    {
        if (job_.unit != 1 && job_.unit != 2 && job_.unit != 4 && job_.unit != 8) {
            result_.status = kStatusBadCommand;
            return result_;
        }
        if (job_.count > 0 && job_.checkChecksum && job_.op != kClassPage && !BufferMatches(job_.count * job_.unit))
            return result_;
        if (algorithm == kBufferedProgram && job_.count > 0)
            return Buffered();
        switch (job_.op) {
        case kClassJedec:
            return job_.count ? ProgramJedec() : EraseJedec();
        case kClassStatusRegister:
            return job_.count ? ProgramStatus() : EraseStatus();
        case kClassPage:
            return ProgramPage();
        default:
            result_.status = kStatusBadCommand;
            return result_;
        }
    }

    Result Module();
    Result Sam7();

private:
    template <typename Visit>
    bool Scan(std::uint64_t start, std::uint64_t length, Visit visit)
    {
        std::array<std::uint8_t, kChunk> chunk{};
        for (std::uint64_t done = 0; done < length;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
            if (!ctx_.readBlock(start + done, chunk.data(), n)) {
                Abort(start + done);
                return false;
            }
            ctx_.chargeInstructions(kLoopInstructions * n);
            for (std::size_t i = 0; i < n; ++i)
                if (!visit(start + done + i, chunk[i]))
                    return false;
            done += n;
        }
        return true;
    }

    bool BufferMatches(std::uint64_t bytes)
    {
        if (!job_.checkChecksum)
            return true;
        std::uint32_t sum = 0;
        std::uint64_t failedAt = 0;
        if (!BufferSum(ctx_, job_.dataBuffer, bytes, sum, failedAt)) {
            Abort(failedAt);
            return false;
        }
        if (sum == job_.checksum)
            return true;
        result_.status = kStatusBadChecksum;
        result_.address = job_.flash;
        return false;
    }

    void Progress(std::uint64_t address)
    {
        ctx_.chargeInstructions(kUnitInstructions);
        if (job_.progress)
            job_.progress(address);
    }

    Result &Fail(std::uint64_t address)
    {
        result_.status = kStatusFlashFailure;
        result_.address = address;
        return result_;
    }

    Result &Abort(std::uint64_t address)
    {
        result_.status = kStatusBusError;
        result_.address = address;
        return result_;
    }

    // The preamble as bus writes. A buffer load (readyMask set) writes the word count where the
    // table holds 0.
    bool ReplayPreamble(std::uint64_t countValue = 0, std::size_t steps = SIZE_MAX, std::uint64_t readyMask = 0)
    {
        const bool buffered = readyMask != 0;
        steps = std::min(steps, preamble_.size());
        for (std::size_t i = 0; i < steps; ++i) {
            ctx_.chargeInstructions(kLoopInstructions);
            std::uint64_t v = Widen(preamble_[i].value, job_.unit);
            if (buffered && preamble_[i].value == 0)
                v = countValue;
            if (!ctx_.write(preamble_[i].address, job_.unit, v)) {
                Abort(preamble_[i].address);
                return false;
            }
            // Write-to-buffer: before the count, read the extended status until every chip
            // shows its buffer free, giving the command again while it does not.
            if (buffered && i + 1 < steps && preamble_[i + 1].value == 0 && !WaitBuffer(preamble_[i], v, readyMask))
                return false;
        }
        return true;
    }

    bool WaitBuffer(const PreambleStep &step, std::uint64_t command, std::uint64_t readyMask)
    {
        const std::uint64_t deadline = ctx_.now() + kProgramLimit;
        for (;;) {
            std::uint64_t xsr = 0;
            ctx_.chargeInstructions(kPollInstructions);
            if (!ctx_.read(step.address, job_.unit, xsr)) {
                Abort(step.address);
                return false;
            }
            if ((xsr & readyMask) == readyMask)
                return true;
            if (ctx_.now() >= deadline) {
                Fail(step.address);
                return false;
            }
            if (!ctx_.write(step.address, job_.unit, command)) {
                Abort(step.address);
                return false;
            }
        }
    }

    bool Data(std::uint64_t index, std::uint64_t &value)
    {
        if (ctx_.read(job_.dataBuffer + index * job_.unit, job_.unit, value))
            return true;
        Abort(job_.dataBuffer + index * job_.unit);
        return false;
    }

    std::uint64_t JedecLanes() const
    {
        return LaneFactor(preamble_.empty() ? OnesOf(job_.unit) : Widen(preamble_[0].value, job_.unit), job_.unit);
    }

    // The ready bit of every chip. The programmer fills no busy mask for a 64-bit bus; the lanes
    // then follow from the preamble's first command, which every chip receives.
    std::uint64_t StatusMask() const
    {
        std::uint64_t mask = job_.busyMask & OnesOf(job_.unit);
        if (mask == 0)
            mask = 0x80 * JedecLanes();
        return mask;
    }

    void JedecReset(std::uint64_t lanes) { ctx_.write(job_.flash, job_.unit, 0xF0 * lanes); }

    Result ProgramJedec()
    {
        const std::uint64_t lanes = JedecLanes();
        for (std::uint64_t i = 0; i < job_.count; ++i) {
            std::uint64_t data = 0, got = 0;
            const std::uint64_t address = job_.flash + i * job_.unit;
            Progress(address);
            if (!Data(i, data))
                return result_;
            if (data == OnesOf(job_.unit))
                continue;  // erased cells already hold it
            if (!ReplayPreamble())
                return result_;
            if (!ctx_.write(address, job_.unit, data))
                return Abort(address);
            Wait w = WaitToggle(ctx_, address, job_.unit, lanes, kProgramLimit);
            if (w == Wait::BusError)
                return Abort(address);
            if (w == Wait::Timeout) {
                JedecReset(lanes);
                return Fail(address);
            }
            if (!ctx_.read(address, job_.unit, got))
                return Abort(address);
            if (AsProgrammed(got, data, job_.unit) != data)
                return Fail(address);
        }
        return result_;
    }

    Result EraseJedec()
    {
        const std::uint64_t lanes = JedecLanes();
        if (!ReplayPreamble())
            return result_;
        Wait w = WaitToggle(ctx_, job_.flash, job_.unit, lanes, kEraseLimit);
        if (w == Wait::BusError)
            return Abort(job_.flash);
        std::uint64_t got = 0;
        if (w == Wait::Timeout) {
            JedecReset(lanes);
            return Fail(job_.flash);
        }
        if (!ctx_.read(job_.flash, job_.unit, got))
            return Abort(job_.flash);
        if (got != OnesOf(job_.unit))
            return Fail(job_.flash);
        return result_;
    }

    // Intel-style chips report per chip: bit 7 ready, 5 erase error, 4 program error, 3 low
    // programming voltage, 1 block locked.
    bool StatusFailed(std::uint64_t status, std::uint64_t lanes) const { return status & (0x3A * lanes); }

    Result FailStatus(std::uint64_t address, std::uint64_t lanes)
    {
        ctx_.write(address, job_.unit, 0x50 * lanes);  // clear status
        ctx_.write(address, job_.unit, 0xFF * lanes);  // read array
        return Fail(address);
    }

    Result ProgramStatus()
    {
        const std::uint64_t mask = StatusMask();
        const std::uint64_t lanes = LaneFactor(mask, job_.unit);
        for (std::uint64_t i = 0; i < job_.count; ++i) {
            std::uint64_t data = 0, status = 0, got = 0;
            const std::uint64_t address = job_.flash + i * job_.unit;
            Progress(address);
            if (!Data(i, data))
                return result_;
            if (data == OnesOf(job_.unit))
                continue;
            if (!ReplayPreamble())
                return result_;
            if (!ctx_.write(address, job_.unit, data))
                return Abort(address);
            Wait w = WaitStatus(ctx_, address, job_.unit, mask, kProgramLimit, status);
            if (w == Wait::BusError)
                return Abort(address);
            if (w == Wait::Timeout || StatusFailed(status, lanes))
                return FailStatus(address, lanes);
            ctx_.write(address, job_.unit, 0xFF * lanes);
            if (!ctx_.read(address, job_.unit, got))
                return Abort(address);
            if (AsProgrammed(got, data, job_.unit) != data)
                return Fail(address);
        }
        ctx_.write(job_.flash, job_.unit, 0xFF * lanes);
        return result_;
    }

    Result EraseStatus()
    {
        const std::uint64_t mask = StatusMask();
        const std::uint64_t lanes = LaneFactor(mask, job_.unit);
        std::uint64_t status = 0;
        if (!ReplayPreamble())
            return result_;
        Wait w = WaitStatus(ctx_, job_.flash, job_.unit, mask, kEraseLimit, status);
        if (w == Wait::BusError)
            return Abort(job_.flash);
        if (w == Wait::Timeout || StatusFailed(status, lanes))
            return FailStatus(job_.flash, lanes);
        ctx_.write(job_.flash, job_.unit, 0xFF * lanes);
        return result_;
    }

    // Page-write chips: after the unlock cycles the whole page is loaded, then written at once.
    Result ProgramPage()
    {
        if (job_.count == 0)
            return result_;
        const std::uint64_t lanes = JedecLanes();
        if (!ReplayPreamble())
            return result_;
        // Each unit goes from the buffer to the page as the loop reaches it.
        for (std::uint64_t i = 0; i < job_.count; ++i) {
            std::uint64_t data = 0;
            Progress(job_.flash + i * job_.unit);
            if (!Data(i, data))
                return result_;
            if (!ctx_.write(job_.flash + i * job_.unit, job_.unit, data))
                return Abort(job_.flash + i * job_.unit);
        }
        const std::uint64_t last = job_.flash + (job_.count - 1) * job_.unit;
        Wait w = WaitToggle(ctx_, last, job_.unit, lanes, kProgramLimit * 4);
        if (w == Wait::BusError)
            return Abort(last);
        if (w == Wait::Timeout)
            return Fail(last);
        for (std::uint64_t i = 0; i < job_.count; ++i) {
            std::uint64_t data = 0, got = 0;
            ctx_.chargeInstructions(kLoopInstructions);
            if (!Data(i, data))
                return result_;
            if (!ctx_.read(job_.flash + i * job_.unit, job_.unit, got))
                return Abort(job_.flash + i * job_.unit);
            if (got != data)
                return Fail(job_.flash + i * job_.unit);
        }
        return result_;
    }

    // Write-to-buffer programming: the preamble table holds the steps before the data (one of
    // them, written as 0, takes the word count) and, after them, the confirm step.
    Result Buffered()
    {
        const std::uint64_t mask = StatusMask();
        const std::uint64_t lanes = LaneFactor(mask, job_.unit);
        const unsigned before = job_.preambleCount;
        if (before >= preamble_.size() || job_.bufferBytes < job_.unit) {
            result_.status = kStatusBadCommand;
            return result_;
        }
        const PreambleStep confirm = preamble_[before];
        const std::uint64_t perBuffer = job_.bufferBytes / job_.unit;
        for (std::uint64_t i = 0; i < job_.count;) {
            const std::uint64_t address = job_.flash + i * job_.unit;
            // A buffer load stays inside one aligned buffer window.
            std::uint64_t room = perBuffer - (address / job_.unit) % perBuffer;
            std::uint64_t n = std::min(room, job_.count - i);
            Progress(address);
            if (!ReplayPreamble((n - 1) * lanes, before, mask))
                return result_;
            for (std::uint64_t k = 0; k < n; ++k) {
                std::uint64_t data = 0;
                if (!Data(i + k, data))
                    return result_;
                if (!ctx_.write(address + k * job_.unit, job_.unit, data))
                    return Abort(address + k * job_.unit);
            }
            if (!ctx_.write(confirm.address, job_.unit, Widen(confirm.value, job_.unit)))
                return Abort(confirm.address);
            std::uint64_t status = 0;
            Wait w = WaitStatus(ctx_, address, job_.unit, mask, kProgramLimit, status);
            if (w == Wait::BusError)
                return Abort(address);
            if (w == Wait::Timeout || StatusFailed(status, lanes))
                return FailStatus(address, lanes);
            i += n;
        }
        ctx_.write(job_.flash, job_.unit, 0xFF * lanes);
        for (std::uint64_t i = 0; i < job_.count; ++i) {
            std::uint64_t data = 0, got = 0;
            ctx_.chargeInstructions(kLoopInstructions);
            if (!Data(i, data))
                return result_;
            if (!ctx_.read(job_.flash + i * job_.unit, job_.unit, got))
                return Abort(job_.flash + i * job_.unit);
            if (AsProgrammed(got, data, job_.unit) != data)
                return Fail(job_.flash + i * job_.unit);
        }
        return result_;
    }

    DriverContext &ctx_;
    const Job &job_;
    const std::vector<PreambleStep> &preamble_;
    std::uint64_t workArea_;
    Result result_;
};

// On-chip module (MPC5xx CMF style). The image carries, from offset 16, the number of banks and
// for each bank its base address and the address of its control register block.
constexpr std::uint32_t kCmfSes = 0x0002, kCmfEhv = 0x0001, kCmfPe = 0x0004, kCmfHvs = 0x8000,
                        kCmfPegood = 0x4000;

Result Runner::Module()
{
    std::uint64_t banks = 0, control = 0;
    if (!ctx_.read(workArea_ + 16, 4, banks))
        return Abort(workArea_ + 16);
    for (std::uint64_t b = 0; b < banks && b < 8; ++b) {
        std::uint64_t base = 0, ctl = 0;
        ctx_.read(workArea_ + 20 + 8 * b, 4, base);
        ctx_.read(workArea_ + 24 + 8 * b, 4, ctl);
        if (base == job_.bankBase)
            control = ctl;
    }
    if (control == 0) {
        result_.status = kStatusBadCommand;
        return result_;
    }
    const unsigned word = job_.unit ? job_.unit : 4;
    auto waitIdle = [&]() -> bool {
        const std::uint64_t deadline = ctx_.now() + kEraseLimit;
        std::uint64_t step = kMicro, ctl = 0;
        for (;;) {
            if (!ctx_.read(control + 8, 4, ctl))
                return false;
            if (!(ctl & kCmfHvs))
                return ctl & kCmfPegood;
            if (ctx_.now() >= deadline)
                return false;
            PollWait(ctx_, job_.flash, step, true);  // the module's array: its busy time ends there
        }
    };
    if (job_.moduleErase) {
        const std::uint32_t ctl = kCmfSes | kCmfPe | (job_.blockBits << 16);
        if (!ctx_.write(control + 8, 4, ctl))
            return Abort(control + 8);
        ctx_.write(job_.flash, word, OnesOf(word));  // erase interlock
        ctx_.write(control + 8, 4, ctl | kCmfEhv);
        bool good = waitIdle();
        ctx_.write(control + 8, 4, 0);
        return good ? result_ : Fail(job_.flash);
    }
    if (!BufferMatches(job_.length))
        return result_;
    if (!ctx_.write(control + 8, 4, kCmfSes))
        return Abort(control + 8);
    for (std::uint64_t off = 0; off < job_.length; off += word) {
        std::uint64_t data = 0;
        if (!ctx_.read(job_.dataBuffer + off, word, data))
            return Abort(job_.dataBuffer + off);
        if (!ctx_.write(job_.flash + off, word, data))
            return Abort(job_.flash + off);
    }
    ctx_.write(control + 8, 4, kCmfSes | kCmfEhv);
    bool good = waitIdle();
    ctx_.write(control + 8, 4, kCmfSes);
    ctx_.write(control + 8, 4, 0);
    if (!good)
        return Fail(job_.flash);
    for (std::uint64_t off = 0; off < job_.length; off += word) {
        std::uint64_t data = 0, got = 0;
        ctx_.read(job_.dataBuffer + off, word, data);
        if (!ctx_.read(job_.flash + off, word, got))
            return Abort(job_.flash + off);
        if (got != data)
            return Fail(job_.flash + off);
    }
    return result_;
}

// AT91SAM7 embedded flash controller: data go into the page latch through the array, then the
// write-page command (key 5Ah, page number, command from the preamble step) goes to MC_FCR and
// MC_FSR shows ready (bit 0), lock error (bit 2) and programming error (bit 3).
Result Runner::Sam7()
{
    constexpr std::uint64_t kFcr = 0xFFFFFF64, kFsr = 0xFFFFFF68;
    constexpr std::uint64_t kPage = 256, kSector = 16 * 1024;
    const std::uint32_t command = preamble_.empty() ? 0x01 : (preamble_[0].value & 0xFF);
    auto writePage = [&](std::uint64_t address, const std::uint8_t *bytes) -> bool {
        for (std::uint64_t off = 0; off < kPage; off += 4) {
            std::uint64_t v = 0;
            for (unsigned k = 0; k < 4; ++k)  // the SAM7 is little-endian
                v |= std::uint64_t(bytes[off + k]) << (8 * k);
            if (!ctx_.write(address + off, 4, v)) {
                Abort(address + off);
                return false;
            }
        }
        const std::uint64_t page = (address % 0x100000) / kPage;
        if (!ctx_.write(kFcr, 4, 0x5A000000u | (page << 8) | command)) {
            Abort(kFcr);
            return false;
        }
        std::uint64_t fsr = 0;
        Wait w = WaitStatus(ctx_, kFsr, 4, 0x1, kProgramLimit, fsr);
        if (w != Wait::Done || (fsr & 0x0C)) {
            Fail(address);
            return false;
        }
        return true;
    };
    std::vector<std::uint8_t> page(kPage, 0xFF);
    if (job_.count == 0) {  // erase: sectors first..last, as pages of FF
        for (std::uint64_t s = job_.firstSector; s <= job_.lastSector; ++s)
            for (std::uint64_t p = 0; p < kSector / kPage; ++p)
                if (!writePage(job_.flash + (s - job_.firstSector) * kSector + p * kPage, page.data()))
                    return result_;
        return result_;
    }
    const std::uint64_t length = job_.count * job_.unit;
    if (!BufferMatches(length))
        return result_;
    for (std::uint64_t pos = 0; pos < length;) {
        const std::uint64_t address = job_.flash + pos;
        const std::uint64_t pageStart = address - address % kPage;
        if (!ctx_.readBlock(pageStart, page.data(), kPage))
            return Abort(pageStart);
        std::uint64_t n = std::min(kPage - (address - pageStart), length - pos);
        if (!ctx_.readBlock(job_.dataBuffer + pos, page.data() + (address - pageStart), n))
            return Abort(job_.dataBuffer + pos);
        if (!writePage(pageStart, page.data()))
            return result_;
        pos += n;
    }
    return result_;
}

}  // namespace

std::vector<PreambleStep> ReadPreamble(DriverContext &ctx, std::uint64_t table, unsigned count)
{
    std::vector<PreambleStep> steps;
    for (unsigned i = 0; i < count && i < 6; ++i) {
        std::uint64_t a = 0, v = 0;
        ctx.read(table + 8 * i, 4, a);
        ctx.read(table + 8 * i + 4, 4, v);
        // A 64-bit CPU loads the 32-bit address word sign-extended (lw), which is how
        // the table reaches flash in the upper, KSEG-style half of the address space.
        if (ctx.registerBytes() == 8)
            a = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(a)));
        steps.push_back({a, static_cast<std::uint32_t>(v)});
    }
    return steps;
}

bool BufferSum(DriverContext &ctx, std::uint64_t address, std::uint64_t count, std::uint32_t &sum,
               std::uint64_t &failedAt)
{
    sum = 0;
    std::array<std::uint8_t, kChunk> chunk{};
    for (std::uint64_t done = 0; done < count;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), count - done));
        if (!ctx.readBlock(address + done, chunk.data(), n)) {
            failedAt = address + done;
            return false;
        }
        ctx.chargeInstructions(kLoopInstructions * n);
        for (std::size_t i = 0; i < n; ++i)
            sum += chunk[i];
        done += n;
    }
    return true;
}

Result RunJob(DriverContext &ctx, const Job &job, const std::vector<PreambleStep> &preamble,
              std::uint16_t algorithm, std::uint64_t workArea)
{
    Runner r(ctx, job, preamble, workArea);
    switch (job.op) {
    case kOpChecksum:
        return r.Checksum();
    case kOpCrc:
        return r.Crc();
    case kOpBlankCheck:
        return r.BlankCheck();
    case kOpCompare:
        return r.Compare();
    default:
        break;
    }
    if (algorithm == kCmfModule)
        return r.Module();
    if (algorithm == kSam7Controller)
        return r.Sam7();
    return r.Program(algorithm);
}

}  // namespace tremlets::drivers
