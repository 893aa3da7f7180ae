#pragma once
// The "Host To Target Communications" dialog without widgets: the working copy,
// the state of every control, and the rules that turn a method and a port into
// the probe link's port id.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CommSettings.h"

class Notifier;
class TTargetComm;

// The clock list for a method text: 'A', 'B', 'C', 'D', or 0 when it has none.
char ClockListFor(const std::string &method);
const std::vector<std::string> &ClockListItems(char list);

// Methods offered in the list, in order; on a newer OS only Ethernet and USB.
// "GDB Server" (a debug server through libromwrite-gdb.so) ends the list on any OS.
std::vector<std::string> CommMethodList(bool newerOs);

// What the machine offers the dialog: its serial devices by name (FindSerialDevices)
// and the GDB server profiles of gdbservers.ini (GdbServerProfiles).
struct CommChoices {
    std::vector<std::string> serialDevices;
    std::vector<std::string> gdbProfiles;
};
// The serial devices and server profiles of this machine and program folder.
CommChoices MachineCommChoices(const std::string &programFolder);
// The first item of a GDB server's port list: a server reached over TCP.
inline constexpr const char *kGdbTcpPortItem = "TCP/IP";
// The first item of the profile list: no profile, the library's defaults.
inline constexpr const char *kGdbDefaultProfileItem = "(defaults)";

class CommSettingsModel {
public:
    enum class Focus { None, ClockList, IpAddress, IpPort, BaudRate, Profile };

    // FormCreate: fills the working copy and the controls from the main window's values.
    CommSettingsModel(const CommSettings &current, bool newerOs, CommChoices choices = {});

    // The user chose or typed another method.
    void CommMethodComboBoxChange(const std::string &methodText);
    // The user chose another port (a GDB server: TCP or a serial device).
    void CommPortComboBoxChange(int index);
    // Fills the clock list for the current method text (left alone for other texts).
    void UpdateCommSettings();
    // Checks the entries; on success the working copy holds the result and true is
    // returned. Otherwise a message has been shown, `focus` says where the focus goes,
    // and the dialog stays open.
    bool CommOkButtonClick(Notifier &notifier);

    const CommSettings &Working() const { return working_; }

    // ---- Controls (the widget copies these both ways) ----
    std::vector<std::string> methodItems;
    std::string methodText;
    std::vector<std::string> portItems;
    int portIndex = -1;
    bool portEnabled = false;
    std::string ipAddressText;
    bool ipAddressEnabled = false;
    std::string ipPortText;
    bool ipPortEnabled = false;
    std::vector<std::string> baudItems{"9600", "19200", "38400", "115200"};
    std::string baudText;
    bool baudEnabled = false;
    std::vector<std::string> clockItems;
    int clockIndex = -1;
    bool clockEnabled = true;
    std::string clockLabel = "Debug Port Clock Rate : ";
    // The address and port labels: "IP Address :" and "Port :", a GDB server's own.
    std::string ipAddressLabel = "IP Address :";
    std::string ipPortLabel = "Port :";
    // The probe library the choice loads ("Probe Library :", shown only).
    std::string libraryText;
    std::vector<std::string> profileItems;
    std::string profileText;
    bool profileEnabled = false;
    Focus focus = Focus::None;

private:
    void DisableAll();
    void FillPorts(const std::string &prefix, int first, int last, int select);
    // Serial ports by their Linux names: those of COM1-COM4 found on the machine
    // (all four when none is), and the stored one whether found or not.
    void FillSerialPorts(std::uint8_t select);
    // A GDB server: TCP, or one of the serial devices (the stored one kept).
    void FillGdbPorts(const std::string &storedAddress);
    void ShowGdbPortChoice();
    void ShowLibrary();
    bool GdbServerChosen() const;
    bool GdbServerOk(Notifier &notifier, CommSettings &result);

    CommSettings working_;
    bool newerOs_;
    CommChoices choices_;
    std::vector<std::uint8_t> serialPortIds_;  // port id of each serial port item
};

// What Communications1Click learns from the dialog.
struct CommunicationsChange {
    bool accepted = false;        // closed with OK
    bool portIdChanged = false;   // accepted with a port id other than before
    // Accepted with another probe library or server profile, or another address or
    // port of a GDB server: the link is re-opened as for a new port id.
    bool linkChanged = false;
    CommSettings settings;        // the main window's values afterwards (unchanged when cancelled)
};

// Result of a closed dialog, given the values before it.
CommunicationsChange MakeCommunicationsChange(const CommSettings &before, const CommSettingsModel &model,
                                              bool accepted);

// Sequence timer interval after the port id changed in the dialog.
int SequenceIntervalAfterCommChange(std::uint8_t portId);
// The same for the whole choice: a GDB server answers within a round trip of the
// network, so it is polled like the fast ports (2 ms) whatever its port id says.
int SequenceIntervalAfterCommChange(const CommSettings &settings);

// Re-opens the link when the port id or the link changed (UnloadProbeLibrary, Configure) and
// returns the new sequence timer interval; nothing when the link stays as it was.
// A baud-rate text that is not a number is shown through the notifier (error box).
// The caller then writes the six settings, whether confirmed or cancelled.
std::optional<int> ApplyCommunicationsChange(TTargetComm &comm, const CommunicationsChange &change,
                                             Notifier &notifier);
