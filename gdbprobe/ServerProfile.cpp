/*
 * Fills a ServerProfile from one section of an INI-style profiles file. ReadSection scans the
 * whole file and collects every key=value line under each header whose name matches
 * case-insensitively. Keys are lower-cased and values trimmed. LoadProfile then overlays only the
 * keys that are present onto the struct it was given, so every absent key keeps the value the
 * caller passed in. DefaultProfilesFile places the file in the directory of the loaded object that
 * holds this code.
 */
#include "ServerProfile.h"

#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>

namespace gdbprobe {

namespace {

// Strips leading and trailing whitespace; an all-blank string comes back empty.
std::string Trim(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s)
{
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits on commas, trims each item and drops empty ones, so "a, ,b," gives {"a","b"} and an empty
// string gives an empty list.
std::vector<std::string> SplitList(const std::string &s)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // The loop runs at least once, even when s is empty, because start begins at 0 and 0 <= size()
    // holds.
    while (start <= s.size()) {
        std::size_t comma = s.find(',', start);
        std::string item = Trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Only "1", "yes" or "true" (any case) count as set, so "0", "on" or an empty value all give
// false.
bool Flag(const std::string &v) { return v == "1" || Lower(v) == "yes" || Lower(v) == "true"; }

// The key/value lines of section `name` (case-insensitive), comments dropped.
bool ReadSection(const std::string &file, const std::string &name, std::map<std::string, std::string> &keys)
{
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    bool inside = false, found = false;
    std::string want = Lower(name);
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        // Only whole-line comments starting with ';' or '#' are skipped here; trailing comments
        // are handled below.
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            std::size_t close = t.find(']');
            // A header with no ']' also ends the current section. Several headers with the same
            // name merge into one key map, and a later duplicate key overwrites an earlier one.
            inside = close != std::string::npos && Lower(Trim(t.substr(1, close - 1))) == want;
            // Once any matching header is seen, the result stays true, even when the section has
            // no keys.
            found = found || inside;
            continue;
        }
        if (!inside) continue;
        std::size_t eq = t.find('=');
        // Lines without '=' inside the section are ignored.
        if (eq == std::string::npos) continue;
        std::string value = t.substr(eq + 1);
        // A comment after the value starts at " ;".
        if (std::size_t c = value.find(" ;"); c != std::string::npos) value.erase(c);
        keys[Lower(Trim(t.substr(0, eq)))] = Trim(value);
    }
    return found;
}

}  // namespace

// True for a matching header even with an empty body; false when the file cannot be opened.
bool ProfileExists(const std::string &file, const std::string &name)
{
    std::map<std::string, std::string> keys;
    return ReadSection(file, name, keys);
}

bool LoadProfile(const std::string &file, const std::string &name, ServerProfile &out)
{
    std::map<std::string, std::string> keys;
    // On failure `out` is left exactly as given.
    if (!ReadSection(file, name, keys)) return false;
    out.name = name;
    auto get = [&](const char *key) -> const std::string * {
        auto it = keys.find(key);
        return it == keys.end() ? nullptr : &it->second;
    };
    // Accepts 1 to 600000 ms. Zero, negative, non-numeric or larger values leave the field alone.
    // strtol stops at the first non-digit, so "1500ms" gives 1500.
    auto ms = [&](const char *key, int &field) {
        if (auto v = get(key); v && !v->empty()) {
            long n = std::strtol(v->c_str(), nullptr, 10);
            if (n > 0 && n <= 600000) field = static_cast<int>(n);
        }
    };
    // A present but empty value yields an empty list, which clears the caller's commands.
    if (auto v = get("resetcommand")) out.resetCommands = SplitList(*v);
    if (auto v = get("connectcommand")) out.connectCommands = SplitList(*v);
    if (auto v = get("attach")) out.attach = Flag(*v);
    if (auto v = get("memorywritesarebuscycles")) out.memoryWritesAreBusCycles = Flag(*v);
    if (auto v = get("memorymapcommand")) out.memoryMapCommand = *v;
    // Base 0 lets "0x20000000" be read as hex, a leading "0" as octal and anything else as
    // decimal.
    if (auto v = get("stubaddress"); v && !v->empty()) out.stubAddress = std::strtoull(v->c_str(), nullptr, 0);
    // Any value other than "hardware" (any case) switches hardware breakpoints off.
    if (auto v = get("breakpoint")) out.hardwareBreakpoints = Lower(*v) == "hardware";
    // "PC=r15, sp = R13" gives pc->r15 and sp->r13. Items without '=' are skipped.
    if (auto v = get("registeraliases")) {
        for (const std::string &pair : SplitList(*v)) {
            std::size_t eq = pair.find('=');
            if (eq != std::string::npos)
                out.registerAliases[Lower(Trim(pair.substr(0, eq)))] = Lower(Trim(pair.substr(eq + 1)));
        }
    }
    // Stored lower-cased as given; the value is not checked against "big" or "little".
    if (auto v = get("endian")) out.endian = Lower(*v);
    if (auto v = get("noackmode")) out.noAckMode = Flag(*v);
    ms("connecttimeout", out.connectTimeoutMs);
    ms("replytimeout", out.replyTimeoutMs);
    ms("resettimeout", out.resetTimeoutMs);
    ms("stoptimeout", out.stopTimeoutMs);
    return true;
}

std::string DefaultProfilesFile()
{
    Dl_info info{};
    // dladdr on this function's own address names the object file it was loaded from.
    if (dladdr(reinterpret_cast<void *>(&DefaultProfilesFile), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        std::size_t slash = path.rfind('/');
        // A name without a slash resolves to "./gdbservers.ini".
        return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/gdbservers.ini";
    }
    // Without dladdr data, the bare name is resolved against the working directory.
    return "gdbservers.ini";
}

}  // namespace gdbprobe
