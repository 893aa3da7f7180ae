/*
 * Turns the probe's status bits and error codes into message texts and shows them through a
 * Notifier. StatusText and ErrorText look the codes up in fixed tables, and ShowStatusReport and
 * ShowErrorReport put a prefix in front for the message box. ChecksummedErrorText uses a second,
 * lower-case table and appends the code and its echo in hex.
 */
#include "ProbeErrors.h"

#include "Notifier.h"

#include <cstdio>

namespace {

// Indexed by bit number, bit 0 (01h) first, as the trailing comments give.
const char *const kStatusBitTexts[8] = {
    "Chip in Reset",       // 01h
    "Target Halted",       // 02h
    "Target Stopped",      // 04h
    "Target Power Failed", // 08h
    "Cable Disconnected",  // 10h
    "Checkstop",           // 20h
    "Monitor Mode",        // 40h
    "Interface Not Initialized", // 80h
};

// Codes 0, 14-16 and 26-29, negative codes, and codes above 30 come back null.
const char *MainTableText(int code)
{
    switch (code) {
    case 1: return "Unknown Error";
    case 2: return "Target Power Failed";
    case 3: return "PC to Target Cable Disconnected";
    case 4: return "Unable to put Target into Background Mode";
    case 5: return "Target Being Held in Reset";
    case 6: return "Interface Not Initialized";
    case 7: return "Target Memory Write Verify Failure";
    case 8: return "Register Buffer Error";
    case 9: return "Invalid Register Code";
    case 10: return "Not Implemented";
    case 11: return "Clocks Frozen";
    case 12: return "Processor Running";
    case 13: return "Unknown Command";
    case 17: return "Bus Error";
    case 18: return "Command Checksum Error";
    case 19: return "Illegal Command";
    case 20: return "Invalid Parameter Value";
    case 21: return "Internal Processing Error";
    case 22: return "Flash Error";
    case 23: return "Invalid CPU";
    case 24: return "BDM Error";
    case 25: return "Buffer Full";
    case 30: return "Command Timeout";
    default: return nullptr;
    }
}

// Differs from the main table: it also has 26 and 27, and 13 reads "illegal command" as 19 does.
const char *ChecksummedTableText(int code)
{
    switch (code) {
    case 1: return "unknown fault";
    case 2: return "power not on target";
    case 3: return "cable disconnected";
    case 4: return "can not enter debug mode";
    case 5: return "target held in reset";
    case 6: return "not yet initialized";
    case 7: return "write verify failed";
    case 8: return "fp register buff add not set";
    case 9: return "invalid register code";
    case 10: return "not implemented";
    case 11: return "clocks frozen";
    case 12: return "processor running";
    case 13: return "illegal command";
    case 17: return "target bus error";
    case 18: return "bad checksum";
    case 19: return "illegal command";
    case 20: return "invalid parameter";
    case 21: return "internal error";
    case 22: return "flash error";
    case 23: return "invalid CPU type";
    case 24: return "BDM error";
    case 25: return "buffer full";
    case 26: return "operation done";
    case 27: return "DERET sent";
    case 30: return "command timeout";
    default: return nullptr;
    }
}

std::string Hex2(int value)
{
    char buf[8];
    // Only the low byte is printed, so 300 (12Ch) shows as "2C" and -1 as "FF".
    std::snprintf(buf, sizeof buf, "%02X", unsigned(value) & 0xFFu);
    return buf;
}

} // namespace

std::string StatusText(int mask)
{
    std::string text;
    // Bits above the low eight are ignored, so a mask of 0x100 alone reads "Target Running".
    if ((mask & 0xFF) == 0)
        text = "Target Running";
    // Each set bit overwrites the text, so the highest one wins: 0x06 gives "Target Stopped".
    for (int bit = 0; bit < 8; ++bit)
        if (mask & (1 << bit))
            text = kStatusBitTexts[bit];
    return text;
}

std::string ErrorText(int code)
{
    // Kept only when no table text is found and the code is 25 or less. For example, 14 gives
    // "Unknown BDM Error Code : 14", and -1 does the same.
    std::string text = "Unknown BDM Error Code : " + std::to_string(code);
    if (const char *t = MainTableText(code))
        text = t;
    // Overrides any table entry above 25 except 30, so 26 through 29 and 31 up all read "Unknown
    // Error Type".
    if (code > 25 && code != 30)
        text = "Unknown Error Type";
    return text;
}

std::string ChecksummedErrorText(int code, int echo)
{
    const char *t = ChecksummedTableText(code);
    // An unknown code yields an empty string with no fallback text, unlike ErrorText.
    if (!t)
        return std::string();
    return std::string(t) + " (" + Hex2(code) + ":" + Hex2(echo) + ")";
}

void ShowErrorReport(Notifier &notifier, int code)
{
    notifier.Message("Target Communications Error: " + ErrorText(code));
}

void ShowStatusReport(Notifier &notifier, int mask)
{
    notifier.Message("Target Communication Status : " + StatusText(mask));
}
