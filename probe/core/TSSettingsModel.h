#pragma once
// The "Target Specific Settings" dialog without widgets, and the reset settings it
// edits.
#include <string>
#include <vector>

class Notifier;
struct SetupModel;

// Reset settings of the current setup (configuration-file keys in comments).
struct ResetSettings {
    int afterResetJtagSpeed = 0; // AfterResetJTAGSpeed: 0 = not set, else 1-8
    int resetDelayTime = 0;      // ResetDelayTime, ms
    int armHardReset = 0;        // ArmHardReset: 0 or 1 (ARM only)
    int armResetLength = 0;      // ArmResetLength, ms (ARM only)
    int armSettleLength = 0;     // ArmSettleLength, ms (ARM only)
    bool ramScrub = false;       // RAMScrub on/off (XScale, CPU type 64)
    int ramScrubSize = 0;        // RAMScrub size

    bool operator==(const ResetSettings &) const = default;
};

// Probe kind for a communication method: "Pexor Parallel" 1, "USB" 3, the three
// "mxBrontel" methods 2, anything else 0.
int ProbeKindForMethod(const std::string &method);
// Speed list of a probe kind (empty for other kinds).
const std::vector<std::string> &SpeedListItems(int probeKind);
bool IsArmCpuType(int cpuType);
constexpr int kXScaleCpuType = 64;

class TSSettingsModel {
public:
    // FormCreate: takes the probe kind, the CPU type code and the current settings;
    // the accepted flag is clear.
    TSSettingsModel(int probeKind, int cpuType, const ResetSettings &current);

    void FormShow();
    // Reads the controls. A box that is not a decimal number shows the framework's
    // conversion message; the dialog then stays open and nothing is accepted.
    bool btnOKClick(Notifier &notifier);
    void btnCancelClick() { accepted = false; }

    // ---- Controls ----
    std::vector<std::string> speedItems;
    int speedIndex = -1;
    std::string speedText;
    bool speedEnabled = false;
    std::string delayText;
    bool delayEnabled = false;
    bool hardResetChecked = false;
    bool hardResetEnabled = false;
    std::string lenResetText;
    std::string lenSettleText;
    bool armFieldsEnabled = false; // reset length, settle time and their labels
    std::string scrubText;
    bool scrubEnabled = false;

    // ---- Working values ----
    int probeKind;
    int cpuType;
    int speed;
    int delay;
    int hardReset;
    int resetLength;
    int settleTime;
    int scrubSize = 0;
    bool accepted = false;
};

// mTSMnuClick's take-over after an accepted dialog: speed above 1, delay and the
// ARM times above 0, hard reset only switched on, a scrub size above 0 switches
// RAM scrub on. Nothing changes when the dialog was not accepted.
void TakeOverTSSettings(ResetSettings &settings, const TSSettingsModel &dialog);

// Between the setup model's reset options and the dialog's settings.
ResetSettings ResetSettingsFrom(const SetupModel &setup);
void StoreResetSettings(SetupModel &setup, const ResetSettings &settings);
