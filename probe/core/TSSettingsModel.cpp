/*
 * Backs the target-specific settings dialog. The constructor copies the current reset settings
 * into working values; FormShow fills and enables the controls from them by probe kind and CPU
 * type; btnOKClick parses the controls back and sets accepted; TakeOverTSSettings then merges only
 * some accepted values into a ResetSettings. ResetSettingsFrom and StoreResetSettings copy the
 * same fields between SetupModel and ResetSettings.
 */
#include "TSSettingsModel.h"

#include "CommSettingsModel.h"
#include "ConversionError.h"
#include "Notifier.h"
#include "SetupModel.h"

namespace {

int DecimalOrZero(const std::string &text)
{
    // An empty box counts as 0 instead of raising a conversion error; any other text goes to
    // StrToInt.
    return text.empty() ? 0 : StrToInt(text);
}

} // namespace

int ProbeKindForMethod(const std::string &m)
{
    if (m == "Pexor Parallel")
        return 1;
    if (m == "USB")
        return 3;
    if (m == "mxBrontel Ethernet" || m == "mxBrontel Serial" || m == "mxBrontel Parallel")
        return 2;
    return 0;
}

const std::vector<std::string> &SpeedListItems(int kind)
{
    static const std::vector<std::string> usb{"1 : 6.0 MHz", "2 : 3.0 MHz", "3 : 2.0 MHz", "4 : 1.5 MHz",
                                              "5 : 1.2 MHz", "6 : 1.0 MHz", "7 : 850 KHz", "8 :   1 KHz"};
    switch (kind) {
    case 0: return ClockListItems('A');
    case 1: return ClockListItems('B');
    case 2: return ClockListItems('C');
    case 3: return usb;
    default: return ClockListItems(0);
    }
}

bool IsArmCpuType(int t)
{
    return t == 12 || t == 21 || t == 22 || t == 24 || t == 130;
}

TSSettingsModel::TSSettingsModel(int kind, int type, const ResetSettings &current)
    : probeKind(kind), cpuType(type), speed(current.afterResetJtagSpeed), delay(current.resetDelayTime),
      hardReset(current.armHardReset), resetLength(current.armResetLength), settleTime(current.armSettleLength)
{
}

void TSSettingsModel::FormShow()
{
    speedItems = SpeedListItems(probeKind);
    speedIndex = -1;
    speedText.clear();
    if (!speedItems.empty()) {
        // Stored speeds 1-8 select items 0-7, and 0 (not set) also selects the first item; e.g.
        // speed 3 on USB selects "3 : 2.0 MHz". An index outside the list leaves nothing selected.
        int index = speed == 0 ? 0 : speed - 1;
        if (index >= 0 && index < int(speedItems.size())) {
            speedIndex = index;
            speedText = speedItems[std::size_t(index)];
        }
    }
    // The ARM fields show values only for ARM CPU types; for any other type they are cleared and
    // disabled.
    if (IsArmCpuType(cpuType)) {
        hardResetChecked = hardReset == 1;
        hardResetEnabled = true;
        lenResetText = std::to_string(resetLength);
        lenSettleText = std::to_string(settleTime);
        armFieldsEnabled = true;
    } else {
        hardResetChecked = false;
        hardResetEnabled = false;
        lenResetText.clear();
        lenSettleText.clear();
        armFieldsEnabled = false;
    }
    // Only CPU type 64 enables the scrub box; FormShow leaves scrubText as it is.
    scrubEnabled = cpuType == kXScaleCpuType;
    delayText = std::to_string(delay);
    delayEnabled = true;
    speedEnabled = true;
}

bool TSSettingsModel::btnOKClick(Notifier &notifier)
{
    try {
        // The index + 1 turns a selection back into 1-8; empty text gives 1, and a text with no
        // selected index gives 0.
        int newSpeed = speedText.empty() ? 1 : speedIndex + 1;
        int newDelay = DecimalOrZero(delayText);
        // Everything is parsed into locals first, so a conversion error leaves every working value
        // unchanged.
        int newHard = 0, newLength = 0, newSettle = 0;
        if (IsArmCpuType(cpuType)) {
            newHard = hardResetChecked ? 1 : 0;
            newLength = DecimalOrZero(lenResetText);
            newSettle = DecimalOrZero(lenSettleText);
        }
        int newScrub = cpuType == kXScaleCpuType ? DecimalOrZero(scrubText) : 0;
        speed = newSpeed;
        delay = newDelay;
        hardReset = newHard;
        resetLength = newLength;
        settleTime = newSettle;
        scrubSize = newScrub;
    } catch (const ConversionError &e) {
        notifier.Error(e.what());
        return false;
    }
    accepted = true;
    return true;
}

void TakeOverTSSettings(ResetSettings &s, const TSSettingsModel &d)
{
    if (!d.accepted)
        return;
    // A dialog accepted with the first speed item (1) leaves the stored speed as it was.
    if (d.speed > 1)
        s.afterResetJtagSpeed = d.speed;
    if (d.delay > 0)
        s.resetDelayTime = d.delay;
    if (d.resetLength > 0)
        s.armResetLength = d.resetLength;
    if (d.settleTime > 0)
        s.armSettleLength = d.settleTime;
    if (d.hardReset == 1)
        s.armHardReset = 1;
    // RAM scrub is only ever switched on here, together with the new size.
    if (d.scrubSize > 0) {
        s.ramScrub = true;
        s.ramScrubSize = d.scrubSize;
    }
}

ResetSettings ResetSettingsFrom(const SetupModel &setup)
{
    ResetSettings r;
    r.afterResetJtagSpeed = setup.afterResetJtagSpeed;
    r.resetDelayTime = setup.resetDelayTime;
    r.armHardReset = setup.armHardReset;
    r.armResetLength = setup.armResetLength;
    r.armSettleLength = setup.armSettleLength;
    r.ramScrub = setup.ramScrubOn;
    // The setup's ramScrubOn holds the switch and its ramScrub holds the size.
    r.ramScrubSize = setup.ramScrub;
    return r;
}

void StoreResetSettings(SetupModel &setup, const ResetSettings &r)
{
    setup.afterResetJtagSpeed = r.afterResetJtagSpeed;
    setup.resetDelayTime = r.resetDelayTime;
    setup.armHardReset = r.armHardReset;
    setup.armResetLength = r.armResetLength;
    setup.armSettleLength = r.armSettleLength;
    setup.ramScrubOn = r.ramScrub;
    setup.ramScrub = r.ramScrubSize;
}
