@ ARM entry: the host starts the CPU here in ARM state with the job in r0-r13.
@
@ Every register may carry a job field (r13 holds the busy mask), so the stack is set up with lr
@ only: the registers r0-r13 are stored in a block just below the preamble table, the Thumb
@ job code runs on the stack below that block, and r0-r12 are loaded back with the results.
@ While the job runs, r5 (the status register) reads 4, "under way": the job code never uses
@ r5 (-ffixed-r5), so a CPU halted from outside shows an interrupted job, never a finished one.
@
@ Halting: ARM7/ARM9 debug logic stops on the fetch of the word 0xDEFEDEFE (the host arms
@ watchpoint 0 for it). Cores from ARMv5 on skip that word (its condition, LE, is made false)
@ and stop at the bkpt. Images for ARMv5 cores only (DRV_ARMV5: XScale) call the job code with
@ blx and halt at the bkpt alone.

    .syntax unified
    .section .text.entry, "ax"
    .arm
    .global _start
_start:
    adr     lr, _start
    add     lr, lr, #0x3D0
    stmdb   lr!, {r0-r13}
    mov     sp, lr
    mov     r5, #4
    mov     r0, sp
    adr     r1, _start
#if DRV_ARMV5
    blx     drv_main
    ldmia   sp, {r0-r12}
#else
    adr     r2, drv_thumb + 1
    mov     lr, pc
    bx      r2
    ldmia   sp, {r0-r12}
    movs    lr, #1
    cmp     lr, #0
    .word   0xDEFEDEFE
#endif
    .word   0xE1200070      @ bkpt #0 (ARMv5 and later)
1:  b       1b
#if !DRV_ARMV5

    .thumb
    .thumb_func
drv_thumb:
    b       drv_main                @ it returns with bx lr, to ARM state
#endif
