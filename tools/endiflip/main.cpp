// Endiflip: byte-swaps the data of a Motorola S-record file, to turn an image
// built for a big-endian bus into one for a little-endian bus or back.
#include "RecordSwapper.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    std::FILE *source = std::fopen(argv[1], "r");
    if (!source) {
        std::printf("\n ERROR : Unable to open %s\n", argv[1]);
        return Fail();
    }
    std::FILE *destination = std::fopen(argv[2], "wb");
    if (!destination) {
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
        if (std::fwrite(carried.data(), 1, carried.size(), destination) != carried.size() ||
            std::fwrite(rest.data(), 1, rest.size(), destination) != rest.size())
            failed = true;
    }
    if (std::ferror(source))
        failed = true;
    carried.clear();
    swapper.Finish(carried);
    if (std::fwrite(carried.data(), 1, carried.size(), destination) != carried.size())
        failed = true;
    std::fclose(source);
    if (std::fclose(destination) != 0)
        failed = true;
    if (failed) {
        // A short write or read must not pass for a finished conversion.
        std::printf("\n ERROR : Unable to write %s\n", argv[2]);
        return -1 & 0xFF;
    }
    return 0;
}
