#include "CommSettingsModel.h"

#include "ConversionError.h"
#include "Notifier.h"
#include "TTargetComm.h"

namespace {

bool IsEthernet(const std::string &m) { return m == "mxBrontel Ethernet" || m == "Corvane Ethernet"; }

// Parallel methods whose port list is set up when the dialog opens (names that
// come only from the settings file included).
bool IsParallelAtCreate(const std::string &m)
{
    return m == "mxBrontel Parallel" || m == "Pexor Parallel" || m == "Pexor" || m == "Quillon" ||
           m == "Sorbelle" || m == "Tremlet Parallel" || m == "Tremlet/Parallel";
}

// Parallel methods offered in the list.
bool IsListedParallel(const std::string &m)
{
    return m == "Tremlet Parallel" || m == "Quillon" || m == "Pexor Parallel" || m == "mxBrontel Parallel";
}

// First port id of a method's port list, or -1 when the method has none.
int PortBase(const std::string &m)
{
    if (m == "mxBrontel Serial")
        return 193;
    if (m == "mxBrontel Parallel")
        return 177;
    if (m == "Tremlet Parallel" || m == "Tremlet/Parallel")
        return 1;
    if (m == "Pexor Parallel" || m == "Pexor" || m == "Sorbelle" || m == "Quillon")
        return 97;
    if (m == "USB")
        return 48;
    return -1;
}

// Text before the first "." of `s` as a number 0-255; `rest` receives what follows,
// cut to `keep` characters. A missing "." yields an empty part, which is not a number.
bool TakeIpPart(std::string &s, std::size_t keep)
{
    std::size_t dot = s.find('.');
    std::string part = dot == std::string::npos ? std::string() : s.substr(0, dot);
    std::int32_t value = StrToInt(part);
    if (value < 0 || value > 255)
        return false;
    s = s.substr(dot + 1, keep);
    return true;
}

// True for a valid address; throws ConversionError for a part that is not a number.
bool CheckIpAddress(const std::string &address)
{
    if (address.find('.') == std::string::npos)
        return false;
    std::string rest = address;
    if (!TakeIpPart(rest, 11) || !TakeIpPart(rest, 7) || !TakeIpPart(rest, 3))
        return false;
    std::int32_t last = StrToInt(rest);
    return last >= 0 && last <= 255;
}

} // namespace

char ClockListFor(const std::string &m)
{
    if (m == "USB")
        return 'D';
    if (m == "Quillon" || m == "Pexor Parallel")
        return 'B';
    if (m == "Tremlet Parallel")
        return 'A';
    if (m == "Corvane Ethernet" || m == "mxBrontel Ethernet" || m == "mxBrontel Serial" || m == "mxBrontel Parallel")
        return 'C';
    return 0;
}

const std::vector<std::string> &ClockListItems(char list)
{
    static const std::vector<std::string> a{"1 : 380 KHz", "2 : 200 KHz", "3 : 140 KHz", "4 : 100 KHz",
                                            "5 :  80 KHz", "6 :  68 KHz", "7 :  58 KHz", "8 :   4 KHz"};
    static const std::vector<std::string> b{"1 : 8.0 MHz", "2 : 4.0 MHz", "3 : 2.0 MHz", "4 : 1.0 MHz",
                                            "5 : 500 KHz", "6 : 125 KHz", "7 :  60 KHz", "8 :  30 KHz"};
    static const std::vector<std::string> c{"1 :  18 MHz", "2 : 9.0 MHz", "3 : 5.0 MHz", "4 : 4.5 MHz",
                                            "5 : 2.0 MHz", "6 : 1.0 MHz", "7 : 500 KHz", "8 : 4.5 KHz"};
    static const std::vector<std::string> d{"1 :  24 MHz", "2 :  12 MHz", "3 : 8.0 MHz", "4 : 6.5 MHz",
                                            "5 : 4.8 MHz", "6 : 4.0 MHz", "7 : 3.5 MHz", "8 :  75 KHz"};
    static const std::vector<std::string> none;
    switch (list) {
    case 'A': return a;
    case 'B': return b;
    case 'C': return c;
    case 'D': return d;
    default: return none;
    }
}

std::vector<std::string> CommMethodList(bool newerOs)
{
    if (newerOs)
        return {"mxBrontel Ethernet", "USB"};
    return {"Tremlet Parallel", "Pexor Parallel", "mxBrontel Ethernet", "mxBrontel Serial",
            "mxBrontel Parallel", "Quillon", "USB"};
}

CommSettingsModel::CommSettingsModel(const CommSettings &current, bool newerOs)
    : working_(current), newerOs_(newerOs)
{
    const std::string &m = current.commMethod;
    methodText = m;
    ipAddressText = current.ipAddress;
    ipPortText = current.ipPort;
    baudText = current.baudRate;
    clockLabel = "Debug Port Clock Rate : ";

    UpdateCommSettings();
    int divisorIndex = int(current.clockDivisor) - 1;
    clockIndex = divisorIndex >= 0 && divisorIndex < int(clockItems.size()) ? divisorIndex : -1;

    DisableAll();
    if (!newerOs_) {
        if (m == "mxBrontel Serial") {
            baudEnabled = true;
            FillPorts("COM", 1, 4, current.portId - 193);
        } else if (IsParallelAtCreate(m)) {
            FillPorts("LPT", 1, 3, current.portId - PortBase(m));
        }
    }
    if (IsEthernet(m)) {
        ipAddressEnabled = ipPortEnabled = true;
        working_.portId = 64;
    } else if (m == "USB") {
        FillPorts("USB", 0, 15, current.portId - 48);
        ipPortText = " ";
    }
    methodItems = CommMethodList(newerOs_);
    methodText = m;
}

void CommSettingsModel::DisableAll()
{
    portEnabled = ipAddressEnabled = ipPortEnabled = baudEnabled = false;
}

void CommSettingsModel::FillPorts(const std::string &prefix, int first, int last, int select)
{
    portItems.clear();
    for (int i = first; i <= last; ++i)
        portItems.push_back(prefix + std::to_string(i));
    portEnabled = true;
    // A stored port id outside this method's range shows the first port.
    portIndex = select >= 0 && select < int(portItems.size()) ? select : 0;
}

void CommSettingsModel::CommMethodComboBoxChange(const std::string &text)
{
    methodText = text;
    DisableAll();
    if (IsListedParallel(text)) {
        FillPorts("LPT", 1, 3, 0);
    } else if (IsEthernet(text)) {
        ipAddressEnabled = ipPortEnabled = true;
        ipPortText = "1000";
        portItems.clear();
        portIndex = -1;
    } else if (text == "mxBrontel Serial") {
        baudEnabled = true;
        FillPorts("COM", 1, 4, 0);
    } else if (text == "USB") {
        FillPorts("USB", 0, 15, 0);
        ipPortText = " ";
    }
    clockLabel = "Debug Port Clock Rate : ";
    UpdateCommSettings();
}

void CommSettingsModel::UpdateCommSettings()
{
    char list = ClockListFor(methodText);
    if (!list)
        return;
    clockItems = ClockListItems(list);
    clockIndex = 0;
}

bool CommSettingsModel::CommOkButtonClick(Notifier &notifier)
{
    focus = Focus::None;
    int divisor = clockIndex + 1;
    if (clockIndex < 0 || clockIndex >= int(clockItems.size()) || divisor < 1 || divisor > 8) {
        notifier.Message("Invalid Debug Port Speed. Please enter a value between 1 and 8");
        focus = Focus::ClockList;
        return false;
    }
    CommSettings result = working_;
    result.commMethod = methodText;
    int base = PortBase(methodText);
    if (base >= 0)
        result.portId = std::uint8_t(base + (portIndex < 0 ? 0 : portIndex));
    if (IsEthernet(methodText)) {
        result.portId = 64;
        result.ipAddress = ipAddressText;
        result.ipPort = ipPortText;
        try {
            if (!CheckIpAddress(result.ipAddress)) {
                notifier.Message("Invalid IP Address. Please re-enter a valid IP Address.");
                focus = Focus::IpAddress;
                return false;
            }
        } catch (const ConversionError &e) {
            notifier.Error(e.what());
            return false;
        }
        if (result.ipPort != "1000") {
            notifier.Message("Invalid IP Port. Please enter a valid value, ie 1000.");
            focus = Focus::IpPort;
            return false;
        }
    }
    // The rate chosen in the baud-rate box is taken over (it opens on the stored rate).
    // A rate that is not a number is refused where the user can change it (serial);
    // where the box is disabled the rate does not matter and the default replaces
    // it, so that a bad stored rate is repaired rather than confirmed again.
    std::int32_t rate = 0;
    if (!baudText.empty() && !TryStrToInt(baudText, rate)) {
        if (baudEnabled) {
            notifier.Message("Invalid Baud Rate. Please choose one of the listed rates.");
            focus = Focus::BaudRate;
            return false;
        }
        baudText = CommSettings{}.baudRate;
    }
    if (!baudText.empty())
        result.baudRate = baudText;
    result.clockDivisor = std::uint16_t(divisor);
    working_ = result;
    return true;
}

CommunicationsChange MakeCommunicationsChange(const CommSettings &before, const CommSettingsModel &model,
                                              bool accepted)
{
    CommunicationsChange change;
    change.accepted = accepted;
    change.settings = accepted ? model.Working() : before;
    change.portIdChanged = accepted && change.settings.portId != before.portId;
    const CommSettings &after = change.settings;
    const bool serverMoved = UsesGdbServer(after) && (after.ipAddress != before.ipAddress ||
                                                      after.ipPort != before.ipPort);
    change.linkChanged = accepted && (ProbeLibraryOf(after) != ProbeLibraryOf(before) ||
                                      after.gdbServer != before.gdbServer || serverMoved);
    return change;
}

int SequenceIntervalAfterCommChange(std::uint8_t portId)
{
    if (portId == 0xA0)
        return 200;
    if (portId >= 0x60)
        return 2;
    if (portId >= 0x30)
        return 1500;
    return 2;
}

int SequenceIntervalAfterCommChange(const CommSettings &settings)
{
    return UsesGdbServer(settings) ? 2 : SequenceIntervalAfterCommChange(settings.portId);
}

std::optional<int> ApplyCommunicationsChange(TTargetComm &comm, const CommunicationsChange &change,
                                             Notifier &notifier)
{
    if (!change.portIdChanged && !change.linkChanged)
        return std::nullopt;
    const CommSettings &s = change.settings;
    comm.UnloadProbeLibrary();
    try {
        comm.Configure(s);
    } catch (const ConversionError &e) {
        notifier.Error(e.what());
    }
    return SequenceIntervalAfterCommChange(s);
}
