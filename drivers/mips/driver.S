# MIPS flash driver, written by hand: the C core compiled for MIPS32 came to 1000-1120 bytes of
# code per bus width, over the 976-byte code area. This code needs no stack and no RAM: the job
# lives in the registers from start to end.
#
# 32-bit code (MIPS32 instructions, o32 register names): MIPS32 CPUs run it as it is, MIPS64 CPUs
# in their 32-bit compatibility space, where sign-extended addresses reach kseg0 and kseg1.
# Position independent: PC-relative branches only. Built per bus width (DRV_UNIT = 1, 2, 4
# bytes) and variant:
#   DRV_READONLY  start, checksum, blank check, compare and CRC-32 only (the loader for reading)
#   DRV_BUFFERED  status-register chips with write-to-buffer programming (erase as usual)
#   neither       program and erase for the classes 3, 5 and 6, plus everything read-only
#
# Registers as the host hands them over (W = this code's address):
#   $7  job: 0 start, 1 checksum, 2 blank check, 4 compare, 3/5/6 program or erase with the
#       algorithm class (3 JEDEC data polling, 5 page write, 6 status register)
#   program/erase: $2 unit (bus bytes), $3 length in bytes (0: erase, the preamble is the erase
#       sequence), $4 preamble steps, $6 busy mask (status-register chips), $8 data buffer,
#       $9 flash address, $10 preamble table; buffered: $15 = write buffer bytes - 1, $4 the
#       steps before the data (one of them, given as 0, takes the word count) and the step
#       after them the confirm cycle
#   checksum/blank check: $3 start, $4 length;  compare: $3 flash address, $2 length, $4 byte
#       sum of the data in the work area's buffer (W + 0x400)
#   CRC-32 (8, read-only loader): $3 start, $4 length, $2 bus width in bytes
# Results:
#   start: $1 = 0xA1, $2 = 0xA2, $3 = 0xD1, $4 = 0xD2; the read-only loader also $7 = 0xC1 (it
#       offers the CRC-32 job; the host clears $7 before the start)
#   $5 status: 0 success, 0xFFFF flash failure (timeout, error bits, wrong read-back, not blank,
#       mismatch), 1 the data buffer does not add up to its sum, 2 unknown job, class or bus
#       width; 4 while the job is under way, so a CPU halted from outside shows an interrupted
#       job, never a finished one
#   checksum: $30 = 32-bit byte sum;  CRC-32: $30 = zlib's CRC-32 of the range;  blank check failed: $3 = address, $30 = value found
#   compare failed: $3 = address, $29 = expected, $30 = actual
#   program/erase: $3 = the address under work while the job runs, the failing one after it;
#       after a job that succeeded $3 is as the host gave it
# Every job ends with sdbbp (debug mode).

#if DRV_UNIT == 1
#define LD lbu
#define ST sb
#define ONES_HI 0
#define ONES_LO 0xFF
#elif DRV_UNIT == 2
#define LD lhu
#define ST sh
#define ONES_HI 0
#define ONES_LO 0xFFFF
#elif DRV_UNIT == 4
#define LD lw
#define ST sw
#define ONES_HI 0xFFFF
#define ONES_LO 0xFFFF
#else
#error "DRV_UNIT must be 1, 2 or 4"
#endif

#define AT      $1
#define POLLS   $6
#define CLASS   $7
#define DATA    $8
#define FLASH   $9
#define TABLE   $10
#define COUNT   $16     /* units to program, 0 for an erase */
#define INDEX   $17
#define ONES    $18     /* an erased bus unit */
#define SLANES  $19     /* one bit per chip's low byte, from the busy mask */
#define LANES   $22     /* one bit per chip's low byte, from the first preamble value */
#define MASK    $23     /* the ready bit of every chip (status-register chips) */
#define LINK    $25     /* return address of routines that call others */
#define VALUE   $30

    .set    noreorder
    .set    noat
    .section .text.entry, "ax"
    .global _start
    .ent    _start

_start:
    li      $5, 4                   # under way
    bal     1f                      # $31 = W + 12
    li      $11, 1
1:  move    $28, $3                 # given back on success
    beqz    CLASS, job_start
    addiu   $24, CLASS, -1
    sltiu   $24, $24, 2
    bnez    $24, job_scan           # 1 checksum, 2 blank check
    xori    $24, CLASS, 4
    beqz    $24, job_compare
#ifdef DRV_READONLY
    xori    $24, CLASS, 8
    beqz    $24, job_crc
#endif
#ifndef DRV_READONLY
    xori    $24, CLASS, 6
    beqz    $24, job_program
#ifndef DRV_BUFFERED
    xori    $24, CLASS, 3
    beqz    $24, job_program
    xori    $24, CLASS, 5
    beqz    $24, job_program
#endif
#endif
    nop
bad_command:
    b       halt
    li      $5, 2

job_start:
    li      $1, 0xA1
    li      $2, 0xA2
#ifdef DRV_READONLY
    li      $7, 0xC1                # offers the CRC-32 job
#endif
    li      $3, 0xD1
    b       done
    li      $4, 0xD2

# Checksum (1) and blank check (2), byte by byte from $3 for $4 bytes.
job_scan:
    move    VALUE, $0
1:  beqz    $4, ok
    addiu   $4, $4, -1
    lbu     $13, 0($3)
    beq     CLASS, $11, 2f
    addu    VALUE, VALUE, $13
    xori    $24, $13, 0xFF
    bnez    $24, fail
    move    VALUE, $13              # the value found
2:  b       1b
    addiu   $3, $3, 1

# Compare $2 bytes at $3 with the work area's buffer, once the buffer adds up to its sum.
job_compare:
    addiu   $12, $31, 0x400 - 12
    move    $14, $12
    move    $13, $2
    move    VALUE, $0
1:  beqz    $13, 2f
    addiu   $13, $13, -1
    lbu     $24, 0($14)
    addiu   $14, $14, 1
    b       1b
    addu    VALUE, VALUE, $24
2:  beq     VALUE, $4, 3f
    nop
    b       halt
    li      $5, 1                   # the buffer does not add up
3:  beqz    $2, ok
    addiu   $2, $2, -1
    lbu     $29, 0($12)             # expected
    lbu     VALUE, 0($3)            # actual
    addiu   $12, $12, 1
    beq     $29, VALUE, 3b
    addiu   $3, $3, 1
    b       fail
    addiu   $3, $3, -1

#ifdef DRV_READONLY
# CRC-32 as zlib computes it (reflected, polynomial EDB88320, all ones in and out) of $4 bytes
# from $3. The 256-entry table goes into the work area's buffer, which the job does not use
# otherwise; the flash is read in whole bus words ($2 bytes) while the address is aligned and
# bytes at the ends.
job_crc:
    addiu   $12, $31, 0x400 - 12    # the table
    lui     $15, 0xEDB8
    ori     $15, $15, 0x8320
    li      $13, 255
1:  move    $24, $13                # entry $13
    li      $14, 8
2:  andi    $25, $24, 1
    srl     $24, $24, 1
    beqz    $25, 3f
    addiu   $14, $14, -1
    xor     $24, $24, $15
3:  bnez    $14, 2b
    sll     $25, $13, 2
    addu    $25, $25, $12
    sw      $24, 0($25)
    bnez    $13, 1b
    addiu   $13, $13, -1
    li      VALUE, -1
# A whole bus word of `width` bytes when that is the bus width, the address is aligned and the
# range holds it: its value in $13, its bytes in $14, on to 7f; otherwise on to `next`.
.macro  whole_word width, load, next
    xori    $24, $2, \width
    bnez    $24, \next
    andi    $25, $3, \width - 1
    bnez    $25, 6f
    sltiu   $25, $4, \width
    bnez    $25, 6f
    nop
    \load   $13, 0($3)
    b       7f
    li      $14, \width
.endm
4:  beqz    $4, 8f
    nop
    whole_word 4, lw, 5f
5:  whole_word 2, lhu, 6f
6:  lbu     $13, 0($3)
    li      $14, 1
7:  addu    $3, $3, $14
    subu    $4, $4, $14
#ifdef __MIPSEB__
    sll     $15, $14, 3             # the first byte in address order is the highest
    addiu   $15, $15, -8
#endif
1:                                  # one table step per byte, in address order
#ifdef __MIPSEB__
    srlv    $24, $13, $15
    sll     $13, $13, 8
#else
    move    $24, $13
    srl     $13, $13, 8
#endif
    xor     $24, $24, VALUE
    andi    $24, $24, 0xFF
    sll     $24, $24, 2
    addu    $24, $24, $12
    lw      $24, 0($24)
    srl     VALUE, VALUE, 8
    addiu   $14, $14, -1
    bnez    $14, 1b
    xor     VALUE, VALUE, $24
    b       4b
    nop
8:  b       ok
    nor     VALUE, VALUE, $0
#endif

ok:
    move    $3, $28
done:
    move    $5, $0
halt:
    sdbbp
    b       halt
    nop

#ifndef DRV_READONLY
status_fail:                        # clear status, read array, fail
    bal     wr_lanes
    li      $13, 0x50
    bal     wr_lanes
    li      $13, 0xFF
#endif
fail:
    b       halt
    ori     $5, $0, 0xFFFF

#ifndef DRV_READONLY
# Program (length > 0) or erase (length 0).
job_program:
    xori    $24, $2, DRV_UNIT
    bnez    $24, bad_command        # the bus this image is built for
    srl     COUNT, $3, DRV_UNIT / 2 # units
    move    $3, FLASH               # the address under work
    lui     ONES, ONES_HI
    ori     ONES, ONES, ONES_LO
    beqz    $4, 1f
    move    $14, $0
    lw      $14, 4(TABLE)           # the first preamble value: a command in every chip's lane
1:  bal     lanes
    nop
    move    LANES, $13
    and     MASK, $6, ONES          # the busy mask; every chip's bit 7 when none was given
    bnez    MASK, 2f
    move    $14, MASK
    sll     MASK, LANES, 7
    move    $14, MASK
2:  bal     lanes
    nop
    move    SLANES, $13
#ifdef DRV_BUFFERED
    bnez    COUNT, buffered
#else
    xori    $24, CLASS, 5
    bnez    $24, 3f
    nop
    beqz    COUNT, ok               # page write without data: nothing to do
#endif
3:  move    INDEX, $0
unit:
    sll     $24, INDEX, DRV_UNIT / 2
    addu    $12, FLASH, $24
    move    $3, $12
    beqz    COUNT, 1f               # erase: no data; the chips are to read all ones
    move    VALUE, ONES
    addu    $13, DATA, $24
    LD      VALUE, 0($13)
#ifndef DRV_BUFFERED
    xori    $24, CLASS, 5
    beqz    $24, 2f                 # page write: every unit goes in
    nop
#endif
    beq     VALUE, ONES, next       # erased cells already hold it
    nop
#ifndef DRV_BUFFERED
1:  xori    $24, CLASS, 5
    bnez    $24, 3f
2:  nop
    bnez    INDEX, 4f               # page write: one unlock for the whole page
    nop
3:
#else
1:
#endif
    bal     replay
    nop
4:  beqz    COUNT, 5f
    nop
    ST      VALUE, 0($3)
5:
#ifndef DRV_BUFFERED
    xori    $24, CLASS, 5
    bnez    $24, settle
    addiu   $24, COUNT, -1
    bne     INDEX, $24, next        # page write: the chip writes the page after its last unit
    nop
#endif

# Wait until the chips have finished at $3, then check that it reads VALUE.
settle:
    lui     POLLS, 0x0010           # program: 1 M polls
    bnez    COUNT, 1f
    nop
    lui     POLLS, 0x4000           # erase
1:
#ifndef DRV_BUFFERED
    xori    $24, CLASS, 6
    bnez    $24, jedec
    nop
#endif
    bal     wait_status
    nop
readback:
    LD      $13, 0($3)
#ifndef DRV_BUFFERED
    bal     pad_ones
    li      $24, 0xFF
#endif
    bne     $13, VALUE, fail
    nop
next:
    addiu   INDEX, INDEX, 1
    sltu    $24, INDEX, COUNT
    bnez    $24, unit
#ifdef DRV_BUFFERED
    nop
    b       ok
    nop
#else
    xori    $24, CLASS, 5
    bnez    $24, ok
    nop
    b       verify
    nop

# JEDEC chips toggle DQ6 on every read while busy; a chip that still toggles with DQ5 set has
# given up: it gets the reset command (F0) and the job fails.
jedec:
    LD      $13, 0($3)
    sll     AT, LANES, 5            # DQ5 of every chip
1:  move    $14, $13
    LD      $13, 0($3)
    beq     $13, $14, readback
    xor     $24, $13, $14
    srl     $24, $24, 1
    and     $24, $24, $13
    and     $24, $24, AT
    bnez    $24, 2f
    addiu   POLLS, POLLS, -1
    bnez    POLLS, 1b
    nop
2:  LD      $14, 0($3)              # read twice more: it may have finished just now
    LD      $13, 0($3)
    beq     $13, $14, readback
    li      $13, 0xF0
    mul     $13, $13, LANES
    ST      $13, 0($3)
    b       fail
    nop
#endif

# Read array, then every unit read back (page write and buffered programming).
verify:
    move    INDEX, $0
1:  beq     INDEX, COUNT, ok
    sll     $24, INDEX, DRV_UNIT / 2
    addu    $13, DATA, $24
    LD      VALUE, 0($13)
    addu    $3, FLASH, $24
    LD      $13, 0($3)
#ifdef DRV_BUFFERED
    bal     pad_ones
    li      $24, 0xFF
#endif
    bne     $13, VALUE, fail
    addiu   INDEX, INDEX, 1
    b       1b
    nop

# After programming (COUNT not 0; not for a page, whose every byte is written): the 0xFF bytes of
# VALUE programmed nothing and keep what they held (padding next to bytes programmed before), so
# they read as 0xFF in $13 and only the others are compared. An erase compares it all. The caller
# puts 0xFF into $24 (its delay slot); $14 and AT change.
pad_ones:
#ifndef DRV_BUFFERED
    beqz    COUNT, 2f
#endif
    and     AT, VALUE, $24
1:  xor     AT, AT, $24             # 0 when the byte is 0xFF
    or      $14, $13, $24
    movz    $13, $14, AT
    sll     $24, $24, 8
    bnez    $24, 1b
    and     AT, VALUE, $24
2:  jr      $31
    nop

#ifdef DRV_BUFFERED
# Write-to-buffer programming: the steps before the data, the count step given units - 1 in
# every chip's lane, up to one buffer of units (never across an aligned window of $15 + 1
# bytes), then the confirm step; the chips report through their status as for single units.
# Before the count the status is read until every chip shows its buffer free, giving the
# command again while it does not.
buffered:
    move    INDEX, $0
b_load:
    beq     INDEX, COUNT, b_done
    sll     $24, INDEX, DRV_UNIT / 2
    addu    $3, FLASH, $24          # the first unit of this load
    and     $24, $3, $15
    addu    $11, $15, 1
    subu    $11, $11, $24
    srl     $11, $11, DRV_UNIT / 2  # room left in the window, in units
    subu    $24, COUNT, INDEX
    sltu    AT, $24, $11
    movn    $11, $24, AT            # units in this load
    move    $14, TABLE
    move    $29, $4
1:  beqz    $29, 4f
    lw      $12, 0($14)
    lw      $13, 4($14)
    bnez    $13, 2f
    addiu   $29, $29, -1
    addiu   $13, $11, -1            # the count step
    mul     $13, $13, LANES
2:  ST      $13, 0($12)
    beqz    $29, 4f
    addiu   $14, $14, 8
    lw      $24, 4($14)             # the next step the count?
    bnez    $24, 1b
    lui     POLLS, 0x0010
3:  LD      $24, 0($12)             # wait for a free buffer in every chip
    and     $24, $24, MASK
    beq     $24, MASK, 1b
    addiu   POLLS, POLLS, -1
    beqz    POLLS, status_fail
    nop
    b       3b
    ST      $13, 0($12)             # ask again
4:  sll     $24, INDEX, DRV_UNIT / 2  # the data
    addu    $12, DATA, $24
    addu    $14, FLASH, $24
    sll     $24, $11, DRV_UNIT / 2
    addu    $24, $24, $14
5:  LD      $13, 0($12)
    ST      $13, 0($14)
    addiu   $14, $14, DRV_UNIT
    bne     $14, $24, 5b
    addiu   $12, $12, DRV_UNIT
    sll     $24, $4, 3              # the confirm step
    addu    $24, TABLE, $24
    lw      $12, 0($24)
    lw      $13, 4($24)
    ST      $13, 0($12)
    bal     wait_status
    lui     POLLS, 0x0010
    b       b_load
    addu    INDEX, INDEX, $11
b_done:
    bal     wr_lanes                # read array
    li      $13, 0xFF
    b       verify
    nop
#endif

# Status-register chips: poll $3 until every chip shows its mask bit (POLLS rounds at most),
# then any error bit (erase, program, voltage, lock) fails the job; read array on success.
wait_status:
    move    LINK, $31
1:  LD      $13, 0($3)
    and     $24, $13, MASK
    beq     $24, MASK, 2f
    addiu   POLLS, POLLS, -1
    bnez    POLLS, 1b
    nop
    b       status_fail
    nop
2:  li      $24, 0x3A
    mul     $24, $24, SLANES
    and     $24, $24, $13
    bnez    $24, status_fail
    nop
    bal     wr_lanes
    li      $13, 0xFF
    jr      LINK
    nop

# The preamble as bus writes.
replay:
    move    $14, TABLE
    move    $11, $4
1:  beqz    $11, 2f
    lw      $12, 0($14)
    lw      $13, 4($14)
    ST      $13, 0($12)
    addiu   $14, $14, 8
    b       1b
    addiu   $11, $11, -1
2:  jr      $31
    nop

# $13 = one bit per byte lane of a bus unit in which $14 is not zero; all lanes when none.
lanes:
    move    $13, $0
    li      $24, 1
    li      AT, DRV_UNIT
1:  andi    $12, $14, 0xFF
    beqz    $12, 2f
    srl     $14, $14, 8
    or      $13, $13, $24
2:  addiu   AT, AT, -1
    bnez    AT, 1b
    sll     $24, $24, 8
    bnez    $13, 3f
    lui     $24, 0x0101
    ori     $24, $24, 0x0101
    and     $13, ONES, $24
3:  jr      $31
    nop

# Writes the command byte $13 to every chip at $3.
wr_lanes:
    mul     $13, $13, SLANES
    jr      $31
    ST      $13, 0($3)
#endif

    .end    _start
