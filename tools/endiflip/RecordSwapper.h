#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace endiflip {

// Copies S-record text and reverses the data bytes of every S1/S2/S3 record in
// groups of the swap size (2 or 4). Input arrives in chunks of any size; lines
// up to kMaxLine characters are handled whole. Lines end at LF, a CR right before the LF
// belongs to the line end (text-mode reading), and every written line ends in
// a single LF. Lines that do not start with "S" are dropped; other S lines are
// copied unchanged.
class RecordSwapper {
public:
    // The longest line taken (a record holds at most 524 characters); longer
    // ones are reported and left out, and never held in memory whole.
    static constexpr std::size_t kMaxLine = 64 * 1024;

    // Receives each problem report, already formatted for the console.
    using Report = std::function<void(const std::string &)>;

    RecordSwapper(int swapSize, Report report);

    // Processes the complete lines of `data` and appends their output to `out`;
    // an unfinished last line is kept for the next call.
    void Feed(const char *data, std::size_t size, std::string &out);
    // The same without copying: the buffer is rewritten in place. The output is
    // what `out` received (the line carried over from the last chunk), followed
    // by the returned part of `data`.
    std::string_view FeedInPlace(char *data, std::size_t size, std::string &out);
    // Processes a last line that has no line end.
    void Finish(std::string &out);

    long LinesRead() const { return lineNumber_; }

private:
    // Swaps a line in place; false when the line is not written. `length`
    // loses the CR of a CR LF line end.
    bool Process(char *line, std::size_t &length);
    void TooLong();

    int swapSize_;
    Report report_;
    long lineNumber_ = 0;
    std::string carry_;
    bool skipping_ = false;  // the rest of a line longer than kMaxLine
};

} // namespace endiflip
