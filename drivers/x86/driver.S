/* x86 flash driver for the AMD Elan SC520 (i486-class core), one image per bus width (UNIT bytes).
 *
 * The host starts the CPU in real mode at W + 0x23 (CS base 0, W the work area start, at most
 * 0xFF00) with the job in the registers, and stops it with the debug unit's breakpoint 0, which
 * it arms for the execution of W + 0x20 (DR0 = W + 0x20, DR7 enabling it for execution).
 *
 * Registers, as the host's job slots 0-7 name them: EAX, EBX, ECX, EDX, ESI, EDI, ESP, EBP.
 *   start (EAX 0):        EAX 0xA1, EBX 0xD1, ECX 0xD2, EDX 0xA2, ESP 0 on return
 *   program/erase (EAX class 3, 5 or 6): EBX unit count (0: erase), ECX flash address, EDX unit,
 *                         ESI preamble steps, EDI busy mask (class 6), EBP byte sum of the data;
 *                         out: ESP status, EDI failing address
 *   checksum (1), blank check (2): ECX start, EBX length; out: ESP status, EAX sum or the value
 *                         found, ECX the first non-blank address
 *   compare (4):          ECX flash address, EBX length; out: ESP status, EDI address,
 *                         EDX expected, EAX found
 * Status: 0 done, 0xFFFF the flash failed (or a mismatch), 1 the data do not add up to their sum,
 * 2 unknown job or a bus width this image does not serve. While a job runs ESP holds a stack
 * address and EDI the flash address under work, so a CPU halted from outside reads as an
 * interrupted job with the address it got to.
 *
 * The job code is 32-bit: the entry loads a GDT of flat segments, switches to protected mode,
 * stores the registers in a block just below the preamble table and runs the job on the stack
 * below it; then it goes back to real mode (through 16-bit segments, so the CPU is left as it
 * was found: real mode, all segments at 0) with the results in the registers, and jumps to
 * W + 0x20. Only ESP carries nothing on entry (the host passes 0xFFFF there).
 *
 * The image is linked at 0. While it downloads the code, the programmer adds W to two words:
 * the 32-bit GDT base at bytes 26-29 and the 16-bit address of the GDT pointer at bytes 96-97
 * (the low half of an immediate; W + 0x18 never carries into the high half). Nothing else in
 * the image depends on where it lies. Everything the real-mode and 16-bit code touches lies in
 * the first 256 bytes, below 64 KiB wherever the work area is.
 *
 * Hand-written: the shared C core compiled for the i486 needs 1100-1200 bytes with this entry,
 * more than the 976-byte code area.
 */
#define UNIT DRV_UNIT
#define GDT_CODE32 0x08
#define GDT_DATA32 0x10
#define GDT_CODE16 0x18
#define GDT_DATA16 0x20
#define LOW_STACK 0x18          /* real-mode stack top: below it, scratch words */
#define SAVED_EAX 0x0C
#define BLOCK_WORDS 15
#define BLOCK (0x3D0 - 4 * BLOCK_WORDS)

    .section .text.entry, "ax"
    .globl _start
    .code16
_start:
    .fill LOW_STACK, 1, 0

    .org 0x18
gdt_ptr:
    .word gdt_end - gdt - 1
    .long gdt - _start          /* bytes 26-29: the programmer adds W */
    .word 0

    .org 0x20
halt:                           /* breakpoint 0 stops the CPU before this executes */
    hlt
    jmp     halt

    .org 0x23
entry:
    cli
    jmp     real_entry

    .balign 8
gdt:
    .quad   0
    .quad   0x00CF9A000000FFFF  /* 08: code, 32-bit, base 0, 4 GiB */
    .quad   0x00CF92000000FFFF  /* 10: data, 32-bit, base 0, 4 GiB */
    .quad   0x00009A000000FFFF  /* 18: code, 16-bit, base 0, 64 KiB */
    .quad   0x000092000000FFFF  /* 20: data, 16-bit, base 0, 64 KiB */
gdt_end:

    .org 0x5E
real_entry:
    .byte   0x66, 0xBC          /* movl $(W + gdt_ptr), %esp */
    .long   gdt_ptr - _start    /* bytes 96-97: the programmer adds W */
    movl    %eax, %cs:(SAVED_EAX - LOW_STACK)(%esp)
    lgdtl   %cs:(%esp)
    movl    %cr0, %eax
    orb     $1, %al
    movl    %eax, %cr0
    movw    $GDT_DATA32, %ax
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %fs
    movw    %ax, %gs
    movw    %ax, %ss
    pushl   $GDT_CODE32
    leal    (pm32 - _start - LOW_STACK + 4)(%esp), %eax
    pushl   %eax
    lretl

/* 16-bit protected mode, stack at W + 0x10: leave protected mode and reload CS the real-mode way. */
ret16:
    movl    %cr0, %eax
    andb    $0xFE, %al
    movl    %eax, %cr0
    pushw   $0
    leal    (real16 - _start - (LOW_STACK - 8) + 2)(%esp), %eax
    pushw   %ax
    lretw

/* Back in real mode (from ret16): segments 0, EAX and the status from the low stack. */
real16:
    xorw    %ax, %ax
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %fs
    movw    %ax, %gs
    movw    %ax, %ss
    popl    %eax
    popl    %esp
    jmp     halt

    .globl __low16_end
__low16_end:               /* build.py: must lie in the first 256 bytes */


/* The block: the job registers, then the driver's own words. */
#define R_EAX 0
#define R_EBX 4
#define R_ECX 8
#define R_EDX 12
#define R_ESI 16
#define R_EDI 20
#define R_ESP 24
#define R_EBP 28
#define F_DB 32         /* data buffer W + 0x400 */
#define F_PT 36         /* preamble table W + 0x3D0 */
#define F_ERR 40        /* JEDEC: DQ5 of every chip; status chips: their error bits */
#define F_RESET 44      /* JEDEC: F0 (read/reset) per chip; status chips: FF (read array) */
#define F_CLEAR 48      /* status chips: 50 (clear status) */
#define F_MASK 52       /* status chips: the ready bit of every chip */
#define F_PTEND 56      /* end of the preamble steps */

#if UNIT == 1
#define ONES 0xFF
#define ALL_LANES 0x01
#define LOG2_UNIT 0
#elif UNIT == 2
#define ONES 0xFFFF
#define ALL_LANES 0x0101
#define LOG2_UNIT 1
#else
#define ONES 0xFFFFFFFF
#define ALL_LANES 0x01010101
#define LOG2_UNIT 2
#endif
/* Poll limits. JEDEC chips end a failed operation themselves (DQ5); these only guard against a
 * chip that never answers. */
#define PROGRAM_POLLS 0x00100000
#define ERASE_POLLS_SHIFT 10            /* 0x40000000 */

/* One bus cycle of the flash's width: RD zero-extends into a 32-bit register, WR stores the low
 * part of %e<r>x. */
.macro RD src, dst
#if UNIT == 1
    movzbl  \src, \dst
#elif UNIT == 2
    movzwl  \src, \dst
#else
    movl    \src, \dst
#endif
.endm
.macro WR r, dst
#if UNIT == 1
    movb    %\r\()l, \dst
#elif UNIT == 2
    movw    %\r\()x, \dst
#else
    movl    %e\r\()x, \dst
#endif
.endm

    .code32
pm32:
    /* ESP = W + 0x18; the job's EAX is at W + 0x0C. Words 10-14 of the block are scratch. */
    leal    (BLOCK + 4 * 10 - LOW_STACK)(%esp), %esp
    leal    20(%esp), %eax
    pushl   %eax                        /* 9: preamble table W + 0x3D0 */
    addl    $0x30, %eax
    pushl   %eax                        /* 8: data buffer W + 0x400 */
    pushl   %ebp
    pushl   %eax                        /* 6: the status, written last */
    pushl   %edi
    pushl   %esi
    pushl   %edx
    pushl   %ecx
    pushl   %ebx
    pushl   (SAVED_EAX - 0x400)(%eax)
    cld

    movl    R_EAX(%esp), %eax
    testl   %eax, %eax
    jnz     read_jobs
    /* Start: the alive markers. */
    movl    %esp, %edi
    movb    $0xA1, %al
    stosl
    movb    $0xD1, %al
    stosl
    movb    $0xD2, %al
    stosl
    movb    $0xA2, %al
    stosl
    jmp     ok

/* Checksum (1), blank check (2) and compare (4), byte by byte: EDI flash, ESI buffer, EDX sum. */
read_jobs:
    movl    R_ECX(%esp), %edi
    movl    R_EBX(%esp), %ecx
    movl    F_DB(%esp), %esi
    xorl    %edx, %edx
    cmpl    $4, %eax
    je      1f
    cmpl    $2, %eax
    ja      program
1:  jecxz   4f
2:  movzbl  (%edi), %ebx
    cmpb    $2, %al
    jne     3f
    cmpb    $0xFF, %bl
    jne     blank_fail
3:  cmpb    $4, %al
    jne     5f
    cmpb    (%esi), %bl
    jne     compare_fail
    incl    %esi
5:  addl    %ebx, %edx
    incl    %edi
    loop    2b
4:  cmpb    $1, %al
    jne     ok
    movl    %edx, R_EAX(%esp)
    jmp     ok
blank_fail:
    movl    %edi, R_ECX(%esp)
    jmp     1f
compare_fail:
    movl    %edi, R_EDI(%esp)
    movzbl  (%esi), %eax
    movl    %eax, R_EDX(%esp)
1:  movl    %ebx, R_EAX(%esp)
    movl    $0xFFFF, %eax
    jmp     finish

bad_sum:
    movl    $1, %eax
    jmp     1f
bad_command:
    movl    $2, %eax
1:  movl    %edi, R_EDI(%esp)
    jmp     finish

/* Program (EBX units) or erase (EBX 0) with the algorithm class in EAX (3, 5 or 6: above 2, and 4
 * is a compare). EDI is the address under work throughout; read_jobs left ECX = EBX, ESI the data
 * buffer and EDX 0. */
program:
    cmpl    $UNIT, R_EDX(%esp)
    jne     bad_command
    cmpl    $6, %eax
    ja      bad_command
    jecxz   3f
    cmpb    $5, %al                     /* page-write jobs carry no sum */
    je      3f
    shll    $LOG2_UNIT, %ecx
    xorl    %eax, %eax
2:  lodsb
    addl    %eax, %edx
    loop    2b
    cmpl    R_EBP(%esp), %edx
    jne     bad_sum

3:  /* The chips' lanes (one bit on each chip's low data byte) from the first preamble value, the
     * ready bits from the busy mask (bit 7 of every such chip when the host gives none). */
    movl    F_PT(%esp), %ebx
    movl    R_ESI(%esp), %eax
    leal    (%ebx, %eax, 8), %ecx
    movl    %ecx, F_PTEND(%esp)
    testl   %eax, %eax
    jz      4f
    movl    4(%ebx), %eax
4:  call    lanes_of
    movl    R_EDI(%esp), %eax
#if UNIT != 4
    andl    $ONES, %eax
#else
    testl   %eax, %eax
#endif
    jnz     5f
    movl    %edx, %eax
    shll    $7, %eax
5:  movl    %eax, F_MASK(%esp)
    cmpb    $6, R_EAX(%esp)
    jne     6f
    call    lanes_of
    imull   $0x3A, %edx, %eax           /* erase, program, voltage, locked */
    movl    %eax, F_ERR(%esp)
    imull   $0x50, %edx, %eax
    movl    %eax, F_CLEAR(%esp)
    imull   $0xFF, %edx, %eax
    jmp     7f
6:  imull   $0x20, %edx, %eax
    movl    %eax, F_ERR(%esp)
    imull   $0xF0, %edx, %eax
7:  movl    %eax, F_RESET(%esp)

    movl    R_EBX(%esp), %ecx
    movl    F_DB(%esp), %esi
    testl   %ecx, %ecx
    jnz     unit_loop
    cmpb    $5, R_EAX(%esp)             /* page-write chips need no erase */
    je      ok
    incl    %ecx                        /* an erase: one pass without data */

/* One unit per pass. Nothing here writes the work area (the stack shares the code's page). */
unit_loop:
    movl    $ONES, %edx
    cmpl    $0, R_EBX(%esp)
    je      replay
    RD      (%esi), %edx
    cmpb    $5, R_EAX(%esp)
    jne     1f
    cmpl    F_DB(%esp), %esi            /* page write: the unlock cycles before the first unit */
    jne     write
    jmp     replay
1:  cmpl    $ONES, %edx                 /* erased cells already hold it */
    je      next
replay:
    movl    F_PT(%esp), %ebx
1:  cmpl    F_PTEND(%esp), %ebx
    jae     2f
    movl    (%ebx), %ebp
    movl    4(%ebx), %eax
    WR      a, (%ebp)
    addl    $8, %ebx
    jmp     1b
2:  cmpl    $0, R_EBX(%esp)
    je      wait
write:
    WR      d, (%edi)
    cmpb    $5, R_EAX(%esp)
    jne     wait
    cmpl    $1, %ecx                    /* page write: one wait, after the last unit */
    jne     next
wait:
    movl    $PROGRAM_POLLS, %ebp
    cmpl    $0, R_EBX(%esp)
    jne     1f
    shll    $ERASE_POLLS_SHIFT, %ebp
1:  cmpb    $6, R_EAX(%esp)
    je      wait_status
    /* JEDEC chips toggle DQ6 on every read while busy; DQ5 set in a chip that still toggles
     * means it gave up, and it is given the read/reset command. */
    RD      (%edi), %ebx
2:  RD      (%edi), %eax
    cmpl    %eax, %ebx
    je      check
    xorl    %eax, %ebx
    shrl    $1, %ebx
    andl    %eax, %ebx
    testl   F_ERR(%esp), %ebx
    jnz     3f
    movl    %eax, %ebx
    decl    %ebp
    jnz     2b
3:  RD      (%edi), %ebx
    RD      (%edi), %eax
    cmpl    %eax, %ebx
    je      check
    movl    F_RESET(%esp), %eax
    WR      a, (%edi)
    jmp     flash_fail
/* Status-register chips are ready when every chip shows its ready bit; an error bit fails the
 * job and is cleared (50), and the chips go back to read array (FF) either way. */
wait_status:
    RD      (%edi), %eax
    movl    %eax, %ebx
    andl    F_MASK(%esp), %ebx
    cmpl    F_MASK(%esp), %ebx
    jne     1f
    testl   F_ERR(%esp), %eax
    jnz     2f
    movl    F_RESET(%esp), %eax
    WR      a, (%edi)
    RD      (%edi), %eax
    jmp     check
1:  decl    %ebp
    jnz     wait_status
2:  movl    F_CLEAR(%esp), %eax
    WR      a, (%edi)
    movl    F_RESET(%esp), %eax
    WR      a, (%edi)
    jmp     flash_fail
check:
    cmpl    %edx, %eax
    jne     mismatch
next:
    addl    $UNIT, %esi
    addl    $UNIT, %edi
    decl    %ecx
    jnz     unit_loop
    cmpb    $5, R_EAX(%esp)
    jne     ok
    /* Page write: read the page back. */
    movl    R_ECX(%esp), %edi
    movl    F_DB(%esp), %esi
    movl    R_EBX(%esp), %ecx
1:  RD      (%edi), %eax
    RD      (%esi), %edx
    cmpl    %edx, %eax
    jne     flash_fail
    addl    $UNIT, %esi
    addl    $UNIT, %edi
    loop    1b
ok:
    xorl    %eax, %eax
    jmp     finish
/* A unit programmed that does not read back as written: its 0xFF bytes programmed nothing and keep
 * what they held (padding next to bytes programmed before), so only the others are compared. An
 * erase compares it all; a byte bus never gets here with 0xFF (such a unit is skipped). */
mismatch:
#if UNIT == 2
    cmpl    $0, R_EBX(%esp)
    je      flash_fail
    cmpb    $0xFF, %dl
    jne     1f
    movb    %dl, %al
1:  cmpb    $0xFF, %dh
    jne     2f
    movb    %dh, %ah
2:  cmpl    %edx, %eax
    je      next
#elif UNIT == 4
    cmpl    $0, R_EBX(%esp)
    je      flash_fail
    movl    $0xFF, %ebx
1:  movl    %edx, %ebp
    andl    %ebx, %ebp
    cmpl    %ebx, %ebp
    jne     2f
    orl     %ebx, %eax
2:  shll    $8, %ebx
    jnz     1b
    cmpl    %edx, %eax
    je      next
#endif
flash_fail:
    movl    $0xFFFF, %eax
1:  movl    %edi, R_EDI(%esp)

/* Status in EAX. Results: every register but EAX and ESP from the block now, those two through
 * the low stack after the way back to real mode. */
finish:
    movl    %eax, R_ESP(%esp)
    movl    %esp, %ebp
    leal    (LOW_STACK - BLOCK)(%ebp), %esp
    pushl   R_ESP(%ebp)
    pushl   R_EAX(%ebp)
    movl    R_EBX(%ebp), %ebx
    movl    R_ECX(%ebp), %ecx
    movl    R_EDX(%ebp), %edx
    movl    R_ESI(%ebp), %esi
    movl    R_EDI(%ebp), %edi
    movl    R_EBP(%ebp), %ebp
    movl    $GDT_DATA16, %eax
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %fs
    movw    %ax, %gs
    movw    %ax, %ss
    pushl   $GDT_CODE16
    leal    (ret16 - _start - (LOW_STACK - 12))(%esp), %eax
    pushl   %eax
    lret

/* EAX: a value with one command byte per chip lane; out EDX: bit 0 of each lane whose byte is
 * not 0 (all lanes when none is). Clobbers EAX, ECX. */
lanes_of:
    xorl    %edx, %edx
    movb    $UNIT, %cl
1:  testb   %al, %al
    jz      2f
    incl    %edx
2:  rorl    $8, %edx
    shrl    $8, %eax
    decb    %cl
    jnz     1b
#if UNIT != 4
    roll    $(8 * UNIT), %edx
#endif
    testl   %edx, %edx
    jnz     3f
    movl    $ALL_LANES, %edx
3:  ret
