/*
 * Reads the kernel release through uname and parses its leading major and minor numbers, and looks
 * through the device, proc and sysfs folders for parallel ports, USB serial adapters or serial
 * ports with a UART behind them.
 */
#include "OsVersion.h"

#include <filesystem>
#include <fstream>
#include <sys/utsname.h>

bool ParseOsRelease(const std::string &release, int &major, int &minor)
{
    std::size_t i = 0;
    auto number = [&](int &out) {
        const std::size_t start = i;
        long v = 0;
        // At most six digits per part, so the value fits an int; "1234567.1" stops after 123456
        // and then fails on the 7 where a dot must come.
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

bool KernelOsVersion::HasLegacyPorts()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto anyEntry = [&](const char *folder, const std::string &prefix, auto &&accept) {
        // A folder that cannot be opened or read sets ec and ends the loop, which then counts as
        // no match.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(prefix, 0) == 0 && accept(it->path()))
                return true;
        }
        return false;
    };
    const auto always = [](const fs::path &) { return true; };
    if (anyEntry("/dev", "parport", always) || anyEntry("/proc/sys/dev/parport", "parport", always))
        return true;
    if (anyEntry("/dev", "ttyUSB", always) || anyEntry("/dev", "ttyACM", always))
        return true;
    // Every kernel lists ttyS0..ttyS3; a UART type other than 0 means one is there.
    return anyEntry("/sys/class/tty", "ttyS", [](const fs::path &p) {
        std::ifstream in(p / "type");
        int type = 0;
        // A type file that cannot be read or holds no number counts as no port.
        return bool(in >> type) && type != 0;
    });
}
