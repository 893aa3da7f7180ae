#include "RecordSwapper.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace endiflip {

namespace {

int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reverses the order of the hex pairs of each group: `groups` groups of
// `size` bytes (2 * size characters) from `in` to `out`.
void SwapGroups(const char *in, char *out, std::size_t groups, int size)
{
    if (size == 4) {
        for (std::size_t g = 0; g < groups; ++g, in += 8, out += 8) {
            std::uint64_t v;
            std::memcpy(&v, in, 8);
            // Four 16-bit character pairs in reverse order.
            v = (v >> 48) | ((v >> 16) & 0xFFFF0000ull) | ((v << 16) & 0xFFFF00000000ull) | (v << 48);
            std::memcpy(out, &v, 8);
        }
    } else {
        for (std::size_t g = 0; g < groups; ++g, in += 4, out += 4) {
            std::uint32_t v;
            std::memcpy(&v, in, 4);
            v = (v >> 16) | (v << 16);
            std::memcpy(out, &v, 4);
        }
    }
}

} // namespace

RecordSwapper::RecordSwapper(int swapSize, Report report) : swapSize_(swapSize), report_(std::move(report)) {}

void RecordSwapper::Feed(const char *data, std::size_t size, std::string &out)
{
    const char *p = data;
    const char *end = data + size;
    if (!carry_.empty()) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!lf) {
            carry_.append(p, end);
            return;
        }
        carry_.append(p, lf);
        p = lf + 1;
        std::string line;
        line.swap(carry_);
        Line(line, out);
    }
    while (p < end) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!lf) {
            carry_.assign(p, end);
            return;
        }
        Line(std::string_view(p, std::size_t(lf - p)), out);
        p = lf + 1;
    }
}

void RecordSwapper::Finish(std::string &out)
{
    if (carry_.empty())
        return;
    std::string line;
    line.swap(carry_);
    Line(line, out);
}

void RecordSwapper::Line(std::string_view line, std::string &out)
{
    ++lineNumber_;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);  // CR LF is one line end
    if (line.empty() || line[0] != 'S')
        return;
    if (line.size() < 2 || line[1] < '1' || line[1] > '3') {
        out.append(line);
        out.push_back('\n');
        return;
    }
    const int type = line[1] - '0';
    const std::size_t header = 4 + 2 * std::size_t(type + 1);
    const int hi = line.size() >= 4 ? Hex(line[2]) : -1;
    const int lo = line.size() >= 4 ? Hex(line[3]) : -1;
    const int count = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
    int dataBytes = count - (type + 1) - 1;
    if (dataBytes < 0)
        dataBytes = 0;
    char msg[160];
    if (count < 0 || line.size() < header + 2 * std::size_t(dataBytes)) {
        // The count cannot be read or the line is shorter than the count says:
        // swapping would shift characters that are not there.
        std::snprintf(msg, sizeof msg, "\nERROR line : %ld : malformed record, line ignored", lineNumber_);
        report_(msg);
        return;
    }
    if (dataBytes % swapSize_ != 0) {
        std::snprintf(msg, sizeof msg,
                      "\nERROR line : %ld : Byte Count : %d not divisable by swap size :%d, line ignored",
                      lineNumber_, dataBytes, swapSize_);
        report_(msg);
        return;
    }
    const std::size_t start = out.size();
    out.resize(start + line.size() + 1);
    char *o = out.data() + start;
    std::memcpy(o, line.data(), header);
    SwapGroups(line.data() + header, o + header, std::size_t(dataBytes / swapSize_), swapSize_);
    const std::size_t dataEnd = header + 2 * std::size_t(dataBytes);
    std::memcpy(o + dataEnd, line.data() + dataEnd, line.size() - dataEnd);
    o[line.size()] = '\n';
}

} // namespace endiflip
