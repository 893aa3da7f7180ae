#include "IniFile.h"

#include "ConversionError.h"
#include "SafeFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Trim(const std::string &s)
{
    const char *ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// "[Name]" -> Name; false for other lines.
bool SectionName(const std::string &line, std::string &name)
{
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    const auto close = t.find(']');
    if (close == std::string::npos)
        return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// "Key=Value" -> key and value, trimmed; false for comments and other lines.
bool KeyValue(const std::string &line, std::string &key, std::string &value)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[')
        return false;
    const auto eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

// A value or name must stay on its own line: line breaks would start new keys or sections.
std::string OneLine(const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

// Names are cleaned the same way for writing and for lookup.
std::string CleanName(const std::string &s) { return Trim(s); }

// A key must read back as that key: not a comment, not a section header, no "=".
bool ValidKey(const std::string &key)
{
    return !key.empty() && key.find_first_of("=\r\n") == std::string::npos && key[0] != ';' && key[0] != '#' &&
           key[0] != '[';
}

// A section name must read back from its "[name]" header.
bool ValidSection(const std::string &section) { return section.find_first_of("]\r\n") == std::string::npos; }

} // namespace

namespace {

std::string Lower(const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool Blank(const std::string &line) { return Trim(line).empty(); }

} // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

void IniFile::Section::Reindex()
{
    keys.clear();
    std::string k, v;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (KeyValue(lines[i], k, v))
            keys.emplace(Lower(k), i);  // the first occurrence wins
}

void IniFile::ReindexSections() const
{
    sectionIndex_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (!sections_[i].header.empty())
            sectionIndex_.emplace(Lower(sections_[i].name), i);
}

void IniFile::Load() const
{
    sections_.clear();
    sections_.emplace_back();  // lines before the first header
    sectionIndex_.clear();     // also when the file turns out unreadable below
    eol_ = "\n";
    bom_ = false;
    unreadable_.clear();
    loaded_ = true;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        // Missing reads as empty; a chain of links that loops is no file to replace.
        if (errno == ELOOP)
            unreadable_ = std::strerror(errno);
        stampSize_ = -1;
        stampTime_ = 0;
        return;
    }
    stampSize_ = st.st_size;
    stampTime_ = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;

    // A file that exists but cannot be read is remembered as such: it reads as
    // empty, and writes must not replace it with a file holding only new keys.
    // Only a regular file of a sane size is read (a FIFO, a device or a huge
    // file named by mistake must neither stall nor exhaust the program).
    std::string text;
    std::string why;
    if (!ReadRegularFile(path_, kMaxBytes, text, why)) {
        unreadable_ = why;
        return;
    }

    std::size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {  // UTF-8 byte-order mark, as some editors write
        bom_ = true;
        pos = 3;
    }
    // Lines end in LF, CR LF or a lone CR; a write uses the first one found.
    bool first = true;
    std::string name;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (end == std::string::npos) {
            pos = text.size();
        } else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
            if (first)
                eol_ = "\r\n";
            pos = end + 2;
        } else {
            if (first)
                eol_ = text[end] == '\r' ? "\r" : "\n";
            pos = end + 1;
        }
        first = false;
        if (SectionName(line, name)) {
            sections_.emplace_back();
            sections_.back().header = line;
            sections_.back().name = name;
        } else {
            sections_.back().lines.push_back(line);
        }
    }
    for (auto &section : sections_)
        section.Reindex();
    ReindexSections();
}

void IniFile::Refresh() const
{
    if (!loaded_) {
        Load();
        return;
    }
    if (dirty_)
        return;  // changes in memory not yet on disk (a batch, or a failed write) are newer
    struct stat st {};
    std::int64_t size = -1, time = 0;
    if (::stat(path_.c_str(), &st) == 0) {
        size = st.st_size;
        time = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    if (size != stampSize_ || time != stampTime_)
        Load();
}

IniFile::Section *IniFile::FindSection(const std::string &section) const
{
    const auto it = sectionIndex_.find(Lower(CleanName(section)));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

long IniFile::FindKey(const Section &section, const std::string &key)
{
    const auto it = section.keys.find(Lower(CleanName(key)));
    return it == section.keys.end() ? -1 : long(it->second);
}

std::string IniFile::ReadString(const std::string &section, const std::string &key, const std::string &def) const
{
    Refresh();
    const Section *s = FindSection(section);
    if (!s)
        return def;
    const long k = FindKey(*s, key);
    if (k < 0)
        return def;
    std::string name, value;
    KeyValue(s->lines[std::size_t(k)], name, value);
    return value;
}

std::int32_t IniFile::ReadInteger(const std::string &section, const std::string &key, std::int32_t def) const
{
    const std::string text = ReadString(section, key, std::string());
    std::int32_t value;
    if (text.empty() || !TryStrToInt(text, value))
        return def;
    return value;
}

bool IniFile::ReadBool(const std::string &section, const std::string &key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::WriteString(const std::string &section, const std::string &key, const std::string &value)
{
    Refresh();
    const std::string cleanKey = CleanName(key);
    const std::string cleanSection = CleanName(section);
    if (!ValidKey(cleanKey) || !ValidSection(cleanSection)) {
        // Such a name would read back as another key, a comment or a section.
        lastError_ = "Unable to write to " + path_ + ": \"" + OneLine(key) + "\" in [" + OneLine(section) +
                     "] is not a valid key name";
        lastWriteOk_ = false;
        return false;
    }
    return Change({PendingChange::Set, cleanSection, cleanKey, OneLine(value)});
}

bool IniFile::Change(const PendingChange &change)
{
    Apply(change);
    pending_.push_back(change);
    dirty_ = true;
    return Flush();
}

void IniFile::Apply(const PendingChange &change) const
{
    switch (change.kind) {
    case PendingChange::Set:
        ApplySet(change.section, change.key, change.value);
        break;
    case PendingChange::DeleteKey:
        if (Section *s = FindSection(change.section)) {
            const long k = FindKey(*s, change.key);
            if (k >= 0) {
                s->lines.erase(s->lines.begin() + k);
                s->Reindex();
            }
        }
        break;
    case PendingChange::EraseSection: {
        const auto it = sectionIndex_.find(Lower(change.section));
        if (it != sectionIndex_.end()) {
            sections_.erase(sections_.begin() + long(it->second));
            ReindexSections();
        }
        break;
    }
    }
}

void IniFile::ApplySet(const std::string &section, const std::string &key, const std::string &value) const
{
    Section *s = FindSection(section);
    if (!s) {
        // A new section goes at the end, after a blank line.
        Section &last = sections_.back();
        const bool empty = sections_.size() == 1 && last.lines.empty();
        if (!empty && (last.lines.empty() ? !last.header.empty() : !Blank(last.lines.back())))
            last.lines.emplace_back();
        sections_.emplace_back();
        s = &sections_.back();
        s->name = section;
        s->header = "[" + s->name + "]";
        sectionIndex_.emplace(Lower(s->name), sections_.size() - 1);
    }
    const long k = FindKey(*s, key);
    if (k >= 0) {
        // Keep the key's spelling as it stands in the file.
        std::string name, old;
        KeyValue(s->lines[std::size_t(k)], name, old);
        s->lines[std::size_t(k)] = name + "=" + value;
    } else {
        // After the section's last non-blank line; only blank lines follow it.
        std::size_t end = s->lines.size();
        while (end > 0 && Blank(s->lines[end - 1]))
            --end;
        s->lines.insert(s->lines.begin() + long(end), key + "=" + value);
        s->keys.emplace(Lower(key), end);
    }
}

bool IniFile::WriteInteger(const std::string &section, const std::string &key, std::int64_t value)
{
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(const std::string &section, const std::string &key, bool value)
{
    return WriteString(section, key, value ? "1" : "0");
}

bool IniFile::SectionExists(const std::string &section) const
{
    Refresh();
    return FindSection(section) != nullptr;
}

bool IniFile::ValueExists(const std::string &section, const std::string &key) const
{
    Refresh();
    const Section *s = FindSection(section);
    return s && FindKey(*s, key) >= 0;
}

std::vector<std::string> IniFile::ReadSection(const std::string &section) const
{
    Refresh();
    std::vector<std::string> keys;
    const Section *s = FindSection(section);
    if (!s)
        return keys;
    std::string k, v;
    for (const auto &line : s->lines)
        if (KeyValue(line, k, v))
            keys.push_back(k);
    return keys;
}

std::vector<std::string> IniFile::ReadSections() const
{
    Refresh();
    std::vector<std::string> names;
    for (const auto &s : sections_)
        if (!s.header.empty())
            names.push_back(s.name);
    return names;
}

bool IniFile::EraseSection(const std::string &section)
{
    Refresh();
    if (!FindSection(section))
        return true;
    return Change({PendingChange::EraseSection, CleanName(section), {}, {}});
}

bool IniFile::DeleteKey(const std::string &section, const std::string &key)
{
    Refresh();
    const Section *s = FindSection(section);
    if (!s || FindKey(*s, key) < 0)
        return true;
    return Change({PendingChange::DeleteKey, CleanName(section), CleanName(key), {}});
}

void IniFile::EndBatch()
{
    if (--batchDepth_ == 0 && dirty_)
        Flush();
}

bool IniFile::Flush()
{
    if (batchDepth_ > 0)
        return true;
    auto refuse = [&](const std::string &why) {
        lastError_ = "Unable to write to " + path_ + ": " + why;
        lastWriteOk_ = false;
        return false;
    };
    // Replace the file a link names, not the link.
    std::string target, why;
    if (!ResolveLinks(path_, target, why))
        return refuse(why + "; it was left unchanged");

    // Another process (a second window, a script's romwrite-cli) may write the
    // same file: under the lock, this file's changes are made to what the file
    // holds now, so neither side's keys are lost.
    FileUpdateLock lock(target);
    Load();
    for (const PendingChange &change : pending_)
        Apply(change);
    if (!unreadable_.empty())
        return refuse("the file exists but cannot be read (" + unreadable_ + "); it was left unchanged");

    std::string text = bom_ ? "\xEF\xBB\xBF" : "";
    const std::string &eol = eol_;
    for (const auto &section : sections_) {
        if (!section.header.empty()) {
            text += section.header;
            text += eol;
        }
        for (const auto &line : section.lines) {
            text += line;
            text += eol;
        }
    }
    ReplacingFile out;
    if (!out.Open(path_) || !out.Write(text) || !out.Commit()) {
        // The reason names the file already; a file marked read-only says so.
        const std::string &e = out.Error();
        return refuse(e.size() > path_.size() && e.compare(0, path_.size() + 4, path_ + " is ") == 0
                          ? "the file" + e.substr(path_.size())
                          : e);
    }
    pending_.clear();
    dirty_ = false;
    lastWriteOk_ = true;
    lastError_.clear();
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        stampSize_ = st.st_size;
        stampTime_ = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return true;
}
