/* A program that only knows the probe's wire format (ctest points TREMLETS_STATE
 * at a private folder and unsets TREMLETS_BOARD): loads libtremlets.so by
 * name, connects, initialises the demo board's CPU, resets and halts it,
 * writes and reads back RAM with the block commands, programs one word into
 * the flash with the JEDEC sequence through plain memory writes, reads it
 * back and asks for the probe type through the checksummed path. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*do_command_fn)(unsigned char *, unsigned char *);
static do_command_fn do_command;
static unsigned char cmd[16501], reply[16503];

#define CHECK(cond, what)                                                                 \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            fprintf(stderr, "FAILED: %s (status %02X error %02X)\n", what, reply[2], reply[3]); \
            return 1;                                                                     \
        }                                                                                 \
    } while (0)

static void send(const unsigned char *bytes, size_t n)
{
    memcpy(cmd, bytes, n);
    do_command(cmd, reply);
}

static void write16(unsigned addr, unsigned value)
{
    /* WriteMemory: address, access size 2, space 0, 2 bytes, little-endian CPU */
    unsigned char b[] = {0x55, 0x33, addr >> 24, addr >> 16, addr >> 8, addr, 2, 0, 2, value & 0xFF, value >> 8};
    send(b, sizeof b);
}

int main(int argc, char **argv)
{
    const char *lib = argc > 1 ? argv[1] : "libtremlets.so";
    void *h = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fprintf(stderr, "cannot load %s: %s\n", lib, dlerror());
        return 1;
    }
    do_command = (do_command_fn)dlsym(h, "do_command");
    CHECK(do_command != NULL, "do_command exported");

    static const unsigned char connect[] = {0x55, 0xF0, 0x30};
    send(connect, sizeof connect);
    CHECK(reply[1] == 0xF0, "Connect echo");

    static const unsigned char init[] = {0x55, 0x10, 0x00, 0x01, 21};
    send(init, sizeof init);
    CHECK(reply[1] == 0x10 && reply[3] == 0, "InitializeTarget");

    static const unsigned char reset[] = {0x55, 0x24};
    send(reset, sizeof reset);
    CHECK(reply[3] == 0 && reply[2] == 0x04, "ResetAndHaltTarget shows stopped");

    static const unsigned char poll[] = {0x55, 0x00, 0x00};
    send(poll, sizeof poll);
    CHECK(reply[2] == 0x04, "AreYouThere shows stopped");

    /* WriteMemoryBlock of 8 bytes at 0x20000000, then ReadMemoryBlock */
    static const unsigned char wblock[] = {0x55, 0x40, 0x20, 0, 0, 0, 4, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    send(wblock, sizeof wblock);
    CHECK(reply[3] == 0, "WriteMemoryBlock");
    static const unsigned char rblock[] = {0x55, 0x41, 0x20, 0, 0, 0, 4, 0, 0, 8};
    send(rblock, sizeof rblock);
    CHECK(reply[1] == 0x41 && reply[3] == 0, "ReadMemoryBlock");
    CHECK(reply[4] == 0x20 && reply[5] == 0 && reply[8] == 0 && reply[9] == 8, "block reply address and count");
    for (int i = 0; i < 8; ++i) CHECK(reply[10 + i] == i + 1, "RAM read back");

    /* JEDEC program of 0x1234 at word 0x100 (byte address 0x200) */
    write16(0x555 * 2, 0xAA);
    write16(0x2AA * 2, 0x55);
    write16(0x555 * 2, 0xA0);
    write16(0x200, 0x1234);
    CHECK(reply[3] == 0, "program cycle");
    static const unsigned char rd[] = {0x55, 0x32, 0, 0, 0x02, 0x00, 2, 2};
    for (int i = 0; i < 100; ++i) {
        send(rd, sizeof rd);
        if (reply[5] == 0x34 && reply[6] == 0x12) break;
    }
    CHECK(reply[3] == 0 && reply[5] == 0x34 && reply[6] == 0x12, "flash word read back");

    /* Checksummed path: 55 E1 1F */
    unsigned char q[3] = {0x55, 0xE1, 0x1F}, qr[64] = {0};
    do_command(q, qr);
    if (qr[1] != 0xB0 || qr[3] != 0) {
        fprintf(stderr, "FAILED: checksummed probe type (echo %02X error %02X)\n", qr[1], qr[3]);
        return 1;
    }
    printf("probe type %02X\n", qr[4]);

    static const unsigned char disc[] = {0x55, 0x1C};
    send(disc, sizeof disc);
    CHECK(reply[1] == 0x1C && reply[3] == 0, "Disconnect");
    dlclose(h);
    printf("done\n");
    return 0;
}
