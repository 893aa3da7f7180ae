// The library's one entry point, as the program binds it by name.
#include "GdbProbe.h"

extern "C" __attribute__((visibility("default"))) void do_command(unsigned char *command, unsigned char *reply)
{
    if (!command || !reply) return;
    gdbprobe::GdbProbe::Instance().DoCommand(command, reply);
}

// Packets sent and received on the link so far: for the benchmarks and tests that
// count what a command costs.
extern "C" __attribute__((visibility("default"))) void romwrite_gdb_packet_counts(unsigned long long *sent,
                                                                                 unsigned long long *received)
{
    if (sent) *sent = gdbprobe::GdbProbe::Instance().PacketsSent();
    if (received) *received = gdbprobe::GdbProbe::Instance().PacketsReceived();
}
