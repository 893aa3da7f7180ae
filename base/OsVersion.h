#pragma once
#include <string>

// The operating-system version query behind the newer-OS flag. The program uses
// the running kernel's version; tests set the answer.
class OsVersionQuery {
public:
    virtual ~OsVersionQuery() = default;
    // False when the version cannot be determined.
    virtual bool Query(int &major, int &minor) = 0;
};

// Major and minor of the running kernel (uname release, e.g. "6.1.0-18-amd64").
class KernelOsVersion : public OsVersionQuery {
public:
    bool Query(int &major, int &minor) override;
};

class FixedOsVersion : public OsVersionQuery {
public:
    FixedOsVersion(int major, int minor, bool ok = true) : major_(major), minor_(minor), ok_(ok) {}
    bool Query(int &major, int &minor) override
    {
        major = major_;
        minor = minor_;
        return ok_;
    }

private:
    int major_, minor_;
    bool ok_;
};

// Parses "<major>.<minor>..." ; false when the text does not start that way.
bool ParseOsRelease(const std::string &release, int &major, int &minor);
