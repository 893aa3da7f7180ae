/*
 * Checks the reset-settings dialog model and its helpers: how probe method names map to a probe
 * kind, the speed list for each kind, how FormShow fills the dialog fields from stored
 * ResetSettings for a given CPU, and how TakeOverTSSettings copies fields back only after
 * btnOKClick has accepted them. The tests use the call order the model needs: construct it with
 * probe kind, CPU and stored settings, call FormShow, edit the fields, call btnOKClick with a
 * notifier, then call TakeOverTSSettings. A last test round-trips ResetSettings through
 * SetupModel.
 */
#include "TSSettingsModel.h"

#include "Notifier.h"

#include <gtest/gtest.h>

TEST(TSSettingsModel, ProbeKindAndSpeedLists)
{
    // Names the test does not map to kinds 1 to 3 give kind 0, including a slash-separated
    // spelling of a parallel method.
    EXPECT_EQ(ProbeKindForMethod("Pexor Parallel"), 1);
    EXPECT_EQ(ProbeKindForMethod("Tremlet Parallel"), 0);
    EXPECT_EQ(ProbeKindForMethod("Tremlet/Parallel"), 0);
    EXPECT_EQ(ProbeKindForMethod("Quillon"), 0);
    EXPECT_EQ(ProbeKindForMethod("USB"), 3);
    EXPECT_EQ(ProbeKindForMethod("mxBrontel Serial"), 2);
    EXPECT_EQ(ProbeKindForMethod("Corvane Ethernet"), 0);
    // Each kind has its own list of "index : rate" items, and kind 3's list is pinned whole. Kind
    // 4 has no list at all.
    EXPECT_EQ(SpeedListItems(0).front(), "1 : 380 KHz");
    EXPECT_EQ(SpeedListItems(1)[7], "8 :  30 KHz");
    EXPECT_EQ(SpeedListItems(2)[0], "1 :  18 MHz");
    EXPECT_EQ(SpeedListItems(3), (std::vector<std::string>{"1 : 6.0 MHz", "2 : 3.0 MHz", "3 : 2.0 MHz",
                                                            "4 : 1.5 MHz", "5 : 1.2 MHz", "6 : 1.0 MHz",
                                                            "7 : 850 KHz", "8 :   1 KHz"}));
    EXPECT_TRUE(SpeedListItems(4).empty());
}

TEST(TSSettingsModel, FormShowForArmAndOtherCpus)
{
    // The ResetSettings fields, in order as SetupModelRoundTrip shows: speed, delay, hard reset,
    // reset length, settle length, scrub on, scrub size.
    ResetSettings s{5, 100, 1, 20, 30, true, 4096};
    TSSettingsModel arm(3, 21, s);
    EXPECT_FALSE(arm.accepted);
    arm.FormShow();
    // A stored speed n selects item n-1, so speed 5 shows index 4, "5 : 1.2 MHz" in kind 3's list.
    EXPECT_EQ(arm.speedIndex, 4);
    EXPECT_EQ(arm.speedText, "5 : 1.2 MHz");
    EXPECT_TRUE(arm.hardResetChecked);
    EXPECT_TRUE(arm.hardResetEnabled);
    EXPECT_EQ(arm.lenResetText, "20");
    EXPECT_EQ(arm.lenSettleText, "30");
    // With CPU 21 the hard-reset and length fields are enabled and filled, and scrub is disabled.
    EXPECT_TRUE(arm.armFieldsEnabled);
    EXPECT_FALSE(arm.scrubEnabled);
    EXPECT_EQ(arm.scrubText, ""); // never filled from the stored size
    EXPECT_EQ(arm.delayText, "100");

    // CPU 64 with default settings is the opposite case: scrub is enabled, and the hard-reset and
    // length fields are disabled and left empty.
    TSSettingsModel xscale(0, 64, ResetSettings{});
    xscale.FormShow();
    EXPECT_EQ(xscale.speedIndex, 0); // speed 0 shows the first item
    EXPECT_FALSE(xscale.hardResetEnabled);
    EXPECT_FALSE(xscale.armFieldsEnabled);
    EXPECT_EQ(xscale.lenResetText, "");
    EXPECT_TRUE(xscale.scrubEnabled);
}

TEST(TSSettingsModel, TakeOverRules)
{
    // The cases show when take-over keeps the stored value. Speed index 0 keeps 0 or 5, while
    // index 2 stores 3. A delay of "0" keeps 50. An unticked hard reset never clears a stored 1.
    // CPU 0 ignores the length fields, and "8192" turns scrub on only for CPU 64.
    struct Case {
        const char *name;
        int cpu;
        ResetSettings stored;
        int speedIndex;
        const char *delay, *len, *settle, *scrub;
        bool hard;
        ResetSettings expected;
    } cases[] = {
        {"speed item 1 keeps 0", 0, {0, 0, 0, 0, 0, false, 0}, 0, "", "", "", "", false, {0, 0, 0, 0, 0, false, 0}},
        {"speed item 1 keeps 5", 0, {5, 0, 0, 0, 0, false, 0}, 0, "", "", "", "", false, {5, 0, 0, 0, 0, false, 0}},
        {"speed 3 taken", 0, {5, 0, 0, 0, 0, false, 0}, 2, "", "", "", "", false, {3, 0, 0, 0, 0, false, 0}},
        {"delay 0 keeps stored", 0, {0, 50, 0, 0, 0, false, 0}, 0, "0", "", "", "", false, {0, 50, 0, 0, 0, false, 0}},
        {"delay taken", 0, {0, 50, 0, 0, 0, false, 0}, 0, "75", "", "", "", false, {0, 75, 0, 0, 0, false, 0}},
        {"unticked hard reset stays on", 21, {0, 0, 1, 10, 10, false, 0}, 0, "", "", "", "", false,
         {0, 0, 1, 10, 10, false, 0}},
        {"ticked hard reset, ARM times", 130, {0, 0, 0, 10, 10, false, 0}, 0, "", "200", "300", "", true,
         {0, 0, 1, 200, 300, false, 0}},
        {"non-ARM leaves ARM values", 0, {0, 0, 1, 10, 20, false, 0}, 0, "", "99", "99", "", true,
         {0, 0, 1, 10, 20, false, 0}},
        {"scrub on XScale", 64, {0, 0, 0, 0, 0, false, 0}, 0, "", "", "", "8192", false, {0, 0, 0, 0, 0, true, 8192}},
        {"scrub ignored elsewhere", 12, {0, 0, 0, 0, 0, false, 0}, 0, "", "", "", "8192", false,
         {0, 0, 0, 0, 0, false, 0}},
    };
    for (const auto &c : cases) {
        TSSettingsModel d(0, c.cpu, c.stored);
        d.FormShow();
        // speedText is set to match speedIndex, because the OK handling sees both.
        d.speedIndex = c.speedIndex;
        d.speedText = d.speedItems[std::size_t(c.speedIndex)];
        d.delayText = c.delay;
        d.lenResetText = c.len;
        d.lenSettleText = c.settle;
        d.scrubText = c.scrub;
        d.hardResetChecked = c.hard;
        RecordingNotifier n;
        // Every case must pass validation, so a wrong take-over cannot hide behind a rejected OK.
        ASSERT_TRUE(d.btnOKClick(n)) << c.name;
        ResetSettings s = c.stored;
        TakeOverTSSettings(s, d);
        EXPECT_EQ(s, c.expected) << c.name;
    }
}

TEST(TSSettingsModel, BadNumberIsNotAccepted)
{
    ResetSettings stored{4, 10, 0, 5, 5, false, 0};
    TSSettingsModel d(0, 21, stored);
    d.FormShow();
    d.speedIndex = 6;
    d.speedText = d.speedItems[6];
    d.lenResetText = "12ms";
    RecordingNotifier n;
    // Text that is not an integer makes OK fail. The notifier gets a message quoting the text, and
    // accepted stays false, so take-over leaves s unchanged.
    EXPECT_FALSE(d.btnOKClick(n));
    EXPECT_FALSE(d.accepted);
    EXPECT_EQ(n.Last(), "'12ms' is not a valid integer value");
    ResetSettings s = stored;
    TakeOverTSSettings(s, d);
    EXPECT_EQ(s, stored);

    // Cancel after an accepted OK takes nothing over either.
    d.lenResetText = "12";
    EXPECT_TRUE(d.btnOKClick(n));
    // Cancel after a successful OK withdraws the acceptance, so the fields that would now pass are
    // still not taken over.
    d.btnCancelClick();
    TakeOverTSSettings(s, d);
    EXPECT_EQ(s, stored);
}

#include "SetupModel.h"

TEST(TSSettingsModel, SetupModelRoundTrip)
{
    SetupModel setup;
    ResetSettings r{3, 11, 1, 22, 33, true, 44};
    // StoreResetSettings and ResetSettingsFrom must map the same fields, or the round trip at the
    // end fails.
    StoreResetSettings(setup, r);
    EXPECT_EQ(setup.afterResetJtagSpeed, 3);
    EXPECT_EQ(setup.resetDelayTime, 11);
    EXPECT_EQ(setup.armHardReset, 1);
    EXPECT_EQ(setup.armResetLength, 22);
    EXPECT_EQ(setup.armSettleLength, 33);
    EXPECT_TRUE(setup.ramScrubOn);
    EXPECT_EQ(setup.ramScrub, 44);
    EXPECT_EQ(ResetSettingsFrom(setup), r);
}
