/*
 * Decides which flash sectors a program file would change, and writes an S-record file holding
 * only chosen sectors. PlanSkipUnchanged reads the file into blocks and gathers its bytes per
 * touched sector. It then loads verify code through env.setupChip and asks the target about each
 * sector: by CRC-32 jobs when offered, otherwise by a sum job after an erase and by compare jobs
 * over the file's bytes. Each job is started and waited for before its result is read.
 * WriteSectorsOfFile rereads the file and keeps only bytes in the listed sectors.
 */
#include "SkipUnchanged.h"

#include "FlashWork.h"
#include "JobWatch.h"
#include "Notifier.h"
#include "ObjectReader.h"
#include "OperationSession.h"
#include "SRecordWriter.h"
#include "Sleeper.h"
#include "TFlashProbe.h"
#include "TTargetComm.h"
#include "TimeLimit.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>

#include <zlib.h>

namespace {

constexpr std::uint8_t kStopped = 4;
// The largest block read from the file, and the largest run sent in one compare job.
constexpr std::uint32_t kChunk = 1024;

struct Block {
    std::uint64_t address = 0;
    std::vector<std::uint8_t> data;
};

bool ReadFileBlocks(OperationEnv &env, const std::string &file, std::uint32_t unit, std::vector<Block> &blocks,
                    std::string &error)
{
    // The reader uses the flash's unit, the same unit the CRC and compare jobs are given.
    if (!env.reader.Open(file, unit)) {
        error = "Unable to Open " + file;
        return false;
    }
    std::vector<std::uint8_t> buffer(kChunk + 64);
    for (;;) {
        std::uint64_t address = 0;
        std::uint16_t length = 0;
        if (!env.reader.ReadBlock64(std::uint16_t(kChunk), address, buffer.data(), length))
            break;
        // Each block is copied out, because the buffer is reused by the next read.
        blocks.push_back({address, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + length)});
    }
    env.reader.Close();
    // A file that opens but yields no block is reported as a read error.
    if (blocks.empty()) {
        error = "Error Reading " + file;
        return false;
    }
    return true;
}

// Waits for the job just started: true when the target stopped without an error. The looks
// follow each other closely (20 us, backing off to 320 us), so the target hardly waits.
bool WaitForJob(OperationEnv &env)
{
    // TicksAsTime(3001) bounds the wait, and any outcome other than Stopped counts as a failed
    // job.
    JobWatch watch;
    std::uint8_t error = 0;
    return WaitUntilStopped(env, watch, TicksAsTime(3001), error) == JobWait::Stopped;
}

// Runs of known bytes in `known`, as [from, to) offsets.
std::vector<std::pair<std::size_t, std::size_t>> KnownRuns(const std::vector<bool> &known)
{
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    // For known = {F, T, T, F, T} the runs are (1, 3) and (4, 5).
    for (std::size_t at = 0; at < known.size();) {
        if (!known[at]) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < known.size() && known[end])
            ++end;
        runs.emplace_back(at, end);
        at = end;
    }
    return runs;
}

// The target's CRC-32 of each run against the file's: `same` false at the first that differs
// (a CRC that differs proves the bytes differ). False when a job could not be run.
bool SameByCrc(OperationEnv &env, const FlashSetup &flash, std::uint64_t first, const std::vector<std::uint8_t> &expected,
               const std::vector<bool> &known, bool &same)
{
    same = true;
    for (const auto &[from, to] : KnownRuns(known)) {
        // Run offsets count from `first`, the address of expected[0], and the end is exclusive.
        const std::uint64_t start = first + from, end = first + to;
        const bool started = flash.wide ? env.flash.CrcStart64(start, end, std::uint16_t(flash.unit))
                                        : env.flash.CrcStart(std::uint32_t(start), std::uint32_t(end),
                                                             std::uint16_t(flash.unit));
        if (!started || !WaitForJob(env))
            return false;
        const std::uint64_t found = flash.wide ? env.flash.ChecksumResult64() : env.flash.ChecksumResult();
        if (env.flash.LastJobStoppedEarly())
            return false;
        // zlib's crc32, seeded with crc32(0, Z_NULL, 0), gives the CRC-32 of the run; only the low
        // 32 bits of the target's result are compared.
        const auto wanted = crc32(crc32(0L, Z_NULL, 0), expected.data() + from, uInt(to - from));
        if (std::uint32_t(found) != std::uint32_t(wanted)) {
            same = false;
            // The first differing run settles the sector as changed, so later runs are not
            // checked.
            return true;
        }
    }
    return true;
}

} // namespace

bool PlanSkipUnchanged(OperationEnv &env, const std::string &file, bool erase, SkipUnchangedPlan &plan,
                       const std::function<void(const std::string &, int)> &progress)
{
    // plan is cleared so that a failure leaves nothing from an earlier plan.
    plan = {};
    const FlashSetup flash = ReadFlashSetup(env.flashIni, env.setup, env.numbers);
    std::vector<Block> blocks;
    if (!ReadFileBlocks(env, file, flash.unit, blocks, plan.error))
        return false;

    // The file's bytes in each touched sector (a later record wins), held over the
    // whole sector: a node per byte made planning a large image slower than the
    // compare jobs themselves.
    struct SectorBytes {
        std::vector<std::uint8_t> value;
        std::vector<bool> known;
        std::size_t count = 0;
        std::size_t low = SIZE_MAX, high = 0;  // offsets of the first and last known byte
    };
    std::map<int, SectorBytes> wanted;
    for (const Block &b : blocks)
        for (std::size_t i = 0; i < b.data.size(); ++i) {
            // SectorOf gives 0 or less for an address outside every sector, and such bytes are
            // ignored.
            const int n = flash.SectorOf(b.address + i);
            if (n <= 0)
                continue;
            const OperationSector &sector = flash.sectors[std::size_t(n - 1)];
            SectorBytes &w = wanted[n];
            if (w.value.empty()) {
                // A sector's storage is made on its first byte and covers the whole sector, 0xFF
                // with no byte known.
                w.value.assign(std::size_t(sector.size), 0xFF);
                w.known.assign(std::size_t(sector.size), false);
            }
            const std::size_t at = std::size_t(b.address + i - sector.start);
            w.value[at] = b.data[i];
            // A byte given twice keeps the later value but is counted once, so count is the number
            // of distinct file bytes in the sector.
            if (!w.known[at]) {
                w.known[at] = true;
                ++w.count;
                w.low = std::min(w.low, at);
                w.high = std::max(w.high, at);
            }
        }
    if (wanted.empty()) {
        plan.error = file + " holds no data inside the flash";
        return false;
    }

    // When the loader cannot be set up, the plan fails with plan.error empty and no message from
    // here.
    if (!env.setupChip || !env.setupChip(VerifyLoaderFile(env.cpuIni, env.setup)))
        return false;
    // Target code with a CRC job checks each sector by CRC alone; otherwise by the sum, then
    // compare jobs to be sure.
    const bool byCrc = env.flash.OffersCrc();
    bool ok = true;
    int done = 0;
    // std::map orders sectors by number, so touched, unchanged and changed come out ascending.
    for (const auto &[n, bytes] : wanted) {
        plan.touched.push_back(n);
        if (progress)
            progress("Checking Sector " + std::to_string(n), int(done++ * 100 / wanted.size()));
        const OperationSector &sector = flash.sectors[std::size_t(n - 1)];
        // Expected bytes over the range that is checked: the whole sector after an
        // erase, otherwise from the first to the last byte of the file in it.
        const std::size_t from = erase ? 0 : bytes.low;
        const std::size_t to = erase ? bytes.value.size() : bytes.high + 1;
        const std::uint64_t first = sector.start + from;
        std::vector<std::uint8_t> expected(bytes.value.begin() + std::ptrdiff_t(from),
                                           bytes.value.begin() + std::ptrdiff_t(to));
        std::vector<bool> known(expected.size(), true);
        if (!erase)
            known.assign(bytes.known.begin() + std::ptrdiff_t(from), bytes.known.begin() + std::ptrdiff_t(to));

        bool same = true;
        if (byCrc) {
            if (!SameByCrc(env, flash, first, expected, known, same)) {
                ok = false;
                break;
            }
            (same ? plan.unchanged : plan.changed).push_back(n);
            if (!same)
                plan.changedBytes += bytes.count;
            continue;
        }
        // Without CRC, an erase first compares a whole-sector sum in its low 32 bits, and a
        // differing sum skips the compare jobs. Without an erase, `same` starts true and only
        // compare jobs decide.
        if (erase) {
            std::uint64_t sum = 0;
            for (std::uint8_t v : expected)
                sum += v;
            const std::uint64_t end = first + expected.size();
            const bool started = flash.wide ? env.flash.ChecksumStart64(first, end)
                                            : env.flash.ChecksumStart(std::uint32_t(first), std::uint32_t(end));
            if (!started || !WaitForJob(env)) {
                ok = false;
                break;
            }
            const std::uint64_t found = flash.wide ? env.flash.ChecksumResult64() : env.flash.ChecksumResult();
            if (env.flash.LastJobStoppedEarly()) {
                ok = false;
                break;
            }
            same = (found & 0xFFFFFFFFu) == (sum & 0xFFFFFFFFu);
        }
        // Compare jobs over the runs of known bytes, a chunk at a time.
        for (std::size_t at = 0; same && at < expected.size();) {
            if (!known[at]) {
                ++at;
                continue;
            }
            std::size_t len = 0;
            // A run ends at an unknown byte or after kChunk bytes, so 2500 known bytes go as 1024,
            // 1024 and 452.
            while (at + len < expected.size() && known[at + len] && len < kChunk)
                ++len;
            std::vector<std::uint8_t> data(expected.begin() + std::ptrdiff_t(at),
                                           expected.begin() + std::ptrdiff_t(at + len));
            // The job data is always padded with 0xFF to kChunk + 1 bytes, whatever len is.
            data.resize(kChunk + 1, 0xFF);
            const std::uint64_t address = first + at;
            const bool started =
                flash.wide ? env.flash.VerifyStart64(address, std::uint16_t(flash.unit), std::uint32_t(len), data.data())
                           : env.flash.VerifyStart(std::uint32_t(address), std::uint16_t(flash.unit),
                                                   std::uint32_t(len), data.data());
            if (!started || !WaitForJob(env)) {
                ok = false;
                break;
            }
            if (flash.wide) {
                std::uint64_t where = 0, exp = 0, act = 0;
                same = env.flash.VerifyResult64(where, exp, act);
            } else {
                std::uint32_t where = 0, exp = 0, act = 0;
                same = env.flash.VerifyResult(where, exp, act);
            }
            // A false result counts as a difference only when the job ran to its end; a job that
            // stopped early fails the plan.
            if (!same && env.flash.LastJobStoppedEarly()) {
                ok = false;
                break;
            }
            at += len;
        }
        if (!ok)
            break;
        (same ? plan.unchanged : plan.changed).push_back(n);
        if (!same)
            plan.changedBytes += bytes.count;
    }
    // Reached both on success and after a failed job, leaving the target stopped and the link
    // closed either way.
    StopTargetChecked(env);
    env.comm.Disconnect();
    // A failed job sets no plan.error, so the reason goes to the notifier, with the flash driver's
    // last error when there is one.
    if (!ok && plan.error.empty()) {
        const std::string why = env.flash.LastError();
        env.notifier.Message("Target Communications Error" + (why.empty() ? std::string() : ": " + why));
    }
    return ok;
}

bool WriteSectorsOfFile(OperationEnv &env, const std::string &file, const std::vector<int> &sectors,
                        const std::string &outFile, std::string &error)
{
    const FlashSetup flash = ReadFlashSetup(env.flashIni, env.setup, env.numbers);
    std::vector<Block> blocks;
    if (!ReadFileBlocks(env, file, flash.unit, blocks, error))
        return false;
    std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "Error opening " + outFile;
        return false;
    }
    for (const Block &b : blocks) {
        // Records of up to 32 bytes, only the bytes inside the chosen sectors.
        for (std::size_t i = 0; i < b.data.size();) {
            const int n = flash.SectorOf(b.address + i);
            // Bytes outside the listed sectors are skipped one at a time.
            if (std::find(sectors.begin(), sectors.end(), n) == sectors.end()) {
                ++i;
                continue;
            }
            std::size_t len = 0;
            // A record holds up to 32 bytes and ends at a sector boundary, so no record mixes a
            // listed sector with another.
            while (i + len < b.data.size() && len < 32 && flash.SectorOf(b.address + i + len) == n)
                ++len;
            out << S3Record(std::uint32_t(b.address + i), b.data.data() + i, len) << "\r\n";
            i += len;
        }
    }
    // An S7 record with start address 0 ends the file.
    out << "S70500000000FA\r\n";
    // flush() returns the stream, which tests false when any earlier write failed.
    if (!out.flush()) {
        error = "Error Writing to File " + outFile;
        return false;
    }
    return true;
}
