@ Unsigned 64-bit division of the run-time ABI: r1:r0 / r3:r2, the quotient in r1:r0, the
@ remainder in r3:r2. The C library converts every number it prints through it, one division
@ by 10 or 16 for each digit, and the values nearly always fit 32 bits: then a shift or the
@ 32-bit division does it. Wider values go bit by bit, which is short. Division by zero gives
@ what the library's division gives, through the library's handler: a quotient of all ones
@ (0 for 0 / 0) and a remainder of 0.

        .syntax unified
        .thumb
        .section .text.__aeabi_uldivmod, "ax"

        .global __aeabi_uldivmod
        .type   __aeabi_uldivmod, %function
        .thumb_func
__aeabi_uldivmod:
        orrs    ip, r1, r3
        bne     wide
        cbz     r2, wide
        sub     ip, r2, #1
        tst     r2, ip
        bne     narrow
        @ A power of two: the remainder is the low bits, the quotient the rest.
        and     ip, r0, ip
        clz     r2, r2
        rsb     r2, r2, #31
        lsr     r0, r0, r2
        mov     r2, ip
        bx      lr

narrow:
        push    {r4, lr}
        mov     r1, r2
        bl      __aeabi_uidivmod                @ r0 quotient, r1 remainder
        mov     r2, r1
        movs    r1, #0
        movs    r3, #0
        pop     {r4, pc}

wide:
        orrs    ip, r2, r3
        beq     by_zero
        push    {r4, r5, r6, r7, lr}
        @ Restoring division: the quotient's bits come in at the bottom of r1:r0 as the
        @ dividend's leave at the top into the remainder r5:r4, which after k steps holds at
        @ most the dividend's top k bits, so it never overflows.
        movs    r4, #0
        movs    r5, #0
        mov     ip, #64
1:      adds    r0, r0, r0
        adcs    r1, r1, r1
        adcs    r4, r4, r4
        adc     r5, r5, r5
        subs    r6, r4, r2
        sbcs    r7, r5, r3
        bcc     2f                              @ below the divisor
        mov     r4, r6
        mov     r5, r7
        orr     r0, r0, #1
2:      subs    ip, ip, #1
        bne     1b
        mov     r2, r4
        mov     r3, r5
        pop     {r4, r5, r6, r7, pc}

by_zero:
        orrs    ip, r0, r1                      @ r3:r2, the remainder, is 0 already
        itt     ne
        movne   r0, #0xffffffff
        movne   r1, #0xffffffff
        b       __aeabi_ldiv0
        .size   __aeabi_uldivmod, . - __aeabi_uldivmod
