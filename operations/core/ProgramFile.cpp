/*
 * Scans program files and keeps the recent-file list and Browse-dialog choices that the Program
 * and Verify dialogs share. ScanProgramFile first checks that the file opens as a plain stream,
 * then opens it through the reader and reads blocks until the reader stops, tracking the lowest
 * start and the highest last byte. The reader is closed on every path after a successful open.
 * ScanProgramFileReporting turns a ConversionError from the scan into an error message. Recent
 * files live in eight numbered settings keys, newest first.
 */
#include "ProgramFile.h"

#include "ConversionError.h"
#include "Interruption.h"
#include "SafeFiles.h"
#include "Notifier.h"
#include "ObjectReader.h"
#include "Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

std::string PlainHex(std::uint64_t value, int digits)
{
    char text[32];
    // The width is a minimum, so longer values are not cut: PlainHex(0x12345, 4) gives "12345".
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

namespace {
constexpr int kRecentProgramFiles = 8;
std::string RecentKey(int n) { return "RecentProgramFile" + std::to_string(n); }
} // namespace

std::vector<std::string> RecentProgramFiles(const Settings &settings)
{
    std::vector<std::string> files;
    // Empty keys are skipped, so gaps in the numbering close up in the returned list.
    for (int n = 1; n <= kRecentProgramFiles; ++n)
        if (std::string file = settings.ReadString(RecentKey(n), ""); !file.empty())
            files.push_back(std::move(file));
    return files;
}

bool RememberProgramFile(Settings &settings, const std::string &file)
{
    std::vector<std::string> files = RecentProgramFiles(settings);
    // When the file is already first, nothing is written and the call reports success.
    if (!files.empty() && files.front() == file)
        return true;
    files.erase(std::remove(files.begin(), files.end(), file), files.end());
    // With eight files already stored, a new name makes nine; the loop below writes only eight
    // keys, so the oldest drops off.
    files.insert(files.begin(), file);
    bool ok = true;
    for (int n = 1; n <= kRecentProgramFiles; ++n)
        ok = settings.WriteString(RecentKey(n), n <= int(files.size()) ? files[std::size_t(n - 1)] : "") && ok;
    return ok;
}

std::string BaseName(const std::string &path) { return std::filesystem::path(path).filename().string(); }

std::string BrowseFolder(const std::string &currentName, const std::string &programFolder)
{
    if (currentName.empty())
        return programFolder;
    const std::string folder = std::filesystem::path(currentName).parent_path().string();
    // A bare file name has an empty parent path, so it also falls back to the program folder.
    return folder.empty() ? programFolder : folder;
}

int DefaultFilterIndex(const std::string &defaultFileType)
{
    if (defaultFileType == ".s19")
        return 0;
    if (defaultFileType == ".elf")
        return 1;
    if (defaultFileType == ".hex")
        return 2;
    // Any other type, including an empty one, selects All Files.
    return 3;
}

std::string WhyUnreadable(const std::string &fileName)
{
    // Opened without blocking: a FIFO or device named by mistake must not stall.
    std::string why;
    std::FILE *f = OpenRegularStream(fileName, 0, why);
    if (!f)
        return why;
    std::fclose(f);
    return {};
}

ScanResult ScanProgramFile(TObjectReader &reader, Notifier &notifier, const std::string &fileName,
                           const ScanRules &rules)
{
    ScanResult r;
    reader.Close();
    // A file that cannot be opened at all gets one message with the reason,
    // not the reader's own box followed by this one.
    if (const std::string why = WhyUnreadable(fileName); !why.empty()) {
        notifier.Message("Unable to Open " + fileName + ": " + why);
        return r;
    }
    // Ctrl-C ends a long scan (a huge file) at once, with nothing to report.
    const unsigned interruptions = InterruptionCount();
    // The count is compared with the one taken at the start, so any Ctrl-C during the scan counts.
    auto interrupted = [&] { return InterruptionCount() != interruptions; };
    // A file that is not a program file: one message with the reader's reason.
    if (std::string why; !reader.OpenQuietly(fileName, rules.unit, why)) {
        // An open that fails because of an interruption shows no message.
        if (!interrupted())
            notifier.Message("Unable to Open " + fileName + (why.empty() ? "" : ": " + why));
        return r;
    }
    // Closes the reader on each return below and when a conversion error propagates.
    struct CloseAtEnd {
        TObjectReader &reader;
        ~CloseAtEnd() { reader.Close(); }
    } closeAtEnd{reader};

    std::vector<std::uint8_t> buffer(TObjectReader::kRecordBufferSize);
    // The lowest address starts at the maximum, so the first block sets it.
    std::uint64_t lowest = ~std::uint64_t(0), highest = 0;
    std::uint32_t blocks = 0;
    for (;;) {
        std::uint64_t address = 0;
        std::uint16_t length = 0;
        bool got;
        if (rules.wide) {
            got = reader.ReadBlock64(rules.maxLength, address, buffer.data(), length);
        } else {
            std::uint32_t a32 = 0;
            got = reader.ReadBlock(rules.maxLength, a32, buffer.data(), length);
            address = a32;
        }
        if (!got || interrupted())
            break;
        if (length > rules.maxLength) {
            notifier.Message(BaseName(fileName) + " Contains Buffer Size of " + std::to_string(length));
            return r;
        }
        if (rules.checkAlignment && address % rules.unit != 0) {
            notifier.Message(BaseName(fileName) + " Contains a Record That Starts at an Address (" +
                             PlainHex(address, rules.wide ? 16 : 8) + ") NOT Divisible by the Flash Width (" +
                             std::to_string(rules.unit) + ")");
            return r;
        }
        // Zero-length records still pass the alignment check but are not counted and do not widen
        // the range.
        if (length == 0)
            continue;
        ++blocks;
        lowest = std::min(lowest, address);
        // The end is inclusive: a block at 0x1000 of length 0x100 gives 0x10FF.
        highest = std::max(highest, address + length - 1);
    }
    if (interrupted())
        return r;
    if (blocks == 0) {
        // Nothing to program or compare: never treated as an (empty) success.
        notifier.Message("Error Reading " + fileName);
        return r;
    }
    r.ok = true;
    // The byte count comes from the reader, not from a sum of the block lengths.
    r.bytes = reader.DataBytesRead();
    r.start = lowest;
    r.end = highest;
    // Counts blocks after the first, so three non-empty blocks give 2.
    r.blockCount = blocks - 1;
    return r;
}

ScanResult ScanProgramFileReporting(TObjectReader &reader, Notifier &notifier, const std::string &fileName,
                                    const ScanRules &rules)
{
    try {
        return ScanProgramFile(reader, notifier, fileName, rules);
    } catch (const ConversionError &e) {
        reader.Close();
        notifier.Error(e.what());
    }
    // Reached only after a conversion error, and gives a result whose ok is false.
    return {};
}
