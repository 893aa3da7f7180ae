/*
 * Keeps an INI file as a vector of its text lines and answers reads by scanning for a section
 * header and then a key, up to the next header. Section and key names compare case-insensitively
 * for ASCII letters. The cache is reloaded whenever the file's size or nanosecond modification
 * time differs from the stamp taken at the last load or write, so const readers still see outside
 * edits. Each write edits the lines in place, keeping comments, blank lines and the key's
 * spelling, then calls Flush. Flush rewrites the whole file through a temporary file and a rename,
 * and writes nothing while a batch is open.
 */
#include "IniFile.h"

#include "ConversionError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Strips spaces, tabs, CR and LF from both ends; empty or all-blank input gives "", e.g. "  a b
// \r" -> "a b".
std::string Trim(const std::string &s)
{
    const char *ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Lengths must match first; only A-Z are folded, so other bytes, non-ASCII included, must be
// equal, e.g. "Flash" equals "FLASH".
bool SameText(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// "[Name]" -> Name; false for other lines.
bool SectionName(const std::string &line, std::string &name)
{
    const std::string t = Trim(line);
    // Text after the first ']' is ignored ("[CPU] ; x" -> "CPU"), "[]" gives an empty name and
    // "[ab" is no header.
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
    // A line starting with '[' is never a key, so "[a=b]" stays a header. The split is at the
    // first '=', so "K = a=b" gives key "K" and value "a=b".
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

} // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

void IniFile::Load() const
{
    lines_.clear();
    crlf_ = false;
    std::ifstream in(path_, std::ios::binary);
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        stampSize_ = st.st_size;
        stampTime_ = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    } else {
        stampSize_ = -1;
        stampTime_ = 0;
    }
    // Set even when the file cannot be opened, so a missing file reads as empty; its stamp size of
    // -1 makes Refresh reload once the file appears.
    loaded_ = true;
    if (!in)
        return;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // A trailing '\r' is dropped from every line, but only the first line decides the ending
        // used on write; an empty file writes "\n".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            if (first)
                crlf_ = true;
        }
        first = false;
        lines_.push_back(line);
    }
}

void IniFile::Refresh() const
{
    if (!loaded_) {
        Load();
        return;
    }
    if (batchDepth_ > 0 && dirty_)
        return;  // pending writes in memory are newer than the disk
    struct stat st {};
    std::int64_t size = -1, time = 0;
    if (::stat(path_.c_str(), &st) == 0) {
        size = st.st_size;
        time = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    // Any difference reloads, including the file vanishing (size -1); Flush re-stamps after its
    // own write so that write does not force a reload.
    if (size != stampSize_ || time != stampTime_)
        Load();
}

long IniFile::FindSection(const std::string &section) const
{
    std::string name;
    // The first matching header wins; a repeated section further down is never read or written.
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (SectionName(lines_[i], name) && SameText(name, section))
            return long(i);
    return -1;
}

long IniFile::FindKey(long header, const std::string &key) const
{
    std::string name, k, v;
    for (std::size_t i = std::size_t(header) + 1; i < lines_.size(); ++i) {
        if (SectionName(lines_[i], name))
            break;
        if (KeyValue(lines_[i], k, v) && SameText(k, key))
            return long(i);
    }
    return -1;
}

// Points just past the section's last non-blank line. For "[A]","x=1","","[B]" with header 0 it
// returns 2, so a new key lands before the blank separator.
long IniFile::SectionEnd(long header) const
{
    std::string name;
    std::size_t end = std::size_t(header) + 1;
    for (std::size_t i = end; i < lines_.size(); ++i) {
        if (SectionName(lines_[i], name))
            break;
        if (!Trim(lines_[i]).empty())
            end = i + 1;
    }
    return long(end);
}

std::string IniFile::ReadString(const std::string &section, const std::string &key, const std::string &def) const
{
    Refresh();
    const long h = FindSection(section);
    if (h < 0)
        return def;
    const long k = FindKey(h, key);
    if (k < 0)
        return def;
    std::string name, value;
    // Re-parses the line FindKey already matched, so this cannot fail.
    KeyValue(lines_[std::size_t(k)], name, value);
    return value;
}

std::int32_t IniFile::ReadInteger(const std::string &section, const std::string &key, std::int32_t def) const
{
    const std::string text = ReadString(section, key, std::string());
    std::int32_t value;
    // A missing key reads as "" and, like an unparsable value, yields def.
    if (text.empty() || !TryStrToInt(text, value))
        return def;
    return value;
}

bool IniFile::ReadBool(const std::string &section, const std::string &key, bool def) const
{
    // Any non-zero integer is true; a non-numeric value such as "yes" falls back to def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::WriteString(const std::string &section, const std::string &key, const std::string &value)
{
    Refresh();
    // The key is trimmed and line breaks become spaces; the value is not trimmed here, but
    // KeyValue trims it on read.
    const std::string line = Trim(OneLine(key)) + "=" + OneLine(value);
    long h = FindSection(section);
    if (h < 0) {
        // A new section goes at the end, after one blank line unless the file is empty or already
        // ends blank.
        if (!lines_.empty() && !Trim(lines_.back()).empty())
            lines_.emplace_back();
        lines_.push_back("[" + Trim(OneLine(section)) + "]");
        lines_.push_back(line);
    } else {
        const long k = FindKey(h, key);
        if (k >= 0) {
            // Keep the key's spelling as it stands in the file.
            std::string name, old;
            KeyValue(lines_[std::size_t(k)], name, old);
            // The whole line is rebuilt, so "Key = 1" becomes "Key=2".
            lines_[std::size_t(k)] = name + "=" + OneLine(value);
        }
        else
            lines_.insert(lines_.begin() + SectionEnd(h), line);
    }
    dirty_ = true;
    return Flush();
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
    return FindSection(section) >= 0;
}

bool IniFile::ValueExists(const std::string &section, const std::string &key) const
{
    Refresh();
    const long h = FindSection(section);
    return h >= 0 && FindKey(h, key) >= 0;
}

std::vector<std::string> IniFile::ReadSection(const std::string &section) const
{
    Refresh();
    std::vector<std::string> keys;
    const long h = FindSection(section);
    if (h < 0)
        return keys;
    std::string name, k, v;
    for (std::size_t i = std::size_t(h) + 1; i < lines_.size(); ++i) {
        if (SectionName(lines_[i], name))
            break;
        if (KeyValue(lines_[i], k, v))
            keys.push_back(k);
    }
    return keys;
}

std::vector<std::string> IniFile::ReadSections() const
{
    Refresh();
    std::vector<std::string> sections;
    std::string name;
    for (const auto &line : lines_)
        if (SectionName(line, name))
            sections.push_back(name);
    return sections;
}

bool IniFile::EraseSection(const std::string &section)
{
    Refresh();
    const long h = FindSection(section);
    // A missing section or key counts as success and nothing is written.
    if (h < 0)
        return true;
    std::string name;
    std::size_t end = std::size_t(h) + 1;
    // Removes the header and everything up to the next header, comments and blank lines included.
    while (end < lines_.size() && !SectionName(lines_[end], name))
        ++end;
    lines_.erase(lines_.begin() + h, lines_.begin() + long(end));
    dirty_ = true;
    return Flush();
}

bool IniFile::DeleteKey(const std::string &section, const std::string &key)
{
    Refresh();
    const long h = FindSection(section);
    if (h < 0)
        return true;
    const long k = FindKey(h, key);
    if (k < 0)
        return true;
    lines_.erase(lines_.begin() + k);
    dirty_ = true;
    return Flush();
}

void IniFile::EndBatch()
{
    // Only the outermost EndBatch writes, and only if something changed; a failure shows up in
    // lastError_ and lastWriteOk_.
    if (--batchDepth_ == 0 && dirty_)
        Flush();
}

bool IniFile::Flush()
{
    // dirty_ stays set, so the closing EndBatch writes these changes.
    if (batchDepth_ > 0)
        return true;
    std::string text;
    // Every line, the last included, gets an ending.
    const char *eol = crlf_ ? "\r\n" : "\n";
    for (const auto &line : lines_) {
        text += line;
        text += eol;
    }

    // Write next to the target so the rename stays on one file system.
    const std::string temp = path_ + ".tmp" + std::to_string(::getpid());
    struct stat st {};
    // Keeps the existing file's permission bits, or 0644 for a new file; open applies the umask,
    // and the later fchmod sets the mode as chosen.
    const mode_t mode = ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    auto fail = [&](const std::string &what) {
        // strerror reads errno here, which is why each failure path saves errno before close or
        // unlink and restores it.
        lastError_ = "Unable to write to " + path_ + ": " + what + " (" + std::strerror(errno) + ")";
        lastWriteOk_ = false;
        return false;
    };
    if (fd < 0)
        return fail("cannot create " + temp);
    std::size_t done = 0;
    while (done < text.size()) {
        // Loops over partial writes and retries on EINTR.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = saved;
            return fail("write failed");
        }
        done += std::size_t(n);
    }
    ::fchmod(fd, mode);
    // fsync before rename so the renamed file holds the data; on any failure the temporary file is
    // removed and the original is left as it was.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail("write failed");
    }
    if (::rename(temp.c_str(), path_.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail("cannot replace the file");
    }
    dirty_ = false;
    lastWriteOk_ = true;
    lastError_.clear();
    // If this stat fails the old stamp stays, and the next Refresh reloads the file.
    if (::stat(path_.c_str(), &st) == 0) {
        stampSize_ = st.st_size;
        stampTime_ = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return true;
}
