@ The first program of the multi-CPU boots on QEMU's sabrelite (four Cortex-A9). CPU 0 starts
@ here; CPUs 1 to 3 start powered off. CPU 0 turns alignment checking on and releases the other
@ three through the reset controller into the secondary entry below, which turns it on for them
@ too. Once all four are running they enter the image's first byte together (or one side some
@ loop iterations later), with the MMU off, IRQ and FIQ masked, in secure SVC mode (CPUs 1 to 3
@ in the mode the test asks for), as firmware that releases every CPU at once would leave them.
@ Every CPU enters with r0 to r3 = 0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210.
@
@ The board has no firmware that answers PSCI: the demo kernel's power-off request (smc) takes
@ CPU 0 to the monitor vectors this program installs, where it stops, so that nothing runs
@ wild while the test reads where the CPUs are. Any other exception stops its CPU the same way.
@
@ The last 16 bytes of this program's 4 KiB are filled in by the test: the image's address, how
@ many loop iterations CPU 0 and the other CPUs wait before they enter it, and the mode CPUs 1
@ to 3 enter in (0: SVC).

        .syntax unified
        .arm
        .section .text.entry, "ax"

        .equ    SRC_BASE, 0x020d8000
        .equ    SRC_SCR, 0x00                   @ bits 22-24: CPUs 1-3 enabled
        .equ    SRC_GPR3, 0x28                  @ CPU 1's entry; GPR5 CPU 2, GPR7 CPU 3
        .equ    SRC_GPR5, 0x30
        .equ    SRC_GPR7, 0x38
        .equ    SCR_CORES_1_3, 7 << 22

@ Alignment checking on, and every exception stops the CPU where a test can see it.
        .macro  alignment_check_on
        mrc     p15, 0, r4, c1, c0, 0
        orr     r4, r4, #2                      @ SCTLR.A
        mcr     p15, 0, r4, c1, c0, 0
        adr     r4, vectors
        mcr     p15, 0, r4, c12, c0, 0          @ VBAR
        isb
        .endm

        .global _start
_start:
        alignment_check_on
        adr     r4, vectors
        mcr     p15, 0, r4, c12, c0, 1          @ MVBAR
        isb
        ldr     r4, =SRC_BASE
        adr     r5, secondary
        str     r5, [r4, #SRC_GPR3]
        str     r5, [r4, #SRC_GPR5]
        str     r5, [r4, #SRC_GPR7]
        ldr     r6, [r4, #SRC_SCR]
        orr     r6, r6, #SCR_CORES_1_3
        str     r6, [r4, #SRC_SCR]

        @ Wait for the three, then let all go.
        adr     r4, running
1:      ldr     r5, [r4, #4]
        ldr     r6, [r4, #8]
        and     r5, r5, r6
        ldr     r6, [r4, #12]
        ands    r5, r5, r6
        beq     1b
        mov     r5, #1
        str     r5, [r4]
        ldr     r6, boot_delay
        b       enter

secondary:
        alignment_check_on
        mrc     p15, 0, r5, c0, c0, 5
        and     r5, r5, #3
        adr     r4, running
        mov     r6, #1
        str     r6, [r4, r5, lsl #2]
        @ No WFE while waiting: QEMU takes its global lock on every WFE, and three CPUs doing
        @ so can hold a fourth off for a long time.
2:      ldr     r6, [r4]
        cmp     r6, #0
        beq     2b
        ldr     r6, other_delay
        ldr     r7, other_mode
        cmp     r7, #0
        orrne   r7, r7, #0xc0                   @ IRQ and FIQ stay masked
        msrne   cpsr_c, r7

enter:
3:      subs    r6, r6, #1
        bhs     3b
        ldr     r7, image
        ldr     r0, =0x01234567
        ldr     r1, =0x89abcdef
        ldr     r2, =0xfedcba98
        ldr     r3, =0x76543210
        bx      r7

        .ltorg

        .balign 32
vectors:
        .rept   8
        b       stopped
        .endr
stopped:
        cpsid   aif
        wfi
        b       stopped

running:
        .word   0, 0, 0, 0                      @ [0]: go; [1..3]: CPU n is running

        .org    0x1000 - 16
image:
        .word   0
boot_delay:
        .word   0
other_delay:
        .word   0
other_mode:
        .word   0
