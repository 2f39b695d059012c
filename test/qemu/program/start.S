@ Start-up of the emulator test programs: stack, zeroed data, the C library's thread pointer
@ (errno lives in thread-local storage), static constructors, main.
        .syntax unified
        .arm
        .section .text.start, "ax"
        .global _start
_start:
        ldr     sp, =stack_top
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b
        ldr     r0, =__tls_base
        bl      _set_tls
        ldr     r4, =__init_array_start
        ldr     r5, =__init_array_end
2:      cmp     r4, r5
        bhs     3f
        ldr     r3, [r4], #4
        blx     r3
        b       2b
3:      bl      main
4:      b       4b
