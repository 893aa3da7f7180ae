/*
 * Turns a board description into a BoardSpec, either from an INI file or as the built-in demo
 * board. ReadIni splits the file into sections kept in file order, each a map from lowercased keys
 * to raw values. LoadBoardFile dispatches each section by its name, and ParseFlash lays kind
 * defaults first and file keys over them, then cross-checks sizes, timings and addresses. Parse
 * errors travel as std::invalid_argument and leave LoadBoardFile as std::runtime_error prefixed
 * with the file path.
 */
#include "Board.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <tuple>

namespace tremlets {

// Casting to unsigned char keeps isspace defined for bytes above 127; all-blank text yields an
// empty string.
std::string Trim(const std::string &text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// Every piece is trimmed and empty pieces are kept for callers to skip. The last piece is added
// when it has text or when a separator was seen: "" gives no items, "a," gives "a" and "", and " ,
// b" gives "" and "b".
std::vector<std::string> SplitList(const std::string &text, char separator)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == separator) {
            out.push_back(Trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!Trim(cur).empty() || !out.empty()) out.push_back(Trim(cur));
    return out;
}

// Accepts decimal, 0x/0X hex or $ hex, with no sign. A prefix needs at least one digit after it:
// "0x" alone is read as decimal and fails on the x, and "$" alone fails on the $. Example: "$1F"
// runs 1, then 1*16+15 = 31.
std::uint64_t ParseNumber(const std::string &raw)
{
    std::string t = Trim(raw);
    int base = 10;
    std::size_t start = 0;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        start = 2;
    } else if (t.size() > 1 && t[0] == '$') {
        base = 16;
        start = 1;
    }
    if (start >= t.size()) throw std::invalid_argument("'" + raw + "' is not a number");
    std::uint64_t v = 0;
    for (std::size_t i = start; i < t.size(); ++i) {
        int d;
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[i])));
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else throw std::invalid_argument("'" + raw + "' is not a number");
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    return v;
}

double ParseReal(const std::string &raw)
{
    std::string t = Trim(raw);
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(t, &used);
    } catch (const std::exception &) {
        throw std::invalid_argument("'" + raw + "' is not a number");
    }
    // The text was trimmed already, so used must cover all of it: "1.5x" or "1 2" fails, and
    // negative values are refused.
    if (used != t.size() || v < 0) throw std::invalid_argument("'" + raw + "' is not a number");
    return v;
}

std::uint64_t ParseDuration(const std::string &raw)
{
    std::string t = Trim(raw);
    // Suffixes are tried in this order so that ns, us and ms match before the bare s, and a suffix
    // needs at least one character in front of it. Results are whole nanoseconds rounded to
    // nearest: "0.7s" gives 700000000 and "2.5us" gives 2500.
    static const std::pair<const char *, double> units[] = {
        {"ns", 1.0}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}};
    for (auto &[suffix, factor] : units) {
        std::string s = suffix;
        if (t.size() > s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0) {
            std::string num = t.substr(0, t.size() - s.size());
            // "ms" ends in "s" too: make sure the unit is not "ms"/"us"/"ns" mis-split
            if (s == "s" && !num.empty() && std::isalpha(static_cast<unsigned char>(num.back())))
                continue;
            return static_cast<std::uint64_t>(ParseReal(num) * factor + 0.5);
        }
    }
    // Without a unit the number counts microseconds, so "11" gives 11000 ns; text such as "5ks",
    // skipped above, ends here and fails in ParseReal.
    return static_cast<std::uint64_t>(ParseReal(t) * 1e3 + 0.5);
}

std::vector<std::uint64_t> ParseSectorList(const std::string &text)
{
    // "0x4000, 2*0x2000, 0x8000, 31*0x10000"
    std::vector<std::uint64_t> out;
    // Each item is either a size or count*size, and empty items from stray commas are skipped. The
    // demo list expands to 0x4000, 0x2000, 0x2000, 0x8000 and 31 times 0x10000, 35 entries in all.
    for (const std::string &item : SplitList(text, ',')) {
        if (item.empty()) continue;
        std::size_t star = item.find('*');
        std::uint64_t count = 1, size;
        if (star != std::string::npos) {
            count = ParseNumber(item.substr(0, star));
            size = ParseNumber(item.substr(star + 1));
        } else {
            size = ParseNumber(item);
        }
        // A zero size or a count above 100000 rejects the whole list, while a count of 0 adds
        // nothing.
        if (size == 0 || count > 100000) throw std::invalid_argument("bad sector list '" + text + "'");
        out.insert(out.end(), count, size);
    }
    return out;
}

BoardSpec DemoBoard()
{
    BoardSpec b;
    b.name = "demo";
    b.cpuType = 21;
    b.cpuName = "ARM920T";
    b.bigEndian = false;
    b.rams.push_back({"Ram", 0x20000000, 0x10000, kBoardCpu});
    FlashSpec f;
    f.section = "Flash";
    f.kind = FlashKind::Amd;
    f.base = 0;
    f.chipWidth = 16;
    f.chips = 1;
    f.chipSize = 0x200000;
    // These sectors add up to 0x10000 + 31 * 0x10000 = 0x200000, the chipSize set above.
    // ApplyKindDefaults is not called here, so the maximum times keep the FlashSpec values of 0.
    f.sectors = ParseSectorList("0x4000,2*0x2000,0x8000,31*0x10000");
    f.manufacturerId = 0x01;
    f.deviceIds = {0x2249};
    b.flashes.push_back(f);
    return b;
}

namespace {

using Section = std::map<std::string, std::string>;

// A vector rather than a map keeps sections in file order and lets a section name appear more than
// once, each occurrence a separate entry.
struct IniData {
    std::vector<std::pair<std::string, Section>> sections;
};

std::string Lower(std::string s)
{
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

IniData ReadIni(const std::string &path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open board file " + path);
    IniData data;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            std::size_t close = t.find(']');
            if (close == std::string::npos)
                throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": bad section line");
            // The name is the text between [ and the first ]; anything after the ] is ignored.
            data.sections.push_back({Trim(t.substr(1, close - 1)), {}});
            continue;
        }
        std::size_t eq = t.find('=');
        // A key line needs an = and must follow a section header; only the first = splits, so
        // values may contain =.
        if (eq == std::string::npos || data.sections.empty())
            throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": expected Key=Value");
        std::string value = Trim(t.substr(eq + 1));
        // trailing comment after a blank
        for (std::size_t p = value.find(';'); p != std::string::npos; p = value.find(';', p + 1)) {
            // A ; starts a comment only when a blank precedes it, so "a;b" stays whole while "0x10
            // ; note" becomes "0x10".
            if (p > 0 && std::isspace(static_cast<unsigned char>(value[p - 1]))) {
                value = Trim(value.substr(0, p));
                break;
            }
        }
        // Keys are stored lowercased while values keep their case; a key repeated in one section
        // keeps the last value.
        data.sections.back().second[Lower(Trim(t.substr(0, eq)))] = value;
    }
    return data;
}

// Lookups lowercase the key to match ReadIni's storage. The default applies only to an absent key,
// so a key written with an empty value returns an empty string.
std::string Get(const Section &s, const char *key, const std::string &def = "")
{
    auto it = s.find(Lower(key));
    return it == s.end() ? def : it->second;
}

bool Has(const Section &s, const char *key) { return s.count(Lower(key)) != 0; }

FlashKind ParseKind(const std::string &text)
{
    std::string t = Lower(text);
    if (t == "amd" || t == "jedec") return FlashKind::Amd;
    if (t == "intel") return FlashKind::Intel;
    if (t == "page" || t == "pagewrite") return FlashKind::PageWrite;
    if (t == "cmf") return FlashKind::Cmf;
    if (t == "sam7") return FlashKind::Sam7;
    throw std::invalid_argument("unknown flash Type '" + text + "'");
}

void ApplyKindDefaults(FlashSpec &f)
{
    // These values replace FlashSpec's member defaults before any file key is read, so explicit
    // keys in the section still win.
    switch (f.kind) {
    case FlashKind::Amd:  // Am29LV160D: word program 11 us (max 360 us), sector erase 0.7 s (max 15 s)
        f.programMaxNs = 360'000;
        f.sectorEraseMaxNs = 15'000'000'000ULL;
        break;
    case FlashKind::Intel:  // 28F128J3: word program 210 us (max 630 us), block erase 1 s (max 4 s)
        f.programNs = 210'000;
        f.programMaxNs = 630'000;
        f.sectorEraseNs = 1'000'000'000;
        f.sectorEraseMaxNs = 4'000'000'000ULL;
        f.chipEraseNs = 0;
        f.manufacturerId = 0x89;
        break;
    case FlashKind::PageWrite:
        f.programNs = 10'000'000;  // one page write cycle
        f.sectorEraseNs = 0;
        f.chipEraseNs = 20'000'000;
        f.manufacturerId = 0x1F;
        f.unlockMask = 0x7FFF;
        f.unlock1 = 0x5555;
        f.unlock2 = 0x2AAA;
        break;
    case FlashKind::Cmf:
        f.programNs = 20'000;
        f.sectorEraseNs = 100'000'000;
        f.chipEraseNs = 0;
        break;
    case FlashKind::Sam7:  // AT91SAM7S embedded flash controller
        f.programNs = 4'000'000;   // erase and program one page
        f.chipEraseNs = 10'000'000;
        f.pageSize = 256;
        f.manufacturerId = 0x1F;
        f.controlBase = 0xFFFFFF60;
        break;
    }
}

FlashSpec ParseFlash(const std::string &name, const Section &s)
{
    FlashSpec f;
    f.section = name;
    // Type is applied first so that every later key overrides the kind defaults; a missing Type
    // means AMD.
    f.kind = ParseKind(Get(s, "Type", "AMD"));
    ApplyKindDefaults(f);
    f.base = ParseNumber(Get(s, "Base", "0"));
    f.chipWidth = static_cast<unsigned>(ParseNumber(Get(s, "ChipWidth", "16")));
    if (f.chipWidth != 8 && f.chipWidth != 16 && f.chipWidth != 32)
        throw std::invalid_argument(name + ": ChipWidth must be 8, 16 or 32");
    f.chips = static_cast<unsigned>(ParseNumber(Get(s, "Chips", "1")));
    if (f.chips != 1 && f.chips != 2 && f.chips != 4)
        throw std::invalid_argument(name + ": Chips must be 1, 2 or 4");
    if (Has(s, "Sectors")) f.sectors = ParseSectorList(Get(s, "Sectors"));
    f.chipSize = Has(s, "ChipSize") ? ParseNumber(Get(s, "ChipSize"))
                                    : std::accumulate(f.sectors.begin(), f.sectors.end(), std::uint64_t{0});
    // A chip size without a sector list is cut into equal sectors: PageSize if given, else 128
    // bytes for page-write chips and 0x10000 for the others, never larger than the chip.
    // ChipSize=0x100000 on an AMD chip yields 16 sectors of 0x10000, while ChipSize=0x18000 yields
    // one such sector, whose sum then fails the check below.
    if (f.sectors.empty() && f.chipSize) {
        std::uint64_t sz = f.kind == FlashKind::PageWrite ? 128 : 0x10000;
        if (Has(s, "PageSize")) sz = ParseNumber(Get(s, "PageSize"));
        if (sz > f.chipSize) sz = f.chipSize;
        f.sectors.assign(f.chipSize / sz, sz);
    }
    // Giving neither Sectors nor ChipSize leaves chipSize at 0 and fails here.
    if (f.chipSize == 0 || std::accumulate(f.sectors.begin(), f.sectors.end(), std::uint64_t{0}) != f.chipSize)
        throw std::invalid_argument(name + ": Sectors must add up to ChipSize");
    if (f.chipSize > (256ULL << 20)) throw std::invalid_argument(name + ": ChipSize above 256 MiB");
    // chipWidth/8 is the number of bytes per word, so a 16-bit chip needs an even size.
    if (f.chipSize % (f.chipWidth / 8)) throw std::invalid_argument(name + ": ChipSize not a whole number of words");
    if (Has(s, "ManufacturerId")) f.manufacturerId = static_cast<std::uint32_t>(ParseNumber(Get(s, "ManufacturerId")));
    // An absent DeviceId falls back to 0x2249, but DeviceId= with no value leaves the list empty.
    for (const auto &d : SplitList(Get(s, "DeviceId", "0x2249"), ','))
        if (!d.empty()) f.deviceIds.push_back(static_cast<std::uint32_t>(ParseNumber(d)));
    for (const auto &p : SplitList(Get(s, "Protected"), ','))
        if (!p.empty()) f.protectedSectors.push_back(static_cast<unsigned>(ParseNumber(p)));
    std::string order = Lower(Get(s, "ByteOrder", "normal"));
    if (order != "normal" && order != "swapped") throw std::invalid_argument(name + ": ByteOrder must be NORMAL or SWAPPED");
    f.swapped = order == "swapped";
    if (Has(s, "ProgramTime")) f.programNs = ParseDuration(Get(s, "ProgramTime"));
    if (Has(s, "SectorEraseTime")) f.sectorEraseNs = ParseDuration(Get(s, "SectorEraseTime"));
    if (Has(s, "ChipEraseTime")) f.chipEraseNs = ParseDuration(Get(s, "ChipEraseTime"));
    // A maximum the board gives must not lie below its typical time; a default one that does
    // (the board made the chip slower) gives way to the typical time.
    for (auto [key, typical, maximum] : {std::tuple{"ProgramTimeMax", f.programNs, &f.programMaxNs},
                                         std::tuple{"SectorEraseTimeMax", f.sectorEraseNs, &f.sectorEraseMaxNs},
                                         std::tuple{"ChipEraseTimeMax", f.chipEraseNs, &f.chipEraseMaxNs}}) {
        // typical is copied into the tuple after the time overrides above, so this loop must stay
        // behind them. Example: an Intel chip with ProgramTime=1ms has a typical time of 1000000
        // against the default maximum of 630000, so that maximum drops to 0.
        if (Has(s, key)) {
            *maximum = ParseDuration(Get(s, key));
            if (*maximum < typical) throw std::invalid_argument(name + ": " + key + " below the typical time");
        } else if (*maximum < typical) {
            *maximum = 0;
        }
    }
    std::string raise = Lower(Get(s, "RaiseBits", "silent"));
    if (raise != "silent" && raise != "dq5") throw std::invalid_argument(name + ": RaiseBits must be SILENT or DQ5");
    f.raiseBitsDq5 = raise == "dq5";
    if (Has(s, "LockedAtReset")) f.lockedAtReset = ParseNumber(Get(s, "LockedAtReset")) != 0;
    if (Has(s, "WriteBuffer")) f.writeBuffer = static_cast<unsigned>(ParseNumber(Get(s, "WriteBuffer")));
    // The check also runs on the default of 32 for every kind: with ChipWidth=32 the buffer must
    // be a multiple of 4 bytes.
    if (f.writeBuffer == 0 || f.writeBuffer % (f.chipWidth / 8))
        throw std::invalid_argument(name + ": WriteBuffer must be a whole number of words");
    for (const auto &b : SplitList(Get(s, "Banks"), ',')) {
        if (b.empty()) continue;
        std::uint64_t at = ParseNumber(b);
        // Offsets must be above 0, inside the chip and strictly rising: "0x80000,0x100000" passes
        // on a 0x200000 chip, while "0x100000,0x80000" or a repeated offset fails.
        if (at == 0 || at >= f.chipSize || (!f.banks.empty() && at <= f.banks.back()))
            throw std::invalid_argument(name + ": Banks must be rising offsets inside the chip");
        f.banks.push_back(at);
    }
    std::string narrow = Lower(Get(s, "NarrowWrites", "all"));
    if (narrow == "all") f.narrowWrites = FlashSpec::NarrowWrites::All;
    else if (narrow == "lanes") f.narrowWrites = FlashSpec::NarrowWrites::Lanes;
    else if (narrow == "replicate") f.narrowWrites = FlashSpec::NarrowWrites::Replicate;
    else throw std::invalid_argument(name + ": NarrowWrites must be ALL, LANES or REPLICATE");
    if (Has(s, "PageSize")) f.pageSize = static_cast<unsigned>(ParseNumber(Get(s, "PageSize")));
    if (f.pageSize == 0) throw std::invalid_argument(name + ": PageSize must not be 0");
    // Only BLOCK, in any case, clears lockAll; any other word, or no key at all, leaves it set.
    f.lockAll = Lower(Get(s, "LockModel", "all")) != "block";
    if (Has(s, "ControlBase")) f.controlBase = ParseNumber(Get(s, "ControlBase"));
    // ByteMode comes before Unlock and UnlockMask so that explicit unlock keys override its byte
    // addresses.
    if (Has(s, "ByteMode") && ParseNumber(Get(s, "ByteMode")) != 0) {
        if (f.chipWidth != 8) throw std::invalid_argument(name + ": ByteMode needs ChipWidth=8");
        f.unlock1 = 0xAAA;
        f.unlock2 = 0x555;
        f.unlockMask = 0xFFF;
        f.idShift = 1;
    }
    if (Has(s, "Unlock")) {
        auto parts = SplitList(Get(s, "Unlock"), ',');
        if (parts.size() != 2) throw std::invalid_argument(name + ": Unlock expects two addresses");
        f.unlock1 = static_cast<std::uint32_t>(ParseNumber(parts[0]));
        f.unlock2 = static_cast<std::uint32_t>(ParseNumber(parts[1]));
    }
    if (Has(s, "UnlockMask")) f.unlockMask = static_cast<unsigned>(ParseNumber(Get(s, "UnlockMask")));
    f.device = Has(s, "Device") ? static_cast<unsigned>(ParseNumber(Get(s, "Device"))) : kBoardCpu;
    return f;
}

bool StartsWith(const std::string &s, const char *prefix)
{
    // Both sides are lowercased, so [RAM1] and [Flash_Boot] match the ram and flash prefixes.
    std::string l = Lower(s), p = Lower(prefix);
    return l.compare(0, p.size(), p) == 0;
}

}  // namespace

BoardSpec LoadBoardFile(const std::string &path)
{
    IniData ini = ReadIni(path);
    BoardSpec b;
    b.file = path;
    // Cleared so that a file without a Name key falls back to the file name below instead of
    // keeping "demo".
    b.name.clear();
    try {
        for (auto &[name, s] : ini.sections) {
            std::string lname = Lower(name);
            if (lname == "board") {
                b.name = Get(s, "Name");
                b.cpuType = static_cast<int>(ParseNumber(Get(s, "CpuType", "21")));
                b.cpuName = Get(s, "CpuName", Get(s, "CpuChip", ""));
                std::string endian = Lower(Get(s, "Endian", ""));
                if (!endian.empty() && endian != "big" && endian != "little")
                    throw std::invalid_argument("Endian must be BIG or LITTLE");
                b.bigEndian = endian == "big";
                // An explicit Endian always decides; the type list applies only when the key is
                // absent or empty.
                if (endian.empty()) {
                    // Families that only come big-endian.
                    int t = b.cpuType;
                    b.bigEndian = t == 0 || t == 76 || t == 4 || t == 70 || t == 2 || t == 3 || t == 7 ||
                                  t == 8 || t == 9 || (t >= 82 && t <= 88) || t == 100 || t == 104 ||
                                  t == 105;
                }
                // Lists append, so a repeated [board] section adds to them while its single-value
                // keys overwrite.
                for (const auto &a : SplitList(Get(s, "AcceptCpuTypes"), ','))
                    if (!a.empty()) b.acceptedCpuTypes.push_back(static_cast<int>(ParseNumber(a)));
                if (Has(s, "ProbeType")) b.probeType = static_cast<std::uint8_t>(ParseNumber(Get(s, "ProbeType")));
                if (Has(s, "DriverVersion"))
                    b.driverVersion = static_cast<std::uint16_t>(ParseNumber(Get(s, "DriverVersion")));
                if (Has(s, "ProbeInfo")) b.probeInfo = static_cast<std::uint8_t>(ParseNumber(Get(s, "ProbeInfo")));
                for (const auto &p : SplitList(Get(s, "PortIds"), ','))
                    if (!p.empty()) b.portIds.push_back(static_cast<int>(ParseNumber(p)));
                b.ipAddress = Get(s, "IpAddress");
                b.ipPort = Get(s, "IpPort");
            } else if (StartsWith(name, "ram")) {
                RamSpec r;
                r.section = name;
                r.base = ParseNumber(Get(s, "Base", "0"));
                r.size = ParseNumber(Get(s, "Size", "0"));
                r.device = Has(s, "Device") ? static_cast<unsigned>(ParseNumber(Get(s, "Device"))) : kBoardCpu;
                if (r.size == 0 || r.size > (256ULL << 20))
                    throw std::invalid_argument(name + ": Size must be 1 byte to 256 MiB");
                b.rams.push_back(r);
            } else if (StartsWith(name, "flash")) {
                b.flashes.push_back(ParseFlash(name, s));
            } else if (lname == "chain") {
                // Devices gives the count n, and keys Device0 through Device(n-1) must each read
                // name:cputype:irlength; a missing key splits into no parts and fails like a
                // malformed one.
                unsigned n = static_cast<unsigned>(ParseNumber(Get(s, "Devices", "0")));
                for (unsigned i = 0; i < n; ++i) {
                    std::string key = "Device" + std::to_string(i);
                    auto parts = SplitList(Get(s, key.c_str()), ':');
                    if (parts.size() != 3) throw std::invalid_argument("Chain " + key + " must read name:cputype:irlength");
                    b.chain.push_back({parts[0], static_cast<int>(ParseNumber(parts[1])),
                                       static_cast<unsigned>(ParseNumber(parts[2]))});
                }
                b.chainTarget = static_cast<unsigned>(ParseNumber(Get(s, "Target", "0")));
                if (!b.chain.empty() && b.chainTarget >= b.chain.size())
                    throw std::invalid_argument("Chain Target beyond the device list");
            } else if (lname == "registers") {
                // Register numbers are parsed from lowercased keys; when two keys name one
                // register, such as 31 and 0x1F, the key that sorts last in the section map wins.
                for (auto &[k, v] : s) b.registers[static_cast<unsigned>(ParseNumber(k))] = ParseNumber(v);
            } else if (lname == "timing") {
                // insert does not overwrite, so across repeated [Timing] or [Faults] sections the
                // first value of a key stays.
                b.timing.insert(s.begin(), s.end());
            } else if (lname == "faults") {
                b.faults.insert(s.begin(), s.end());
            } else {
                throw std::invalid_argument("unknown section [" + name + "]");
            }
        }
    } catch (const std::invalid_argument &e) {
        // Parser errors gain the file path here; ReadIni runs before the try, and its errors
        // already carry path and line.
        throw std::runtime_error(path + ": " + e.what());
    }
    if (b.name.empty()) {
        // With no '/', find_last_of gives npos and npos+1 wraps to 0, keeping the whole path;
        // without a '.', rfind's npos keeps the whole base. "boards/my.board.ini" gives
        // "my.board", which the loop below turns into "my_board".
        std::string base = path.substr(path.find_last_of('/') + 1);
        b.name = base.substr(0, base.rfind('.'));
    }
    // Every character other than letters, digits, - and _ becomes _, for a Name key too: "My
    // Board" becomes "My_Board".
    for (char &c : b.name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    if (!b.chain.empty()) {
        // This runs after the loop so the [board] CPU type wins whatever the section order in the
        // file.
        b.chain[b.chainTarget].cpuType = b.cpuType;
    }
    return b;
}

}  // namespace tremlets
