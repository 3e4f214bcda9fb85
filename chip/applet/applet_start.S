/* Start-up of the flash applet: entered at its first byte by the boot monitor's go command as a
 * subroutine, on the monitor's stack. Fills .data, clears .bss, runs applet_main and returns its
 * result to the monitor. */
    .syntax unified
    .arm
    .section .text.start, "ax", %progbits
    .global _start
_start:
    b       applet_reset

applet_reset:
    push    {r4, lr}
    ldr     r0, =__data_load
    ldr     r1, =__data_start
    ldr     r2, =__data_end
1:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     1b
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    mov     r3, #0
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b
    bl      applet_main
    pop     {r4, lr}
    bx      lr

    .ltorg
