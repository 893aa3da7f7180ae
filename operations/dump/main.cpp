// romwrite-dump: prints the data blocks of a program file in the order the
// programmer hands them to the flash, so users can see what will be written.
#include "ConversionError.h"
#include "NumberEntry.h"
#include "Notifier.h"
#include "ObjectReader.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: romwrite-dump [--unit N] [--max N] [--bytes] FILE\n"
    "\n"
    "Prints the data blocks of an S-record, Intel hex or ELF program file in the\n"
    "order Romwrite writes them: one line per block with the address as 8 hex\n"
    "digits and the length in decimal.\n"
    "\n"
    "  --unit N   alignment unit in bytes, the flash bus width (1..4096, default 1);\n"
    "             S-record and ELF blocks start on a multiple of it, padded with FF\n"
    "  --max N    largest block in bytes (1..65535, default 1024); a block\n"
    "             never holds more than 16501 bytes\n"
    "  --bytes    also print each block's bytes as hex pairs\n"
    "  --help     show this text\n"
    "\n"
    "Exit status 0 on success, 1 when the file cannot be read, 2 for bad options.\n";

// Messages go to standard error; any error or message box counts as a failure.
class DumpNotifier : public Notifier {
public:
    // Message, Error and Confirm all go through Print, which marks the run failed; only
    // Information prints without failing.
    void Message(const std::string &text) override { Print(text); }
    void Error(const std::string &text) override { Print(text); }
    void Information(const std::string &text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    // Any question the reader asks is answered no, and it still counts as a failure.
    bool Confirm(const std::string &text) override
    {
        Print(text);
        return false;
    }
    bool failed = false;

private:
    // Setting failed here is what makes main exit with 1 even when every block was listed.
    void Print(const std::string &text)
    {
        failed = true;
        std::fprintf(stderr, "romwrite-dump: %s\n", text.c_str());
    }
};

// Accepts decimal digits only: no sign, spaces or hex. Null or empty text fails, which is how a
// missing option value is reported. The bound is checked after each digit, so "70000" with high
// 65535 fails at its fifth digit before v can grow further; "0" fails against low 1. value is
// written only on success.
bool ParseCount(const char *text, unsigned long low, unsigned long high, unsigned long &value)
{
    if (!text || !*text)
        return false;
    unsigned long v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + unsigned(*p - '0');
        if (v > high)
            return false;
    }
    if (v < low)
        return false;
    value = v;
    return true;
}

// Prints the reason and then the full usage text, and returns the exit status for bad options.
int BadUsage(const char *why)
{
    std::fprintf(stderr, "romwrite-dump: %s\n\n%s", why, kUsage);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned long unit = 1;
    unsigned long maxLength = 1024;
    bool bytes = false;
    const char *file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // Help wins as soon as it is reached, even if later arguments are wrong.
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(arg, "--bytes") == 0) {
            bytes = true;
        } else if (std::strcmp(arg, "--unit") == 0) {
            // When the option is the last argument, null is passed so ParseCount fails; otherwise
            // the value is consumed by advancing i.
            if (!ParseCount(i + 1 < argc ? argv[++i] : nullptr, 1, TObjectReader::kMaxUnit, unit))
                return BadUsage("--unit needs a number from 1 to 4096");
        } else if (std::strcmp(arg, "--max") == 0) {
            if (!ParseCount(i + 1 < argc ? argv[++i] : nullptr, 1, 65535, maxLength))
                return BadUsage("--max needs a number from 1 to 65535");
        } else if (arg[0] == '-' && arg[1] != '\0' && std::strcmp(arg, "--") != 0) {
            return BadUsage((std::string("unknown option ") + arg).c_str());
        } else {
            // "--" makes only the next argument a file name, even when it starts with '-';
            // arguments after that are parsed as options again. A trailing "--" leaves file unset.
            if (std::strcmp(arg, "--") == 0) {
                if (++i >= argc)
                    break;
                arg = argv[i];
            }
            if (file)
                return BadUsage("only one FILE may be given");
            file = arg;
        }
    }
    if (!file)
        return BadUsage("no FILE given");

    DumpNotifier notifier;
    NumberEntry numbers(notifier);
    numbers.SetHexPrefixDollar(false);
    TObjectReader reader(notifier, numbers);

    static const char kDigits[] = "0123456789ABCDEF";
    // One line holds the 8 address digits, a space and up to five length digits, a space, two hex
    // digits per byte and the newline; the 64 spare characters cover everything but the bytes.
    std::vector<std::uint8_t> block(TObjectReader::kRecordBufferSize);
    std::vector<char> line(64 + 2 * TObjectReader::kRecordBufferSize);
    // Static storage keeps the buffer alive until stdout is flushed at exit; full buffering writes
    // in 64 KiB chunks instead of per line.
    static char out[1 << 16];
    std::setvbuf(stdout, out, _IOFBF, sizeof out);
    try {
        if (!reader.Open(file, std::uint32_t(unit)))
            return 1;
        std::uint32_t address;
        std::uint16_t length;
        while (reader.ReadBlock(std::uint16_t(maxLength), address, block.data(), length)) {
            char *p = line.data();
            // Eight nibbles from bit 28 down, so 0x1F000 prints as "0001F000".
            for (int shift = 28; shift >= 0; shift -= 4)
                *p++ = kDigits[(address >> shift) & 0xF];
            // The limit of 8 fits a space, the five digits of 65535 and the terminator; p moves
            // past only the printed characters.
            p += std::snprintf(p, 8, " %u", unsigned(length));
            if (bytes) {
                *p++ = ' ';
                for (std::uint16_t i = 0; i < length; ++i) {
                    *p++ = kDigits[block[i] >> 4];
                    *p++ = kDigits[block[i] & 0xF];
                }
            }
            *p++ = '\n';
            std::fwrite(line.data(), 1, std::size_t(p - line.data()), stdout);
        }
    } catch (const ConversionError &e) {
        // Blocks already listed are written out before the error text.
        std::fflush(stdout);
        std::fprintf(stderr, "romwrite-dump: %s\n", e.what());
        return 1;
    }
    reader.Close();
    // The fwrite calls are not checked, so a failed write shows up here when the buffer is
    // flushed.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "romwrite-dump: cannot write the output\n");
        return 1;
    }
    // A message from the reader fails the run even when the listing finished.
    return notifier.failed ? 1 : 0;
}
