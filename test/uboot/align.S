@ The firmware test's first program, run between U-Boot and the image: U-Boot leaves
@ alignment checking off, and its own path to the jump needs it off, so the test stops the CPU
@ at the image's first instruction and runs this instead. It sets SCTLR.A, so that an
@ unaligned access faults as it does on the board, where with the MMU off every access is
@ Strongly-ordered, then enters the image at the address in r12 with r0 to r3 as U-Boot left
@ them.

        .syntax unified
        .arm
        .section .text.entry, "ax"
        .global _start
_start:
        mrc     p15, 0, r4, c1, c0, 0
        orr     r4, r4, #2              @ SCTLR.A
        mcr     p15, 0, r4, c1, c0, 0
        isb
        bx      r12
