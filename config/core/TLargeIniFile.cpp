/*
 * Reads an INI-style description text into a flat table of (key, value) lines, plus a list of
 * section headers, each with the index of the line after it, and then builds a hash index from
 * section name to key to line index. The constructor and FromText both parse first, report
 * truncation, and call BuildIndex last. ReadString answers from the index, while ReadStringByScan
 * walks the same tables and gives the same results. ReadInteger goes through ReadString.
 */
#include "TLargeIniFile.h"

#include "Notifier.h"
#include "PlainInteger.h"
#include "SafeFiles.h"


TLargeIniFile::TLargeIniFile(const std::string &fileName, Notifier &notifier) : fileName_(fileName)
{
    // A description file is read only when it is a regular file of a sane size:
    // a FIFO or device must not stall the start, a huge file not exhaust it.
    std::string text, why;
    // The read error is reported only after parsing, and BuildIndex still runs, so lookups on this
    // object work and fall back to their defaults.
    const bool failed = !ReadRegularFile(fileName, kMaxBytes, text, why);
    Parse(text);
    if (failed)
        notifier.Error("Error reading " + fileName + " (" + why + ")");
    if (truncated_)
        notifier.Error("Error reading " + fileName + ": the file holds more than " + std::to_string(kMaxLines) +
                       " lines or " + std::to_string(kMaxSections) + " sections; the rest is ignored");
    // Must follow Parse: the index stores positions in lines_, which stay valid only because
    // lines_ is never changed afterwards.
    BuildIndex();
}

TLargeIniFile TLargeIniFile::FromText(const std::string &text, Notifier &notifier)
{
    // Built with the private default constructor, so fileName_ stays empty and FileName() returns
    // "".
    TLargeIniFile f;
    f.Parse(text);
    if (f.truncated_)
        notifier.Error("Error reading text: the file holds more than " + std::to_string(kMaxLines) + " lines or " +
                       std::to_string(kMaxSections) + " sections; the rest is ignored");
    f.BuildIndex();
    return f;
}

void TLargeIniFile::Parse(const std::string &text)
{
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n) {
        std::size_t end = pos;
        while (end < n && text[end] != '\n' && text[end] != '\r')
            ++end;
        std::string line = text.substr(pos, end - pos);
        // CR LF, LF and CR all end a line.
        if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n')
            pos = end + 2;
        else
            pos = end + 1;

        // A line starting with Ctrl-Z (0x1A, the DOS end-of-file mark) ends parsing, and
        // everything after it is dropped.
        if (!line.empty() && line[0] == '\x1A')
            break;
        // Blank lines take no slot in lines_ and do not count toward kMaxLines.
        if (line.empty())
            continue;
        // Trailing spaces are trimmed, but one character is always kept: "   " becomes " ", while
        // "Size=4  " becomes "Size=4". Leading spaces and spaces before '=' stay in the key.
        std::size_t keep = line.size();
        while (keep > 1 && line[keep - 1] == ' ')
            --keep;
        line.resize(keep);

        // The check runs before the line is stored, so at most kMaxLines lines are kept, and the
        // one that does not fit stops parsing.
        if (lines_.size() >= kMaxLines) {
            truncated_ = true;
            break;
        }
        // The name is the text between '[' and the first ']' ("[Cpu1] x" gives "Cpu1"). Without a
        // ']' the name is empty. The header itself is stored with its full text as the key, and
        // that key is what ends a section in BuildIndex and the scan.
        if (line[0] == '[') {
            if (sections_.size() >= kMaxSections) {
                truncated_ = true;
                break;
            }
            const std::size_t close = line.find(']');
            std::string name = close == std::string::npos ? std::string() : line.substr(1, close - 1);
            sections_.push_back({std::move(name), lines_.size() + 1});
            lines_.emplace_back(line, std::string());
            continue;
        }
        // The split is at the first '=', so "A=B=C" gives key "A" and value "B=C". A line without
        // '=' becomes a key with an empty value.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            lines_.emplace_back(std::move(line), std::string());
        else
            lines_.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
}

void TLargeIniFile::BuildIndex()
{
    for (const Section &s : sections_) {
        // try_emplace keeps the first copy of a repeated section and, for keys, the first
        // occurrence, which is the same result as the first-match scan.
        auto [it, inserted] = index_.try_emplace(s.name);
        if (!inserted)
            continue; // only the first copy of a section is ever searched
        auto &keys = it->second;
        for (std::size_t i = s.firstLine; i < lines_.size(); ++i) {
            const std::string &key = lines_[i].first;
            if (!key.empty() && key[0] == '[')
                break;
            // Lines with an empty key (such as "=x") are never indexed, just as the scan never
            // matches them.
            if (!key.empty())
                keys.try_emplace(key, i);
        }
    }
}

std::string TLargeIniFile::ReadString(const std::string &section, const std::string &key, const std::string &def) const
{
    const auto s = index_.find(section);
    if (s == index_.end())
        return def;
    const auto k = s->second.find(key);
    // A key that is present with an empty value returns "", not def.
    return k == s->second.end() ? def : lines_[k->second].second;
}

std::string TLargeIniFile::ReadStringByScan(const std::string &section, const std::string &key,
                                            const std::string &def) const
{
    // Only the first section with this name is searched; the return after its block skips any
    // later copies.
    for (const Section &s : sections_) {
        if (s.name != section)
            continue;
        for (std::size_t i = s.firstLine; i < lines_.size(); ++i) {
            const std::string &k = lines_[i].first;
            if (!k.empty() && k[0] == '[')
                return def;
            if (!k.empty() && k == key)
                return lines_[i].second;
        }
        return def;
    }
    return def;
}

std::int32_t TLargeIniFile::ReadInteger(const std::string &section, const std::string &key, std::int32_t def) const
{
    const std::string text = ReadString(section, key, std::string());
    // A missing key and an empty value both give def, because ReadString is asked with an empty
    // default.
    if (text.empty())
        return def;
    return PlainStrToInt(text);
}
