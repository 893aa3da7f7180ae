#!/usr/bin/env python3
"""Writes data/demo.s19: the sample program image for the demo board (ARM920T, little-endian,
16-bit Am29LV160DB at 0). 18 KiB from address 0, so it covers the first two sectors (16K, 8K):
an ARM exception vector table, a version string and pseudo-random "code" with a few erased runs.

Run from anywhere: python3 data/tools/make_demo.py
"""
import os
import struct

DATA = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE = 18 * 1024


def srec(line_type, address, data, addr_bytes):
    body = address.to_bytes(addr_bytes, "big") + bytes(data)
    count = len(body) + 1
    return f"S{line_type}{count:02X}{body.hex().upper()}{(~(count + sum(body))) & 0xFF:02X}"


def main():
    img = bytearray()
    img += struct.pack("<8I", *([0xE59FF018] * 8))           # LDR PC, [PC, #0x18]
    img += struct.pack("<8I", *([0x00000040 + 4 * i for i in range(8)]))  # handler addresses
    img += b"Romwrite demo firmware 1.0 for the simulated ARM920T board\0"
    seed = 0x1234567
    while len(img) < SIZE:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        img += struct.pack("<I", seed ^ (len(img) * 0x9E3779B1 & 0xFFFFFFFF))
    img = img[:SIZE]
    # Some erased-looking runs, as real images have between sections.
    for start in (0x1000, 0x3FF0, 0x4400):
        img[start:start + 64] = b"\xFF" * 64
    lines = [srec(0, 0, b"demo.s19", 2)]
    for off in range(0, SIZE, 32):
        lines.append(srec(3, off, img[off:off + 32], 4))
    lines.append(srec(7, 0, b"", 4))
    with open(os.path.join(DATA, "demo.s19"), "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
