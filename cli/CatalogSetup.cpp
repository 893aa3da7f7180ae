/*
 * Turns a CPU and flash device named on the command line into the text of a setup file, and lists
 * the catalogs' devices. FindCatalogEntry resolves "NAME" or "VENDOR:NAME" to a single selectable
 * entry. CompleteCatalogSetup then checks byte order, chip width and swap against cpu.ini and
 * flash.ini, and fills in the default width. SetupFileText writes the finished setup as a [SETUP]
 * section. ListCpus and ListFlashes build JSON arrays of matching devices, and ListLine formats
 * one element of either, relying on the keys those two functions write.
 */
#include "CatalogSetup.h"

#include "ConversionError.h"
#include "DeviceCatalog.h"
#include "Nearest.h"
#include "ProgramFile.h"
#include "SectorTable.h"
#include "TLargeIniFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

std::string Upper(std::string s)
{
    // Each char goes through unsigned char so that bytes above 127 reach toupper as valid values;
    // Lower does the same.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool Matches(const std::string &vendor, const std::string &name, const std::string &word)
{
    const std::string w = Lower(word);
    // An empty word matches every device; otherwise the word must appear, ignoring case, inside
    // the vendor or the name, e.g. "29" matches a device "XAM29F040".
    return w.empty() || Lower(vendor).find(w) != std::string::npos || Lower(name).find(w) != std::string::npos;
}

// The widths (bits) a flash device's chips offer, in flash.ini's order.
std::vector<std::string> ChipWidths(const TLargeIniFile &flashIni, const std::string &device)
{
    std::vector<std::string> widths;
    // A missing or non-positive ChipWidthCount gives an empty list, and at most 64 widths are read
    // whatever the count says; a missing ChipWidthK key adds an empty string.
    const std::int32_t count = flashIni.ReadInteger(device, "ChipWidthCount", 0);
    for (std::int32_t k = 1; k <= count && k <= 64; ++k)
        widths.push_back(flashIni.ReadString(device, "ChipWidth" + std::to_string(k), ""));
    return widths;
}

std::string Joined(const std::vector<std::string> &items, const std::string &separator)
{
    std::string out;
    for (const auto &i : items)
        out += (out.empty() ? "" : separator) + i;
    return out;
}

// A setup selects only the first devices of a vendor (the CPU and Flash tabs refuse the rest).
bool Selectable(std::size_t index) { return index < std::size_t(DeviceCatalog::kSelectableDevices); }

// Built once, at static initialisation, from kSelectableDevices; both the refusal in
// FindCatalogEntry and ListLine's mark quote it.
const std::string kUnselectableReason =
    "a setup selects only the first " + std::to_string(DeviceCatalog::kSelectableDevices) + " devices of a vendor";

} // namespace

bool FindCatalogEntry(const DeviceCatalog &catalog, const std::string &text, const std::string &what,
                      CatalogEntry &entry, std::string &why)
{
    // Text before the first colon is the vendor, and the rest is the name; without a colon any
    // vendor may match. Both parts are upper-cased so that "acme:x1" and "ACME:X1" compare the
    // same.
    const auto colon = text.find(':');
    const std::string vendor = colon == std::string::npos ? std::string() : Upper(text.substr(0, colon));
    const std::string name = Upper(colon == std::string::npos ? text : text.substr(colon + 1));
    std::vector<CatalogEntry> found;
    std::vector<std::string> names;
    std::string unselectable;  // a device of that name past the ones a setup can select
    for (const VendorEntry &v : catalog.vendors) {
        for (std::size_t d = 0; d < v.devices.size(); ++d) {
            const CatalogDevice &device = v.devices[d];
            const bool same = Upper(device.name) == name && (vendor.empty() || Upper(v.name) == vendor);
            // Only the devices a setup can select, as on the CPU and Flash tabs.
            if (!Selectable(d)) {
                // Only the first unselectable match is kept, and it is reported only when no
                // selectable device matches.
                if (same && unselectable.empty())
                    unselectable = v.name + ":" + device.name;
                continue;
            }
            // Names of every selectable device of every vendor are kept, to find a "did you mean"
            // hint later.
            names.push_back(device.name);
            if (same)
                found.push_back({v.name, device.name, device.cpuType});
        }
    }
    if (found.size() == 1) {
        entry = found.front();
        return true;
    }
    // A name that exists only beyond the selectable devices gets that reason rather than "no ...
    // named".
    if (found.empty() && !unselectable.empty()) {
        why = unselectable + " cannot be chosen: " + kUnselectableReason;
        return false;
    }
    if (found.empty()) {
        why = "no " + what + " named " + text;
        // Nearest compares upper-cased names. The hint then quotes the catalog spelling of the
        // first name whose upper case equals the result; an empty result adds no hint.
        const std::string near = Nearest(name, [&] {
            std::vector<std::string> upper;
            for (const auto &n : names)
                upper.push_back(Upper(n));
            return upper;
        }());
        for (const auto &n : names)
            if (!near.empty() && Upper(n) == near) {
                why += " (did you mean " + n + "?)";
                break;
            }
        return false;
    }
    // Two or more matches, e.g. one name under two vendors: the user is offered every VENDOR:NAME
    // form.
    std::vector<std::string> choices;
    for (const auto &f : found)
        choices.push_back(f.vendor + ":" + f.name);
    why = text + " is listed by more than one vendor: give one of " + Joined(choices, ", ");
    return false;
}

std::string CompleteCatalogSetup(CatalogSetup &s, const TLargeIniFile &cpuIni, const TLargeIniFile &flashIni)
{
    // A refusal happens only when cpu.ini declares BIG or LITTLE and the requested order differs;
    // any other Endian value accepts either choice.
    const std::string endian = Upper(cpuIni.ReadString(s.cpu.name, "Endian", ""));
    if (!s.cpuEndian.empty() && (endian == "BIG" || endian == "LITTLE") && Upper(s.cpuEndian) != endian)
        return "--cpu-endian " + s.cpuEndian + ": the " + s.cpu.name + " is " + Lower(endian) + "-endian only";
    const std::vector<std::string> widths = ChipWidths(flashIni, s.flash.name);
    // The default is the last width flash.ini lists, or "8" when it lists none. An explicit width
    // must equal a listed string exactly.
    if (s.width.empty())
        s.width = widths.empty() ? "8" : widths.back();  // as the Flash tab chooses
    else if (std::find(widths.begin(), widths.end(), s.width) == widths.end())
        return "--flash-width " + s.width + ": the " + s.flash.name + "'s chips are " + Joined(widths, " or ") +
               " bits wide";
    // Checked after the default is filled in, so an omitted width that defaults to "8" also
    // refuses --swapped.
    if (s.swapped && s.width == "8")
        return "--swapped: 8-bit chips have no byte order to swap";
    return {};
}

std::string SetupFileText(const CatalogSetup &s, bool wide)
{
    // A wide CPU type writes 16 hex digits per address, any other type writes 8.
    const int digits = wide ? 16 : 8;
    std::string text = "[SETUP]\nCpuVendor=" + s.cpu.vendor + "\nCpuChip=" + s.cpu.name + "\n";
    if (!s.cpuEndian.empty())
        text += "CpuEndian=" + Upper(s.cpuEndian) + "\n";
    // Addresses carry a "$" prefix. The trailing counts are all zero and WriteAfterReset is NONE,
    // so the file describes no simulations, memories, TLBs or scan chains.
    text += "FlashVendor=" + s.flash.vendor + "\nFlashChip=" + s.flash.name + "\nRamAddress=$" +
            PlainHex(s.ram, digits) + "\nFlashAddress=$" + PlainHex(s.flashBase, digits) + "\nFlashWidth=" + s.width +
            "\nFlashChipsPerSector=" + s.chips + "\nLittleEndian=" + (s.swapped ? "1" : "0") +
            "\nWriteAfterReset=NONE\nSimCount=0\nMemoryCount=0\nTLBCount=0\nScanChainCount=0\n";
    return text;
}

nlohmann::json ListCpus(const DeviceCatalog &catalog, const TLargeIniFile &cpuIni, const std::string &word)
{
    nlohmann::json list = nlohmann::json::array();
    for (const VendorEntry &v : catalog.vendors)
        for (std::size_t i = 0; i < v.devices.size(); ++i) {
            const CatalogDevice &d = v.devices[i];
            if (!Matches(v.name, d.name, word))
                continue;
            // Lower-cased here; ListLine spells the value "both" as "big/little-endian".
            const std::string endian = Lower(cpuIni.ReadString(d.name, "Endian", ""));
            list.push_back({{"vendor", v.name},
                            {"name", d.name},
                            {"cpu_type", d.cpuType},
                            {"endian", endian},
                            {"bus_bits", 8 * cpuIni.ReadInteger(d.name, "MaxDataBusWidth", 0)},
                            {"selectable", Selectable(i)}});
        }
    return list;
}

nlohmann::json ListFlashes(const DeviceCatalog &catalog, const TLargeIniFile &flashIni, const std::string &word)
{
    nlohmann::json list = nlohmann::json::array();
    for (const VendorEntry &v : catalog.vendors)
        for (std::size_t i = 0; i < v.devices.size(); ++i) {
            const CatalogDevice &d = v.devices[i];
            if (!Matches(v.name, d.name, word))
                continue;
            nlohmann::json widths = nlohmann::json::array();
            for (const auto &w : ChipWidths(flashIni, d.name))
                widths.push_back(std::atoi(w.c_str()));
            nlohmann::json entry = {{"vendor", v.name}, {"name", d.name}, {"command_type", d.commandType},
                                    {"widths", widths}, {"selectable", Selectable(i)}};
            try {
                const SectorLayout layout = ComputeSectorTable(flashIni, d.name, 1, 0, true);
                // A layout with tooMany set, like a ConversionError below, leaves out size and
                // sectors, and ListLine then shows "?".
                if (!layout.tooMany) {
                    entry["size"] = layout.endAddress;
                    entry["sectors"] = layout.sectors.size();
                }
            } catch (const ConversionError &) {
                // A malformed sector key: listed without its size.
            }
            list.push_back(entry);
        }
    return list;
}

std::string ListLine(const nlohmann::json &e)
{
    // An entry without "selectable" counts as selectable and gets no mark.
    const std::string mark = e.value("selectable", true) ? "" : std::string("  (cannot be chosen: ") + kUnselectableReason + ")";
    // snprintf cuts each line at 199 characters before the mark is appended.
    char line[200];
    // Only CPU entries carry cpu_type, which tells the two list kinds apart.
    if (e.contains("cpu_type")) {
        std::snprintf(line, sizeof line, "%-14s %-18s type %3d  %-13s  %d-bit bus", e["vendor"].get<std::string>().c_str(),
                      e["name"].get<std::string>().c_str(), e["cpu_type"].get<int>(),
                      (e["endian"] == "both" ? std::string("big/little-endian") : e["endian"].get<std::string>() + "-endian").c_str(), e["bus_bits"].get<int>());
        return line + mark;
    }
    std::string widths;
    for (const auto &w : e["widths"])
        widths += (widths.empty() ? "x" : "/x") + std::to_string(w.get<int>());
    std::string size = "?";
    if (e.contains("size")) {
        const std::uint64_t bytes = e["size"];
        // Whole MiB are shown only for exact multiples: 3145728 bytes gives "3 MiB", but 1572864
        // gives "1536 KiB". Anything under 1 MiB is shown in KiB, truncated.
        size = bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                                                  : std::to_string(bytes >> 10) + " KiB";
        size += ", " + std::to_string(e["sectors"].get<std::size_t>()) + " sectors";
    }
    std::snprintf(line, sizeof line, "%-10s %-18s %-10s %-22s %s", e["vendor"].get<std::string>().c_str(),
                  e["name"].get<std::string>().c_str(), widths.c_str(), size.c_str(),
                  e["command_type"].get<std::string>().c_str());
    return line + mark;
}
