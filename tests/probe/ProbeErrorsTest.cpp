/*
 * Tests the text lookups for probe status masks and error codes, and the two report helpers that
 * post those texts through a notifier. StatusText names a mask by its highest set bit. ErrorText
 * reads a table and has two different fallbacks. ChecksummedErrorText appends the code and the
 * echo in hex, and the Show reports are captured by a RecordingNotifier.
 */
#include "ProbeErrors.h"

#include "Notifier.h"

#include <gtest/gtest.h>

// A mask with several bits set reads as its highest bit: 0x0A has bits 0x08 and 0x02, so it reads
// "Target Power Failed". 0x00 has no bit set and reads "Target Running".
TEST(ProbeErrors, StatusTextNamesTheHighestSetBit)
{
    const std::pair<int, const char *> cases[] = {
        {0x00, "Target Running"},      {0x01, "Chip in Reset"},       {0x02, "Target Halted"},
        {0x04, "Target Stopped"},      {0x06, "Target Stopped"},      {0x08, "Target Power Failed"},
        {0x0A, "Target Power Failed"}, {0x10, "Cable Disconnected"},  {0x20, "Checkstop"},
        {0x40, "Monitor Mode"},        {0x80, "Interface Not Initialized"}, {0xFF, "Interface Not Initialized"},
        {0x21, "Checkstop"},
    };
    for (auto [mask, text] : cases)
        EXPECT_EQ(StatusText(mask), text) << "mask " << mask;
}

// There are two fallbacks. Codes 0 and 14 to 16 read as an unknown BDM code followed by the
// decimal number. Codes 26, 28, 29, 31 and 255 read "Unknown Error Type".
TEST(ProbeErrors, ErrorTextTableAndFallbacks)
{
    const std::pair<int, std::string> cases[] = {
        {0, "Unknown BDM Error Code : 0"},
        {1, "Unknown Error"},
        {3, "PC to Target Cable Disconnected"},
        {4, "Unable to put Target into Background Mode"},
        {13, "Unknown Command"},
        {14, "Unknown BDM Error Code : 14"},
        {15, "Unknown BDM Error Code : 15"},
        {16, "Unknown BDM Error Code : 16"},
        {17, "Bus Error"},
        {22, "Flash Error"},
        {25, "Buffer Full"},
        {26, "Unknown Error Type"},
        {28, "Unknown Error Type"},
        {29, "Unknown Error Type"},
        {30, "Command Timeout"},
        {31, "Unknown Error Type"},
        {255, "Unknown Error Type"},
    };
    for (const auto &[code, text] : cases)
        EXPECT_EQ(ErrorText(code), text) << "code " << code;
}

// Code and echo print as two-digit uppercase hex, so 27 and 0x01 give "(1B:01)". A code with no
// entry gives an empty string, not a fallback text.
TEST(ProbeErrors, ChecksummedTextCarriesCodeAndEcho)
{
    EXPECT_EQ(ChecksummedErrorText(3, 0xB1), "cable disconnected (03:B1)");
    EXPECT_EQ(ChecksummedErrorText(27, 0x01), "DERET sent (1B:01)");
    EXPECT_EQ(ChecksummedErrorText(30, 0xE1), "command timeout (1E:E1)");
    EXPECT_EQ(ChecksummedErrorText(13, 0x0A), "illegal command (0D:0A)");
    EXPECT_EQ(ChecksummedErrorText(14, 0xB1), "");
    EXPECT_EQ(ChecksummedErrorText(0, 0xB1), "");
    EXPECT_EQ(ChecksummedErrorText(28, 0xB1), "");
}

// Error 2 and status 0x0A share the words "Target Power Failed" but keep their own prefixes. Only
// the first entry's kind is checked, and it is a plain Message.
TEST(ProbeErrors, ReportsArePlainMessages)
{
    RecordingNotifier n;
    ShowErrorReport(n, 15);
    ShowStatusReport(n, 0x0A);
    ShowErrorReport(n, 2);
    ASSERT_EQ(n.entries.size(), 3u);
    EXPECT_EQ(n.entries[0].kind, RecordingNotifier::Kind::Message);
    EXPECT_EQ(n.entries[0].text, "Target Communications Error: Unknown BDM Error Code : 15");
    EXPECT_EQ(n.entries[1].text, "Target Communication Status : Target Power Failed");
    EXPECT_EQ(n.entries[2].text, "Target Communications Error: Target Power Failed");
}
