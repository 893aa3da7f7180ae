/*
 * Runs a driver's runner function as a coroutine on a stack of its own, switched with ucontext
 * calls, so that its simulated clock can be held back to a limit the caller sets. runUntil starts
 * the coroutine on its first call, or runs the body directly when there is no limit, and then
 * resumes it. The Context hands the runner the target's CPU and bus, and every timed access goes
 * through charge, which advances the run's clock and yields back to the caller once the clock
 * passes limit_. halt sets a flag and resumes the coroutine so that its pending timed call throws
 * DriverHalt, which body turns into a Halted outcome.
 */
#include "DriverRun.h"

#include "Simulator.h"

#include <stdexcept>
#include <utility>

#include <sys/mman.h>

namespace tremlets {

namespace {
// The driver's own stack; pages are only taken as it uses them (an emulated CPU may need many).
// Runs come and go under the simulator's lock, one job after the other: a stack is kept for the
// next run instead of being mapped anew every time.
constexpr std::size_t kStackBytes = 8u << 20;
// One-slot cache: at most one unused stack is kept, and any other returned stack is unmapped.
void *g_spareStack = nullptr;

void *TakeStack()
{
    // exchange empties the slot, so two runs never get the same stack.
    if (void *s = std::exchange(g_spareStack, nullptr)) return s;
    // MAP_NORESERVE reserves no swap for the 8 MiB (8 << 20 bytes); pages are committed only when
    // the coroutine touches them.
    void *s = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Thrown before started_ is set, so stack_ stays null and the destructor returns nothing.
    if (s == MAP_FAILED) throw std::runtime_error("no memory for a driver run");
    return s;
}

void GiveStack(void *s)
{
    if (!g_spareStack) g_spareStack = s;
    else munmap(s, kStackBytes);
}
}  // namespace

// The runner's view of the target: it forwards to the target's CPU and bus, and each operation
// that takes time charges the owning run's clock first.
class DriverRun::Context : public DriverContext {
public:
    Context(DriverRun &run, Target &t, DriverEntry entry, const DriverHeader &h, std::uint64_t image,
            std::uint64_t start, bool interrupt)
        : run_(run), t_(t), entry_(entry), header_(h), image_(image), start_(start), interrupt_(interrupt)
    {
    }
    int cpuType() const override { return t_.cpu.type(); }
    bool bigEndian() const override { return t_.bus.bigEndian(); }
    unsigned registerBytes() const override { return t_.cpu.registerBytes(); }
    DriverEntry entry() const override { return entry_; }
    const DriverHeader &header() const override { return header_; }
    std::uint64_t imageAddress() const override { return image_; }
    std::uint64_t startAddress() const override { return start_; }
    std::span<const std::uint8_t> jobPayload() const override { return run_.job_; }
    // Register access checks for a halt but costs no simulated time.
    bool readRegister(unsigned n, std::uint64_t &v) override
    {
        run_.checkHalt();
        return t_.cpu.read(n, v);
    }
    bool writeRegister(unsigned n, std::uint64_t v) override
    {
        run_.checkHalt();
        return t_.writeRegister(n, v);
    }
    bool read(std::uint64_t a, unsigned size, std::uint64_t &v) override
    {
        // Sizes 1 to 8 fit both the byte buffer and the 64-bit value; any other size fails without
        // charging.
        if (size == 0 || size > 8) return false;
        // Charged before the access, and charge may yield, so the bus sees the clock as it stands
        // after this cycle.
        run_.charge(t_.bus.cyclePs(a));
        std::uint8_t b[8];
        if (!t_.bus.read(a, b, size, size, run_.clockNs_)) return false;
        v = 0;
        // For example, bytes {0x12, 0x34} read as 0x1234 when big-endian and as 0x3412 when
        // little-endian.
        for (unsigned i = 0; i < size; ++i)
            v |= static_cast<std::uint64_t>(b[i]) << (8 * (bigEndian() ? size - 1 - i : i));
        return true;
    }
    bool write(std::uint64_t a, unsigned size, std::uint64_t v) override
    {
        if (size == 0 || size > 8) return false;
        run_.charge(t_.bus.cyclePs(a));
        std::uint8_t b[8];
        // The inverse of read: 0x1234 with size 2 becomes {0x12, 0x34} when big-endian.
        for (unsigned i = 0; i < size; ++i)
            b[i] = static_cast<std::uint8_t>(v >> (8 * (bigEndian() ? size - 1 - i : i)));
        return t_.bus.write(a, b, size, size, run_.clockNs_);
    }
    bool readBlock(std::uint64_t a, std::uint8_t *out, std::size_t n, unsigned access) override
    {
        // One bus cycle per access-sized unit, rounded up.
        chargeBusCycles(a, Cycles(n, access));
        return t_.bus.read(a, out, n, access, run_.clockNs_);
    }
    bool writeBlock(std::uint64_t a, const std::uint8_t *d, std::size_t n, unsigned access) override
    {
        chargeBusCycles(a, Cycles(n, access));
        return t_.bus.write(a, d, n, access, run_.clockNs_);
    }
    // Nanoseconds become picoseconds for charge.
    void advance(std::uint64_t ns) override { run_.charge(ns * 1000); }
    std::uint64_t now() const override { return run_.clockNs_; }
    std::uint64_t flashReadyAt(std::uint64_t a) const override { return t_.bus.flashReadyAt(a, run_.clockNs_); }
    // Each instruction costs one period of the bus clock.
    void chargeInstructions(std::uint64_t count) override { run_.charge(count * t_.bus.clockPs()); }
    void chargeBusCycles(std::uint64_t address, std::uint64_t cycles) override
    {
        run_.charge(cycles * t_.bus.cyclePs(address));
    }
    // Reports the flag given at construction, not a later halt.
    bool stopRequested() const override { return interrupt_; }

private:
    static std::uint64_t Cycles(std::size_t n, unsigned access)
    {
        // An access width of 0 counts as 1 byte; for example, n = 10 with access 4 gives 3 cycles.
        unsigned a = access ? access : 1;
        return (n + a - 1) / a;
    }

    DriverRun &run_;
    Target &t_;
    DriverEntry entry_;
    DriverHeader header_;
    std::uint64_t image_, start_;
    bool interrupt_;
};

// The job bytes are copied, so the caller's span need not outlive the run. Both clocks start at
// now. The context and Entry hold this object's address, so it is never copied.
DriverRun::DriverRun(Target &target, DriverRunner runner, DriverEntry entry, const DriverHeader &header,
                     std::uint64_t imageAddress, std::uint64_t startAddress, std::span<const std::uint8_t> job,
                     bool interrupt, std::uint64_t now)
    : ctx_(std::make_unique<Context>(*this, target, entry, header, imageAddress, startAddress, interrupt)),
      runner_(std::move(runner)),
      job_(job.begin(), job.end()),
      startNs_(now),
      clockNs_(now)
{
}

DriverRun::~DriverRun()
{
    // The coroutine must unwind off its stack before that stack is given back.
    halt();
    if (stack_) GiveStack(stack_);
}

std::uint64_t DriverRun::clock() const { return clockNs_; }

// Every exception is caught here, so none crosses the switch out of Entry. On a failure outcome_
// keeps its default of Halted, and failure_ is never left empty.
void DriverRun::body()
{
    try {
        outcome_ = runner_(*ctx_);
    } catch (const DriverHalt &) {
        outcome_ = DriverOutcome::Halted;
    } catch (const std::exception &e) {
        failure_ = e.what();
        if (failure_.empty()) failure_ = "exception";
    } catch (...) {
        failure_ = "unknown exception";
    }
}

// makecontext passes only ints: the run's address in two halves.
void DriverRun::Entry(unsigned high, unsigned low)
{
    // For example, the address 0x00007F1234567890 arrives as high 0x7F12 and low 0x34567890.
    auto *run = reinterpret_cast<DriverRun *>((static_cast<std::uintptr_t>(high) << 32) | low);
    run->body();
    // The flag is set before Entry returns, so the resume that switched in sees it when control
    // comes back.
    run->ended_ = true;  // returning resumes the caller (uc_link)
}

bool DriverRun::runUntil(std::uint64_t until)
{
    // Once a run has ended, later calls return true without switching.
    if (ended_) return true;
    // For example, with the clock at 1500 and until at 1000, it returns false without resuming.
    if (started_ && clockNs_ > until) return false;  // still waiting for its next step to come due
    // Set before resuming, so charge compares against the new limit.
    limit_ = until;
    if (!started_) {
        // No clock value can exceed the maximum, so charge never yields, and no stack is mapped.
        if (until == kNoLimit) {  // nothing to wait for: run it right here
            body();
            ended_ = true;
            return true;
        }
        stack_ = TakeStack();
        // getcontext must fill driver_ before makecontext may change it.
        getcontext(&driver_);
        driver_.uc_stack.ss_sp = stack_;
        driver_.uc_stack.ss_size = kStackBytes;
        // When Entry returns, control goes to caller_, which is the context saved by the latest
        // resume.
        driver_.uc_link = &caller_;
        const auto self = reinterpret_cast<std::uintptr_t>(this);
        makecontext(&driver_, reinterpret_cast<void (*)()>(&DriverRun::Entry), 2, static_cast<unsigned>(self >> 32),
                    static_cast<unsigned>(self & 0xFFFFFFFFu));
        started_ = true;
    }
    resume();
    return ended_;
}

void DriverRun::resume() { swapcontext(&caller_, &driver_); }

void DriverRun::yield() { swapcontext(&driver_, &caller_); }

void DriverRun::halt()
{
    // There is nothing to unwind when the run never started a coroutine or has already ended; a
    // kNoLimit run is ended without ever having started.
    if (!started_ || ended_) return;
    halt_ = true;
    resume();  // the driver's pending timed call throws DriverHalt and the run ends
}

void DriverRun::checkHalt() const
{
    if (halt_) throw DriverHalt{};
}

// Picoseconds accumulate in subNs_, and only whole nanoseconds move the clock. For example, 700
// left over plus 2500 gives 3200: the clock gains 3 and 200 stay.
void DriverRun::charge(std::uint64_t ps)
{
    checkHalt();
    subNs_ += ps;
    clockNs_ += subNs_ / 1000;
    subNs_ %= 1000;
    // Each resume from runUntil may raise limit_. Checking after every return is what lets a halt
    // end a run that is suspended here.
    while (clockNs_ > limit_) {
        yield();
        checkHalt();
    }
}

}  // namespace tremlets
