// Feeds arbitrary command blocks to the simulated probe library's do_command:
// a short session per input on a fresh board (sim-board.ini, erased flash),
// every block answered within the reply block's size.
//
// Input: a sequence of blocks, each a length byte and that many command bytes
// (the rest of the 16501-byte block left as zeros). Connect and initialise come
// first so that target commands reach the board.
#include "FuzzSupport.h"
#include "tremlets_control.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kCommand = 16501, kReply = 16503;

void Send(std::vector<unsigned char> &command, std::vector<unsigned char> &reply)
{
    // A guard byte past the reply: the library must stay inside its block.
    reply.assign(kReply + 1, 0xA5);
    do_command(command.data(), reply.data());
    Check(reply[kReply] == 0xA5, "reply stays within its block");
}

const std::string &StateDir()
{
    static const std::string dir = ScratchDir() + "/state";
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Flash state in a folder of this run, never the user's.
    Check(tremlets_control_set_state_dir(StateDir().c_str()) == 0, "state folder set");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Check(tremlets_control_reset(ROMWRITE_FUZZ_DIR "/sim-board.ini") == 0, "the fuzz board loads");
    std::vector<unsigned char> command(kCommand, 0), reply;
    const unsigned char start[][3] = {{0x55, 0xF0, 0x30}, {0x55, 0x10, 0x00}};
    for (const auto &s : start) {
        std::memcpy(command.data(), s, sizeof s);
        command[4] = 21;
        Send(command, reply);
    }
    std::size_t at = 0;
    for (int n = 0; n < 64 && at < size; ++n) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        std::fill(command.begin(), command.end(), 0);
        std::memcpy(command.data(), data + at + 1, length);
        at += 1 + length;
        Send(command, reply);
    }
    // What this input wrote to flash is saved now and thrown away, so that the
    // next input starts from erased flash again (a reset reloads saved flash).
    Check(tremlets_control_flush() == 0, "flash state saved");
    std::error_code ignored;
    std::filesystem::remove_all(StateDir(), ignored);
    return 0;
}
