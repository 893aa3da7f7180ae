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
    std::string copy(data, size);
    const std::size_t n = FeedInPlace(copy.data(), size, out);
    out.append(copy.data(), n);
}

std::size_t RecordSwapper::FeedInPlace(char *data, std::size_t size, std::string &out)
{
    char *p = data;
    char *const end = data + size;
    if (!carry_.empty()) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size));
        if (!lf) {
            carry_.append(p, end);
            return 0;
        }
        carry_.append(p, std::size_t(lf - p));
        p += lf - p + 1;
        std::size_t length = carry_.size();
        if (Process(carry_.data(), length)) {
            out.append(carry_.data(), length);
            out.push_back('\n');
        }
        carry_.clear();
    }
    char *w = data;  // never ahead of p: lines only lose characters
    while (p < end) {
        char *lf = static_cast<char *>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!lf) {
            carry_.assign(p, end);
            break;
        }
        std::size_t length = std::size_t(lf - p);
        if (Process(p, length)) {
            if (w != p)
                std::memmove(w, p, length);
            w += length;
            *w++ = '\n';
        }
        p = lf + 1;
    }
    return std::size_t(w - data);
}

void RecordSwapper::Finish(std::string &out)
{
    if (carry_.empty())
        return;
    std::size_t length = carry_.size();
    if (Process(carry_.data(), length)) {
        out.append(carry_.data(), length);
        out.push_back('\n');
    }
    carry_.clear();
}

bool RecordSwapper::Process(char *line, std::size_t &length)
{
    ++lineNumber_;
    if (length > 0 && line[length - 1] == '\r')
        --length;  // CR LF is one line end
    if (length == 0 || line[0] != 'S')
        return false;
    if (length < 2 || line[1] < '1' || line[1] > '3')
        return true;
    const int type = line[1] - '0';
    const std::size_t header = 4 + 2 * std::size_t(type + 1);
    const int hi = length >= 4 ? Hex(line[2]) : -1;
    const int lo = length >= 4 ? Hex(line[3]) : -1;
    const int count = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
    int dataBytes = count - (type + 1) - 1;
    if (dataBytes < 0)
        dataBytes = 0;
    char msg[160];
    if (count < 0 || length < header + 2 * std::size_t(dataBytes)) {
        // The count cannot be read or the line is shorter than the count says:
        // swapping would move characters that are not there.
        std::snprintf(msg, sizeof msg, "\nERROR line : %ld : malformed record, line ignored", lineNumber_);
        report_(msg);
        return false;
    }
    if (dataBytes % swapSize_ != 0) {
        std::snprintf(msg, sizeof msg,
                      "\nERROR line : %ld : Byte Count : %d not divisable by swap size :%d, line ignored",
                      lineNumber_, dataBytes, swapSize_);
        report_(msg);
        return false;
    }
    SwapGroups(line + header, line + header, std::size_t(dataBytes / swapSize_), swapSize_);
    return true;
}

} // namespace endiflip
