# PowerPC entry: the host starts the CPU here with the job in r0-r31.
#
# r1 carries a job field, so the code takes its own place from the program counter: r0-r31 go
# into a block just below the preamble table, the stack lies below that block, and after the job
# r0-r5 (the results) and r6-r31 (as the host wrote them) are loaded back from it. While the job
# runs r5 (the status register) reads 4, "under way": the job code never uses r5 (-ffixed-r5), so
# a CPU halted from outside shows an interrupted job, never a finished one.
#
# The first instruction is a no-op: some cores are single-stepped once before the go.
# Halting: trap, which the debug logic takes as a breakpoint (debug mode).

    .section .text.entry, "ax"
    .globl _start
_start:
    nop
    bl      1f
1:  mflr    12
    addi    12, 12, 0x3D0 - 128 - 8     # the block: W + 0x350
    stmw    0, 0(12)
    addi    4, 12, -(0x3D0 - 128)       # second argument: the work area
    mr      3, 12                       # first argument: the block
    addi    1, 12, -16                  # stack: back chain and the callee's LR word
    li      5, 4
    bl      drv_main
    lwz     0, 16(1)
    lwz     2, 24(1)
    lwz     3, 28(1)
    lwz     4, 32(1)
    lwz     5, 36(1)
    lmw     6, 40(1)
    lwz     1, 20(1)
    trap
2:  b       2b

# Epilogues shared by the job code (-Os calls them instead of repeating the loads): restore
# rN..r31 from below the frame top in r11, return through the LR saved in the caller's frame
# and drop the frame. (Prologues store with stmw.)
    .text
    .irp n, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30
    .globl _restgpr_\n\()_x
_restgpr_\n\()_x:
    lwz     \n, -(32 - \n) * 4(11)
    .endr
    .globl _restgpr_31_x
_restgpr_31_x:
    lwz     0, 4(11)
    lwz     31, -4(11)
    mtlr    0
    mr      1, 11
    blr
