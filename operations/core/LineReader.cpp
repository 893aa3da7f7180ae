#include "LineReader.h"

#include "Interruption.h"
#include "SafeFiles.h"

#include <cstring>

namespace {
constexpr std::size_t kBufferSize = 256 * 1024;
constexpr char kCtrlZ = 0x1A;
} // namespace

LineReader::LineReader() = default;

LineReader::~LineReader() { Close(); }

bool LineReader::Open(const std::string &fileName)
{
    Close();
    if (!buffer_)
        buffer_.reset(new char[kBufferSize]);
    // Regular files only, opened without blocking: a FIFO named by mistake
    // must not stall the program.
    std::string why;
    file_ = OpenRegularStream(fileName, 0, why);
    pos_ = end_ = 0;
    lineNumber_ = 0;
    eof_ = stopped_ = failed_ = interrupted_ = false;
    interruptions_ = InterruptionCount();
    return file_ != nullptr;
}

void LineReader::Close()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    pos_ = end_ = 0;
    eof_ = true;
    stopped_ = false;
}

bool LineReader::Rewind()
{
    if (!file_)
        return false;
    pos_ = end_ = 0;
    lineNumber_ = 0;
    eof_ = stopped_ = failed_ = false;
    if (std::fseek(file_, 0, SEEK_SET) != 0) {
        failed_ = true;
        eof_ = true;
        return false;
    }
    return true;
}

// Moves the unread tail to the front and reads more. False when nothing new came.
bool LineReader::Fill()
{
    if (eof_ || !file_)
        return false;
    if (pos_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ == kBufferSize)
        return false;
    // A huge file (or one without line ends) can take long: Ctrl-C ends it here.
    if (InterruptionCount() != interruptions_) {
        interrupted_ = eof_ = true;
        return false;
    }
    std::size_t got = std::fread(buffer_.get() + end_, 1, kBufferSize - end_, file_);
    if (got == 0) {
        eof_ = true;
        if (std::ferror(file_))
            failed_ = true;
        return false;
    }
    end_ += got;
    return true;
}

int LineReader::GetChar()
{
    if (pos_ == end_ && !Fill())
        return EOF;
    return static_cast<unsigned char>(buffer_[pos_++]);
}

bool LineReader::Next(std::string_view &line)
{
    if (stopped_ || !file_)
        return false;
    // Fast path: the whole line is in the buffer, short, with at most one CR
    // right before its LF and no Ctrl-Z. Both modes read such a line alike.
    if (end_ - pos_ < kMaxLine + 2 && !eof_)
        Fill();
    const std::size_t avail = end_ - pos_;
    if (avail == 0)
        return false;
    const char *p = buffer_.get() + pos_;
    const std::size_t scan = avail < kMaxLine + 2 ? avail : kMaxLine + 2;
    const char *lf = static_cast<const char *>(std::memchr(p, '\n', scan));
    std::size_t len;
    std::size_t consumed;
    if (lf) {
        len = std::size_t(lf - p);
        consumed = len + 1;
    } else if (eof_ && avail <= kMaxLine + 1) {
        len = avail;
        consumed = avail;
    } else {
        return SlowLine(line);
    }
    if (len > 0 && p[len - 1] == '\r')
        --len;
    if (len > kMaxLine || std::memchr(p, '\r', len) || std::memchr(p, kCtrlZ, len))
        return SlowLine(line);
    pos_ += consumed;
    line = std::string_view(p, len);
    ++lineNumber_;
    return true;
}

bool LineReader::SlowLine(std::string_view &line)
{
    slow_.clear();
    bool any = false;
    bool skipping = false;  // past the end of the stored part
    for (;;) {
        int c = GetChar();
        if (c == EOF)
            break;
        if (c == '\n') {
            any = true;
            break;
        }
        if (c == kCtrlZ) {
            stopped_ = true;
            break;
        }
        any = true;
        if (c == '\r') {
            if (mode_ == Mode::Character)
                continue;
            skipping = true;  // CR ends the line; the rest up to LF is passed over
            continue;
        }
        if (skipping)
            continue;
        if (slow_.size() < kMaxLine)
            slow_.push_back(char(c));
        else
            skipping = true;
    }
    if (!any && slow_.empty())
        return false;
    line = slow_;
    ++lineNumber_;
    return true;
}

bool LineReader::FirstLineEndsInCrLf()
{
    if (!Rewind())
        return false;
    bool crlf = false;
    int prev = EOF;
    for (;;) {
        int c = GetChar();
        if (c == EOF || c == kCtrlZ)
            break;
        if (c == '\n') {
            crlf = prev == '\r';
            break;
        }
        prev = c;
    }
    Rewind();
    return crlf;
}
