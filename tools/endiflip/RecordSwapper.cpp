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

// Sixteen characters as eight 16-bit lanes, one hex pair each.
typedef std::uint16_t Pairs __attribute__((vector_size(16)));

// Reverses the order of the hex pairs of each group: `groups` groups of
// `size` bytes (2 * size characters), in place. Sixteen characters at a time,
// the rest one group at a time.
void SwapGroups(char *text, std::size_t groups, int size)
{
    std::size_t chars = groups * std::size_t(2 * size);
    for (; chars >= 16; chars -= 16, text += 16) {
        Pairs v;
        std::memcpy(&v, text, 16);
        if (size == 4)
            v = __builtin_shufflevector(v, v, 3, 2, 1, 0, 7, 6, 5, 4);
        else
            v = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
        std::memcpy(text, &v, 16);
    }
    const std::size_t group = std::size_t(2 * size);
    for (; chars >= group; chars -= group, text += group) {
        for (int i = 0, j = size - 1; i < j; ++i, --j) {
            char a0 = text[2 * i], a1 = text[2 * i + 1];
            text[2 * i] = text[2 * j];
            text[2 * i + 1] = text[2 * j + 1];
            text[2 * j] = a0;
            text[2 * j + 1] = a1;
        }
    }
}

} // namespace

RecordSwapper::RecordSwapper(int swapSize, Report report) : swapSize_(swapSize), report_(std::move(report)) {}

void RecordSwapper::Feed(const char *data, std::size_t size, std::string &out)
{
    std::string copy(data, size);
    const std::string_view rest = FeedInPlace(copy.data(), size, out);
    out.append(rest);
}

std::string_view RecordSwapper::FeedInPlace(char *data, std::size_t size, std::string &out)
{
    char *p = data;
    char *const end = data + size;
    if (skipping_ || !carry_.empty()) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size));
        if (!lf) {
            // A line that never ends (a file without line ends, a device) is not
            // held on to: past the limit the rest of it is passed over.
            if (!skipping_ && carry_.size() + size > kMaxLine) {
                skipping_ = true;
                carry_.clear();
            }
            if (!skipping_)
                carry_.append(p, end);
            return {};
        }
        if (skipping_ || carry_.size() + std::size_t(lf - p) > kMaxLine) {
            TooLong();
        } else {
            carry_.append(p, std::size_t(lf - p));
            std::size_t length = carry_.size();
            if (Process(carry_.data(), length)) {
                out.append(carry_.data(), length);
                out.push_back('\n');
            }
        }
        carry_.clear();
        p += lf - p + 1;
    }
    char *const begin = p;
    char *w = p;  // never ahead of p: lines only lose characters
    while (p < end) {
        char *lf = static_cast<char *>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!lf) {
            if (std::size_t(end - p) > kMaxLine)
                skipping_ = true;
            else
                carry_.assign(p, end);
            break;
        }
        std::size_t length = std::size_t(lf - p);
        if (length > kMaxLine) {
            TooLong();
        } else if (Process(p, length)) {
            if (w != p)
                std::memmove(w, p, length);
            w += length;
            *w++ = '\n';
        }
        p = lf + 1;
    }
    return std::string_view(begin, std::size_t(w - begin));
}

void RecordSwapper::Finish(std::string &out)
{
    if (skipping_) {
        TooLong();
        return;
    }
    if (carry_.empty())
        return;
    std::size_t length = carry_.size();
    if (Process(carry_.data(), length)) {
        out.append(carry_.data(), length);
        out.push_back('\n');
    }
    carry_.clear();
}

void RecordSwapper::TooLong()
{
    ++lineNumber_;
    skipping_ = false;
    char msg[160];
    std::snprintf(msg, sizeof msg, "\nERROR line : %ld : longer than %zu characters, line ignored", lineNumber_,
                  kMaxLine);
    report_(msg);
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
    SwapGroups(line + header, std::size_t(dataBytes / swapSize_), swapSize_);
    return true;
}

} // namespace endiflip
