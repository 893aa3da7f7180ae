/* Driver images: position-independent code linked at 0 (the work area start). Code and the
 * worst-case stack (__stack_size, given by the build script) share the 0x3D0 bytes below the
 * preamble table. */
ENTRY(_start)
SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.* .srodata .srodata.*)
    }
    __code_end = .;
    .data : { *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON .got .got.*) }
    /DISCARD/ : { *(.comment .note .note.* .ARM.attributes .ARM.exidx* .MIPS.* .reginfo .pdr .gnu.attributes .eh_frame*) }
}
ASSERT(__code_end + __stack_size <= 0x3D0, "driver code and stack exceed the 0x3D0-byte code area")
ASSERT(SIZEOF(.data) == 0, "drivers must not carry data: they are loaded as code only")
