#include "OsVersion.h"

#include <sys/utsname.h>

bool ParseOsRelease(const std::string &release, int &major, int &minor)
{
    std::size_t i = 0;
    auto number = [&](int &out) {
        const std::size_t start = i;
        long v = 0;
        while (i < release.size() && release[i] >= '0' && release[i] <= '9' && i - start < 6)
            v = v * 10 + (release[i++] - '0');
        out = int(v);
        return i > start;
    };
    if (!number(major))
        return false;
    if (i >= release.size() || release[i] != '.')
        return false;
    ++i;
    return number(minor);
}

bool KernelOsVersion::Query(int &major, int &minor)
{
    struct utsname u {};
    if (::uname(&u) != 0)
        return false;
    return ParseOsRelease(u.release, major, minor);
}
