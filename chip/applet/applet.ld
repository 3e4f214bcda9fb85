/* Flash applet layout: image at APPLET_LOAD_ADDRESS (given with --defsym), zeroed variables after
 * it, all below the parameter block at APPLET_LOAD_ADDRESS + 0x3F00. */
ENTRY(_start)

SECTIONS
{
    . = APPLET_LOAD_ADDRESS;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : ALIGN(4) {
        *(.rodata .rodata.*)
    }
    .data : ALIGN(4) {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    }
    __data_load = LOADADDR(.data);
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    __applet_end = .;

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }

    ASSERT(__applet_end <= APPLET_LOAD_ADDRESS + 0x3F00,
           "flash applet: image and zeroed variables reach the parameter block")
}
