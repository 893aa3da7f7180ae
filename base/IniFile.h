#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// A small INI file: "[Section]" headers and "Key=Value" lines. Sections and keys
// are matched without regard to case; the first match wins. Every write reaches
// the disk at once; an existing file is updated in place, keeping its other
// lines (comments, unknown keys, blank lines, line endings), and is replaced
// through a temporary file and a rename so a crash never leaves half a file
// (through symbolic links: the file a link names is replaced, the link stays).
// Lines may end in LF, CR LF or CR and the file may start with a UTF-8
// byte-order mark; both are kept on writing. A missing or unreadable file reads
// as empty; writes refuse a file that exists but cannot be read and a file
// marked read-only, and names that would not read back as the same key or section.
// Only a regular file of at most kMaxBytes is read (see ReadProblem). Each
// write is made, under a lock on the file, to what the file holds at that
// moment: processes writing keys to one file at the same time lose none.
class IniFile {
public:
    // Settings and setup files are kilobytes.
    static constexpr std::uint64_t kMaxBytes = 1 << 20;

    explicit IniFile(std::string path);

    const std::string &FileName() const { return path_; }

    std::string ReadString(const std::string &section, const std::string &key, const std::string &def) const;
    // A value that is not an integer (decimal, "$" or "0x" hex) gives the default.
    std::int32_t ReadInteger(const std::string &section, const std::string &key, std::int32_t def) const;
    // "1" / "0" as written by WriteBool; other integers are true when non-zero.
    bool ReadBool(const std::string &section, const std::string &key, bool def) const;

    // Each returns false when the file could not be written (LastError() says why);
    // the value is kept in memory either way.
    bool WriteString(const std::string &section, const std::string &key, const std::string &value);
    bool WriteInteger(const std::string &section, const std::string &key, std::int64_t value);
    bool WriteBool(const std::string &section, const std::string &key, bool value);

    bool SectionExists(const std::string &section) const;
    bool ValueExists(const std::string &section, const std::string &key) const;
    // Key names of a section, in file order; section names in file order.
    std::vector<std::string> ReadSection(const std::string &section) const;
    std::vector<std::string> ReadSections() const;
    bool EraseSection(const std::string &section);
    bool DeleteKey(const std::string &section, const std::string &key);

    // Writes made while a batch is open are collected and written once when the
    // outermost batch ends (for saving many keys at a time).
    class Batch {
    public:
        explicit Batch(IniFile &file) : file_(file) { ++file_.batchDepth_; }
        ~Batch() { file_.EndBatch(); }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
        bool Ok() const { return file_.lastWriteOk_; }

    private:
        IniFile &file_;
    };

    const std::string &LastError() const { return lastError_; }
    // Why a file that exists could not be read ("not a regular file", "larger
    // than 1 MiB", the system's reason); empty when it could (or is missing).
    std::string ReadProblem() const
    {
        Refresh();
        return unreadable_;
    }

private:
    // A change not yet on disk, replayed onto the file's current content by Flush.
    struct PendingChange {
        enum Kind { Set, DeleteKey, EraseSection } kind;
        std::string section, key, value;
    };

    // The file as sections of lines. Lines before the first header form a
    // section without a header. Each section indexes its keys (lower case) to
    // their first line, so lookups do not scan the file.
    struct Section {
        std::string header;  // the header line as it stands; empty for the lines before the first
        std::string name;    // as written
        std::vector<std::string> lines;
        std::unordered_map<std::string, std::size_t> keys;
        void Reindex();
    };

    void Refresh() const;  // re-reads the file when it changed on disk
    void Load() const;
    bool Flush();
    void EndBatch();
    bool Change(const PendingChange &change);  // applies, records, flushes
    void Apply(const PendingChange &change) const;
    void ApplySet(const std::string &section, const std::string &key, const std::string &value) const;
    void ReindexSections() const;
    Section *FindSection(const std::string &section) const;  // first with that name, or null
    static long FindKey(const Section &section, const std::string &key);

    std::string path_;
    mutable std::vector<Section> sections_;
    mutable std::unordered_map<std::string, std::size_t> sectionIndex_;  // lower-case name -> first
    mutable std::string eol_ = "\n";  // line end of the file's first line
    mutable bool bom_ = false;
    mutable std::string unreadable_;  // why an existing file could not be read; empty when it could
    mutable bool loaded_ = false;
    mutable std::int64_t stampSize_ = -1;
    mutable std::int64_t stampTime_ = 0;
    std::vector<PendingChange> pending_;
    int batchDepth_ = 0;
    bool dirty_ = false;
    bool lastWriteOk_ = true;
    std::string lastError_;
};
