// Board state, time, faults, persistence, pending replies and the command log.
// Command decoding lives in Commands.cpp.
#include "Simulator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tremlets {

// Returns a function-local static, built on the first call with C++'s thread-safe static
// initialization and destroyed at program exit, so the destructor's release, save and unlock run
// once per process.
Simulator &Simulator::Instance()
{
    static Simulator sim;
    return sim;
}

// Reserves scratch_ to kReplyBlockSize up front.
Simulator::Simulator() { scratch_.reserve(kReplyBlockSize); }

// Teardown runs in a fixed order: wake any hung command, wait for it to leave, then, under mu_,
// stop runs, finish the pending reply thread, save dirty flash and drop the state lock.
Simulator::~Simulator()
{
    {
        std::lock_guard lk(mu_);
        hangRelease_ = true;
        hangCv_.notify_all();
    }
    // A thread still inside a hung command must leave before the code goes away.
    for (int i = 0; i < 200; ++i) {
        {
            // mu_ is taken only for each check and released across the 5 ms sleep, so the hung
            // thread can take it to finish; 200 rounds give it about one second.
            std::lock_guard lk(mu_);
            if (hanging_ == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lk(mu_);
    stopAllRuns();
    settlePending();
    // saveAll can throw, for example when another process holds the state lock; an exception
    // leaving a destructor would end the program, so the message goes to stderr instead.
    try {
        saveAll(true);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tremlets: %s\n", e.what());
    }
    unlockState();
}

// steady_clock never goes backwards, so the wall - lastWall_ differences in tick and followWall
// stay non-negative even when the system clock is set.
std::uint64_t Simulator::wallNs() const
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// ---------------------------------------------------------------- board

namespace {
// A board named without a folder that is not in the current folder is looked
// up among the sample boards next to the library (boards/<name> or
// boards/<name>.ini).
std::string ResolveBoard(const std::string &name)
{
    // A name with a slash, or one that exists from the current folder, is used as given. Otherwise
    // dladdr on this function finds the library's path; for "/opt/x/libt.so" the folder is
    // "/opt/x/boards/", trying "name" then "name.ini". A library path without a slash gives npos +
    // 1 = 0, so the folder becomes plain "boards/".
    struct stat st {};
    if (name.find('/') != std::string::npos || ::stat(name.c_str(), &st) == 0) return name;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&ResolveBoard), &info) && info.dli_fname) {
        std::string lib = info.dli_fname;
        std::string dir = lib.substr(0, lib.find_last_of('/') + 1) + "boards/";
        for (const std::string &candidate : {dir + name, dir + name + ".ini"})
            if (::stat(candidate.c_str(), &st) == 0) return candidate;
    }
    // Nothing found: the name is returned unchanged.
    return name;
}
}  // namespace

void Simulator::ensureBoard()
{
    // boardLoaded_ is set before loading, so a failed board file is not retried on every later
    // call; the demo board stands in instead.
    if (boardLoaded_) return;
    boardLoaded_ = true;
    const char *env = std::getenv("TREMLETS_BOARD");
    try {
        if (env && *env) loadBoard(LoadBoardFile(ResolveBoard(env)));
        else loadBoard(DemoBoard());
    } catch (const std::exception &e) {
        boardError_ = e.what();
        std::fprintf(stderr, "tremlets: %s\n", e.what());
        loadBoard(DemoBoard());
        // Set again because a successful loadBoard clears boardError_.
        boardError_ = e.what();
    }
}

void Simulator::loadBoard(const BoardSpec &desc)
{
    // The old board's reply thread, runs and unsaved flash are finished first; if saveAll throws
    // here, nothing of the old board has changed yet.
    settlePending();
    stopAllRuns();
    saveAll(true);
    // The probe link ends with the old board, and so does its hold on the state.
    unlockState();

    std::vector<ChainDeviceSpec> devices = desc.chain;
    // A board without a scan chain becomes a one-device chain made from its CPU fields.
    if (devices.empty()) devices.push_back({desc.cpuName, desc.cpuType, 4});
    // cpuIndex is the chain position loadBoard treats as the CPU; boardTarget computes the same
    // index.
    unsigned cpuIndex = desc.chain.empty() ? 0 : desc.chainTarget;
    // RAM and flash sections may name kBoardCpu instead of a position; it maps to cpuIndex, other
    // numbers pass through.
    auto deviceOf = [&](unsigned d) { return d == kBoardCpu ? cpuIndex : d; };
    // True when base + size overflows 64 bits or lands exactly on zero: base 0xFFFFFFFFFFFFF000
    // with size 0x1000 sums to 0, with size 0x2000 sums to 0x1000 < base; both are refused.
    auto wraps = [](std::uint64_t base, std::uint64_t size) { return base + size < base || base + size == 0; };

    // Build the new board completely before anything of the old one is dropped.
    std::vector<std::unique_ptr<Target>> fresh;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Only the CPU device takes the board's byte order; every other chain device is built
        // little-endian.
        bool big = i == cpuIndex ? desc.bigEndian : false;
        auto t = std::make_unique<Target>(devices[i], big);
        t->bypass = devices[i].cpuType == 255;
        Family fam = FamilyOf(devices[i].cpuType);
        // BookE targets get a 64-entry TLB of default entries.
        if (fam == Family::BookE) t->tlb.assign(64, {});
        // Byte-order bits the set-up reads back: CP15 control B bit, CP0 Config BE bit.
        if (fam == Family::Arm || fam == Family::XScale) t->resetRegisters[49] = big ? 0x80 : 0;
        if (fam == Family::Mips32 || fam == Family::Mips64) t->resetRegisters[528] = big ? 0x80008082 : 0x80000082;
        // The board's register list is applied after the byte-order defaults, so it can override
        // registers 49 and 528, and it reaches the CPU device only.
        if (i == cpuIndex)
            for (auto &[n, v] : desc.registers) t->resetRegisters[n] = v;
        t->applyResetRegisters();
        fresh.push_back(std::move(t));
    }
    // RAM goes onto the fresh targets; a throw here drops only fresh, and the old board stays
    // untouched.
    for (const RamSpec &r : desc.rams) {
        unsigned d = deviceOf(r.device);
        if (d >= fresh.size()) throw std::runtime_error(r.section + ": Device beyond the chain");
        if (wraps(r.base, r.size)) throw std::runtime_error(r.section + ": region runs past the end of the address space");
        fresh[d]->bus.addRam(r.base, r.size);
    }

    // The old board and settings are moved aside so the catch below can put them back if a flash
    // section or key fails.
    BoardSpec oldBoard = std::move(board_);
    auto oldTargets = std::move(targets_);
    Faults oldFaults = faults_;
    double oldScale = timeScale_;
    bool oldManual = manualClock_;
    std::uint64_t oldCommand = commandNs_;
    std::size_t oldLimit = logLimit_;
    try {
        board_ = desc;
        targets_ = std::move(fresh);
        // Settings go back to their defaults before the board's own keys apply, so a key the new
        // board omits does not carry over from the old one.
        faults_ = Faults{};
        timeScale_ = 0.01;
        manualClock_ = false;
        chipTiming_ = FlashChip::Timing::Typical;
        chipSeed_ = 1;
        commandNs_ = 50'000;
        logLimit_ = 200000;
        // Flash is mapped after board_ holds the new board because loadBacking's file name uses
        // board_.name.
        for (const FlashSpec &f : board_.flashes) {
            unsigned d = deviceOf(f.device);
            if (d >= targets_.size()) throw std::runtime_error(f.section + ": Device beyond the chain");
            if (wraps(f.base, f.chipSize * f.chips))
                throw std::runtime_error(f.section + ": region runs past the end of the address space");
            loadBacking(targets_[d]->bus.addFlash(f));
        }
        // Keys come after flash is mapped: fault keys such as WeakBits or Protected look up flash
        // addresses on the board target's banks.
        for (auto &[k, v] : board_.timing) setKey(k, v);
        for (auto &[k, v] : board_.faults) setKey(k, v);
    } catch (const std::exception &e) {
        board_ = std::move(oldBoard);
        targets_ = std::move(oldTargets);
        faults_ = oldFaults;
        timeScale_ = oldScale;
        manualClock_ = oldManual;
        commandNs_ = oldCommand;
        logLimit_ = oldLimit;
        // The message names the board file, or the board name for a board with no file.
        throw std::runtime_error((desc.file.empty() ? desc.name : desc.file) + ": " + e.what());
    }

    // Success only: the link starts over, disconnected and uninitialized, with the clock at zero,
    // and lastWall_ set to now so the first tick does not count time spent before the load.
    boardError_.clear();
    connected_ = false;
    initialized_ = false;
    chainBytes_.clear();
    chainDefined_.clear();
    now_ = 0;
    busyNs_ = 0;
    lastWall_ = wallNs();
    lastSaveWall_ = lastWall_;
    log_.clear();
}

Target *Simulator::targetAt(unsigned device)
{
    // Out-of-range device numbers give nullptr; the public calls turn that into an exception.
    return device < targets_.size() ? targets_[device].get() : nullptr;
}

// Uses the same index loadBoard chose as the CPU.
Target &Simulator::boardTarget() { return *targets_[board_.chain.empty() ? 0 : board_.chainTarget]; }

void Simulator::applyFaultsToBoard()
{
    // Every chip's cell faults are cleared and then rebuilt from faults_, so entries removed from
    // a list disappear; only the board target's bus is touched.
    Target &t = boardTarget();
    t.bus.setMissingRamFrom(faults_.ramMissingFrom);
    for (auto &b : t.bus.banks())
        for (auto &c : b.chips) {
            c->clearCellFaults();
            c->setEraseScale(faults_.eraseSlowdown);
        }
    // locate returns the chip, its word and the bit position of the address's byte in that word; a
    // mask 0x01 with shift 8 becomes 0x100 on that word.
    auto apply = [&](const std::vector<std::pair<std::uint64_t, std::uint8_t>> &list, bool stuck) {
        for (auto &[addr, mask] : list) {
            FlashChip *chip = nullptr;
            std::uint32_t word = 0;
            unsigned shift = 0;
            if (!t.bus.locate(addr, chip, word, shift))
                throw std::runtime_error("fault address " + std::to_string(addr) + " is not in flash");
            if (stuck) chip->setStuckBits(word, static_cast<std::uint32_t>(mask) << shift);
            else chip->setWeakBits(word, static_cast<std::uint32_t>(mask) << shift);
        }
    };
    apply(faults_.weakBits, false);
    apply(faults_.stuckBits, true);
}

// ---------------------------------------------------------------- keys

namespace {
std::string Lower(std::string s)
{
    // The cast to unsigned char keeps tolower's argument in range for bytes above 127.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
// Empty, "0", "no" and "false" in any case count as off; anything else, such as "1", "yes" or
// "on", counts as on.
bool Flag(const std::string &v) { return !v.empty() && v != "0" && Lower(v) != "no" && Lower(v) != "false"; }
std::int64_t DurationOrForever(const std::string &v)
{
    // "forever" becomes -1, which startPending reads as waiting only for completion or
    // cancellation.
    return Lower(Trim(v)) == "forever" ? -1 : static_cast<std::int64_t>(ParseDuration(v));
}
// "0x1000:0x01,0x1004:0x80" gives two address/mask pairs; empty items are skipped, so a trailing
// comma is accepted, and the mask is cut to its low 8 bits.
std::vector<std::pair<std::uint64_t, std::uint8_t>> AddressMasks(const std::string &v)
{
    std::vector<std::pair<std::uint64_t, std::uint8_t>> out;
    for (const auto &item : SplitList(v, ',')) {
        if (item.empty()) continue;
        auto parts = SplitList(item, ':');
        if (parts.size() != 2) throw std::invalid_argument("expected address:mask, got '" + item + "'");
        out.emplace_back(ParseNumber(parts[0]), static_cast<std::uint8_t>(ParseNumber(parts[1])));
    }
    return out;
}
// A frequency: a number with Hz, kHz or MHz (no unit: Hz).
std::uint64_t ParseFrequency(const std::string &text)
{
    std::string t = Lower(Trim(text));
    std::uint64_t factor = 1;
    // Units are tried longest first because "mhz" also ends in "hz"; the size test needs a number
    // before the unit. "48 MHz" becomes "48" times 1,000,000 = 48,000,000.
    for (auto [unit, f] : {std::pair{"mhz", 1'000'000ULL}, std::pair{"khz", 1'000ULL}, std::pair{"hz", 1ULL}}) {
        std::string u = unit;
        if (t.size() > u.size() && t.compare(t.size() - u.size(), u.size(), u) == 0) {
            t = Trim(t.substr(0, t.size() - u.size()));
            factor = f;
            break;
        }
    }
    auto hz = static_cast<std::uint64_t>(ParseReal(t) * static_cast<double>(factor));
    // The accepted range runs from 1 kHz to 10 GHz.
    if (hz < 1000 || hz > 10'000'000'000ULL) throw std::invalid_argument("CPU clock out of range: '" + text + "'");
    return hz;
}
}  // namespace

void Simulator::setKey(const std::string &rawKey, const std::string &value)
{
    // Keys are trimmed and case-insensitive; an empty value restores most keys to their default.
    // Both Set and loadBoard's timing and fault sections come through here.
    std::string key = Lower(Trim(rawKey));
    std::string v = Trim(value);
    bool off = v.empty();
    // tick divides wall time by timeScale_, so the default 0.01 turns 1 ms of wall time into 100
    // ms of simulated time.
    if (key == "timescale") timeScale_ = off ? 0.01 : ParseReal(v);
    else if (key == "manualclock") manualClock_ = Flag(v);
    else if (key == "chiptiming" || key == "randomseed") {
        // Either key reseeds every chip on every target with chipSeed_ * 1000003 + n, n counting
        // chips in order: seed 1 gives 1000003, 1000004 and so on.
        if (key == "randomseed") chipSeed_ = off ? 1 : ParseNumber(v);
        else if (off || Lower(v) == "typical") chipTiming_ = FlashChip::Timing::Typical;
        else if (Lower(v) == "maximum") chipTiming_ = FlashChip::Timing::Maximum;
        else if (Lower(v) == "random") chipTiming_ = FlashChip::Timing::Random;
        else throw std::invalid_argument("ChipTiming must be TYPICAL, MAXIMUM or RANDOM");
        std::uint64_t n = 0;
        for (auto &t : targets_)
            for (auto &b : t->bus.banks())
                for (auto &c : b.chips) c->setTiming(chipTiming_, chipSeed_ * 1000003 + n++);
    }
    else if (key == "cpuclock" || key == "ramcycle" || key == "flashaccesstime") {
        // Starts from the board target's current timing, changes one field and gives the result to
        // every target.
        BusTiming timing = boardTarget().bus.timing();
        BusTiming defaults;
        if (key == "cpuclock") timing.cpuClockHz = off ? defaults.cpuClockHz : ParseFrequency(v);
        else if (key == "ramcycle") timing.ramClocks = off ? defaults.ramClocks : static_cast<unsigned>(ParseNumber(v));
        else timing.flashAccessNs = off ? defaults.flashAccessNs : ParseDuration(v);
        for (auto &t : targets_) t->bus.setTiming(timing);
    }
    else if (key == "commandtime") commandNs_ = off ? 50'000 : ParseDuration(v);
    else if (key == "loglimit") logLimit_ = off ? 200000 : static_cast<std::size_t>(ParseNumber(v));
    else if (key == "noanswer") faults_.noAnswer = Flag(v);
    else if (key == "pendingreplies") faults_.pendingReplies = off ? 0 : static_cast<unsigned>(ParseNumber(v));
    else if (key == "pendingtime") faults_.pendingNs = off ? 2'000'000 : DurationOrForever(v);
    else if (key == "disconnectpending") faults_.disconnectPendingNs = off ? 0 : DurationOrForever(v);
    else if (key == "erroron") {
        // The list is replaced, not extended; "5:0x21:2" gives code 5, error 0x21, count 2, and
        // the count is -1 when omitted.
        faults_.errorOn.clear();
        for (const auto &item : SplitList(v, ',')) {
            if (item.empty()) continue;
            auto parts = SplitList(item, ':');
            if (parts.size() < 2 || parts.size() > 3)
                throw std::invalid_argument("ErrorOn expects code:error[:count], got '" + item + "'");
            faults_.errorOn.push_back({static_cast<int>(ParseNumber(parts[0])),
                                       static_cast<std::uint8_t>(ParseNumber(parts[1])),
                                       parts.size() == 3 ? static_cast<int>(ParseNumber(parts[2])) : -1});
        }
    } else if (key == "powerfailed") faults_.powerFailed = Flag(v);
    else if (key == "cabledisconnected") faults_.cableDisconnected = Flag(v);
    else if (key == "heldinreset") faults_.heldInReset = Flag(v);
    else if (key == "checkstop") faults_.checkstop = Flag(v);
    else if (key == "hangtargetspecific") faults_.hangTargetSpecific = Flag(v);
    else if (key == "hangtime") faults_.hangNs = off ? 0 : ParseDuration(v);
    else if (key == "outdateddriver") faults_.outdatedDriver = Flag(v);
    else if (key == "crashon") {
        auto parts = SplitList(v, ':');
        // off is tested first, so parts[0] is not read for an empty value; "7:exit" sets crashOn 7
        // and crashByExit.
        faults_.crashOn = off ? -1 : static_cast<int>(ParseNumber(parts[0]));
        faults_.crashByExit = !off && parts.size() > 1 && Lower(Trim(parts[1])) == "exit";
    }
    else if (key == "interruptruns")
        faults_.interruptRuns = off ? 0 : (Lower(v) == "all" ? -1 : static_cast<int>(ParseNumber(v)));
    else if (key == "eraseslowdown") {
        // These four settings live in the bus and chips as well as faults_, so the board is
        // updated at once.
        faults_.eraseSlowdown = off ? 1.0 : ParseReal(v);
        applyFaultsToBoard();
    } else if (key == "rammissingfrom") {
        faults_.ramMissingFrom = off ? 0 : ParseNumber(v);
        applyFaultsToBoard();
    } else if (key == "weakbits") {
        faults_.weakBits = AddressMasks(v);
        applyFaultsToBoard();
    } else if (key == "stuckbits") {
        faults_.stuckBits = AddressMasks(v);
        applyFaultsToBoard();
    } else if (key == "protected") {
        // "address[,address]": the flash sectors holding these addresses refuse change.
        Target &t = boardTarget();
        // Protection only adds: the sector index of the chip holding the address is set on every
        // chip in that bank, and earlier protections stay until UnprotectAll.
        for (const auto &item : SplitList(v, ',')) {
            if (item.empty()) continue;
            FlashChip *chip = nullptr;
            std::uint32_t word = 0;
            unsigned shift = 0;
            if (!t.bus.locate(ParseNumber(item), chip, word, shift))
                throw std::invalid_argument("'" + item + "' is not a flash address");
            for (auto &b : t.bus.banks()) {
                bool here = false;
                for (auto &c : b.chips) here = here || c.get() == chip;
                if (here)
                    for (auto &c : b.chips) c->setProtected(chip->sectorOf(word), true);
            }
        }
    } else if (key == "unprotectall") {
        // The value is ignored; every sector of every chip on the board target is unlocked.
        for (auto &b : boardTarget().bus.banks())
            for (auto &c : b.chips)
                for (unsigned s = 0; s < c->sectorCount(); ++s) c->setProtected(s, false);
    } else {
        // The message keeps the key as the caller spelled it.
        throw std::invalid_argument("unknown key '" + rawKey + "'");
    }
}

// Public calls take mu_ and load the board on first use before anything else.
void Simulator::Set(const std::string &key, const std::string &value)
{
    std::lock_guard lk(mu_);
    ensureBoard();
    setKey(key, value);
}

void Simulator::ClearFaults()
{
    std::lock_guard lk(mu_);
    ensureBoard();
    // Resets every fault key and reapplies; sector protection is not part of faults_ and stays.
    faults_ = Faults{};
    applyFaultsToBoard();
}

// ---------------------------------------------------------------- persistence

std::string Simulator::stateDir() const
{
    // Precedence: SetStateDir's folder, TREMLETS_STATE, XDG_STATE_HOME/tremlets,
    // HOME/.local/state/tremlets, then /tmp/tremlets-<uid>.
    if (!stateDirOverride_.empty()) return stateDirOverride_;
    if (const char *s = std::getenv("TREMLETS_STATE"); s && *s) return s;
    if (const char *x = std::getenv("XDG_STATE_HOME"); x && *x) return std::string(x) + "/tremlets";
    if (const char *h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/state/tremlets";
    return "/tmp/tremlets-" + std::to_string(getuid());
}

std::string Simulator::backingPath(const FlashBank &bank) const
{
    // State folder "/s", board "demo" and section "flash0" give "/s/demo-flash0.bin"; boards of
    // the same name share files.
    return stateDir() + "/" + board_.name + "-" + bank.desc.section + ".bin";
}

namespace {
void MakeDirs(const std::string &path)
{
    // Creates each prefix at every slash and at the end: "a/b/c" makes "a", "a/b", "a/b/c"; the
    // empty prefix of a leading slash is skipped and existing folders are accepted.
    std::string cur;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
                throw std::runtime_error("cannot create folder " + cur + ": " + std::strerror(errno));
        }
        if (i < path.size()) cur += path[i];
    }
}
}  // namespace

Simulator::FileStamp Simulator::stampOf(const std::string &path)
{
    struct stat st {};
    // A missing file yields the default stamp, so two checks of an absent file compare equal;
    // device and inode catch a replaced file, size and nanosecond mtime catch one rewritten in
    // place.
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void Simulator::loadBacking(FlashBank &bank)
{
    const std::string path = backingPath(bank);
    // The stamp is recorded before reading, so saveBacking can tell whether another process
    // changed the file afterwards. With no file, cells are left as they are.
    synced_[path] = stampOf(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) return;  // factory state: erased
    std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t per = bank.desc.chipSize;
    // The file must be chipSize times the number of chips; chip c takes bytes c*per up to
    // (c+1)*per, so with two 64 KiB chips chip 1 starts at offset 65536.
    if (all.size() != per * bank.chips.size()) {
        // Keep the odd file (another board layout under the same name) rather than overwrite it.
        std::string aside = path + ".wrong-size";
        std::rename(path.c_str(), aside.c_str());
        std::fprintf(stderr, "tremlets: %s has the wrong size for this board; moved to %s, starting erased\n",
                     path.c_str(), aside.c_str());
        // Restamped after the move, so the next save is not refused for a file this process moved
        // away.
        synced_[path] = stampOf(path);
        return;
    }
    for (std::size_t c = 0; c < bank.chips.size(); ++c) {
        auto &cells = bank.chips[c]->cells();
        std::copy(all.begin() + static_cast<std::ptrdiff_t>(c * per),
                  all.begin() + static_cast<std::ptrdiff_t>((c + 1) * per), cells.begin());
        // The chips now match the file, so they are not written back without a change.
        bank.chips[c]->clearDirty();
    }
}

void Simulator::saveBacking(FlashBank &bank, bool overwriteAnyway)
{
    std::string dir = stateDir();
    MakeDirs(dir);
    std::string path = backingPath(bank);
    // Another process's later work is not overwritten with what this one read before it.
    if (!overwriteAnyway && stampOf(path) != synced_[path])
        throw std::runtime_error(path + " was changed by another process since this one read it; not overwritten");
    // The pid in the temporary name keeps two processes' writes apart; fsync and then rename mean
    // readers see either the whole old file or the whole new one.
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::FILE *f = std::fopen(tmp.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
        bool ok = true;
        // ok short-circuits, so writing stops at the first short write.
        for (auto &c : bank.chips) ok = ok && std::fwrite(c->cells().data(), 1, c->cells().size(), f) == c->cells().size();
        ok = std::fflush(f) == 0 && ok;
        // errno is kept before fsync and fclose can change it.
        const int error = errno;
        ok = ::fsync(fileno(f)) == 0 && ok;
        ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            std::remove(tmp.c_str());
            throw std::runtime_error("cannot write " + tmp + (error ? std::string(": ") + std::strerror(error) : ""));
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot replace " + path + ": " + std::strerror(errno));
    }
    // The new stamp is this process's own write, so its next save is not refused.
    synced_[path] = stampOf(path);
    for (auto &c : bank.chips) c->clearDirty();
}

std::string Simulator::lockState()
{
    // Returns an empty string on success or a message; folder errors are caught and returned
    // rather than thrown. A second call for the same path does nothing, and a different board name
    // drops the old lock first.
    const std::string dir = stateDir();
    const std::string path = dir + "/" + board_.name + ".lock";
    if (stateLockFd_ >= 0) {
        if (path == stateLockPath_) return {};
        unlockState();
    }
    try {
        MakeDirs(dir);
    } catch (const std::exception &e) {
        return e.what();
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return "cannot write the board state folder " + dir + ": " + std::strerror(errno);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    // LOCK_NB makes a second process fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char holder[32] = {};
        // The holder's pid is read from the file, up to 31 bytes and cut at the first newline.
        const ssize_t n = ::pread(fd, holder, sizeof holder - 1, 0);
        ::close(fd);
        if (error != EWOULDBLOCK) return "cannot lock " + path + ": " + std::strerror(error);
        std::string who = n > 0 ? std::string(holder, std::strcspn(holder, "\n")) : "";
        return "the board state " + dir + "/" + board_.name + " is in use by " +
               (who.empty() ? std::string("another process") : "process " + who);
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // The file is truncated and this pid written so that other processes' messages can name it.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const int error = errno;
        ::close(fd);
        return "cannot write " + path + ": " + std::strerror(error);
    }
    stateLockFd_ = fd;
    stateLockPath_ = path;
    return {};
}

void Simulator::unlockState()
{
    if (stateLockFd_ < 0) return;
    ::close(stateLockFd_);  // the lock goes with the descriptor; the file stays for the next user
    stateLockFd_ = -1;
    stateLockPath_.clear();
}

void Simulator::reloadChangedBacking()
{
    // Only banks whose file stamp differs from the last sync are reloaded: their chips are erased
    // to 0xFF, reset and marked clean, so unsaved changes in those banks are replaced by the file.
    for (auto &t : targets_)
        for (auto &b : t->bus.banks()) {
            const std::string path = backingPath(b);
            if (stampOf(path) == synced_[path]) continue;
            for (auto &c : b.chips) {
                std::fill(c->cells().begin(), c->cells().end(), 0xFF);
                c->hardReset();
                c->clearDirty();
            }
            loadBacking(b);
        }
}

void Simulator::saveAll(bool)
{
    // Chips are brought up to now_ before their cells are read.
    settleChips();
    bool dirty = false;
    for (auto &t : targets_)
        for (auto &b : t->bus.banks())
            for (auto &c : b.chips) dirty = dirty || c->dirty();
    // The state lock is taken only when some chip is dirty, and only banks with a dirty chip are
    // written.
    if (dirty) {
        // Without an open probe link the lock is held for the save alone.
        const bool held = stateLockFd_ >= 0;
        if (std::string why = lockState(); !why.empty())
            throw std::runtime_error(why + "; the flash changes are not saved");
        try {
            for (auto &t : targets_)
                for (auto &b : t->bus.banks()) {
                    bool bankDirty = false;
                    for (auto &c : b.chips) bankDirty = bankDirty || c->dirty();
                    if (bankDirty) saveBacking(b);
                }
        } catch (...) {
            // A lock taken just for this save is released on error as well.
            if (!held) unlockState();
            throw;
        }
        if (!held) unlockState();
    }
    // Reached only when the save succeeded.
    saveError_.clear();
    lastSaveWall_ = wallNs();
}

void Simulator::Flush()
{
    std::lock_guard lk(mu_);
    ensureBoard();
    saveAll(true);
}

void Simulator::FactoryReset(const char *imageFile)
{
    std::lock_guard lk(mu_);
    ensureBoard();
    // The image is read before locking, so a missing file fails with flash untouched.
    std::vector<std::uint8_t> image;
    if (imageFile && *imageFile) {
        std::ifstream in(imageFile, std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot open ") + imageFile);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const bool held = stateLockFd_ >= 0;
    if (std::string why = lockState(); !why.empty()) throw std::runtime_error(why);
    // Unlock releases the lock on every way out, normal or thrown, unless it was already held.
    struct Unlock {
        Simulator *sim;
        bool keep;
        ~Unlock()
        {
            if (!keep) sim->unlockState();
        }
    } unlock{this, held};
    bool first = true;
    // Every bank is erased, reset, marked dirty and written with overwriteAnyway, so files another
    // process wrote are replaced.
    for (auto &t : targets_)
        for (auto &b : t->bus.banks()) {
            for (auto &c : b.chips) {
                std::fill(c->cells().begin(), c->cells().end(), 0xFF);
                c->hardReset();
                c->markDirty();
            }
            // Only the first bank of the first target receives the image, written at the bank's
            // base.
            if (first && !image.empty()) {
                if (image.size() > b.size) throw std::runtime_error("image larger than the first flash bank");
                t->bus.poke(b.base, image.data(), image.size());
            }
            first = false;
            saveBacking(b, true);
        }
}

// ---------------------------------------------------------------- control

void Simulator::Reset(const char *boardFile)
{
    // unique_lock because wait gives up mu_ while waiting, letting the hung command finish.
    std::unique_lock lk(mu_);
    hangRelease_ = true;
    hangCv_.notify_all();
    // A command still hanging must be answered before its target goes away.
    hangCv_.wait(lk, [this] { return hanging_ == 0; });
    boardLoaded_ = true;
    // A named board that fails to load throws, and loadBoard has restored the old one.
    if (boardFile && *boardFile) {
        loadBoard(LoadBoardFile(ResolveBoard(boardFile)));  // throws: the old board stays
        return;
    }
    const char *env = std::getenv("TREMLETS_BOARD");
    // A null boardFile falls back to TREMLETS_BOARD; an empty string skips it and loads the demo
    // board.
    if (!boardFile && env && *env) loadBoard(LoadBoardFile(ResolveBoard(env)));
    else loadBoard(DemoBoard());
}

void Simulator::SetStateDir(const std::string &dir)
{
    std::lock_guard lk(mu_);
    // Unsaved flash goes to the old folder and its lock is dropped before switching.
    if (boardLoaded_) saveAll(true);
    unlockState();
    stateDirOverride_ = dir;
    if (boardLoaded_) {
        for (auto &t : targets_)
            for (auto &b : t->bus.banks()) {
                // Cells are erased first so a bank with no file in the new folder comes up erased.
                for (auto &c : b.chips) std::fill(c->cells().begin(), c->cells().end(), 0xFF);
                loadBacking(b);
            }
    }
}

std::string Simulator::BoardName()
{
    std::lock_guard lk(mu_);
    ensureBoard();
    return board_.name;
}

void Simulator::settleChips()
{
    // busy's result is discarded; the call is made for whatever each chip updates when asked at
    // now_.
    for (auto &t : targets_)
        for (auto &b : t->bus.banks())
            for (auto &c : b.chips) c->busy(now_);
}

void Simulator::ReadMemory(unsigned device, std::uint64_t address, unsigned char *out, std::size_t count)
{
    std::lock_guard lk(mu_);
    ensureBoard();
    // Time follows the wall clock and chips settle before the read, so it sees flash operations
    // completed by now; writes do not move the clock.
    followWall();
    settleChips();
    Target *t = targetAt(device);
    if (!t || !t->bus.peek(address, out, count)) throw std::runtime_error("address range not mapped");
}

void Simulator::WriteMemory(unsigned device, std::uint64_t address, const unsigned char *data, std::size_t count)
{
    std::lock_guard lk(mu_);
    ensureBoard();
    Target *t = targetAt(device);
    if (!t || !t->bus.poke(address, data, count)) throw std::runtime_error("address range not mapped");
}

std::uint64_t Simulator::ReadRegister(unsigned device, unsigned number)
{
    std::lock_guard lk(mu_);
    ensureBoard();
    Target *t = targetAt(device);
    std::uint64_t v = 0;
    if (!t || !t->cpu.read(number, v)) throw std::runtime_error("no such register");
    return v;
}

void Simulator::WriteRegister(unsigned device, unsigned number, std::uint64_t value)
{
    std::lock_guard lk(mu_);
    ensureBoard();
    Target *t = targetAt(device);
    if (!t || !t->writeRegister(number, value)) throw std::runtime_error("no such register");
}

int Simulator::Status(unsigned device)
{
    std::lock_guard lk(mu_);
    ensureBoard();
    Target *t = targetAt(device);
    if (!t) throw std::runtime_error("no such device");
    followWall();
    return statusOf(*t);
}

std::size_t Simulator::LogCount()
{
    std::lock_guard lk(mu_);
    return log_.size();
}

// Returns the entry's full size even when capacity is smaller, copying only capacity bytes; a null
// buffer asks for the size alone, and an index past the end gives 0.
std::size_t Simulator::LogEntry(std::size_t index, unsigned char *buffer, std::size_t capacity, bool reply)
{
    std::lock_guard lk(mu_);
    if (index >= log_.size()) return 0;
    const auto &v = reply ? log_[index].reply : log_[index].command;
    if (buffer) std::memcpy(buffer, v.data(), std::min(capacity, v.size()));
    return v.size();
}

void Simulator::LogClear()
{
    std::lock_guard lk(mu_);
    log_.clear();
}

void Simulator::ReleaseHang()
{
    std::lock_guard lk(mu_);
    hangRelease_ = true;
    hangCv_.notify_all();
}

std::uint64_t Simulator::Now()
{
    std::lock_guard lk(mu_);
    return now_;
}

void Simulator::Advance(std::uint64_t ns)
{
    std::lock_guard lk(mu_);
    ensureBoard();
    // For manual stepping; catchUpAll lets the board act on the new time.
    now_ += ns;
    catchUpAll();
}

// ---------------------------------------------------------------- time and status

void Simulator::tick()
{
    // With wall pacing, 3 ms of wall time since the last command at timeScale_ 0.01 gives a 300 ms
    // step; with ManualClock or timeScale_ 0, each command adds commandNs_.
    std::uint64_t wall = wallNs();
    std::uint64_t step = commandNs_;
    // Keeping pace with the wall clock, a command takes the time it really took: a fixed time per
    // command would run the clock ahead of the wall whenever commands come faster than that.
    if (timeScale_ > 0 && !manualClock_)
        step = static_cast<std::uint64_t>(static_cast<double>(wall - lastWall_) / timeScale_);
    // Updated in both modes, so switching to wall pacing does not count time spent under the fixed
    // step.
    lastWall_ = wall;
    now_ += step;
}

void Simulator::writeTimeReport() const
{
    // For benchmarks: how much of a run's time the target itself was at work.
    const char *path = std::getenv("TREMLETS_TIME_REPORT");
    // Appends one line per call to the file named by the variable; unset means no report, and an
    // unopenable file is skipped.
    if (!path || !*path) return;
    if (std::FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "simulated_ns=%llu driver_busy_ns=%llu\n", static_cast<unsigned long long>(now_),
                     static_cast<unsigned long long>(busyNs_));
        std::fclose(f);
    }
}

void Simulator::followWall()
{
    std::uint64_t wall = wallNs();
    // Unlike tick there is no fixed step: with a manual clock or scale 0, only tick and Advance
    // move time.
    if (timeScale_ > 0 && !manualClock_)
        now_ += static_cast<std::uint64_t>(static_cast<double>(wall - lastWall_) / timeScale_);
    lastWall_ = wall;
    catchUpAll();
}

void Simulator::stopAllRuns()
{
    for (auto &t : targets_) stopRun(*t);
}

std::uint8_t Simulator::statusOf(Target &t)
{
    // Before initialization only kNotInitialized is reported, whatever the faults.
    if (!initialized_) return status::kNotInitialized;
    std::uint8_t s = 0;
    switch (t.cpu.state) {
    case Cpu::State::Halted: s = status::kStopped; break;
    case Cpu::State::InReset: s = status::kInReset; break;
    case Cpu::State::Checkstop: s = status::kCheckstop; break;
    default: s = status::kRunning; break;
    }
    // HeldInReset replaces the CPU state; the other faults add flags, so a halted CPU with
    // PowerFailed reports kStopped | kPowerFailed.
    if (faults_.heldInReset) s = status::kInReset;
    if (faults_.checkstop) s |= status::kCheckstop;
    if (faults_.powerFailed) s |= status::kPowerFailed;
    if (faults_.cableDisconnected) s |= status::kCableDisconnected;
    return s;
}

// ---------------------------------------------------------------- pending replies

namespace {
void StoreReply(unsigned char *reply, const std::vector<std::uint8_t> &bytes, std::size_t holdIndex)
{
    // All bytes but the held one are written plainly, then the held byte with a release store, so
    // a reader that acquires it and sees the new value also sees the rest.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (i != holdIndex) reply[i] = bytes[i];
    std::atomic_ref<unsigned char>(reply[holdIndex]).store(bytes[holdIndex], std::memory_order_release);
}
}  // namespace

void Simulator::settlePending()
{
    // Cancel and join: a timed reply stores its real bytes on the way out, a "forever" reply stays
    // pending.
    if (!pending_.thread.joinable()) return;
    {
        std::lock_guard lk(pending_.mu);
        pending_.cancel = true;
        pending_.cv.notify_all();
    }
    pending_.thread.join();
    pending_.active = false;
}

void Simulator::startPending(unsigned char *reply, const std::vector<std::uint8_t> &bytes, std::size_t holdIndex,
                             std::int64_t ns)
{
    // Only one reply is pending at a time; an earlier one is settled first.
    settlePending();
    std::vector<std::uint8_t> shown = bytes;
    shown[holdIndex] = 0xFA;
    if (holdIndex == 3) shown[2] = bytes[2];
    StoreReply(reply, shown, holdIndex);
    pending_.cancel = false;
    pending_.completeNow = false;
    pending_.active = true;
    pending_.reply = reply;
    // The bytes are copied, so the caller's vector may go away; the reply buffer itself is written
    // by the thread and must outlive it.
    pending_.bytes = bytes;
    pending_.holdIndex = holdIndex;
    pending_.thread = std::thread([this, ns] {
        std::unique_lock lk(pending_.mu);
        auto done = [this] { return pending_.cancel || pending_.completeNow; };
        // A negative time waits only for cancellation or CompletePending.
        if (ns < 0) pending_.cv.wait(lk, done);
        else pending_.cv.wait_for(lk, std::chrono::nanoseconds(ns), done);
        // A cancelled reply that would never complete stays pending; one that
        // was due completes now, before the next command is answered.
        if (pending_.completeNow || ns >= 0) StoreReply(pending_.reply, pending_.bytes, pending_.holdIndex);
    });
}

void Simulator::CompletePending()
{
    std::lock_guard lk(mu_);
    if (!pending_.thread.joinable()) return;
    {
        std::lock_guard plk(pending_.mu);
        // completeNow makes the thread store the real bytes whichever way it was waiting; joining
        // here means the reply is in place before this call returns.
        pending_.completeNow = true;
        pending_.cv.notify_all();
    }
    pending_.thread.join();
    pending_.active = false;
}

}  // namespace tremlets
