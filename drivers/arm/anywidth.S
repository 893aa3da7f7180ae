@ The program / erase job of the ARM images that serve every bus width (XScale running from RAM:
@ one file whatever the bus). The width comes from the job (register block slot 2: 1, 2 or 4
@ bytes); in C the run-time width costs more than the code area holds, so this job is written
@ here once, with the width chosen in the bus access routines.
@
@ u32 drv_program(REG *r, u32 op): the same job as program() in core/driver.c (unit and class
@ checks, data checksum, chip lanes from the first preamble value and from the busy mask, the
@ preamble before every unit, one pass for an erase, page-write chips unlocked once and read back
@ afterwards; JEDEC toggle polling with DQ5 and F0, status polling with the busy mask, error bits,
@ 50 and FF). Returns the status; r11 holds the address under work + 1 throughout, as the host
@ reads it for a failure or an interruption. r5 is never touched (it reads 4 while a job runs).
@ The stack holds the expected value [sp] and the data pointer [sp, #4].

    .syntax unified
    .thumb
    .text

    @ register block slots (4 bytes each)
    .equ LANES, 0 * 4
    .equ STATUS_LANES, 1 * 4
    .equ UNIT, 2 * 4
    .equ COUNT, 3 * 4
    .equ STEPS, 4 * 4
    .equ CHECKSUM, 5 * 4
    .equ OP, 7 * 4
    .equ BUFFER, 10 * 4
    .equ FLASH, 11 * 4
    .equ TABLE, 12 * 4
    .equ BUSY, 13 * 4
    .equ PAGE, 5
    .equ STATUS, 6

    .global drv_program
    .thumb_func
drv_program:
    push    {r4, r6, r7, lr}
    sub     sp, #8
    movs    r7, r0
    ldr     r6, [r7, #FLASH]        @ a
    adds    r3, r6, #1
    mov     r11, r3
    movs    r0, #2                  @ a width or class this job does not know
    ldr     r3, [r7, #UNIT]
    cmp     r3, #4
    bhi     out
    cmp     r3, #3
    beq     out
    cmp     r3, #0
    beq     out
    subs    r1, #3                  @ classes 3, 5, 6 (a compare never gets here)
    cmp     r1, #3
    bhi     out
    ldr     r1, [r7, #BUFFER]
    str     r1, [sp, #4]            @ db
    ldr     r2, [r7, #COUNT]
    muls    r2, r3                  @ bytes of data
    beq     1f
    ldr     r3, [r7, #OP]
    cmp     r3, #PAGE
    beq     1f
    movs    r0, #0                  @ the data must add up to the job's checksum
2:  ldrb    r3, [r1]
    adds    r0, r3
    adds    r1, #1
    subs    r2, #1
    bne     2b
    ldr     r3, [r7, #CHECKSUM]
    cmp     r0, r3
    beq     1f
    movs    r0, #1
    b       out
1:  movs    r0, #0                  @ chip lanes from the first preamble value
    ldr     r3, [r7, #STEPS]
    cmp     r3, #0
    beq     2f
    ldr     r3, [r7, #TABLE]
    ldr     r0, [r3, #4]
2:  bl      lanes
    str     r0, [r7, #LANES]
    movs    r4, r0
    bl      ones                    @ the busy mask, made whole: the ready bit of every chip
    ldr     r1, [r7, #BUSY]
    ands    r0, r1
    bne     2f
    movs    r0, #0x80
    muls    r0, r4
2:  str     r0, [r7, #BUSY]
    bl      lanes
    str     r0, [r7, #STATUS_LANES]
    movs    r0, #0
    ldr     r3, [r7, #COUNT]
    cmp     r3, #0
    bne     2f
    ldr     r3, [r7, #OP]
    cmp     r3, #PAGE               @ nothing to erase on page-write chips
    bne     2f
out:
    add     sp, #8
    pop     {r4, r6, r7, pc}
2:  movs    r4, #0                  @ i
next:
    adds    r3, r6, #1
    mov     r11, r3
    bl      ones
    ldr     r3, [r7, #COUNT]
    cmp     r3, #0
    beq     expect                  @ erase: the cells end up erased
    movs     r1, r0
    ldr     r0, [sp, #4]
    bl      rd                      @ the unit's data
    ldr     r3, [r7, #OP]
    cmp     r3, #PAGE
    beq     expect
    cmp     r0, r1
    beq     step                    @ erased cells already hold it
expect:
    str     r0, [sp]
    ldr     r3, [r7, #OP]           @ the preamble, once only for a page
    cmp     r3, #PAGE
    bne     1f
    cmp     r4, #0
    bne     3f
1:  ldr     r2, [r7, #TABLE]
    ldr     r3, [r7, #STEPS]
    lsls    r3, r3, #3
    adds    r3, r3, r2
    mov     r12, r3
    b       5f
4:  ldmia   r2!, {r0, r1}
    bl      wr
5:  cmp     r2, r12
    blo     4b
3:  ldr     r3, [r7, #COUNT]
    cmp     r3, #0
    beq     6f
    movs     r0, r6
    ldr     r1, [sp]
    bl      wr                      @ the unit itself
6:  ldr     r3, [r7, #OP]           @ a page is polled after its last unit only
    cmp     r3, #PAGE
    bne     7f
    ldr     r3, [r7, #COUNT]
    subs    r3, #1
    cmp     r4, r3
    bne     step
7:  movs    r2, #1                  @ polls: 1 << 20 for a unit, 1 << 30 for an erase
    ldr     r3, [r7, #COUNT]
    lsls    r2, r2, #20
    cmp     r3, #0
    bne     1f
    lsls    r2, r2, #10
1:  ldr     r3, [r7, #OP]
    cmp     r3, #STATUS
    bne     jedec

    @ status-register chips: ready when every chip shows its busy-mask bit
poll:
    movs     r0, r6
    bl      rd
    ldr     r1, [r7, #BUSY]
    movs     r3, r0
    ands    r3, r1
    cmp     r3, r1
    bne     1f
    ldr     r1, [r7, #STATUS_LANES]
    movs    r3, #0x3A               @ erase, program, voltage or lock error in any chip
    muls    r3, r1
    tst     r0, r3
    bne     2f
    movs    r3, #0xFF               @ read array, then check the unit
    muls    r1, r3
    movs     r0, r6
    bl      wr
    movs     r0, r6
    bl      rd
    b       check
1:  subs    r2, #1
    bne     poll
2:  ldr     r1, [r7, #STATUS_LANES] @ clear status, read array
    movs    r3, #0x50
    muls    r1, r3
    movs     r0, r6
    bl      wr
    ldr     r1, [r7, #STATUS_LANES]
    movs    r3, #0xFF
    muls    r1, r3
    bl      wr
    b       fail

    @ JEDEC chips: DQ6 toggles while busy; DQ5 in a chip that still toggles means it gave up
jedec:
    movs     r0, r6
    bl      rd
    movs     r1, r0                  @ prev
1:  movs     r0, r6
    bl      rd                      @ cur
    cmp     r0, r1
    beq     check
    movs     r3, r1
    eors    r3, r0
    lsrs    r3, r3, #1
    ands    r3, r0
    movs     r1, r0
    ldr     r0, [r7, #LANES]
    lsls    r0, r0, #5
    tst     r3, r0
    bne     2f
    subs    r2, #1
    bne     1b
2:  movs     r0, r6                  @ stopped toggling after all?
    bl      rd
    movs     r1, r0
    movs     r0, r6
    bl      rd
    cmp     r0, r1
    beq     check
    ldr     r1, [r7, #LANES]        @ read/reset
    movs    r3, #0xF0
    muls    r1, r3
    movs     r0, r6
    bl      wr
    b       fail

check:
    ldr     r1, [sp]
    ldr     r3, [r7, #COUNT]        @ a unit programmed: its 0xFF bytes programmed nothing and
    cmp     r3, #0                  @ keep what they held (padding next to earlier bytes), so
    beq     2f                      @ only the others are compared; an erase compares it all
    movs    r2, #0xFF
1:  movs    r3, r1
    ands    r3, r2
    cmp     r3, r2
    bne     3f
    orrs    r0, r2
3:  lsls    r2, r2, #8
    bne     1b
2:  cmp     r0, r1
    bne     fail
step:
    adds    r4, #1
    ldr     r3, [r7, #UNIT]
    adds    r6, r3
    ldr     r0, [sp, #4]
    adds    r0, r3
    str     r0, [sp, #4]
    ldr     r0, [r7, #COUNT]        @ one pass for an erase
    cmp     r0, #0
    bne     1f
    movs    r0, #1
1:  cmp     r4, r0
    bhs     1f
    b       next
1:

    ldr     r3, [r7, #OP]           @ page chips: read every unit back, last to first
    cmp     r3, #PAGE
    bne     ok
2:  cmp     r4, #0
    beq     ok
    subs    r4, #1
    ldr     r3, [r7, #UNIT]
    subs    r6, r3
    ldr     r0, [sp, #4]
    subs    r0, r3
    str     r0, [sp, #4]
    adds    r3, r6, #1
    mov     r11, r3
    bl      rd
    movs     r1, r0
    movs     r0, r6
    bl      rd
    cmp     r0, r1
    beq     2b
fail:
    movs    r0, #0
    mvns    r0, r0
    lsrs    r0, r0, #16
    b       out
ok:
    movs    r0, #0
    b       out

@ All ones of the job's width in r0; r3 changes. LSL by 32 gives 0, so ~(~0 << 32) is ~0.
    .thumb_func
ones:
    ldr     r3, [r7, #UNIT]
    lsls    r3, r3, #3
    movs    r0, #0
    mvns    r0, r0
    lsls    r0, r3
    mvns    r0, r0
    bx      lr

@ r0: a value with one command byte in the lane of every chip (a preamble value or the busy
@ mask) -> r0: one bit per lane that carries a byte (bits 0, 8, 16, 24), all lanes of the width
@ when none does. r1-r3 and r12 change.
    .thumb_func
lanes:
    push    {lr}
    movs    r2, r0
    bl      ones
    mov     r12, r0
    ands    r2, r0                  @ the width's bytes only
    movs    r1, #0
    movs    r3, #1
1:  lsls    r0, r2, #24
    beq     2f
    orrs    r1, r3
2:  lsrs    r2, r2, #8
    lsls    r3, r3, #8
    bne     1b
    movs    r0, r1
    bne     3f
    ldr     r0, =0x01010101
    mov     r1, r12
    ands    r0, r1
3:  pop     {r1}
    bx      r1

@ One bus cycle of the job's width at r0 (value in r0 / from r1); r7 is the register block.
@ Only r0 (read) and r3 change.
    .thumb_func
rd:
    ldr     r3, [r7, #UNIT]
    cmp     r3, #2
    beq     1f
    bhi     2f
    ldrb    r0, [r0]
    bx      lr
1:  ldrh    r0, [r0]
    bx      lr
2:  ldr     r0, [r0]
    bx      lr

    .thumb_func
wr:
    ldr     r3, [r7, #UNIT]
    cmp     r3, #2
    beq     1f
    bhi     2f
    strb    r1, [r0]
    bx      lr
1:  strh    r1, [r0]
    bx      lr
2:  str     r1, [r0]
    bx      lr

    .ltorg
