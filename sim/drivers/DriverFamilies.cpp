// Register conventions of the driver families: where each family's images find their job and
// leave their results. W is the work area start (where the image lies), DB = W + 0x400 the data
// buffer, PT = W + 0x3D0 the preamble table.
#include "DriverJobs.h"

#include <algorithm>
#include <span>
#include <vector>

namespace tremlets::drivers {
namespace {

constexpr std::uint64_t kDataBuffer = 0x400, kPreambleTable = 0x3D0;

// Index n of a family's register image -> probe register number.
struct Layout {
    unsigned (*reg)(unsigned index);
    // Parameter registers (image indexes).
    unsigned unit, count, preambleCount, checksum, op, dataBuffer, flash, preambleTable, busyMask;
    unsigned rangeStart, rangeLength;                        // checksum / blank check
    unsigned compareFlash, compareLength, compareChecksum;   // compare
    bool countIsBytes;                                       // MIPS: the count register holds bytes
    // Results.
    unsigned status, value, blankAddress, failAddress, compareAddress, expected, actual;
    bool blankPlusOne, comparePlusOne;                       // the engine subtracts 1
    unsigned alsoFailAddress;                                // CPU32 keeps the compare address here too
    // Alive markers.
    unsigned markD1, markD2, markA1, markA2;
};

unsigned Direct(unsigned n) { return n; }
unsigned Fido(unsigned n) { return 0x8000 + n; }
unsigned Arm(unsigned n) { return n + 1; }
unsigned Ppc(unsigned n) { return 2048 + n; }

constexpr unsigned kNone = ~0u;

const Layout kCpu32Layout{Direct, 2, 3, 4, 5, 7, 11, 12, 13, 14, 11, 3, 11, 3, 5, false,
                          5, 0, 11, 12, 11, 2, 1, true, false, 12, 1, 2, 9, 10};
const Layout kFidoLayout{Fido, 2, 3, 4, 5, 7, 11, 12, 13, 14, 11, 3, 11, 3, 5, false,
                         5, 0, 11, 12, 11, 2, 1, true, false, 12, 1, 2, 9, 10};
const Layout kColdFireLayout{Direct, 2, 3, 4, 5, 7, 11, 12, 13, 14, 11, 3, 11, 3, 5, false,
                             5, 0, 11, 12, 11, 2, 1, true, false, kNone, 1, 2, 9, 10};
const Layout kArmLayout{Arm, 2, 3, 4, 5, 7, 10, 11, 12, 13, 11, 3, 11, 3, 5, false,
                        5, 0, 11, 11, 11, 2, 1, true, true, kNone, 1, 2, 8, 9};
const Layout kPpcLayout{Ppc, 2, 3, 4, 5, 7, 8, 9, 15, 14, 1, 2, 1, 2, 5, false,
                        5, 0, 1, 1, 1, 4, 0, false, false, kNone, 1, 2, 3, 4};
const Layout kMipsLayout{Direct, 2, 3, 4, 5, 7, 8, 9, 10, 6, 3, 4, 3, 2, 4, true,
                         5, 30, 3, 3, 3, 29, 30, false, false, kNone, 3, 4, 1, 2};

class Registers {
public:
    Registers(DriverContext &ctx, const Layout &l) : ctx_(ctx), l_(l) {}
    std::uint64_t get(unsigned index)
    {
        std::uint64_t v = 0;
        ctx_.readRegister(l_.reg(index), v);
        return v;
    }
    void set(unsigned index, std::uint64_t value)
    {
        if (index != kNone)
            ctx_.writeRegister(l_.reg(index), value);
    }

private:
    DriverContext &ctx_;
    const Layout &l_;
};

std::uint16_t AlgorithmOf(const DriverHeader &h) { return static_cast<std::uint16_t>(h.variant >> 16); }
unsigned WidthBytesOf(const DriverHeader &h) { return (h.variant & 0xFFFF) / 8; }

DriverOutcome RunRegisterFamily(DriverContext &ctx, const Layout &l, Family family)
{
    Registers r(ctx, l);
    const std::uint64_t w = ctx.imageAddress();
    const std::uint16_t algorithm = AlgorithmOf(ctx.header());
    const std::uint32_t op = static_cast<std::uint32_t>(r.get(l.op));
    if (op == kOpStart) {
        r.set(l.markD1, 0xD1);
        r.set(l.markD2, 0xD2);
        r.set(l.markA1, 0xA1);
        r.set(l.markA2, 0xA2);
        r.set(l.op, kOffersCrc);
        return DriverOutcome::Halted;
    }

    Job job;
    job.op = op;
    job.dataBuffer = w + kDataBuffer;
    job.preambleTable = w + kPreambleTable;
    std::vector<PreambleStep> preamble;
    if (op == kOpChecksum || op == kOpBlankCheck || op == kOpCrc) {
        job.flash = r.get(l.rangeStart);
        job.length = r.get(l.rangeLength);
    } else if (op == kOpCompare) {
        job.flash = r.get(l.compareFlash);
        job.length = r.get(l.compareLength);
        job.checksum = static_cast<std::uint32_t>(r.get(l.compareChecksum));
        if (family == kPowerPC)
            job.dataBuffer = r.get(3);
    } else if (algorithm == kCmfModule) {
        // The on-chip module block: length, erase flag, checksum, block select and bank base.
        const bool ppc = family == kPowerPC;
        job.length = r.get(3);
        job.moduleErase = r.get(4) == 4;
        job.checksum = static_cast<std::uint32_t>(r.get(5));
        job.checkChecksum = job.length != 0;
        // Block select as the module decodes it: PowerPC 0x8000 >> n and the others 256 << n
        // choose block n, several bits several blocks, and no bit (or a bit outside the field)
        // none.
        const std::uint64_t select = r.get(6);
        job.blockBits = 0;
        for (unsigned n = 0; n < 8; ++n)
            if (select & (ppc ? 0x8000u >> n : 256u << n))
                job.blockBits |= 1u << n;
        job.bankBase = r.get(10);
        job.dataBuffer = ppc ? r.get(8) : r.get(11);
        job.flash = ppc ? r.get(9) : r.get(12);
        job.unit = WidthBytesOf(ctx.header());
    } else {
        job.unit = static_cast<unsigned>(r.get(l.unit));
        if (family == kArm && algorithm == kSam7Controller) {
            // R2 carries the last sector number, R13 the first; the unit stays in R6.
            job.unit = static_cast<unsigned>(r.get(6));
            job.lastSector = static_cast<std::uint32_t>(r.get(2));
            job.firstSector = static_cast<std::uint32_t>(r.get(13));
        }
        std::uint64_t count = r.get(l.count);
        job.count = l.countIsBytes && job.unit ? count / job.unit : count;
        job.preambleCount = static_cast<unsigned>(r.get(l.preambleCount));
        job.checksum = static_cast<std::uint32_t>(r.get(l.checksum));
        job.checkChecksum = !(l.countIsBytes && (job.checksum & 0xFFFF) == 0xFFFF);
        job.dataBuffer = r.get(l.dataBuffer);
        job.flash = r.get(l.flash);
        job.preambleTable = r.get(l.preambleTable);
        job.busyMask = static_cast<std::uint32_t>(r.get(l.busyMask));
        unsigned steps = job.preambleCount;
        if (algorithm == kBufferedProgram) {
            job.bufferBytes = static_cast<unsigned>(r.get(15) + 1);
            steps += 1;  // the confirm step follows the counted ones
        }
        preamble = ReadPreamble(ctx, job.preambleTable, steps);
    }

    // A program or erase job's address register moves on as the job does (ARM keeps it one
    // ahead); a halt shows where the job stopped and the under-way status.
    const bool program = op != kOpChecksum && op != kOpBlankCheck && op != kOpCompare && op != kOpCrc;
    const std::uint64_t ahead = family == kArm ? 1 : 0;
    const std::uint64_t addressRegister = r.get(l.failAddress);
    if (program) {
        r.set(l.failAddress, job.flash + ahead);
        job.progress = [&](std::uint64_t address) { r.set(l.failAddress, address + ahead); };
    }
    r.set(l.status, kStatusUnderWay);
    if (ctx.stopRequested())
        return DriverOutcome::Halted;

    Result res = RunJob(ctx, job, preamble, algorithm, w);

    r.set(l.status, res.status);
    switch (op) {
    case kOpChecksum:
    case kOpCrc:
        r.set(l.value, res.value);
        break;
    case kOpBlankCheck:
        if (res.status != kStatusOk) {
            r.set(l.blankAddress, res.address + (l.blankPlusOne ? 1 : 0));
            r.set(l.value, res.value);
        }
        break;
    case kOpCompare:
        if (res.status != kStatusOk) {
            r.set(l.compareAddress, res.address + (l.comparePlusOne ? 1 : 0));
            r.set(l.alsoFailAddress, res.address);
            r.set(l.expected, res.expected);
            r.set(l.actual, res.actual);
        }
        break;
    default:
        if (res.status == kStatusOk)
            r.set(l.failAddress, addressRegister);
        else
            // The ARM engine reads the address of an interrupted job one below the register.
            r.set(l.failAddress, res.address + (family == kArm && (res.status & 0xFFFF) != kStatusFlashFailure ? 1 : 0));
        break;
    }
    return DriverOutcome::Halted;
}

// SC520: the job travels in slots 0-15 = registers 4-17, 22 and 49.
unsigned Sc520Slot(unsigned slot) { return slot < 14 ? 4 + slot : slot == 14 ? 22 : 49; }

DriverOutcome RunSc520(DriverContext &ctx)
{
    auto get = [&](unsigned s) {
        std::uint64_t v = 0;
        ctx.readRegister(Sc520Slot(s), v);
        return v;
    };
    auto set = [&](unsigned s, std::uint64_t v) { ctx.writeRegister(Sc520Slot(s), v); };
    const std::uint64_t w = ctx.imageAddress();
    const std::uint32_t op = static_cast<std::uint32_t>(get(0));
    if (op == kOpStart) {
        set(0, 0xA1);
        set(1, 0xD1);
        set(2, 0xD2);
        set(3, 0xA2);
        set(6, 0);
        return DriverOutcome::Halted;
    }
    Job job;
    job.op = op;
    job.dataBuffer = w + kDataBuffer;
    job.preambleTable = w + kPreambleTable;
    std::vector<PreambleStep> preamble;
    if (op == kOpChecksum || op == kOpBlankCheck || op == kOpCompare) {
        job.length = get(1);
        job.flash = get(2);
        job.checkChecksum = false;
    } else {
        // Program and erase: slot 1 unit count, 2 flash address, 3 unit, 4 preamble count,
        // 5 busy mask, 7 data checksum.
        job.count = get(1);
        job.flash = get(2);
        job.unit = static_cast<unsigned>(get(3));
        job.preambleCount = static_cast<unsigned>(get(4));
        job.busyMask = static_cast<std::uint32_t>(get(5));
        job.checksum = static_cast<std::uint32_t>(get(7));
        preamble = ReadPreamble(ctx, job.preambleTable, job.preambleCount);
        job.progress = [&](std::uint64_t address) { set(5, address); };
    }
    const std::uint64_t slot5 = get(5);
    set(6, kStatusUnderWay);
    if (ctx.stopRequested())
        return DriverOutcome::Halted;
    Result res = RunJob(ctx, job, preamble, kGeneric, w);
    set(6, res.status);
    if (res.status == kStatusOk)
        set(5, slot5);
    if (op == kOpChecksum) {
        set(0, res.value);
    } else if (res.status != kStatusOk) {
        if (op == kOpBlankCheck) {
            set(2, res.address);
            set(0, res.value);
        } else if (op == kOpCompare) {
            set(5, res.address);
            set(3, res.expected);
            set(0, res.actual);
        } else {
            set(5, res.address);
        }
    }
    return DriverOutcome::Halted;
}

// Serves the data of a mini instruction cache job as if they lay in a RAM buffer; every other
// access goes to the board.
class MiniICacheBuffer : public DriverContext {
public:
    static constexpr std::uint64_t kBase = 0xFFFF000000000000ULL;
    MiniICacheBuffer(DriverContext &inner, const std::vector<std::uint8_t> &data) : in_(inner), data_(data) {}

    int cpuType() const override { return in_.cpuType(); }
    bool bigEndian() const override { return in_.bigEndian(); }
    unsigned registerBytes() const override { return in_.registerBytes(); }
    DriverEntry entry() const override { return in_.entry(); }
    const DriverHeader &header() const override { return in_.header(); }
    std::uint64_t imageAddress() const override { return in_.imageAddress(); }
    std::uint64_t startAddress() const override { return in_.startAddress(); }
    std::span<const std::uint8_t> jobPayload() const override { return in_.jobPayload(); }
    bool readRegister(unsigned n, std::uint64_t &v) override { return in_.readRegister(n, v); }
    bool writeRegister(unsigned n, std::uint64_t v) override { return in_.writeRegister(n, v); }
    bool read(std::uint64_t address, unsigned size, std::uint64_t &value) override
    {
        if (address < kBase)
            return in_.read(address, size, value);
        std::uint8_t b[8] = {};
        if (!readBlock(address, b, size, size))
            return false;
        value = 0;
        for (unsigned i = 0; i < size; ++i)
            value = bigEndian() ? (value << 8) | b[i] : value | std::uint64_t(b[i]) << (8 * i);
        return true;
    }
    bool write(std::uint64_t address, unsigned size, std::uint64_t value) override
    {
        return address < kBase && in_.write(address, size, value);
    }
    bool readBlock(std::uint64_t address, std::uint8_t *out, std::size_t count, unsigned accessSize) override
    {
        if (address < kBase)
            return in_.readBlock(address, out, count, accessSize);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t at = address - kBase + i;
            out[i] = at < data_.size() ? data_[at] : 0xFF;
        }
        return true;
    }
    bool writeBlock(std::uint64_t address, const std::uint8_t *data, std::size_t count, unsigned accessSize) override
    {
        return address < kBase && in_.writeBlock(address, data, count, accessSize);
    }
    void advance(std::uint64_t ns) override { in_.advance(ns); }
    std::uint64_t now() const override { return in_.now(); }

private:
    DriverContext &in_;
    const std::vector<std::uint8_t> &data_;
};

// XScale mini instruction cache: the job is the command block of the cache job command.
DriverOutcome RunMiniICache(DriverContext &ctx)
{
    auto payload = ctx.jobPayload();
    auto word = [&](std::size_t i) -> std::uint32_t {
        if (payload.size() < 4 * (i + 1))
            return 0;
        return payload[4 * i] | payload[4 * i + 1] << 8 | payload[4 * i + 2] << 16 |
               std::uint32_t(payload[4 * i + 3]) << 24;
    };
    const std::uint32_t op = word(0);
    auto finish = [&](std::uint32_t status, std::uint32_t value) {
        ctx.writeRegister(58, status);
        ctx.writeRegister(59, value);
        return DriverOutcome::Halted;
    };
    if (ctx.entry() != DriverEntry::MiniICacheJob || op == kOpStart)
        return finish(0, 0xD1);

    // The job's data sit behind the command block; the runner stages them in a buffer of its
    // own at the image's data area so the common job code can read them through the bus.
    const std::uint32_t length = word(11);
    const std::size_t dataAt = 48;
    Job job;
    job.op = op;
    job.unit = std::max(1u, WidthBytesOf(ctx.header()));
    job.flash = word(1);
    std::vector<PreambleStep> preamble;
    std::vector<std::uint8_t> data;
    if (payload.size() > dataAt)
        data.assign(payload.begin() + dataAt, payload.begin() + std::min<std::size_t>(payload.size(), dataAt + length));
    Result res;
    if (op == kOpChecksum || op == kOpBlankCheck) {
        job.length = word(2);
        res = RunJob(ctx, job, preamble, kGeneric, ctx.imageAddress());
    } else {
        // Compare and program work on the data in the payload directly.
        MiniICacheBuffer buffer(ctx, data);
        job.dataBuffer = MiniICacheBuffer::kBase;
        if (op == kOpCompare) {
            job.length = word(2);
            job.checkChecksum = false;
            res = RunJob(buffer, job, preamble, kGeneric, ctx.imageAddress());
        } else {
            const std::uint32_t base = word(2);
            const unsigned steps = base & 0xFF;
            const bool wide = (base & 0xFF00) == 0xFF00;
            for (unsigned i = 0; i < steps && i < 6; ++i) {
                std::uint32_t s = word(4 + i);
                std::uint32_t value = s & 0xFFFF;
                if (wide)
                    value |= value << 16;
                preamble.push_back({(base & 0xFFFF0000u) | (s >> 16), value});
            }
            job.count = word(3);
            job.busyMask = word(10);
            job.checkChecksum = false;
            res = RunJob(buffer, job, preamble, kGeneric, ctx.imageAddress());
        }
    }
    if (res.status == kStatusOk)
        return finish(0, op == kOpChecksum ? static_cast<std::uint32_t>(res.value) : 0);
    // 255 marks a flash failure; the address register holds the failing address plus one.
    return finish(res.status == kStatusFlashFailure ? 255 : res.status, static_cast<std::uint32_t>(res.address + 1));
}

DriverRegistration gCpu32{kCpu32, "cpu32", [](DriverContext &c) { return RunRegisterFamily(c, kCpu32Layout, kCpu32); }};
DriverRegistration gFido{kFidoA, "fidoa", [](DriverContext &c) { return RunRegisterFamily(c, kFidoLayout, kFidoA); }};
DriverRegistration gColdFire{kColdFire, "coldfire",
                             [](DriverContext &c) { return RunRegisterFamily(c, kColdFireLayout, kColdFire); }};
DriverRegistration gPpc{kPowerPC, "powerpc", [](DriverContext &c) { return RunRegisterFamily(c, kPpcLayout, kPowerPC); }};
DriverRegistration gArm{kArm, "arm", [](DriverContext &c) { return RunRegisterFamily(c, kArmLayout, kArm); }};
DriverRegistration gMips32{kMips32, "mips32", [](DriverContext &c) { return RunRegisterFamily(c, kMipsLayout, kMips32); }};
DriverRegistration gMips64{kMips64, "mips64", [](DriverContext &c) { return RunRegisterFamily(c, kMipsLayout, kMips64); }};
DriverRegistration gSc520{kSc520, "sc520", RunSc520};
DriverRegistration gMic{kXScaleMiniICache, "xscale-minicache", RunMiniICache};

}  // namespace
}  // namespace tremlets::drivers
