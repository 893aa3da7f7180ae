// tremlets-factory: puts a simulated board's flash back to its factory state
// (all bytes FF) or to a raw binary image laid from the first flash bank's base.
//
//   tremlets-factory [--board NAME|FILE] [--state FOLDER] [--image FILE]
//
// Without --board the board of TREMLETS_BOARD (or the demo board) is used;
// without --state the folder of TREMLETS_STATE (or the default one).
#include "tremlets_control.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    const char *board = nullptr, *state = nullptr, *image = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--board" || a == "--state" || a == "--image") && i + 1 < argc) {
            (a == "--board" ? board : a == "--state" ? state : image) = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--board NAME|FILE] [--state FOLDER] [--image FILE]\n", argv[0]);
            return 2;
        }
    }
    if (state && tremlets_control_set_state_dir(state) != 0) {
        std::fprintf(stderr, "tremlets-factory: %s\n", tremlets_control_last_error());
        return 1;
    }
    if (tremlets_control_reset(board) != 0 || tremlets_control_factory_reset(image) != 0) {
        std::fprintf(stderr, "tremlets-factory: %s\n", tremlets_control_last_error());
        return 1;
    }
    std::printf("%s: flash %s\n", tremlets_control_board_name(), image ? "set from the image" : "erased");
    return 0;
}
