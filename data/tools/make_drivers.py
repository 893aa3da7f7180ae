#!/usr/bin/env python3
"""Writes the target-resident flash driver stand-ins data/*.mcs.

Only for the images no emulated CPU can run yet; the real drivers (machine code) are built by
drivers/build.py, and this script leaves them alone.

Each image is a small S-record file whose addresses are offsets from the work area start.
It begins with the 16-byte signature block the simulated CPU recognises:

    0   "RWDRIVER"
    8   byte order: 'B' or 'L'
    9   format version 1
    10  family id (16 bits, big-endian)
    12  variant word (32 bits, big-endian): algorithm << 16 | bus width in bits

followed by family data (the on-chip module images carry their bank table at offset 16, in the
CPU's byte order) and a little filler. The simulator runs the family's native driver code
(sim/drivers/) when the CPU is started at such an image.

Run from anywhere: python3 data/tools/make_drivers.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.dirname(HERE)

CPU32, FIDOA, COLDFIRE, POWERPC, ARM, MIPS32, MIPS64, XSCALE_MIC = 1, 2, 3, 4, 5, 6, 7, 10
GENERIC, CMF, SAM7, BUFFERED = 0, 1, 2, 3


def srec(line_type, address, data, addr_bytes=2):
    body = address.to_bytes(addr_bytes, "big") + bytes(data)
    count = len(body) + 1
    checksum = (~(count + sum(body))) & 0xFF
    return f"S{line_type}{count:02X}{body.hex().upper()}{checksum:02X}"


def image(name, family, order, width=0, algorithm=GENERIC, banks=None, size=0x80):
    data = bytearray(b"RWDRIVER")
    data += order.encode()
    data += bytes([1])
    data += struct.pack(">HI", family, (algorithm << 16) | width)
    if banks:
        fmt = ">" if order == "B" else "<"
        data += struct.pack(fmt + "I", len(banks))
        for base, control in banks:
            data += struct.pack(fmt + "II", base, control)
    text = f"Romwrite flash driver {os.path.splitext(name)[0]}".encode()
    data += text
    data += bytes(max(0, size - len(data)))
    lines = [srec(0, 0, name.encode())]
    for off in range(0, len(data), 16):
        lines.append(srec(1, off, data[off:off + 16]))
    lines.append(srec(9, 0, b""))
    with open(os.path.join(DATA, name), "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def main():
    for suffix, width in (("_byte", 8), ("_half", 16), ("_long", 32)):
        image(f"xscale{suffix}.mcs", XSCALE_MIC, "L", width)
        image(f"xscalebe{suffix}.mcs", XSCALE_MIC, "B", width)
    # On-chip modules: bank base -> control register block (module configuration, test and
    # control registers at +0, +4, +8), with the internal register space at its reset place.
    image("cmf555.mcs", POWERPC, "B", 32, CMF, [(0x000000, 0x2FC800), (0x040000, 0x2FC840)])
    image("cmf555k2.mcs", POWERPC, "B", 32, CMF, [(0x000000, 0x2FC800), (0x040000, 0x2FC840)])
    image("c3f565.mcs", POWERPC, "B", 32, CMF, [(0x000000, 0x2FC800), (0x080000, 0x2FC840)])
    image("cmfi375.mcs", CPU32, "B", 16, CMF, [(0x000000, 0xFFF800), (0x020000, 0xFFF840)])
    image("sam7.mcs", ARM, "L", 32, SAM7)


if __name__ == "__main__":
    main()
