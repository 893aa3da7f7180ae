// Feeds arbitrary text to Endiflip's record processing in random chunks and
// compares the result with a plain line-by-line model of the same rules.
#include "RecordSwapper.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Value of one hex digit in either case, or -1 for any other character.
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

// The rules, written as plainly as possible.
std::string Model(std::string_view text, int swap, int &reports, bool doSwap = true)
{
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        // The text is split at each '\n'; a last line with no newline is still processed, and
        // start moves past the newline.
        std::size_t lf = text.find('\n', start);
        std::string line(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        start = lf == std::string_view::npos ? text.size() : lf + 1;
        // One trailing CR is dropped, so CRLF input produces LF-only output.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines and lines not starting with 'S' vanish without a report.
        if (line.empty() || line[0] != 'S')
            continue;
        // Records other than S1-S3, and a lone "S", are copied through unchanged.
        if (line.size() < 2 || line[1] < '1' || line[1] > '3') {
            out += line + "\n";
            continue;
        }
        int type = line[1] - '0';
        // Characters before the data: "S", the type digit, two count digits and (type+1) address
        // bytes as hex. For S2 that is 4 + 6 = 10.
        std::size_t header = 4 + 2 * (type + 1);
        if (line.size() < 4 || Hex(line[2]) < 0 || Hex(line[3]) < 0) {
            ++reports;
            continue;
        }
        int count = Hex(line[2]) * 16 + Hex(line[3]);
        // The count covers the address, the data and one checksum byte. For an S1 with count 0x13:
        // 19 - 2 - 1 = 16 data bytes.
        int n = count - (type + 1) - 1;
        if (n < 0)
            n = 0;
        // A line too short for its data is reported and dropped; the checksum digits are neither
        // required nor checked.
        if (line.size() < header + 2 * std::size_t(n)) {
            ++reports;
            continue;
        }
        // A data length that is not a whole number of swap groups is reported and dropped.
        if (n % swap) {
            ++reports;
            continue;
        }
        std::string swapped = line;
        // Reverses the byte order inside each group of swap bytes, moving hex pairs; the checksum
        // is left as it was. With doSwap false the line comes out unchanged.
        for (int g = 0; doSwap && g < n / swap; ++g)
            for (int b = 0; b < swap; ++b) {
                std::size_t from = header + 2 * std::size_t(g * swap + b);
                std::size_t to = header + 2 * std::size_t(g * swap + (swap - 1 - b));
                swapped[to] = line[from];
                swapped[to + 1] = line[from + 1];
            }
        out += swapped + "\n";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The low bit of byte 0 picks the swap size; byte 1 sets the chunk length, from 1 to 256.
    const int swap = (data[0] & 1) ? 2 : 4;
    const std::size_t step = 1 + data[1];
    std::string_view text(reinterpret_cast<const char *>(data + 2), size - 2);

    int reports = 0;
    endiflip::RecordSwapper swapper(swap, [&](const std::string &) { ++reports; });
    std::string out;
    // Feeding in chunks of step bytes splits records across Feed calls, so any state kept between
    // calls is exercised.
    for (std::size_t pos = 0; pos < text.size(); pos += step)
        swapper.Feed(text.data() + pos, std::min(step, text.size() - pos), out);
    swapper.Finish(out);

    int modelReports = 0;
    const std::string expected = Model(text, swap, modelReports);
    // Both the output and the number of reported lines must match the model.
    if (out != expected || reports != modelReports) {
        std::fprintf(stderr, "output differs from the model (reports %d vs %d)\n", reports, modelReports);
        std::abort();
    }
    // Swapping twice gives back the lines that were kept, as they were read.
    endiflip::RecordSwapper again(swap, [](const std::string &) {});
    std::string twice;
    again.Feed(out.data(), out.size(), twice);
    again.Finish(twice);
    int unused = 0;
    // This check is made only when the input holds no carriage return.
    if (text.find('\r') == std::string_view::npos && twice != Model(text, swap, unused, false)) {
        std::fprintf(stderr, "swapping twice does not give the input back\n");
        std::abort();
    }
    return 0;
}
