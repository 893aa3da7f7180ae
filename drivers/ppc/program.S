# PowerPC program/erase loader, one image per bus width (DRV_UNIT bytes): start, program and
# erase (classes 3, 5, 6), compare and blank check. Written by hand: the C job code for these jobs does not
# fit the code area on PowerPC. It follows the shared core (core/driver.c) step by step and
# gives the same results; see that file for the flash side of each step.
#
# The job arrives in registers and is worked on in registers: no stack, no RAM written.
#   program / erase: r2 = r6 = unit, r3 = units (0: erase), r4 = preamble steps, r5 = byte sum
#                    of the data, r7 = class, r8 = data buffer, r9 = flash address,
#                    r14 = busy mask, r15 = preamble table
#   compare (r7 = 4): r1 = flash address, r2 = length, r3 = data, r5 = byte sum of the data
#   blank check (r7 = 2): r1 = flash address, r2 = length
#   start (r7 = 0):   markers r1 = D1, r2 = D2, r3 = A1, r4 = A2
# Results: r5 status (0, FFFF flash failure, 1 bad data sum, 2 unknown class or bus width),
# r1 the failing address, compare: r1 address, r4 expected, r0 found; blank check: r1 the first
# byte that is not FF, r0 its value. While a program, erase or
# compare job runs r5 reads 4 ("under way") and r13 holds the address under work. r0 and r6-r31
# other than the job fields may be changed. The first instruction is a no-op (cores that are
# single-stepped once before the go execute only that); halting: trap.

#if DRV_UNIT == 1
#define LDU lbz
#define STU stb
#define ALL_LANES_HI 0
#define ALL_LANES_LO 0x01
#elif DRV_UNIT == 2
#define LDU lhz
#define STU sth
#define ALL_LANES_HI 0
#define ALL_LANES_LO 0x0101
#elif DRV_UNIT == 4
#define LDU lwz
#define STU stw
#define ALL_LANES_HI 0x0101
#define ALL_LANES_LO 0x0101
#else
#error "DRV_UNIT must be 1, 2 or 4"
#endif

# r12 = all ones of one bus word
.macro ONES reg
#if DRV_UNIT == 4
    li      \reg, -1
#else
    li      \reg, 0
    ori     \reg, \reg, (1 << (8 * DRV_UNIT)) - 1
#endif
.endm

    .section .text.entry, "ax"
    .globl _start
_start:
    nop
    cmpwi   7, 0
    beq     markers
    mr      20, 5                   # the byte sum; r5 shows the job under way
    li      5, 4
    cmpwi   7, 4
    beq     compare
    cmpwi   7, 2
    beq     blank

# ---- program / erase
    mr      13, 9
    li      21, 2                   # unknown class or bus width
    cmpwi   2, DRV_UNIT
    bne     fail
    addi    0, 7, -3
    cmplwi  0, 3                    # 3, 5, 6 (4 is compare)
    bgt     fail
    cmpwi   cr7, 3, 0               # cr7: erase when eq
    cmpwi   cr6, 7, 5               # cr6: page write when eq
    beq     cr7, 1f
    beq     cr6, 1f
    li      0, DRV_UNIT
    mullw   0, 3, 0                 # the data's byte count
    mr      16, 8
    bl      sum
    li      21, 1                   # the data do not add up to their sum
    cmplw   18, 20
    bne     fail
1:  li      0, 0                    # data lanes from the first preamble value
    cmpwi   4, 0
    beq     2f
    lwz     0, 4(15)
2:  bl      lanes
    mr      25, 22
    ONES    12
    and.    26, 14, 12              # busy mask, or bit 7 of every chip
    bne     3f
    slwi    26, 25, 7
3:  mr      0, 26                   # status lanes from the busy mask
    bl      lanes
    mr      27, 22
    crand   2, 4 * 7 + 2, 4 * 6 + 2 # a page-write erase has nothing to do
    beq     done
    mr      29, 9                   # r29 flash, r30 data, r19 units done, r28 units to do
    mr      30, 8
    li      19, 0
    mr.     28, 3
    bne     20f
    li      28, 1
# A preamble of three steps (the JEDEC program cycles) or one (Intel's 40) is kept in registers:
# r6/r10, r11/r20, r21/r18 its address/value pairs, so each unit sends it without loading the table.
20: cmpwi   cr5, 4, 3
    cmpwi   cr4, 4, 1
    cror    4 * 1 + 2, 4 * 5 + 2, 4 * 4 + 2
    bne     cr1, unit
    lwz     6, 0(15)
    lwz     10, 4(15)
    beq     cr4, unit
    lwz     11, 8(15)
    lwz     20, 12(15)
    lwz     21, 16(15)
    lwz     18, 20(15)

unit:
    mr      13, 29
    mr      31, 12                  # erase: the chips must read all ones
    beq     cr7, 4f
    LDU     31, 0(30)
    beq     cr6, 4f
    cmplw   31, 12                  # erased cells already hold all ones
    beq     next
4:  bne     cr6, 5f                 # page write: one unlock, the whole page, one write cycle
    cmpwi   19, 0
    bne     6f
5:  bl      replay
6:  beq     cr7, settle
    STU     31, 0(29)
    bne     cr6, settle
    addi    0, 28, -1
    cmplw   19, 0
    bne     next

# Wait until the chips are done with the operation at r29, then check it reads r31. What needs
# no answer from the chips is done first, while they are busy: r22 gets the bytes the check
# leaves out (0xFF in the data: they programmed nothing; none for an erase).
settle:
    li      22, 0
    lis     24, 0x4000              # polls of an erase
    beq     cr7, 7f
    li      23, 0xFF
14: and     24, 31, 23
    cmplw   24, 23
    bne     16f
    or      22, 22, 23
16: slwi.   23, 23, 8
    bne     14b
    lis     24, 0x0010              # of a program operation
7:  mtctr   24
    cmpwi   7, 6
    bne     jedec
    mulli   17, 27, 0x3A            # erase, program, voltage and lock error bits
8:  LDU     0, 0(29)
    and     23, 0, 26
    cmplw   23, 26
    bne     9f
    and.    23, 0, 17
    bne     10f
    mulli   23, 27, 0xFF            # read array
    STU     23, 0(29)
    LDU     0, 0(29)
    b       check
9:  bdnz    8b
10: mulli   23, 27, 0x50            # clear status, read array
    STU     23, 0(29)
    mulli   23, 27, 0xFF
    STU     23, 0(29)
    b       flash_failure

# JEDEC chips toggle DQ6 on every read while busy; DQ5 in a chip that still toggles means it
# gave up: it gets the read/reset command (F0) so it is back in read mode. A read that shows the
# whole unit as programmed ends the wait at once (a busy chip shows DQ7 inverted), unless some
# byte is left out of the check.
jedec:
    slwi    17, 25, 5               # DQ5 of every chip
    cmpwi   cr1, 22, 0
    LDU     16, 0(29)
11: LDU     0, 0(29)
    cmplw   0, 31
    crand   2, 2, 4 * 1 + 2
    beq     check
    cmplw   0, 16
    beq     check
    xor     23, 16, 0
    srwi    23, 23, 1
    and     23, 23, 0
    and.    23, 23, 17
    bne     12f
    bdz     12f
    mr      16, 0
    b       11b
12: LDU     16, 0(29)
    LDU     0, 0(29)
    cmplw   0, 16
    beq     check
    mulli   23, 25, 0xF0
    STU     23, 0(29)
    b       flash_failure

# A unit programmed: its 0xFF bytes programmed nothing and keep what they held (padding next to
# bytes programmed before), so only the others are compared. An erase compares it all.
check:
    or      0, 0, 22
    cmplw   0, 31
    bne     flash_failure
next:
    addi    19, 19, 1
    addi    29, 29, DRV_UNIT
    addi    30, 30, DRV_UNIT
    cmplw   19, 28
    blt     unit
    bne     cr6, done
    mtctr   19                      # page write: read the page back
13: addi    29, 29, -DRV_UNIT
    addi    30, 30, -DRV_UNIT
    mr      13, 29
    LDU     0, 0(29)
    LDU     23, 0(30)
    cmplw   0, 23
    bne     flash_failure
    bdnz    13b
done:
    li      5, 0
    trap
    b       done

flash_failure:
    li      21, 0
    ori     21, 21, 0xFFFF
fail:
    mr      1, 13
    mr      5, 21
    trap
    b       fail

markers:
    li      1, 0xD1
    li      2, 0xD2
    li      3, 0xA1
    li      4, 0xA2
    trap
    b       markers

# ---- compare: r1 flash, r2 length, r3 data, r20 their byte sum
compare:
    mr      0, 2
    mr      16, 3
    bl      sum
    cmplw   18, 20
    li      5, 1
    bne     halt
    mr.     0, 2
    beq     same
    mtctr   0
14: lbz     0, 0(1)
    lbz     4, 0(3)
    cmplw   0, 4
    bne     differ
    addi    1, 1, 1
    addi    3, 3, 1
    bdnz    14b
same:
    li      5, 0
halt:
    trap
    b       halt
differ:
    li      5, 0
    ori     5, 5, 0xFFFF
    b       halt

# ---- blank check: r1 flash, r2 length (an erase is checked here without data over the link)
blank:
    mr.     0, 2
    beq     same
    mtctr   0
blank_next:
    lbz     0, 0(1)
    cmpwi   0, 0xFF
    bne     differ
    addi    1, 1, 1
    bdnz    blank_next
    b       same

# r18 = the 32-bit sum of r0 bytes from r16 (uses ctr, r16)
sum:
    li      18, 0
    mr.     0, 0
    beqlr
    mtctr   0
15: lbz     0, 0(16)
    addi    16, 16, 1
    add     18, 18, 0
    bdnz    15b
    blr

# r22 = one bit per byte lane where r0 has a non-zero byte; all lanes when none (uses ctr, r0, r23)
lanes:
    li      22, 0
    li      23, 1
    li      24, DRV_UNIT
    mtctr   24
16: andi.   24, 0, 0xFF
    beq     17f
    or      22, 22, 23
17: srwi    0, 0, 8
    slwi    23, 23, 8
    bdnz    16b
    cmpwi   22, 0
    bnelr
    lis     22, ALL_LANES_HI
    ori     22, 22, ALL_LANES_LO
    blr

# The preamble: r4 (address, value) words from r15 written as bus cycles (uses ctr, r0, r18, r23),
# from the registers when it is kept there
replay:
    beq     cr5, 19f
    beq     cr4, 21f
    mr.     0, 4
    beqlr
    mtctr   0
    mr      18, 15
18: lwz     23, 0(18)
    lwz     0, 4(18)
    STU     0, 0(23)
    addi    18, 18, 8
    bdnz    18b
    blr
19: STU     10, 0(6)
    STU     20, 0(11)
    STU     18, 0(21)
    blr
21: STU     10, 0(6)
    blr
