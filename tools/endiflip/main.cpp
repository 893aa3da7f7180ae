// Endiflip: byte-swaps the data of a Motorola S-record file, to turn an image
// built for a big-endian bus into one for a little-endian bus or back.
#include "RecordSwapper.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <climits>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

void Usage()
{
    std::printf("\nEndiflip  <s19 filename> <swapped S19 filename> [<swap_size>]\n");
    std::printf("\tByte Swaps the data of a Motorola .S19 Format File\n");
    std::printf("\t(used to convert big endian <-> little endian format files)\n");
    std::printf("\t<s19 filename>         - source file\n");
    std::printf("\t<swapped s19 filename> - destination file created by utility\n");
    std::printf("\t<swap size>            - byte swap size 2 or 4, default = 4\n");
}

// Waits for one key. On a terminal the key counts without Enter; without one,
// one character of standard input (or its end) does, so it never hangs.
void WaitForKey()
{
    std::fflush(stdout);
    termios saved;
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char c;
    (void)!read(STDIN_FILENO, &c, 1);
    if (tty)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

int Fail()
{
    std::printf("\n\n Hit any Key to Exit\n");
    WaitForKey();
    return -1 & 0xFF;
}

// The source, when it is a regular file (or a link to one). Opened without
// blocking so that a FIFO or device named by mistake never stalls the tool.
std::FILE *OpenSource(const char *name)
{
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE *f = fdopen(fd, "r");
    if (!f)
        close(fd);
    return f;
}

bool SameFile(std::FILE *source, const char *destination)
{
    struct stat a {}, b {};
    return fstat(fileno(source), &a) == 0 && stat(destination, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The destination is written to a temporary file in its folder that replaces
// the old file (through links: the file they name) only when it is complete.
class Destination {
public:
    ~Destination()
    {
        if (file_)
            std::fclose(file_);
        if (!temp_.empty())
            unlink(temp_.c_str());
    }
    bool Open(const std::string &name)
    {
        target_ = name;
        char link[PATH_MAX];
        for (int hops = 0; hops < 40; ++hops) {
            const ssize_t n = readlink(target_.c_str(), link, sizeof link - 1);
            if (n < 0)
                break;
            std::string next(link, std::size_t(n));
            const std::size_t slash = target_.find_last_of('/');
            target_ = next[0] == '/' || slash == std::string::npos ? next : target_.substr(0, slash + 1) + next;
        }
        struct stat st {};
        const bool exists = stat(target_.c_str(), &st) == 0;
        if (exists && (!S_ISREG(st.st_mode) || access(target_.c_str(), W_OK) != 0))
            return false;
        temp_ = target_ + ".tmp" + std::to_string(getpid());
        const int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? st.st_mode & 07777 : 0666);
        if (fd < 0) {
            temp_.clear();
            return false;
        }
        if (exists)
            fchmod(fd, st.st_mode & 07777);
        file_ = fdopen(fd, "wb");
        if (!file_)
            close(fd);
        return file_ != nullptr;
    }
    bool Write(std::string_view text)
    {
        return std::fwrite(text.data(), 1, text.size(), file_) == text.size();
    }
    bool Commit()
    {
        bool ok = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        ok = ok && rename(temp_.c_str(), target_.c_str()) == 0;
        if (ok)
            temp_.clear();
        return ok;
    }

private:
    std::string target_, temp_;
    std::FILE *file_ = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        Usage();
        return 0;
    }
    int swapSize = 4;
    if (argc == 4) {
        if (argv[3][0] != '2' && argv[3][0] != '4') {
            std::printf("\n ERROR : invalid swap size : %s\n", argv[3]);
            return Fail();
        }
        swapSize = argv[3][0] - '0';
    }
    std::FILE *source = OpenSource(argv[1]);
    if (!source) {
        std::printf("\n ERROR : Unable to open %s\n", argv[1]);
        return Fail();
    }
    // Writing onto the source (the same name, a link to it, a hard link) would
    // empty it before it is read.
    if (SameFile(source, argv[2])) {
        std::printf("\n ERROR : %s and %s are the same file\n", argv[1], argv[2]);
        std::fclose(source);
        return Fail();
    }
    Destination destination;
    if (!destination.Open(argv[2])) {
        std::printf("\n ERROR : Unable to create %s\n", argv[2]);
        std::fclose(source);
        return Fail();
    }

    endiflip::RecordSwapper swapper(swapSize, [](const std::string &text) { std::fputs(text.c_str(), stdout); });
    constexpr std::size_t kChunk = 512 << 10;  // stays in the CPU caches
    std::vector<char> input(kChunk);
    std::string carried;
    bool failed = false;
    for (;;) {
        const std::size_t got = std::fread(input.data(), 1, kChunk, source);
        if (got == 0)
            break;
        carried.clear();
        const std::string_view rest = swapper.FeedInPlace(input.data(), got, carried);
        if (!destination.Write(carried) || !destination.Write(rest))
            failed = true;
    }
    if (std::ferror(source))
        failed = true;
    carried.clear();
    swapper.Finish(carried);
    if (!destination.Write(carried))
        failed = true;
    std::fclose(source);
    // Only a complete conversion takes the place of an earlier destination file.
    if (failed || !destination.Commit()) {
        // A short write or read must not pass for a finished conversion.
        std::printf("\n ERROR : Unable to write %s\n", argv[2]);
        return -1 & 0xFF;
    }
    return 0;
}
