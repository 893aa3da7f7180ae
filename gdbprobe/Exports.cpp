// The library's one entry point, as the program binds it by name.
#include "GdbProbe.h"

extern "C" __attribute__((visibility("default"))) void do_command(unsigned char *command, unsigned char *reply)
{
    if (!command || !reply) return;
    gdbprobe::GdbProbe::Instance().DoCommand(command, reply);
}
