#pragma once
#include <string>

// What the machine offers, as start-up asks it: the operating-system version
// and whether there are parallel or serial ports for the probe methods that use
// them (the newer-OS flag hides those methods when there are none). The
// program asks the running kernel; tests set the answers.
class OsVersionQuery {
public:
    virtual ~OsVersionQuery() = default;
    // False when the version cannot be determined.
    virtual bool Query(int &major, int &minor) = 0;
    // True when the machine has a parallel port or a serial port.
    virtual bool HasLegacyPorts() = 0;
};

// Major and minor of the running kernel (uname release, e.g. "6.1.0-18-amd64");
// parallel ports as the kernel lists them (/dev/parport*, /proc/sys/dev/parport),
// serial ports with a UART behind them (/sys/class/tty/ttyS*/type not 0) and
// USB serial adapters (/dev/ttyUSB*, /dev/ttyACM*).
class KernelOsVersion : public OsVersionQuery {
public:
    bool Query(int &major, int &minor) override;
    bool HasLegacyPorts() override;
};

class FixedOsVersion : public OsVersionQuery {
public:
    FixedOsVersion(int major, int minor, bool ok = true, bool legacyPorts = false)
        : major_(major), minor_(minor), ok_(ok), legacyPorts_(legacyPorts)
    {
    }
    bool Query(int &major, int &minor) override
    {
        major = major_;
        minor = minor_;
        return ok_;
    }
    bool HasLegacyPorts() override { return legacyPorts_; }

private:
    int major_, minor_;
    bool ok_;
    bool legacyPorts_;
};

// Parses "<major>.<minor>..." ; false when the text does not start that way.
bool ParseOsRelease(const std::string &release, int &major, int &minor);
