/*
 * Holds the state of the communication settings dialog as plain fields (texts, item lists,
 * indexes, enabled flags, labels) and turns it into a CommSettings. The constructor fills the
 * fields from stored settings. The method and port change handlers recompute them as the user
 * picks. CommOkButtonClick validates and commits to working_, setting focus to the field at fault.
 * MakeCommunicationsChange compares the result with the settings from before, and
 * ApplyCommunicationsChange reconfigures TTargetComm only when the port or the link changed.
 */
#include "CommSettingsModel.h"

#include "ConversionError.h"
#include "GdbServerChoice.h"
#include "Notifier.h"
#include "SerialPorts.h"
#include "TTargetComm.h"

#include <algorithm>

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
    // A port index is added to this base to form the stored port id. For example, USB port id 50
    // sits at index 50 - 48 = 2, shown as "USB2".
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
    // An address with no dot is refused before any part is parsed, so it returns false rather than
    // throwing.
    if (address.find('.') == std::string::npos)
        return false;
    std::string rest = address;
    if (!TakeIpPart(rest, 11) || !TakeIpPart(rest, 7) || !TakeIpPart(rest, 3))
        return false;
    std::int32_t last = StrToInt(rest);
    return last >= 0 && last <= 255;
}

} // namespace

// Returns 0 for the GDB server and for the parallel names that are not in the method list.
// UpdateCommSettings then leaves the clock items as they were.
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

// Each list has eight entries, matching the divisors 1 to 8 that CommOkButtonClick accepts. Any
// other letter gets the shared empty list.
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
        return {"mxBrontel Ethernet", "USB", kGdbServerMethod};
    return {"Tremlet Parallel", "Pexor Parallel", "mxBrontel Ethernet", "mxBrontel Serial",
            "mxBrontel Parallel", "Quillon", "USB", kGdbServerMethod};
}

CommChoices MachineCommChoices(const std::string &programFolder)
{
    return CommChoices{FindSerialDevices(), GdbServerProfiles(programFolder)};
}

CommSettingsModel::CommSettingsModel(const CommSettings &current, bool newerOs, CommChoices choices)
    : working_(current), newerOs_(newerOs), choices_(std::move(choices))
{
    const std::string &m = current.commMethod;
    methodText = m;
    ipAddressText = current.ipAddress;
    ipPortText = current.ipPort;
    baudText = current.baudRate;
    clockLabel = "Debug Port Clock Rate : ";

    // The clock list must be loaded before clockIndex is set, because the stored divisor is
    // checked against its size. Divisor 3 selects index 2; divisor 0, or one past the list, gives
    // -1, meaning no selection.
    UpdateCommSettings();
    int divisorIndex = int(current.clockDivisor) - 1;
    clockIndex = divisorIndex >= 0 && divisorIndex < int(clockItems.size()) ? divisorIndex : -1;

    DisableAll();
    if (!newerOs_) {
        if (m == "mxBrontel Serial") {
            baudEnabled = true;
            FillSerialPorts(current.portId);
        } else if (IsParallelAtCreate(m)) {
            // Example: stored port id 178 with base 177 selects index 1, "LPT2". An id below the
            // base gives a negative select, which shows the first port.
            FillPorts("LPT", 1, 3, current.portId - PortBase(m));
        }
    }
    if (IsEthernet(m)) {
        ipAddressEnabled = ipPortEnabled = true;
        working_.portId = 64;
    } else if (m == "USB") {
        FillPorts("USB", 0, 15, current.portId - 48);
        ipPortText = " ";
    } else if (m == kGdbServerMethod) {
        FillGdbPorts(current.ipAddress);
        // portIndex above 0 means the stored address was a device path. Its stored port text is
        // then the baud rate, and the TCP fields are blanked.
        if (portIndex > 0) {
            // A serial device: its rate travels as the port text.
            baudText = current.ipPort.empty() ? CommSettings{}.baudRate : current.ipPort;
            ipAddressText.clear();
            ipPortText.clear();
        }
        ShowGdbPortChoice();
    }
    // The profiles of gdbservers.ini, and a stored one that the file lacks.
    profileItems = {kGdbDefaultProfileItem};
    for (const auto &p : choices_.gdbProfiles)
        profileItems.push_back(p);
    profileText = current.gdbServer.empty() ? std::string(kGdbDefaultProfileItem) : current.gdbServer;
    // A stored profile that the file lacks is appended, so it stays selectable and is shown as
    // stored.
    if (std::find(profileItems.begin(), profileItems.end(), profileText) == profileItems.end())
        profileItems.push_back(profileText);
    methodItems = CommMethodList(newerOs_);
    methodText = m;
    ShowLibrary();
}

bool CommSettingsModel::GdbServerChosen() const { return methodText == kGdbServerMethod; }

void CommSettingsModel::ShowLibrary()
{
    // When another method is picked while the stored settings still use the GDB server, the
    // default library is shown, since OK clears the stored library in that case.
    if (GdbServerChosen())
        libraryText = kGdbProbeLibrary;
    else if (UsesGdbServer(working_))
        libraryText = kDefaultProbeLibrary;
    else
        libraryText = ProbeLibraryOf(working_);
}

// serialPortIds_ matches portItems entry for entry, so CommOkButtonClick can turn portIndex back
// into a port id.
void CommSettingsModel::FillSerialPorts(std::uint8_t select)
{
    portItems.clear();
    serialPortIds_.clear();
    for (const auto &device : choices_.serialDevices)
        if (const std::uint8_t id = PortIdForSerialDevice(device))
            serialPortIds_.push_back(id);
    // Without any of the four on this machine all four are offered, so that the
    // method can still be chosen; a stored port is kept whether found or not.
    if (serialPortIds_.empty())
        serialPortIds_ = {193, 194, 195, 196};
    // Example: devices give 193 and 195, and the stored id is 194 with a known device name. 194 is
    // added, the list is sorted to 193, 194, 195, and index 1 is selected. A select that is not in
    // the list selects index 0.
    if (!SerialDeviceForPortId(select).empty() &&
        std::find(serialPortIds_.begin(), serialPortIds_.end(), select) == serialPortIds_.end()) {
        serialPortIds_.push_back(select);
        std::sort(serialPortIds_.begin(), serialPortIds_.end());
    }
    for (const std::uint8_t id : serialPortIds_)
        portItems.push_back(SerialDeviceForPortId(id));
    portEnabled = true;
    const auto at = std::find(serialPortIds_.begin(), serialPortIds_.end(), select);
    portIndex = at == serialPortIds_.end() ? 0 : int(at - serialPortIds_.begin());
}

// Index 0 is always the TCP entry and the serial devices follow it. serialPortIds_ is emptied
// because these entries carry no port ids. A stored address starting with "/" is taken as a device
// path and appended when no current device matches it.
void CommSettingsModel::FillGdbPorts(const std::string &storedAddress)
{
    serialPortIds_.clear();
    portItems = {kGdbTcpPortItem};
    for (const auto &device : choices_.serialDevices)
        portItems.push_back(device);
    portIndex = 0;
    if (!storedAddress.empty() && storedAddress.front() == '/') {
        auto at = std::find(portItems.begin(), portItems.end(), storedAddress);
        if (at == portItems.end())
            at = portItems.insert(portItems.end(), storedAddress);
        portIndex = int(at - portItems.begin());
    }
    portEnabled = true;
}

void CommSettingsModel::ShowGdbPortChoice()
{
    // TCP: host and port; a serial device: its baud rate.
    const bool tcp = portIndex <= 0;
    ipAddressEnabled = ipPortEnabled = tcp;
    baudEnabled = !tcp;
    ipAddressLabel = "Server Host :";
    ipPortLabel = "TCP Port :";
    // Clearing the clock list does not block OK, because the GDB branch of CommOkButtonClick never
    // reads clockIndex.
    clockItems.clear();
    clockIndex = -1;
    clockEnabled = false;
    profileEnabled = true;
}

void CommSettingsModel::CommPortComboBoxChange(int index)
{
    // Only the GDB server method reacts to the port choice, switching between host and port or
    // baud rate; other methods only store the index.
    portIndex = index;
    if (GdbServerChosen())
        ShowGdbPortChoice();
}

void CommSettingsModel::DisableAll()
{
    portEnabled = ipAddressEnabled = ipPortEnabled = baudEnabled = false;
}

// Example: FillPorts("USB", 0, 15, 20) lists USB0 to USB15, and because 20 is past the end it
// selects USB0.
void CommSettingsModel::FillPorts(const std::string &prefix, int first, int last, int select)
{
    portItems.clear();
    for (int i = first; i <= last; ++i)
        portItems.push_back(prefix + std::to_string(i));
    portEnabled = true;
    // A stored port id outside this method's range shows the first port.
    portIndex = select >= 0 && select < int(portItems.size()) ? select : 0;
}

// A method change selects the first port, or none for Ethernet, so a stored port is restored only
// by the constructor. clockEnabled and profileEnabled are reset here and switched back by
// ShowGdbPortChoice for the GDB server.
void CommSettingsModel::CommMethodComboBoxChange(const std::string &text)
{
    methodText = text;
    DisableAll();
    clockEnabled = true;
    profileEnabled = false;
    ipAddressLabel = "IP Address :";
    ipPortLabel = "Port :";
    if (IsListedParallel(text)) {
        FillPorts("LPT", 1, 3, 0);
    } else if (IsEthernet(text)) {
        ipAddressEnabled = ipPortEnabled = true;
        ipPortText = "1000";
        portItems.clear();
        portIndex = -1;
    } else if (text == "mxBrontel Serial") {
        baudEnabled = true;
        FillSerialPorts(0);
    } else if (text == "USB") {
        FillPorts("USB", 0, 15, 0);
        ipPortText = " ";
    } else if (text == kGdbServerMethod) {
        FillGdbPorts("");
        // Host and TCP port keep what was typed when usable; otherwise they take localhost and
        // 3333.
        if (ipAddressText.empty())
            ipAddressText = "localhost";
        if (!ValidTcpPort(ipPortText))
            ipPortText = "3333";
        ShowGdbPortChoice();
    }
    clockLabel = "Debug Port Clock Rate : ";
    // A method with a clock list starts at index 0, divisor 1. A method without one keeps the
    // previous list.
    UpdateCommSettings();
    ShowLibrary();
}

void CommSettingsModel::UpdateCommSettings()
{
    char list = ClockListFor(methodText);
    if (!list)
        return;
    clockItems = ClockListItems(list);
    clockIndex = 0;
}

// Checks the profile first, then host and port for TCP, or the baud rate for a device. The first
// failure sets focus and returns false with result partly written.
bool CommSettingsModel::GdbServerOk(Notifier &notifier, CommSettings &result)
{
    result.commMethod = kGdbServerMethod;
    result.portId = kGdbServerPortId;
    result.probeLibrary = kGdbProbeLibrary;
    result.gdbServer = profileText == kGdbDefaultProfileItem ? std::string() : profileText;
    if (!result.gdbServer.empty() && !ValidGdbServerProfileName(result.gdbServer)) {
        notifier.Message("Invalid GDB Server Profile. Please choose one of the listed profiles.");
        focus = Focus::Profile;
        return false;
    }
    // An index out of range is treated as TCP, the same as index 0.
    if (portIndex <= 0 || portIndex >= int(portItems.size())) {
        if (!ValidGdbServerHost(ipAddressText)) {
            notifier.Message("Invalid GDB Server Host. Please enter a host name or an IP address.");
            focus = Focus::IpAddress;
            return false;
        }
        if (!ValidTcpPort(ipPortText)) {
            notifier.Message("Invalid GDB Server Port. Please enter a TCP port from 1 to 65535.");
            focus = Focus::IpPort;
            return false;
        }
        result.ipAddress = ipAddressText;
        result.ipPort = ipPortText;
        return true;
    }
    std::int32_t rate = 0;
    if (!TryStrToInt(baudText, rate) || rate <= 0) {
        notifier.Message("Invalid Baud Rate. Please choose one of the listed rates.");
        focus = Focus::BaudRate;
        return false;
    }
    // For a device, the path goes into ipAddress and the rate into ipPort, which is how the
    // constructor reads them back.
    result.ipAddress = portItems[std::size_t(portIndex)];
    result.ipPort = baudText;
    return true;
}

// Validates into a copy and commits it to working_ only on success, so a refused OK leaves the
// working settings unchanged.
bool CommSettingsModel::CommOkButtonClick(Notifier &notifier)
{
    focus = Focus::None;
    if (GdbServerChosen()) {
        // No debug clock: the server sets its adapter's speed; the stored divisor stays.
        CommSettings result = working_;
        if (!GdbServerOk(notifier, result))
            return false;
        working_ = result;
        return true;
    }
    // Example: clockIndex 3 gives divisor 4. With no list entry selected, clockIndex is -1 and OK
    // is refused here.
    int divisor = clockIndex + 1;
    if (clockIndex < 0 || clockIndex >= int(clockItems.size()) || divisor < 1 || divisor > 8) {
        notifier.Message("Invalid Debug Port Speed. Please enter a value between 1 and 8");
        focus = Focus::ClockList;
        return false;
    }
    CommSettings result = working_;
    result.commMethod = methodText;
    int base = PortBase(methodText);
    // The serial method takes its id from serialPortIds_, using the first entry when portIndex is
    // out of range. Other methods with a base add portIndex, so LPT3 under base 1 gives id 3. A
    // method with base -1 keeps the stored id.
    if (methodText == "mxBrontel Serial" && !serialPortIds_.empty())
        result.portId = serialPortIds_[std::size_t(portIndex < 0 || portIndex >= int(serialPortIds_.size()) ? 0 : portIndex)];
    else if (base >= 0)
        result.portId = std::uint8_t(base + (portIndex < 0 ? 0 : portIndex));
    // Leaving the GDB server goes back to the simulator (a library chosen by hand
    // in the settings file stays); a server profile means nothing without it.
    if (UsesGdbServer(result))
        result.probeLibrary.clear();
    result.gdbServer.clear();
    if (IsEthernet(methodText)) {
        result.portId = 64;
        result.ipAddress = ipAddressText;
        result.ipPort = ipPortText;
        // CheckIpAddress throws when a part is not a number. That is reported as an error and OK
        // is refused without setting focus.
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
        // Only 1000 is accepted, the value CommMethodComboBoxChange fills in for Ethernet.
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

// A refused dialog yields the old settings with both flags false. linkChanged covers a different
// probe library, a different profile, or a GDB server at a new host or port. A port id change
// alone sets only portIdChanged.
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

// Example: USB ids 48 to 63 fall within 0x30 to 0x5F and give 1500. 0xA0 is matched before the >=
// 0x60 test, which would otherwise give 2.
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
    // The library is unloaded before Configure whenever anything changed. A ConversionError from
    // Configure is only reported, and the interval is still returned.
    comm.UnloadProbeLibrary();
    try {
        comm.Configure(s);
    } catch (const ConversionError &e) {
        notifier.Error(e.what());
    }
    return SequenceIntervalAfterCommChange(s);
}
