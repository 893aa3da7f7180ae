| Flash driver for the m68k family (CPU32, FidoA, ColdFire), written by hand: GCC's code for
| the shared C core does not fit the code area with the stack-passed arguments of this
| architecture. The jobs, results and status values are those of core/driver.c.
|
| Only instructions of the ColdFire ISA_A that CPU32 has as well are used (long-only arithmetic,
| no rotates, no dbra, movem to (An) only), so one source serves the three CPUs; the build picks
| the halt (M68K_CPU32, M68K_FIDOA, M68K_COLDFIRE) and the bus width (DRV_UNIT = 1, 2, 4).
|
| Registers as the host sets them (index n of the register image is Dn, n < 8, or A(n - 8)):
|   start (D7 = 0)         markers D1 = 0xD1, D2 = 0xD2, A1 = 0xA1, A2 = 0xA2
|   program/erase (D7 = class 3, 5, 6)
|                          D2 = D6 = unit, D3 = units (0: erase with the preamble as the erase
|                          sequence), D4 = preamble steps, D5 = byte sum of the data, A3 = data
|                          buffer, A4 = flash address, A5 = preamble table, A6 = busy mask
|                          -> D5 status, A4 failing address
|   checksum (D7 = 1)      A3 start, D3 length -> D5 = 0, D0 = 32-bit byte sum
|   blank check (D7 = 2)   A3 start, D3 length -> D5 = 0, or 0xFFFF with A3 = first non-blank
|                          address + 1 and D0 = its value
|   compare (D7 = 4)       A3 flash address, D3 length, D5 byte sum of the work area's buffer
|                          -> D5 = 0, or 0xFFFF with A3 = A4 = address, D2 expected, D1 found
| Status (D5): 0 success, 0xFFFF flash failure, 1 the data buffer does not add up to its sum,
| 2 unknown class, 4 under way: D5 holds 4 and A4 the address under work while a job runs, so a
| CPU halted from outside reads as an interrupted job with the address it got to.
|
| Work area: code from +0, the registers D0-D7/A0-A6 saved just below the preamble table at
| +0x3D0 (A7, which carries no job field, points at them), the data buffer at +0x400. Nothing
| else in RAM is written, and the stack is not written while a job runs (the hot calls keep
| their return address in A1).
|
| Halting: CPU32 enters background debug mode at bgnd. FidoA has no background mode: the host
| arms hardware breakpoint 0 at W + 0x38 before every job, so every job ends there. ColdFire
| enters debug mode at halt.

#if DRV_UNIT == 1
    .set    ONES, 0xFF
    .set    REP, 0x01
#elif DRV_UNIT == 2
    .set    ONES, 0xFFFF
    .set    REP, 0x0101
#elif DRV_UNIT == 4
    .set    ONES, 0xFFFFFFFF
    .set    REP, 0x01010101
#else
#error "DRV_UNIT must be 1, 2 or 4"
#endif
    .set    UNIT, DRV_UNIT

    .set    PROGRAM_POLLS, 0x00100000
    .set    ERASE_POLLS, 0x40000000

| Offsets of the saved registers (the block at A6).
    .set    B_D0, 0
    .set    B_D1, 4
    .set    B_D2, 8
    .set    B_D4, 16
    .set    B_D5, 20
    .set    B_A1, 36
    .set    B_A3, 44
    .set    B_A4, 48
    .set    B_A5, 52
    .set    B_A6, 56
    .set    BLOCK, 60

| One bus cycle of the bus width; reads are zero-extended.
    .macro  ST src, dst
    .if     UNIT == 1
    move.b  \src, \dst
    .elseif UNIT == 2
    move.w  \src, \dst
    .else
    move.l  \src, \dst
    .endif
    .endm

    .macro  LD src, dst
    .if     UNIT < 4
    moveq   #0, \dst
    .endif
    ST      \src, \dst
    .endm

| Calls that keep the return address in A1 instead of on the stack.
    .macro  CALL to
    lea     9f(%pc), %a1
    jra     \to
9:
    .endm

    .section .text.entry, "ax"
    .global _start
_start:
entry:
    lea     entry+0x3D0-BLOCK(%pc), %sp
    movem.l %d0-%d7/%a0-%a6, (%sp)
    moveq   #4, %d5
    movea.l %sp, %a6
    jra     jobs
done:
    movem.l (%sp), %d0-%d7/%a0-%a6
#if defined(M68K_COLDFIRE)
    halt
1:  jra     1b
#elif defined(M68K_FIDOA)
    jra     halted
#else
    bgnd
1:  jra     1b
#endif

| d1 = the 32-bit byte sum of d0 bytes at a0 (a0 kept); uses d0, d2, a2.
bytesum:
    movea.l %a0, %a2
    moveq   #0, %d1
    moveq   #0, %d2
1:  subq.l  #1, %d0
    jcs     2f
    move.b  (%a2)+, %d2
    add.l   %d2, %d1
    jra     1b
2:  rts

#if defined(M68K_FIDOA)
    .org    0x38
halted:
    jra     halted
#endif

| d0 = a value that carries a command byte in the lane of every chip -> d0 = 0xFF in each lane
| that has one (in every lane when none has); uses d1, d2, d4.
lanes:
#if DRV_UNIT < 4
    andi.l  #ONES, %d0
#endif
    moveq   #0, %d1
    move.l  #0xFF, %d2
1:  move.l  %d0, %d4
    and.l   %d2, %d4
    jeq     2f
    or.l    %d2, %d1
2:  lsl.l   #8, %d2
    jne     1b
    move.l  %d1, %d0
    jne     3f
    move.l  #ONES, %d0
3:  rts

jobs:
    tst.l   %d7
    jeq     start
    moveq   #2, %d0
    cmp.l   %d0, %d7
    jls     scan
    moveq   #4, %d0
    cmp.l   %d0, %d7
    jeq     compare
    jra     program

start:
    lea     B_D1(%a6), %a0
    move.l  #0xD1, (%a0)+
    move.l  #0xD2, (%a0)
    lea     B_A1(%a6), %a0
    move.l  #0xA1, (%a0)+
    move.l  #0xA2, (%a0)
    jra     done

| Checksum (1) and blank check (2) over d3 bytes from a3.
scan:
    moveq   #0, %d0
    moveq   #0, %d1
    move.l  #0xFF, %d4
1:  subq.l  #1, %d3
    jcs     3f
    move.b  (%a3)+, %d1
    add.l   %d1, %d0
    btst    #0, %d7
    jne     1b
    cmp.l   %d4, %d1
    jeq     1b
    move.l  %a3, B_A3(%a6)
    move.l  %d1, B_D0(%a6)
    jra     flash_failure
3:  btst    #0, %d7
    jeq     ok
    move.l  %d0, B_D0(%a6)
    jra     ok

| Compare d3 bytes at a3 with the work area's data buffer.
compare:
    lea     entry+0x400(%pc), %a0
    move.l  %d3, %d0
    jbsr     bytesum
    cmp.l   B_D5(%a6), %d1
    jeq     1f
    move.l  %a3, B_A4(%a6)
    jra     bad_sum
1:  moveq   #0, %d0
    moveq   #0, %d1
2:  subq.l  #1, %d3
    jcs     ok
    move.b  (%a3)+, %d0
    move.b  (%a0)+, %d1
    cmp.l   %d1, %d0
    jeq     2b
    subq.l  #1, %a3
    move.l  %a3, B_A3(%a6)
    move.l  %a3, B_A4(%a6)
    move.l  %d1, B_D2(%a6)
    move.l  %d0, B_D1(%a6)
    jra     flash_failure

ok:
    moveq   #0, %d0
    jra     status
bad_sum:
    moveq   #1, %d0
    jra     status
bad_class:
    moveq   #2, %d0
    jra     status
| A program or erase job that failed: the address it worked on.
program_failure:
    move.l  %a4, B_A4(%a6)
flash_failure:
    move.l  #0xFFFF, %d0
status:
    move.l  %d0, B_D5(%a6)
    jra     done

| Program (d3 units) or erase (d3 = 0) with the algorithm class in d7. While it runs, a4 is the
| address under work.
program:
    move.l  %d7, %d0
    subq.l  #3, %d0
    moveq   #3, %d1
    cmp.l   %d1, %d0
    jhi     bad_class
    tst.l   %d3
    jeq     1f
    moveq   #5, %d0
    cmp.l   %d0, %d7
    jeq     1f
    movea.l %a3, %a0
    move.l  %d3, %d0
#if DRV_UNIT == 2
    add.l   %d0, %d0
#elif DRV_UNIT == 4
    lsl.l   #2, %d0
#endif
    jbsr     bytesum
    cmp.l   B_D5(%a6), %d1
    jne     bad_sum
| The chips' lanes from the first preamble value, which every chip receives; the busy mask made
| whole (the ready bit of every chip) and its lanes.
1:  moveq   #0, %d0
    tst.l   %d4
    jeq     2f
    move.l  4(%a5), %d0
2:  jbsr     lanes
    move.l  %d0, %d6
    move.l  B_A6(%a6), %d0
#if DRV_UNIT < 4
    andi.l  #ONES, %d0
#endif
    jne     3f
    move.l  %d6, %d0
    andi.l  #0x80 * REP, %d0
3:  move.l  %d0, B_A6(%a6)
    jbsr     lanes
    move.l  %d0, B_D1(%a6)

    moveq   #5, %d0
    tst.l   %d3
    jne     data
| An erase is one pass without data: the preamble is the erase sequence. Page-write chips
| erase as they are written.
    cmp.l   %d0, %d7
    jeq     ok
    CALL    replay
    move.l  #ONES, %d2
    move.l  #ERASE_POLLS, %d4
    CALL    settle
    jne     program_failure
    jra     ok

data:
    cmp.l   %d0, %d7
    jeq     page
| One unit at a time; erased cells already hold all ones.
unit:
    LD      (%a3)+, %d2
    cmpi.l  #ONES, %d2
    jeq     2f
    CALL    replay
    ST      %d2, (%a4)
    move.l  #PROGRAM_POLLS, %d4
    CALL    settle
    jne     program_failure
2:  addq.l  #UNIT, %a4
    subq.l  #1, %d3
    jne     unit
    jra     ok

| Page-write chips: one unlock, the whole page, then the chip writes it; every unit is read back,
| the last first.
page:
    CALL    replay
    move.l  %d3, %d4
1:  LD      (%a3)+, %d2
    ST      %d2, (%a4)+
    subq.l  #1, %d4
    jne     1b
    subq.l  #UNIT, %a4
    move.l  #PROGRAM_POLLS, %d4
    CALL    settle
    jne     program_failure
    addq.l  #UNIT, %a4
2:  subq.l  #UNIT, %a4
    LD      (%a4), %d0
    LD      -(%a3), %d1
    cmp.l   %d1, %d0
    jne     program_failure
    subq.l  #1, %d3
    jne     2b
    jra     ok

| The preamble: the device's command cycles, (address, value) words; returns to a1.
replay:
    movea.l B_A5(%a6), %a0
    move.l  B_D4(%a6), %d0
1:  subq.l  #1, %d0
    jcs     2f
    movea.l (%a0)+, %a5
    move.l  (%a0)+, %d1
    ST      %d1, (%a5)
    jra     1b
2:  jmp     (%a1)

| Waits until the chips have finished the operation at a4, then checks that a4 reads d2 (d3 not
| 0: in the bytes it programs); d4 is the poll limit. Returns to a1 with Z set on success; otherwise the chips are back in read mode.
| JEDEC chips toggle DQ6 on every read while busy; DQ5 set in a chip that still toggles means it
| gave up (it gets F0). Status-register chips are ready when every chip shows its busy-mask bit;
| any error bit (erase, program, voltage, locked) fails, and the status is cleared (50, FF).
settle:
    moveq   #6, %d0
    cmp.l   %d0, %d7
    jne     jedec
1:  LD      (%a4), %d0
    move.l  B_A6(%a6), %d1
    and.l   %d0, %d1
    cmp.l   B_A6(%a6), %d1
    jeq     2f
    subq.l  #1, %d4
    jne     1b
    jra     3f
2:  move.l  B_D1(%a6), %d1
    andi.l  #0x3A * REP, %d1
    and.l   %d1, %d0
    jne     3f
    move.l  B_D1(%a6), %d1
    ST      %d1, (%a4)
    jra     check
3:  move.l  B_D1(%a6), %d1
    andi.l  #0x50 * REP, %d1
    ST      %d1, (%a4)
    move.l  B_D1(%a6), %d1
    ST      %d1, (%a4)
    jra     failed
jedec:
    LD      (%a4), %d1
1:  LD      (%a4), %d0
    cmp.l   %d1, %d0
    jeq     matches
    eor.l   %d0, %d1
    lsr.l   #1, %d1
    and.l   %d0, %d1
    and.l   %d6, %d1
    andi.l  #0x20 * REP, %d1
    jne     2f
    subq.l  #1, %d4
    jeq     2f
    move.l  %d0, %d1
    jra     1b
2:  LD      (%a4), %d1
    LD      (%a4), %d0
    cmp.l   %d1, %d0
    jeq     matches
    move.l  %d6, %d1
    andi.l  #0xF0 * REP, %d1
    ST      %d1, (%a4)
failed:
    moveq   #1, %d0
    jmp     (%a1)
check:
    LD      (%a4), %d0
| A unit programmed (d3 not 0): its 0xFF bytes programmed nothing and keep what they held (padding
| next to bytes programmed before), so only the others are compared. An erase compares it all.
matches:
    tst.l   %d3
    jeq     2f
    move.l  #0xFF, %d1
1:  move.l  %d2, %d4
    and.l   %d1, %d4
    cmp.l   %d1, %d4
    jne     3f
    or.l    %d1, %d0
3:  lsl.l   #8, %d1
    jne     1b
2:  sub.l   %d2, %d0
    jmp     (%a1)

    .section .note.GNU-stack, "", %progbits
