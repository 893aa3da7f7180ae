#include "EmulatedCpu.h"

#include "EmuFamily.h"
#include "Simulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tremlets {

namespace {

// While a chip is busy, each further poll fast-forwards the run's clock by a wait that grows from
// the first to the last value, so a 700 ms erase costs a few hundred polls instead of millions; the
// wait never passes the moment the chip gets ready, so the poll after it sees the end, as a CPU
// polling without pause would.
constexpr std::uint64_t kFirstBusyStepNs = 2'000, kMaxBusyStepNs = 1'000'000;
// Code that runs this many instructions without a bus cycle loops in RAM for ever.
constexpr std::uint64_t kMaxInstructionsWithoutBus = 50'000'000;
// Executed instructions are charged to the run's clock in batches of about this many.
constexpr std::uint64_t kChargeBatch = 256;

}  // namespace

class EmulatedCpu final : public emu::EmuHost {
public:
    EmulatedCpu(Target &t, const emu::EmuFamilyEntry &family, const emu::EmuModel &m)
        : model_(m), type_(t.cpu.type()), bigEndian_(t.bus.bigEndian())
    {
        missingFrom_ = t.bus.missingRamFrom();
        if (uc_open(m.arch, static_cast<uc_mode>(m.mode), &uc_) != UC_ERR_OK) {
            uc_ = nullptr;
            return;
        }
        if (m.cpu >= 0)
            uc_ctl_set_cpu_model(uc_, m.cpu);
        size_t pageSize = 0;
        if (uc_query(uc_, UC_QUERY_PAGE_SIZE, &pageSize) != UC_ERR_OK || pageSize == 0)
            pageSize = 4096;
        const std::uint64_t page = pageSize;
        // RAM straight onto the board's bytes; RAM that does not fill whole pages (on-chip SRAM
        // at an odd address) onto pages of the emulator's own, kept equal to the board's bytes
        // around every run, since code cannot be fetched from memory-mapped I/O; RAM with the
        // "missing" fault, flash and anything else through the bus.
        for (const auto &r : t.bus.ramRegions()) {
            const bool missing = missingFrom_ && missingFrom_ >= r.base && missingFrom_ < r.base + r.size;
            const std::uint64_t from = r.base - r.base % page, until = (r.base + r.size + page - 1) / page * page;
            const bool whole = from == r.base && until == r.base + r.size;
            if (!missing && whole && uc_mem_map_ptr(uc_, r.base & m.addressMask, r.size, UC_PROT_ALL, r.bytes) == UC_ERR_OK) {
                mapped_.push_back({r.base, r.base + r.size});
            } else if (!missing && !whole && alone(t, r.base, r.size, from, until) &&
                       uc_mem_map(uc_, from & m.addressMask, until - from, UC_PROT_ALL) == UC_ERR_OK) {
                mapped_.push_back({from, until});
                shadows_.push_back({r.base, r.bytes, r.size, std::vector<std::uint8_t>(r.size)});
            } else {
                mapBus(r.base, r.size, page);
            }
        }
        for (auto &b : t.bus.banks())
            mapBus(b.base, b.size, page);
        uc_hook h;
        uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(&OnInterrupt), this, 1, 0);
        uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&OnBlock), this, 1, 0);
        family_ = family.create(*this, type_, bigEndian_);
    }
    ~EmulatedCpu()
    {
        family_.reset();  // its hooks go with the engine
        if (uc_)
            uc_close(uc_);
    }
    EmulatedCpu(const EmulatedCpu &) = delete;
    EmulatedCpu &operator=(const EmulatedCpu &) = delete;

    bool usable() const { return uc_ != nullptr; }
    bool matches(const Target &t) const
    {
        return t.cpu.type() == type_ && t.bus.bigEndian() == bigEndian_ && t.bus.missingRamFrom() == missingFrom_;
    }

    DriverOutcome run(DriverContext &ctx, Target &t);

    uc_engine *uc() override { return uc_; }
    void halt(std::uint64_t pc) override
    {
        if (end_ == End::None)
            haltPc_ = pc;
        stop(End::Halt);
    }

private:
    struct Region {
        EmulatedCpu *cpu;
        std::uint64_t base;
    };

    // Pages already mapped keep their mapping: RAM is mapped first and, as on the bus, answers
    // before a flash bank that overlaps it.
    void mapBus(std::uint64_t base, std::uint64_t size, std::uint64_t page)
    {
        std::uint64_t at = base - base % page;
        const std::uint64_t end = (base + size + page - 1) / page * page;
        while (at < end) {
            std::uint64_t to = end;
            for (const auto &[from, until] : mapped_) {
                if (at >= from && at < until)
                    to = at = std::min(end, until);
                else if (from > at && from < to)
                    to = from;
            }
            if (at >= to)
                continue;
            regions_.push_back(std::make_unique<Region>(Region{this, at}));
            if (uc_mmio_map(uc_, at & model_.addressMask, to - at, &OnRead, regions_.back().get(), &OnWrite,
                            regions_.back().get()) == UC_ERR_OK)
                mapped_.push_back({at, to});
            at = to;
        }
    }

    static std::uint64_t OnRead(uc_engine *, std::uint64_t offset, unsigned size, void *user)
    {
        auto *r = static_cast<Region *>(user);
        return r->cpu->mmioOrder(r->cpu->busRead(r->base + offset, size), size);
    }
    static void OnWrite(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *user)
    {
        auto *r = static_cast<Region *>(user);
        r->cpu->busWrite(r->base + offset, size, r->cpu->mmioOrder(value, size));
    }
    // A value between Unicorn's memory-mapped I/O and the bus, where the model swaps them.
    std::uint64_t mmioOrder(std::uint64_t v, unsigned size) const
    {
        if (!model_.mmioSwapped || size < 2)
            return v;
        std::uint64_t r = 0;
        for (unsigned i = 0; i < size; ++i, v >>= 8)
            r = r << 8 | (v & 0xFF);
        return r;
    }
    static void OnInterrupt(uc_engine *uc, std::uint32_t intno, void *user)
    {
        auto *self = static_cast<EmulatedCpu *>(user);
        if (self->family_ && self->family_->haltsOnInterrupt(intno)) {
            self->stop(End::Halt);
            return;
        }
        self->exception_ = static_cast<int>(intno);
        uc_emu_stop(uc);
    }
    static void OnBlock(uc_engine *, std::uint64_t, std::uint32_t size, void *user)
    {
        auto *self = static_cast<EmulatedCpu *>(user);
        // Thumb code runs in 2-byte instructions; the others at the family's typical size.
        unsigned bytes = self->model_.instructionBytes;
        if (self->model_.arch == UC_ARCH_ARM) {
            std::uint32_t cpsr = 0;
            if (uc_reg_read(self->uc_, UC_ARM_REG_CPSR, &cpsr) == UC_ERR_OK && (cpsr & 0x20))
                bytes = 2;
        }
        std::uint64_t n = std::max<std::uint64_t>(1, size / bytes);
        self->pending_ += n;
        self->sinceBus_ += n;
        if (self->sinceBus_ > kMaxInstructionsWithoutBus)
            self->stop(End::RanAway);
        else if (self->pending_ >= kChargeBatch)
            self->chargePending();
    }

    // How a run ended. A data abort (a load or store the bus does not answer) halts the CPU as the
    // debug unit's vector catch on the abort vector does: the registers show the job under way,
    // so the host reads an interrupted job instead of waiting for one that never ends.
    enum class End { None, Halt, HaltedFromOutside, DataAbort, RanAway };

    void stop(End why)
    {
        if (end_ == End::None)
            end_ = why;
        uc_emu_stop(uc_);
    }

    // Every call of the context that takes time may find the CPU halted from outside.
    bool chargePending()
    {
        if (end_ != End::None)
            return false;
        try {
            // Each instruction is fetched from the RAM the code runs in: one RAM cycle
            // (RamCycle clocks) apiece.
            if (pending_)
                ctx_->chargeBusCycles(codeAt_, pending_);
            pending_ = 0;
            return true;
        } catch (const DriverHalt &) {
            stop(End::HaltedFromOutside);
            return false;
        }
    }

    // A bus cycle of the emulated CPU: the value is the number the CPU sees.
    std::uint64_t busRead(std::uint64_t address, unsigned size)
    {
        std::uint64_t v = ~0ULL;
        if (!beginCycle())
            return v;
        try {
            if (!ctx_->read(address, size, v)) {
                stop(End::DataAbort);
                return ~0ULL;
            }
            // Polling a busy chip: let the chip's time pass faster than one poll at a time.
            // Every chip side by side on the bus counts: the word reads as done when all are.
            const std::uint64_t now = ctx_->now(), ready = t_->bus.flashReadyAt(address, now);
            if (ready > now) {
                ctx_->advance(std::min(busyStep_, ready - now));
                busyStep_ = std::min(kMaxBusyStepNs, busyStep_ + busyStep_ / 4);
            } else {
                busyStep_ = kFirstBusyStepNs;
            }
        } catch (const DriverHalt &) {
            stop(End::HaltedFromOutside);
        }
        return v;
    }

    void busWrite(std::uint64_t address, unsigned size, std::uint64_t value)
    {
        if (!beginCycle())
            return;
        busyStep_ = kFirstBusyStepNs;
        try {
            if (!ctx_->write(address, size, value))
                stop(End::DataAbort);
        } catch (const DriverHalt &) {
            stop(End::HaltedFromOutside);
        }
    }

    bool beginCycle()
    {
        sinceBus_ = 0;
        if (stopAtFirstCycle_) {  // stopped from outside before it reaches the bus
            stop(End::HaltedFromOutside);
            return false;
        }
        return chargePending();
    }

    emu::EmuModel model_;
    std::unique_ptr<emu::EmuFamily> family_;
    int type_;
    bool bigEndian_;
    std::uint64_t missingFrom_ = 0;
    uc_engine *uc_ = nullptr;
    std::vector<std::unique_ptr<Region>> regions_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> mapped_;  // [from, until) mapped in Unicorn
    // RAM on the emulator's own pages: the board's bytes and what the emulator held after the
    // last run (only what changed is written in, so translated code stays valid).
    struct Shadow {
        std::uint64_t base;
        std::uint8_t *bytes;
        std::uint64_t size;
        std::vector<std::uint8_t> held;
    };
    std::vector<Shadow> shadows_;
    // True when nothing else on the bus (RAM, flash, a module's control registers) lies in the
    // pages [from, until) that hold the RAM at base.
    static bool alone(Target &t, std::uint64_t base, std::uint64_t size, std::uint64_t from, std::uint64_t until)
    {
        auto overlaps = [&](std::uint64_t b, std::uint64_t n) { return b < until && b + n > from; };
        for (const auto &r : t.bus.ramRegions())
            if (r.base != base && overlaps(r.base, r.size))
                return false;
        for (const auto &b : t.bus.banks())
            if (overlaps(b.base, b.size) || (b.desc.controlBase && overlaps(b.desc.controlBase, 1)))
                return false;
        return size != 0;
    }
    void shadowsIn()
    {
        constexpr std::uint64_t kChunk = 256;
        for (auto &s : shadows_)
            for (std::uint64_t at = 0; at < s.size; at += kChunk) {
                const std::uint64_t n = std::min(kChunk, s.size - at);
                if (std::memcmp(s.bytes + at, s.held.data() + at, n) != 0) {
                    uc_mem_write(uc_, (s.base + at) & model_.addressMask, s.bytes + at, n);
                    std::memcpy(s.held.data() + at, s.bytes + at, n);
                }
            }
    }
    void shadowsOut()
    {
        for (auto &s : shadows_)
            if (uc_mem_read(uc_, s.base & model_.addressMask, s.held.data(), s.size) == UC_ERR_OK)
                std::memcpy(s.bytes, s.held.data(), s.size);
    }

    // Per run.
    DriverContext *ctx_ = nullptr;
    Target *t_ = nullptr;
    std::uint64_t pending_ = 0, sinceBus_ = 0, busyStep_ = kFirstBusyStepNs;
    bool stopAtFirstCycle_ = false;
    End end_ = End::None;
    int exception_ = -1;
    std::uint64_t haltPc_ = kPcAsIs;

    bool codeChanged_ = true;
    static constexpr std::uint64_t kCodeWindow = 0x3D0;  // a driver's code area
    std::uint64_t codeAt_ = ~0ULL;
    std::vector<std::uint8_t> code_;
};

DriverOutcome EmulatedCpu::run(DriverContext &ctx, Target &t)
{
    ctx_ = &ctx;
    t_ = &t;
    pending_ = sinceBus_ = 0;
    busyStep_ = kFirstBusyStepNs;
    end_ = End::None;
    exception_ = -1;
    haltPc_ = kPcAsIs;
    stopAtFirstCycle_ = ctx.stopRequested();

    const std::uint64_t pc = t.cpu.pc();
    // Code downloaded since the last run replaces what the emulator translated before: the
    // probe writes RAM behind the emulator's back.
    std::vector<std::uint8_t> code(kCodeWindow);
    if (!t.bus.peek(pc, code.data(), code.size()))
        code.clear();
    codeChanged_ = pc != codeAt_ || code != code_;
    if (codeChanged_) {
        const std::uint64_t mask = model_.addressMask;
        uc_ctl_remove_cache(uc_, pc & mask, (pc & mask) + kCodeWindow);
        if (codeAt_ != ~0ULL && codeAt_ != pc)
            uc_ctl_remove_cache(uc_, codeAt_ & mask, (codeAt_ & mask) + kCodeWindow);
        codeAt_ = pc;
        code_ = std::move(code);
    }
    family_->prepare(t, pc, codeChanged_);
    family_->loadRegisters(uc_, t);
    shadowsIn();
    const uc_err err = uc_emu_start(uc_, pc & model_.addressMask, 0xFFFFFFFEu, 0, 0);
    shadowsOut();
    switch (err) {
    case UC_ERR_READ_UNMAPPED: case UC_ERR_WRITE_UNMAPPED: case UC_ERR_READ_PROT: case UC_ERR_WRITE_PROT:
    case UC_ERR_READ_UNALIGNED: case UC_ERR_WRITE_UNALIGNED:
        if (end_ == End::None)
            end_ = End::DataAbort;
        break;
    default:
        break;
    }

    if (end_ == End::Halt && pending_) {
        // The instructions of the last block, the halt among them.
        try {
            ctx_->chargeBusCycles(codeAt_, pending_);
            pending_ = 0;
        } catch (const DriverHalt &) {
            end_ = End::HaltedFromOutside;  // the halt itself may come after a StopTarget
        }
    }
    switch (end_) {
    case End::Halt:
    case End::HaltedFromOutside:
    case End::DataAbort:
        family_->storeRegisters(uc_, t);
        if (end_ == End::Halt && haltPc_ != kPcAsIs)
            t.cpu.setPc(haltPc_);
        return DriverOutcome::Halted;
    default:
        // An exception, a bus error or a loop without end: the CPU goes on running, and what it
        // left in the registers is not seen until it is stopped.
        return DriverOutcome::KeepRunning;
    }
}

bool CanEmulate(int cpuType)
{
    emu::EmuModel m;
    return emu::FindFamily(cpuType, false, m) || emu::FindFamily(cpuType, true, m);
}

DriverRunner EmulatedRunner(Target &t)
{
    if (!CanEmulate(t.cpu.type()))
        return {};
    return [&t](DriverContext &ctx) {
        emu::EmuModel m;
        const emu::EmuFamilyEntry *family = emu::FindFamily(t.cpu.type(), t.bus.bigEndian(), m);
        if (!family)
            return DriverOutcome::KeepRunning;
        if (!t.emulator || !t.emulator->matches(t)) {
            t.emulator.reset();
            auto e = std::make_shared<EmulatedCpu>(t, *family, m);
            if (!e->usable())
                throw std::runtime_error("the emulated CPU cannot be created");
            t.emulator = std::move(e);
        }
        return t.emulator->run(ctx, t);
    };
}

}  // namespace tremlets
