/*
 * Builds a server's register list, either from GDB target-description XML through a small tag
 * scanner or from fixed per-family tables. Load fetches target.xml through the caller's reader,
 * parses its reg tags, and collects xi:include hrefs and the architecture text. It then parses
 * each include in order, sharing one running number so that registers without regnum continue the
 * count. Both loaders leave every gOffset at -1. PlaceInImage must run afterwards to give 'g'
 * offsets, and Find looks registers up by lower-cased name.
 */
#include "TargetDescription.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace gdbprobe {

namespace {

std::string Lower(std::string s)
{
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The value of attribute `name` inside one tag's text, or nullopt.
std::optional<std::string> Attribute(const std::string &tag, const std::string &name)
{
    std::size_t pos = 0;
    while ((pos = tag.find(name, pos)) != std::string::npos) {
        bool startOk = pos == 0 || std::isspace(static_cast<unsigned char>(tag[pos - 1]));
        std::size_t eq = pos + name.size();
        while (eq < tag.size() && std::isspace(static_cast<unsigned char>(tag[eq]))) ++eq;
        if (startOk && eq < tag.size() && tag[eq] == '=') {
            std::size_t q = eq + 1;
            while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
            if (q < tag.size() && (tag[q] == '"' || tag[q] == '\'')) {
                std::size_t end = tag.find(tag[q], q + 1);
                if (end == std::string::npos) return std::nullopt;
                return tag.substr(q + 1, end - q - 1);
            }
        }
        pos += name.size();
    }
    return std::nullopt;
}

}  // namespace

void TargetDescription::ParseRegisters(const std::string &xml, unsigned &next, std::vector<ServerRegister> &out,
                                       std::vector<std::string> *includes, std::string *architecture)
{
    std::size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string::npos) {
        std::size_t end = xml.find('>', pos);
        if (end == std::string::npos) break;
        std::string tag = xml.substr(pos + 1, end - pos - 1);
        // Requires whitespace after "reg", so only <reg ...> tags are taken. A trailing "/" of a
        // self-closing tag stays harmlessly after the last quoted value.
        if (tag.rfind("reg", 0) == 0 && tag.size() > 3 && std::isspace(static_cast<unsigned char>(tag[3]))) {
            ServerRegister r;
            r.name = Lower(Attribute(tag, "name").value_or(""));
            // A missing bitsize means 32; a non-numeric one gives 0.
            r.bits = static_cast<unsigned>(std::strtoul(Attribute(tag, "bitsize").value_or("32").c_str(), nullptr, 10));
            // regnum resets the counter. After regnum="25", the following registers without regnum
            // get 26, 27 and so on.
            if (auto n = Attribute(tag, "regnum")) next = static_cast<unsigned>(std::strtoul(n->c_str(), nullptr, 10));
            // A nameless register still uses up a number, even though it is not kept.
            r.number = next++;
            if (!r.name.empty()) out.push_back(r);
        } else if (includes && tag.rfind("xi:include", 0) == 0) {
            if (auto href = Attribute(tag, "href")) includes->push_back(*href);
        } else if (architecture && tag == "architecture") {
            // Only an attribute-free <architecture> tag counts. Its text runs up to the next '<',
            // so "<architecture>arm</architecture>" gives "arm".
            std::size_t close = xml.find('<', end);
            if (close != std::string::npos) *architecture = xml.substr(end + 1, close - end - 1);
        }
        pos = end + 1;
    }
}

bool TargetDescription::Load(const AnnexReader &read)
{
    std::string main;
    // When target.xml cannot be read, the previous registers and fromXml_ are kept unchanged.
    if (!read("target.xml", main)) return false;
    registers_.clear();
    architecture_.clear();
    unsigned next = 0;
    std::vector<std::string> includes;
    // Registers of the main file come first when they precede the includes; in
    // practice servers put them in included files, read in order.
    ParseRegisters(main, next, registers_, &includes, &architecture_);
    for (const std::string &annex : includes) {
        std::string text;
        // A skipped include does not advance the counter, so later registers without regnum number
        // on from the last one read.
        if (!read(annex, text)) continue;  // a feature we cannot read is one we do not use
        ParseRegisters(text, next, registers_, nullptr, nullptr);
    }
    fromXml_ = true;
    return true;
}

// An unknown family leaves the list empty. The numbers follow the tables below, e.g. arm cpsr is
// 25.
void TargetDescription::LoadClassic(const std::string &family, unsigned gprBits)
{
    registers_.clear();
    fromXml_ = false;
    auto add = [&](const std::string &name, unsigned bits, unsigned number) {
        registers_.push_back({name, bits, number, -1});
    };
    if (family == "arm") {
        for (unsigned i = 0; i < 16; ++i) add("r" + std::to_string(i), 32, i);
        for (unsigned i = 0; i < 8; ++i) add("f" + std::to_string(i), 96, 16 + i);
        add("fps", 32, 24);
        add("cpsr", 32, 25);
    } else if (family == "mips") {
        for (unsigned i = 0; i < 32; ++i) add("r" + std::to_string(i), gprBits, i);
        const char *cp0[] = {"sr", "lo", "hi", "badvaddr", "cause", "pc"};
        for (unsigned i = 0; i < 6; ++i) add(cp0[i], gprBits, 32 + i);
    } else if (family == "powerpc") {
        for (unsigned i = 0; i < 32; ++i) add("r" + std::to_string(i), gprBits, i);
        for (unsigned i = 0; i < 32; ++i) add("f" + std::to_string(i), 64, 32 + i);
        const char *rest[] = {"pc", "msr", "cr", "lr", "ctr", "xer"};
        // In this table cr and xer are always 32 bits, while pc, msr, lr and ctr take gprBits.
        for (unsigned i = 0; i < 6; ++i) add(rest[i], i == 2 || i == 5 ? 32 : gprBits, 64 + i);
    }
}

void TargetDescription::PlaceInImage(std::size_t gBytes)
{
    std::vector<ServerRegister *> order;
    for (auto &r : registers_) order.push_back(&r);
    // A stable sort keeps document order for equal numbers. Gaps between numbers leave no space in
    // the image.
    std::stable_sort(order.begin(), order.end(), [](auto *a, auto *b) { return a->number < b->number; });
    std::size_t offset = 0;
    for (ServerRegister *r : order) {
        // Rounded up to whole bytes: 1 to 8 bits take 1 byte and 96 bits take 12.
        std::size_t bytes = (r->bits + 7) / 8;
        // With arm's classic table and gBytes 64, r0..r15 get offsets 0..60. f0 at 64 would need
        // bytes up to 76, so it gets -1. offset keeps growing past registers that do not fit.
        r->gOffset = offset + bytes <= gBytes ? static_cast<long>(offset) : -1;
        offset += bytes;
    }
}

// A linear search returns the first register with that name. The pointer refers into registers_
// and is invalidated when Load or LoadClassic rebuilds it.
const ServerRegister *TargetDescription::Find(const std::string &name) const
{
    std::string want = Lower(name);
    for (const auto &r : registers_)
        if (r.name == want) return &r;
    return nullptr;
}

}  // namespace gdbprobe
