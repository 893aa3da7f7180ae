#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class Notifier;

// Read-only in-memory reader of the description files (cpu.ini, flash.ini).
// Keys and section names are case-sensitive; in a repeated section only the
// first copy is searched and in a section that repeats a key the first
// occurrence wins. Lookups are answered from an index built once after
// parsing, with exactly the results of a scan from the section's first line
// to the next header.
class TLargeIniFile {
public:
    static constexpr std::size_t kMaxLines = 50001;
    static constexpr std::size_t kMaxSections = 10001;
    // The largest file read: far above any description (tens of KiB), far below
    // what would exhaust the program.
    static constexpr std::uint64_t kMaxBytes = 64ull << 20;

    // Parses the whole file. A file that cannot be read (also one that is no
    // regular file or is larger than kMaxBytes) shows "Error reading " +
    // fileName with the reason in brackets and keeps nothing. A file with more lines or sections
    // than the tables hold is read up to the limit and the rest is ignored,
    // with a message naming the file.
    TLargeIniFile(const std::string &fileName, Notifier &notifier);
    // Parses text already in memory (no file, no messages except the capacity one).
    static TLargeIniFile FromText(const std::string &text, Notifier &notifier);

    std::string ReadString(const std::string &section, const std::string &key, const std::string &def) const;
    // Plain integer syntax; raises ConversionError for a value that is not one.
    std::int32_t ReadInteger(const std::string &section, const std::string &key, std::int32_t def) const;

    // The plain first-match scan, kept for comparison in the benchmark and tests.
    std::string ReadStringByScan(const std::string &section, const std::string &key, const std::string &def) const;

    const std::string &FileName() const { return fileName_; }
    std::size_t LineCount() const { return lines_.size(); }
    std::size_t SectionCount() const { return sections_.size(); }
    const std::pair<std::string, std::string> &Line(std::size_t i) const { return lines_[i]; }
    bool Truncated() const { return truncated_; }

private:
    TLargeIniFile() = default;
    void Parse(const std::string &text);
    void BuildIndex();

    struct Section {
        std::string name;
        std::size_t firstLine;
    };

    std::string fileName_;
    std::vector<std::pair<std::string, std::string>> lines_;
    std::vector<Section> sections_;
    bool truncated_ = false;
    // First copy of every section name -> map of key -> line index (first occurrence).
    std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> index_;
};
