/* A probe library that answers every command at once with "good, no error", so a
 * benchmark of the link through the probe host measures the host's round trip and
 * nothing of a probe. */
void do_command(unsigned char *command, unsigned char *reply)
{
    reply[0] = command[0];
    reply[1] = command[1];
    reply[2] = 0;
    reply[3] = 0;
}
