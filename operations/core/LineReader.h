#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// Buffered reader of the text lines of a program file.
//
// Two line modes, chosen from the first line of the file:
//  - CrLf: a line ends at CR or LF; the rest up to and including the LF is
//    passed over (the standard text-line read of CR LF files).
//  - Character: a line ends at LF; carriage returns are dropped.
// In both modes a Ctrl-Z (0x1A) ends the line and the text, and a line holds at
// most kMaxLine characters: the rest of a longer line is passed over, so a piece
// of an overlong line is never taken for a record of its own.
class LineReader {
public:
    enum class Mode { CrLf, Character };
    static constexpr std::size_t kMaxLine = 2048;

    LineReader();
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    bool Open(const std::string &fileName);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    // Back to the start of the file; false on a read error.
    bool Rewind();
    void SetMode(Mode mode) { mode_ = mode; }
    Mode GetMode() const { return mode_; }

    // The next line without its line end. The view stays valid until the next
    // call. False at the end of the text.
    bool Next(std::string_view &line);
    // True when the first line of the file ends in CR LF. Reads from the start
    // and leaves the reader at the start of the file.
    bool FirstLineEndsInCrLf();
    // True after an I/O error (as opposed to the end of the file).
    bool Failed() const { return failed_; }
    // True when an interruption (Ctrl-C, Interruption.h) ended the text early.
    bool Interrupted() const { return interrupted_; }
    // Number (from 1) of the line Next returned last; 0 before the first.
    std::uint64_t LineNumber() const { return lineNumber_; }

private:
    bool Fill();
    int GetChar();
    bool SlowLine(std::string_view &line);

    std::FILE *file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // allocated by the first Open
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool stopped_ = false;  // Ctrl-Z seen
    bool failed_ = false;
    std::uint64_t lineNumber_ = 0;
    unsigned interruptions_ = 0;  // the count when the file was opened
    bool interrupted_ = false;
    Mode mode_ = Mode::Character;
    std::string slow_;
};
