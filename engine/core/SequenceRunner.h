#pragma once
// The sequence interpreters target set-up runs on the flash chips: reset, read
// and unprotect. They replay flash.ini steps through the probe's memory commands
// and report failures through the Notifier.
#include "FlashSequence.h"

#include <cstdint>
#include <string>

class Notifier;
class NumberEntry;
class Sleeper;
class TLargeIniFile;
class TTargetComm;

struct SequenceContext {
    SequenceContext(TTargetComm &c, Notifier &n, Sleeper &s, NumberEntry &num, const TLargeIniFile &ini)
        : comm(c), notifier(n), sleeper(s), numbers(num), flashIni(ini)
    {
    }
    TTargetComm &comm;
    Notifier &notifier;
    Sleeper &sleeper;
    NumberEntry &numbers;
    const TLargeIniFile &flashIni;
    std::string commandSection;  // the device's command type: count and step keys
    std::string deviceSection;   // the device's own section: SingleUnPro, SectorCount, SectorSize{k}
    std::uint8_t cpuType = 0;
    bool littleEndian = false;
    std::uint64_t flashBase = 0;  // flash start of the setup (64 bits for the 64-bit CPUs)
    BusGeometry geometry;
    bool endianChanged = false;      // chips wired in the other byte order: commands go out per chip reversed
    std::int32_t unlockDelayMs = 0;  // UnlockDelayTime of the setup
};

// Each returns true when the whole sequence ran; false after showing why it
// stopped. A D value that is not a number raises ConversionError.
bool FlashResetSequence(const SequenceContext &ctx, int stepCount, unsigned busBytes, unsigned chipBytes);
bool FlashReadSequence(const SequenceContext &ctx, int stepCount, unsigned busBytes, unsigned chipBytes);
// Once per sector from flashStart (32-bit CPUs).
bool FlashUnProtectSequence(const SequenceContext &ctx, std::uint32_t flashStart, int stepCount, unsigned chipBytes,
                            unsigned busBytes);
// The same with 64-bit addresses and memory commands (CPU types 94, 95, 140).
bool Flash64UnProtectSequence(const SequenceContext &ctx, int stepCount, unsigned chipBytes,
                              std::uint64_t flashStart64);
