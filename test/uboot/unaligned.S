@ The firmware test's proof that alignment checking reaches the image: a program with a
@ zImage header, entered by `bootz` like the loader, whose first load is unaligned. With
@ alignment checking on it stops there and U-Boot reports a data abort; without it the
@ program goes on to an undefined instruction, which U-Boot reports as such.

        .syntax unified
        .arm
        .section .text.entry, "ax"
        .global _start
_start:
        .rept   8
        nop
        .endr
        b       1f
        .word   0x016f2818              @ zImage magic
        .word   0                       @ start: runs where it is loaded
        .word   _end                    @ end
1:      adr     r1, 2f
        ldr     r0, [r1, #1]
        udf     #0
2:      .word   0
