/*
 * Target-resident flash driver: the job logic shared by every CPU family.
 *
 * The family's entry code saves the CPU registers into a block on the stack (block[n] is the
 * register that the family's register map calls index n), calls drv_main with the block and the
 * work area start, then loads the block back into the registers and halts into debug mode.
 *
 * Work area: code from +0, stack growing down from +0x3D0, preamble table of (address, value)
 * words at +0x3D0, data buffer at +0x400. Everything here must stay position independent: no
 * initialised data, no jump tables, no library calls.
 *
 * Built once per bus width: DRV_UNIT is the bus width in bytes (1, 2, 4), or 0 for an image that
 * takes the width from the unit register. DRV_READ_ONLY builds a loader for compare, blank check
 * and checksum only (program and erase jobs end with ST_BAD_COMMAND), for families whose
 * program/erase loaders are separate images. DRV_CRC adds the CRC-32 job (the start job then says
 * so in the job register). With DRV_FAMILY_PROGRAM the family supplies the
 * program and erase job (drv_program, the same job as program() below) in its own code, where the
 * run-time width makes the C job too big for the code area.
 */
#include "family.h"

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;

#ifndef DRV_UNIT
#define DRV_UNIT 0
#endif
#ifndef DRV_READ_ONLY
#define DRV_READ_ONLY 0
#endif
#ifndef DRV_CRC
#define DRV_CRC 0
#endif

#define INLINE static inline __attribute__((always_inline))
#define NOINLINE static __attribute__((noinline))

/* Status left in the status register: 0 success, 0xFFFF a flash failure (with its address);
 * anything else means the job stopped for another reason. */
#define ST_OK 0u
#define ST_FLASH 0xFFFFu
#define ST_BAD_SUM 1u
#define ST_BAD_COMMAND 2u

#define OP_START 0u
#define OP_CHECKSUM 1u
#define OP_BLANK 2u
#define OP_COMPARE 4u
#define OP_CRC 8u
#define CLASS_JEDEC 3u
#define CLASS_PAGE 5u
#define CLASS_STATUS 6u

#define DATA_BUFFER 0x400u

/* Left by the start job in the job register (which the host clears before the start): the jobs
 * an image runs beyond the basic ones, under a tag. Bit 0: the CRC-32 job. An image that offers
 * nothing leaves the register as the host wrote it. */
#define OFFERS_TAG 0xC0u
#define OFFERS_CRC 0x01u

/* Poll limits. JEDEC chips end a failed operation themselves (DQ5); these only guard against a
 * chip that never answers. */
#define PROGRAM_POLLS 0x00100000u
#define ERASE_POLLS 0x40000000u

#if DRV_UNIT
#define UNIT(u) DRV_UNIT
#else
#define UNIT(u) (u)
#endif

INLINE u32 ones(u32 unit)
{
    return UNIT(unit) == 4 ? 0xFFFFFFFFu : (1u << (8 * UNIT(unit))) - 1u;
}

#if DRV_FAMILY_PROGRAM
/* the bus routines, the preamble replay and the polling are the family's then */
#pragma GCC diagnostic ignored "-Wunused-function"
#endif

#if DRV_UNIT
#define BUS INLINE
#else
#define BUS NOINLINE
#endif

#if !DRV_READ_ONLY
BUS u32 bus_read(u32 a, u32 unit)
{
    if (UNIT(unit) == 1)
        return *(volatile u8 *)a;
    if (UNIT(unit) == 2)
        return *(volatile u16 *)a;
    return *(volatile u32 *)a;
}

BUS void bus_write(u32 a, u32 unit, u32 v)
{
    if (UNIT(unit) == 1)
        *(volatile u8 *)a = (u8)v;
    else if (UNIT(unit) == 2)
        *(volatile u16 *)a = (u16)v;
    else
        *(volatile u32 *)a = v;
}

/* One bit per byte lane that carries a chip's low data byte, from a value that holds one command
 * byte in the lane of every chip (a preamble value or the busy mask). All lanes when none. */
NOINLINE u32 lanes_of(u32 v, u32 unit)
{
    u32 lanes = 0, bit = 1;
    u32 n = UNIT(unit);
    do {
        if (v & 0xFF)
            lanes |= bit;
        v >>= 8;
        bit <<= 8;
    } while (--n);
    return lanes ? lanes : 0x01010101u & ones(unit);
}

#endif

/* 32-bit sum of the bytes, as the host computes the data checksum. */
NOINLINE u32 byte_sum(const u8 *p, u32 n)
{
    u32 s = 0;
    while (n--)
        s += *p++;
    return s;
}

#if !DRV_READ_ONLY

/* The preamble: the device's command cycles, replayed before every program unit (or once for an
 * erase). Values already carry the command in every chip's lane. */
NOINLINE void replay(REG *r)
{
    const u32 *pt = (const u32 *)r[R_PREAMBLE_TABLE];
    u32 steps = (u32)r[R_PREAMBLE_COUNT];
    while (steps--) {
        bus_write(pt[0], (u32)r[R_UNIT], pt[1]);
        pt += 2;
    }
}

/* A program or erase job keeps its working values in register slots that such jobs do not use:
 * R_LANES one bit per chip's low data byte (from the first preamble value), R_STATUS_LANES the
 * same from the busy mask, and R_BUSY_MASK itself, made whole: the ready bit of every chip. */

/* What a unit reads after programming `v` where it held `got`, as far as the job can tell: a
 * byte of 0xFF programs nothing (the padding in front of or behind the file's bytes in a unit, next
 * to bytes programmed before), so its cell keeps what it held and is taken as it reads. Only the
 * bus width's bytes are looked at; the lanes above it are 0 in both. */
INLINE u32 as_programmed(u32 got, u32 v, u32 unit)
{
    u32 m = 0xFF;
    do {
        if ((v & m) == m)
            got |= m;
    } while ((m <<= 8) & ones(unit));
    return got;
}

/* Waits until the chips have finished the operation started at `a`, then checks that `a` reads
 * `expect` (after programming: in the bytes it programs; after an erase: all of it). 0 success, 1 failure
 * (the chips are back in read mode).
 * JEDEC chips toggle DQ6 on every read while busy; DQ5 set in a chip that still toggles means it
 * gave up. Status-register chips are ready when every chip shows its mask bit; any error bit
 * (erase, program, voltage, locked) fails, and the status is cleared. */
INLINE u32 settle(REG *r, u32 a, u32 expect, u32 polls)
{
    u32 unit = (u32)r[R_UNIT], prev, cur;
    u32 lanes = (u32)r[R_LANES], mask = (u32)r[R_BUSY_MASK];
    if (r[R_OP] == CLASS_STATUS) {
        lanes = (u32)r[R_STATUS_LANES];
        do {
            cur = bus_read(a, unit);
            if ((cur & mask) == mask) {
                if (cur & (0x3Au * lanes))
                    break;
                bus_write(a, unit, 0xFFu * lanes);
                cur = bus_read(a, unit);
                goto check;
            }
        } while (--polls);
        bus_write(a, unit, 0x50u * lanes);
        bus_write(a, unit, 0xFFu * lanes);
        return 1;
    }
    prev = bus_read(a, unit);
    for (;;) {
        cur = bus_read(a, unit);
        if (cur == prev)
            goto check;
        if ((cur & ((prev ^ cur) >> 1) & (0x20u * lanes)) || --polls == 0) {
            prev = bus_read(a, unit);
            cur = bus_read(a, unit);
            if (prev == cur)
                goto check;
            break;
        }
        prev = cur;
    }
    bus_write(a, unit, 0xF0u * lanes);
    return 1;
check:
    /* nearly every unit reads back exactly as written: the byte-by-byte look only when not */
    if (r[R_COUNT] && cur != expect)
        cur = as_programmed(cur, expect, unit);
    return cur != expect;
}

#endif

/* Checksum (1) and blank check (2) over a range. */
NOINLINE u32 scan(REG *r, u32 op)
{
    u32 a = (u32)r[R_RANGE_START], n = (u32)r[R_RANGE_LENGTH], sum = 0, b;
    for (; n; n--, a++) {
        b = *(volatile u8 *)a;
        if (op == OP_BLANK && b != 0xFF) {
            r[R_BLANK_ADDRESS] = a + BLANK_ADDRESS_BIAS;
            r[R_VALUE] = b;
            return ST_FLASH;
        }
        sum += b;
    }
    if (op == OP_CHECKSUM)
        r[R_VALUE] = sum;
    return ST_OK;
}

#if DRV_CRC
/* CRC-32 as zlib computes it (reflected, polynomial EDB88320, all ones in and out) of a range of
 * flash. The byte table fills the data buffer, which a CRC job has no other use for; the flash is
 * read in whole bus words wherever the range holds them, bytes only at its ends. */
#define CRC_POLY 0xEDB88320u

INLINE u32 crc_byte(const u32 *t, u32 c) { return t[c & 0xFF] ^ (c >> 8); }

/* A bus word's bytes in address order, the first in the low byte. */
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define IN_ORDER16(x) (((x) >> 8) | (((x) & 0xFF) << 8))
#define IN_ORDER32(x) (((x) >> 24) | (((x) >> 8) & 0xFF00u) | (((x) & 0xFF00u) << 8) | ((x) << 24))
#else
#define IN_ORDER16(x) (x)
#define IN_ORDER32(x) (x)
#endif

#ifndef CRC_CODE
#define CRC_CODE
#endif
#ifndef CRC_READS_BYTES
#define CRC_READS_BYTES 0
#endif
NOINLINE CRC_CODE u32 crc32(REG *r, u32 w)
{
    u32 *t = (u32 *)(w + DATA_BUFFER);
    u32 a = (u32)r[R_RANGE_START], n = (u32)r[R_RANGE_LENGTH];
    u32 c, x, k;
    for (k = 0; k < 256; k++) {
        c = k;
        for (x = 8; x; x--)
            c = (c >> 1) ^ (CRC_POLY & -(c & 1));
        t[k] = c;
    }
    c = ~0u;
#if CRC_READS_BYTES
    for (; n; n--, a++)
        c = crc_byte(t, c ^ *(volatile u8 *)a);
#else
    u32 unit = UNIT((u32)r[R_CRC_UNIT]), end;
    for (;;) {
        /* whole bus words while the address is aligned; a width the image cannot read whole
         * (8 bytes) is read in bytes */
        if (unit == 2 && !(a & 1)) {
            for (end = a + (n & ~1u); a != end; a += 2) {
                x = *(volatile u16 *)a;
                c = crc_byte(t, c ^ IN_ORDER16(x));
                c = crc_byte(t, c);
            }
            n &= 1;
        } else if (unit == 4 && !(a & 3)) {
            for (end = a + (n & ~3u); a != end; a += 4) {
                x = *(volatile u32 *)a;
                c = crc_byte(t, c ^ IN_ORDER32(x));
                c = crc_byte(t, c);
                c = crc_byte(t, c);
                c = crc_byte(t, c);
            }
            n &= 3;
        }
        if (!n)
            break;
        c = crc_byte(t, c ^ *(volatile u8 *)a);
        a++;
        n--;
    }
#endif
    r[R_VALUE] = ~c;
    return ST_OK;
}
#endif

NOINLINE u32 compare(REG *r, u32 w)
{
    const u8 *buf = (const u8 *)COMPARE_BUFFER(r, w);
    u32 a = (u32)r[R_COMPARE_FLASH], n = (u32)r[R_COMPARE_LENGTH];
    if (COMPARE_CHECKS_SUM(r) && byte_sum(buf, n) != (u32)r[R_COMPARE_SUM])
        return ST_BAD_SUM;
    for (; n; n--, a++, buf++) {
        u32 got = *(volatile u8 *)a;
        if (got != *buf) {
            r[R_COMPARE_ADDRESS] = a + COMPARE_ADDRESS_BIAS;
            r[R_EXPECTED] = *buf;
            r[R_ACTUAL] = got;
            return ST_FLASH;
        }
    }
    return ST_OK;
}

#if !DRV_READ_ONLY
/* The address a program or erase job is working on. Families that keep it in a register of
 * their own (TRACK_ADDRESS in family.h) show it there while the job runs, so a CPU halted from
 * outside tells how far the job got. */
#ifndef TRACK_ADDRESS
#error "family.h must say where the job address is tracked (TRACK_ADDRESS, TRACKED_ADDRESS)"
#endif

#if DRV_FAMILY_PROGRAM
u32 drv_program(REG *r, u32 op);
#define program drv_program
#else
/* Program (count > 0) or erase (count 0) with the algorithm class in `op`. The failing address,
 * if any, is the tracked address. */
NOINLINE u32 program(REG *r, u32 op)
{
    u32 count = (u32)r[R_COUNT];
    u32 db = (u32)r[R_DATA_BUFFER];
    u32 a = (u32)r[R_FLASH];
    u32 i, v, unit = (u32)r[R_UNIT], lanes;

    TRACK_ADDRESS(a);
    if (!DRV_UNIT && unit != 1 && unit != 2 && unit != 4)
        return ST_BAD_COMMAND;
    if (op - CLASS_JEDEC > CLASS_STATUS - CLASS_JEDEC)
        return ST_BAD_COMMAND; /* 3, 5, 6; compare (4) never gets here */
    count = COUNT_TO_UNITS(count, unit);
    if (count && op != CLASS_PAGE && PROGRAM_CHECKS_SUM(r) &&
        byte_sum((const u8 *)db, count * UNIT(unit)) != (u32)r[R_CHECKSUM])
        return ST_BAD_SUM;
    r[R_LANES] = lanes = lanes_of(r[R_PREAMBLE_COUNT] ? ((const u32 *)r[R_PREAMBLE_TABLE])[1] : 0, unit);
    v = (u32)r[R_BUSY_MASK] & ones(unit);
    if (!v)
        v = 0x80u * lanes;
    r[R_BUSY_MASK] = v;
    r[R_STATUS_LANES] = lanes_of(v, unit);

    if (!count && op == CLASS_PAGE)
        return ST_OK;
    /* An erase is one pass without data: the preamble is the erase sequence. Page-write chips
     * take one unlock, the whole page, then one write cycle; the others one unit at a time. The
     * loop makes no calls, so the stack (in the code's page) is not written while it runs. */
    for (i = 0; i < (count ? count : 1); i++, a += UNIT(unit), db += UNIT(unit)) {
        TRACK_ADDRESS(a);
        v = ones(unit);
        if (count) {
            v = bus_read(db, unit);
            if (op != CLASS_PAGE && v == ones(unit))
                continue; /* erased cells already hold it */
        }
        if (op != CLASS_PAGE || !i)
            replay(r);
        if (count)
            bus_write(a, unit, v);
        if ((op != CLASS_PAGE || i == count - 1) && settle(r, a, v, count ? PROGRAM_POLLS : ERASE_POLLS))
            return ST_FLASH;
    }
    if (op == CLASS_PAGE)
        while (i--) {
            a -= UNIT(unit);
            db -= UNIT(unit);
            TRACK_ADDRESS(a);
            if (bus_read(a, unit) != bus_read(db, unit))
                return ST_FLASH;
        }
    return ST_OK;
}
#endif /* DRV_FAMILY_PROGRAM */
#endif

void drv_main(REG *r, u32 w)
{
    u32 op = (u32)r[R_OP], st;
    if (op == OP_START) {
        r[R_MARK_D1] = 0xD1;
        r[R_MARK_D2] = 0xD2;
        r[R_MARK_A1] = 0xA1;
        r[R_MARK_A2] = 0xA2;
#if DRV_CRC
        r[R_OP] = OFFERS_TAG | OFFERS_CRC;
#endif
        return;
    }
    if (op == OP_CHECKSUM || op == OP_BLANK) {
        st = scan(r, op);
#if DRV_CRC
    } else if (op == OP_CRC) {
        st = crc32(r, w);
#endif
    } else if (op == OP_COMPARE) {
        st = compare(r, w);
    } else {
#if DRV_READ_ONLY
        st = ST_BAD_COMMAND;
#else
        st = program(r, op);
        if (st == ST_FLASH)
            r[R_FAIL_ADDRESS] = TRACKED_ADDRESS();
        else if (st != ST_OK)
            r[R_FAIL_ADDRESS] = TRACKED_ADDRESS() + FAIL_INTERRUPTED_BIAS;
#endif
    }
    r[R_STATUS] = st;
}
