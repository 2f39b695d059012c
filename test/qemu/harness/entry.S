@ The test harness's first program. QEMU loads the raw file (this program, then the image
@ under test at offset 0x1000) at 0x80010000 and enters it with the MMU off, as firmware
@ would enter the image. It turns alignment checking on, so an unaligned access faults as it
@ does on the board with the MMU off, optionally copies the image to another address, and
@ enters the image's first byte with r0 to r3 as it found them.
@
@ The last 8 bytes of this program's 4 KiB are filled in by the packer: the address to copy
@ the image to (0: run it where it lies) and the image's size in bytes.

        .syntax unified
        .arm
        .section .text.entry, "ax"
        .global _start
_start:
        @ HSCTLR.A in HYP mode (PSR mode 0x1a); HSCTLR is not reachable from SVC mode.
        mrs     r4, cpsr
        and     r4, r4, #0x1f
        cmp     r4, #0x1a
        bne     1f
        mrc     p15, 4, r5, c1, c0, 0
        orr     r5, r5, #2
        mcr     p15, 4, r5, c1, c0, 0
1:      @ SCTLR.A, the control register of SVC mode.
        mrc     p15, 0, r5, c1, c0, 0
        orr     r5, r5, #2
        mcr     p15, 0, r5, c1, c0, 0
        isb

        adr     r6, _start              @ the parameters: last 8 bytes of the page
        add     r6, r6, #0xf00
        add     r6, r6, #0xf8
        ldr     r7, [r6]                @ destination, 0: in place
        ldr     r8, [r6, #4]            @ size
        add     r9, r6, #8              @ the image follows this program
        cmp     r7, #0
        moveq   r7, r9
        beq     enter
        cmp     r7, r9
        beq     enter
        add     r8, r8, #3
        bic     r8, r8, #3
        bhi     copy_down

        @ destination below the source: copy upwards
2:      ldr     r10, [r9], #4
        str     r10, [r7], #4
        subs    r8, r8, #4
        bne     2b
        b       copied

copy_down:
        @ destination above the source: copy from the end downwards
        add     r9, r9, r8
        add     r10, r7, r8
3:      ldr     r11, [r9, #-4]!
        str     r11, [r10, #-4]!
        subs    r8, r8, #4
        bne     3b

copied:
        ldr     r7, [r6]
        dsb                             @ the copy complete before the invalidate
        mov     r10, #0
        mcr     p15, 0, r10, c7, c5, 0  @ invalidate the instruction cache
        dsb
        isb

enter:
        bx      r7

        .org    0x1000 - 8
params:
        .word   0
        .word   0
