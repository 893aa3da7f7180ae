// CPU selection and the CPU page: NewCpu, the page exit and the page check.
#include "ConversionError.h"
#include "DeviceCatalog.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "PlainInteger.h"
#include "SetupController.h"
#include "TLargeIniFile.h"

namespace {

// Turns the CPU tree selection into a chosen CPU and fills the CPU page from that chip's section
// of the CPU INI file. CPUOutlineClick reads the node stored by SelectCpuNode, resolves it through
// the catalog with ResolveCpu, and calls NewCpu. NewCpu rebuilds the SIM register list and its
// grid, clears the memory and TLB lists, and sets which controls are visible. On leaving the page,
// PageChanging runs CheckCpuPage, which names the refused cell through refusedCell_. CPUPageExit
// then copies the grid texts back into the model. Most steps end with Changed so that the
// onChanged listener can refresh.
constexpr std::size_t kMaxSimRegisters = 1000;

// Called repeatedly with the same pos to walk colon-separated fields. A line without a further
// colon sets pos to size()+1, so every later call returns an empty string.
std::string Field(const std::string &line, std::size_t &pos)
{
    // Text up to the next ":" (at most 100 characters), then past the ":".
    if (pos > line.size())
        return std::string();
    std::size_t end = line.find(':', pos);
    if (end == std::string::npos)
        end = line.size();
    std::string f = line.substr(pos, std::min<std::size_t>(end - pos, 100));
    pos = end + 1;
    return f;
}

// Each access code maps to a register kind; the "W" form of a code shares its kind and only sets
// always to true.
struct AccessCode {
    const char *text;
    int kind;
    bool always;
};
const AccessCode kAccessCodes[] = {{"M", 0, false},   {"MW", 0, true},   {"MOB", 1, false}, {"MOBW", 1, true},
                                   {"MO", 2, false},  {"MOW", 2, true},  {"R", 3, false},   {"RW", 3, true},
                                   {"ROB", 4, false}, {"ROBW", 4, true}, {"IO", 5, false},  {"IOW", 5, true}};

} // namespace

SetupController::SetupController(SetupModel &model, const TLargeIniFile &cpuIni, const TLargeIniFile &flashIni,
                                 const DeviceCatalog &cpuCatalog, const DeviceCatalog &flashCatalog,
                                 NumberEntry &numbers, Notifier &notifier)
    : model_(model), cpuIni_(cpuIni), flashIni_(flashIni), cpuCatalog_(cpuCatalog), flashCatalog_(flashCatalog),
      numbers_(numbers), notifier_(notifier)
{
}

void SetupController::Changed()
{
    // onChanged is optional; with no listener set, a change notifies nobody.
    if (onChanged)
        onChanged();
}

bool SetupController::WideAddresses() const { return IsWideType(model_.cpuTypeCode); }

std::int64_t SetupController::ParseAddress(const std::string &text)
{
    if (WideAddresses())
        return numbers_.ParseNumber64(text);
    // In the narrow case the parsed value is cut to unsigned 32 bits, so a negative entry comes
    // back as a large positive address.
    return static_cast<std::uint32_t>(numbers_.ParseNumber(text));
}

std::string SetupController::FormatAddress(std::uint64_t value)
{
    // The digit count follows the CPU type: 16 hex digits for wide addresses, 8 otherwise.
    return numbers_.FormatHex(WideAddresses() ? 16 : 8, static_cast<std::int64_t>(value));
}

// Only records the node; CPUOutlineClick later reads these two fields.
void SetupController::SelectCpuNode(const std::string &vendor, const std::string &chip)
{
    model_.cpuTreeVendor = vendor;
    model_.cpuTreeChip = chip;
}

// The catalog numbers vendors and devices from 1, with 0 meaning not found, so devices[d - 1] is
// the device. The model changes only when both names resolve; with report set, a failure names the
// missing key in a message.
bool SetupController::ResolveCpu(const std::string &vendor, const std::string &chip, bool report)
{
    const int v = cpuCatalog_.FindVendor(vendor);
    if (v == 0) {
        if (report)
            notifier_.Message(configDialogFileName + " is not a valid configuration file: CpuVendor");
        return false;
    }
    const int d = cpuCatalog_.FindDevice(v, chip);
    if (d == 0) {
        if (report)
            notifier_.Message(configDialogFileName + " is not a valid configuration file: CpuChip");
        return false;
    }
    model_.cpuVendor = v;
    model_.cpuDevice = d;
    model_.cpuVendorName = cpuCatalog_.Vendor(v).name;
    model_.cpuChipName = cpuCatalog_.Vendor(v).devices[d - 1].name;
    model_.cpuTypeCode = cpuCatalog_.Vendor(v).devices[d - 1].cpuType;
    return true;
}

void SetupController::CPUOutlineClick()
{
    if (model_.cpuTreeChip.empty())
        return; // nothing selected, or a vendor node
    const std::string chip = model_.cpuTreeChip;
    const std::string vendor = model_.cpuTreeVendor;
    model_.cpuTypeText = chip;
    // Vendors on the single-target list turn multi-target off, even if ResolveCpu then fails.
    model_.multiTargetEnabled = !IsSingleTargetVendor(vendor);
    if (ResolveCpu(vendor, chip, true))
        NewCpu();
    // Runs even when the chip did not resolve, because the type text and multi-target flag have
    // already changed.
    Changed();
}

void SetupController::NewCpu()
{
    // Without a resolved vendor there is no chip section to read.
    if (model_.cpuVendor < 1)
        return;
    const std::string section = model_.cpuChipName;
    SetupModel &m = model_;

    m.endianChoices.clear();
    const std::string e = cpuIni_.ReadString(section, "Endian", "BIG");
    // "BOTH" offers both byte orders and takes DefaultEndian as the start value; any other value
    // is used as the only order.
    if (e == "BOTH") {
        m.endianChoices = {"BIG", "LITTLE"};
        m.cpuEndian = cpuIni_.ReadString(section, "DefaultEndian", "BIG");
    } else {
        m.cpuEndian = e;
    }

    m.maxDataBusWidth = cpuIni_.ReadInteger(section, "MaxDataBusWidth", 4);
    m.simStartRegisterMask = static_cast<std::uint32_t>(
        cpuIni_.ReadInteger(section, "SimStartRegisterMask", static_cast<std::int32_t>(0x80000001u)));
    m.simStartRegisterShift = cpuIni_.ReadInteger(section, "SimStartRegisterShift", 0);
    std::int32_t simCount = cpuIni_.ReadInteger(section, "SimCount", 0);
    m.simLabel = cpuIni_.ReadString(section, "SimLabel", "No SimLabel");
    // SimCount is clamped to 0..kMaxSimRegisters; a count of 1500 is reported and cut to 1000.
    if (simCount < 0)
        simCount = 0;
    if (static_cast<std::size_t>(simCount) > kMaxSimRegisters) {
        notifier_.Message(section + " lists " + std::to_string(simCount) + " SIM registers; only the first " +
                          std::to_string(kMaxSimRegisters) + " are used");
        simCount = static_cast<std::int32_t>(kMaxSimRegisters);
    }

    // The old list is kept only to carry each register's kind and alwaysWrite, by position, into
    // the new list.
    std::vector<SimRegister> previous = std::move(m.simRegisters);
    m.simRegisters.assign(static_cast<std::size_t>(simCount), SimRegister{});
    m.simGrid.assign(static_cast<std::size_t>(simCount), SimGridRow{});
    for (std::int32_t n = 1; n <= simCount; ++n) {
        SimRegister &r = m.simRegisters[n - 1];
        // A bad access code keeps the kind and flag the register had before.
        if (static_cast<std::size_t>(n) <= previous.size()) {
            r.kind = previous[n - 1].kind;
            r.alwaysWrite = previous[n - 1].alwaysWrite;
        }
        // A line of the form name:address:bits:default:access. The name is cut to 20 characters,
        // and the bit count becomes bytes, so 16 gives size 2.
        const std::string line = cpuIni_.ReadString(section, "Sim" + std::to_string(n), "");
        const std::size_t colon = line.find(':');
        r.name = line.substr(0, std::min<std::size_t>(colon == std::string::npos ? line.size() : colon, 20));
        std::size_t pos = colon == std::string::npos ? line.size() + 1 : colon + 1;
        r.address = static_cast<std::uint32_t>(numbers_.ParseNumber(Field(line, pos)));
        r.size = numbers_.ParseNumber(Field(line, pos)) / 8;
        r.defaultValue = static_cast<std::uint32_t>(numbers_.ParseNumber(Field(line, pos)));
        r.value = r.defaultValue;
        // The access code is the whole rest of the line after the third field, including any
        // further colons.
        const std::string access = pos <= line.size() ? line.substr(pos) : std::string();
        bool known = false;
        // With a field of "RW", kind becomes 3 and alwaysWrite becomes true.
        for (const AccessCode &c : kAccessCodes)
            if (access == c.text) {
                r.kind = c.kind;
                r.alwaysWrite = c.always;
                known = true;
            }
        if (!known)
            notifier_.Message(access + " is not a valid sim register access type for " + r.name);
        // Two hex digits per byte: a 2-byte register shows its default in 4 digits. The grid
        // columns are the name, the default and the current value, which starts equal to the
        // default.
        const std::string shown = numbers_.FormatHex(2 * r.size, r.defaultValue);
        m.simGrid[n - 1] = {r.name, shown, shown};
    }

    m.memoryList.clear();
    m.memoryGrid.assign(SetupModel::kMemoryGridRows, MemoryGridRow{});
    m.tlbToSet.clear();
    m.tlbSetGrid.assign(SetupModel::kTlbSetGridRows, TlbGridRow{});

    const int type = m.cpuTypeCode;
    // For types 60–63, an empty flash start is set to "$000" first. When the flash start is below
    // 0x1000 and no mini icache address is set, the address becomes the next 4 KiB boundary above
    // flashEndAddress. For example, 0x1FFFF gives (0x1F + 1) << 12 = 0x20000, and an already
    // aligned 0x20000 gives 0x21000.
    if (type >= 60 && type <= 63) {
        m.miniIcacheVisible = true;
        if (m.flashStartsAtText.empty())
            m.flashStartsAtText = "$000";
        const std::uint32_t flashStart = static_cast<std::uint32_t>(numbers_.ParseNumber(m.flashStartsAtText));
        if (flashStart < 0x1000 && m.miniIcacheAddress == SetupModel::kNoMiniIcache)
            m.miniIcacheAddress = ((m.flashEndAddress >> 12) + 1) << 12;
        m.miniIcacheText = numbers_.FormatHex(8, m.miniIcacheAddress);
    } else {
        m.miniIcacheVisible = false;
        m.miniIcacheText = " ";
        m.miniIcacheAddress = SetupModel::kNoMiniIcache;
    }

    // For these three flash manufacturers, the fill and flash ID controls are disabled.
    const bool cmf = m.flashManufacturerName == "MotCMF" || m.flashManufacturerName == "MotC3F" ||
                     m.flashManufacturerName == "MotCMFI";
    m.fillEnabled = !cmf;
    m.flashIdEnabled = !cmf;
    m.tlbPageVisible = type == 23 || type == 104 || type == 105;
    Changed();
}

// Column 0 holds either a DCR or SPR prefix followed by a number, WAIT followed by a number, or a
// plain address. A plain address gets the name " " and is parsed as 64-bit only for wide CPUs.
void SetupController::ParseMemoryRow(const MemoryGridRow &row, MemoryAction &a)
{
    const std::string &c0 = row[0];
    const bool wide = WideAddresses();
    if (c0.rfind("DCR", 0) == 0 || c0.rfind("SPR", 0) == 0) {
        a.name = c0.substr(0, 3);
        // The whole rest of the cell: a 64-bit row shows its number in 16 digits.
        a.address = static_cast<std::uint32_t>(numbers_.ParseNumber(c0.size() > 3 ? c0.substr(3) : ""));
    } else if (c0.rfind("WAIT", 0) == 0) {
        a.name = "WAIT";
        a.address = static_cast<std::uint32_t>(numbers_.ParseNumber(c0.size() > 4 ? c0.substr(4) : ""));
    } else {
        a.name = " ";
        a.address = wide ? static_cast<std::uint64_t>(numbers_.ParseNumber64(c0))
                         : static_cast<std::uint32_t>(numbers_.ParseNumber(c0));
    }
}

void SetupController::CPUPageExit()
{
    SetupModel &m = model_;
    // Column 2 of the SIM grid is the value the user edited, and it becomes the register's value.
    for (std::size_t n = 0; n < m.simRegisters.size() && n < m.simGrid.size(); ++n) {
        const std::uint32_t v = static_cast<std::uint32_t>(numbers_.ParseNumber(m.simGrid[n][2]));
        if (v != m.simRegisters[n].value)
            m.simRegisters[n].value = v;
    }
    const bool wide = WideAddresses();
    m.memoryList.clear();
    // Collection stops at the first row whose address cell is empty.
    for (std::size_t r = 0; r < m.memoryGrid.size() && !m.memoryGrid[r][0].empty(); ++r) {
        MemoryGridRow &row = m.memoryGrid[r];
        MemoryAction a;
        ParseMemoryRow(row, a);
        a.sizeBits = PlainStrToInt(row[2]);
        // A value of "********" is stored as 0.
        if (row[1] == "********")
            a.value = 0;
        else
            a.value = wide ? static_cast<std::uint64_t>(numbers_.ParseNumber64(row[1]))
                           : static_cast<std::uint32_t>(numbers_.ParseNumber(row[1]));
        // An empty direction is written back into the grid as "0".
        if (row[3].empty()) {
            row[3] = "0";
            a.direction = 0;
        } else {
            a.direction = numbers_.ParseNumber(row[3]);
        }
        m.memoryList.push_back(a);
    }
    Changed();
}

bool SetupController::CheckCpuPage()
{
    // refusedCell_ follows the cell being checked: when the check stops, it names it.
    using Grid = GridCell::Grid;
    SetupModel &m = model_;
    // Indexed by register size in bytes. A 1-byte register refuses 0x100, and sizes of 4 or more
    // bytes are not range checked.
    const std::uint32_t limits[] = {0, 0xFF, 0xFFFF, 0xFFFFFF};
    for (std::size_t n = 0; n < m.simRegisters.size() && n < m.simGrid.size(); ++n) {
        refusedCell_ = {Grid::SimRegisters, static_cast<int>(n), 2};
        const std::uint32_t v = static_cast<std::uint32_t>(numbers_.ParseNumber(m.simGrid[n][2]));
        // An invalid entry stops the check without a message here, leaving refusedCell_ on column
        // 2 of that row.
        if (!numbers_.LastEntryValid())
            return false;
        const SimRegister &r = m.simRegisters[n];
        if (r.size >= 1 && r.size < 4 && v > limits[r.size]) {
            notifier_.Message(r.name + " value must be less than or equal to " +
                              numbers_.FormatHex(2 * r.size, limits[r.size]));
            return false;
        }
    }
    const bool wide = WideAddresses();
    for (std::size_t r = 0; r < m.memoryGrid.size(); ++r) {
        const MemoryGridRow &row = m.memoryGrid[r];
        // Rows with an empty address are skipped, so rows after a gap are still checked.
        if (row[0].empty())
            continue;
        const auto at = [&](int column) { refusedCell_ = {Grid::Memory, static_cast<int>(r), column}; };
        at(0);
        MemoryAction a;
        ParseMemoryRow(row, a);
        if (!numbers_.LastEntryValid())
            return false;
        // An empty direction counts as "0". Only direction-0 rows have their value parsed and
        // range checked.
        const std::string direction = row[3].empty() ? "0" : row[3];
        std::uint64_t value = 0;
        if (direction == "0") {
            at(1);
            value = wide ? static_cast<std::uint64_t>(numbers_.ParseNumber64(row[1]))
                         : static_cast<std::uint32_t>(numbers_.ParseNumber(row[1]));
            if (!numbers_.LastEntryValid())
                return false;
        }
        at(2);
        std::int32_t size = 0;
        // A size that is not an integer is refused the same way as a size outside 8/16/32/64.
        if (!TryPlainStrToInt(row[2], size) || (size != 8 && size != 16 && size != 32 && size != 64)) {
            notifier_.Message("Memory Location Size must be 8,16,32 or 64");
            return false;
        }
        if (direction == "0" && size != 64) {
            // With size 16, a value above 0xFFFF is refused, and the limit is shown in 16/4 = 4
            // hex digits. 64-bit values have no limit to check.
            const std::uint64_t limit = size == 8 ? 0xFF : size == 16 ? 0xFFFF : 0xFFFFFFFFull;
            if (value > limit) {
                at(1);
                notifier_.Message("value at " + row[0] + " must be less than or equal to " +
                                  numbers_.FormatHex(size / 4, static_cast<std::int64_t>(limit)));
                return false;
            }
        }
        if (direction != "0" && direction != "1") {
            at(3);
            notifier_.Message("Write/Read Memory value at " + row[0] + " must be either 0 or 1");
            return false;
        }
    }
    return true;
}

bool SetupController::PageChanging(Page leaving)
{
    // Cleared first so that a refusal reports only the cell from this check. On success it is
    // cleared again; pages other than Cpu and Tlb are always allowed.
    refusedCell_ = {};
    bool allowed = true;
    try {
        if (leaving == Page::Cpu)
            allowed = CheckCpuPage();
        else if (leaving == Page::Tlb)
            allowed = CheckTlbPage();
    } catch (const ConversionError &e) {
        // A malformed "$" entry: shown like any conversion error, and the user stays on the page.
        notifier_.Error(e.what());
        allowed = false;
    }
    if (allowed)
        refusedCell_ = {};
    return allowed;
}

void SetupController::TargetRamStartEditExit()
{
    const std::uint64_t v = static_cast<std::uint64_t>(ParseAddress(model_.targetRamStartText));
    // The lowest hex digit must be zero: 0x1004 is refused and the text is reset to zero, in 8
    // digits for wide CPUs or 4 otherwise.
    if ((v & 0xF) != 0) {
        notifier_.Message("Last Digit of Target RAM Starts at address MUST be a zero");
        model_.targetRamStartText = numbers_.FormatHex(WideAddresses() ? 8 : 4, 0);
    }
    Changed();
}

void SetupController::edMiniIcacheExit()
{
    // Read with PlainStrToInt and cut to 32 bits.
    model_.miniIcacheAddress = static_cast<std::uint32_t>(PlainStrToInt(model_.miniIcacheText));
    Changed();
}

void SetupController::HexPrefixChanged()
{
    SetupModel &m = model_;
    // Each text is parsed and then formatted again in 8 digits, so every address field is
    // rewritten through the current number formatting.
    const auto redisplay = [&](std::string &text) { text = numbers_.FormatHex(8, ParseAddress(text)); };
    redisplay(m.targetRamStartText);
    redisplay(m.flashStartText);
    redisplay(m.flashStartsAtText);
    // Runs after flashStartsAtText has been reformatted, so it reads the new text.
    FlashStartsAtEditExit();
    for (std::size_t n = 0; n < m.simGrid.size() && n < m.simRegisters.size(); ++n) {
        const int digits = 2 * m.simRegisters[n].size;
        // Columns 1 and 2, the default and the current value, are reformatted with two digits per
        // register byte.
        for (int c = 1; c <= 2; ++c)
            m.simGrid[n][c] = numbers_.FormatHex(digits, static_cast<std::uint32_t>(numbers_.ParseNumber(m.simGrid[n][c])));
    }
    Changed();
}
