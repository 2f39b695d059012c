@ The first program of the multi-CPU boots. CPU 0 starts here; the other CPUs start powered
@ off. CPU 0 turns alignment checking on and releases the others it is told to start (CPUs 1
@ up to the count the test gives; the rest stay off, as CPUs the firmware never starts) into
@ the secondary entry below, which turns it on for them too. Once all those are running they
@ enter the image's first byte together (or one side some loop iterations later), with the
@ MMU off and IRQ and FIQ masked, as firmware that releases every CPU at once would leave
@ them. Every CPU enters with r0 to r3 = 0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210. The
@ code is position-independent.
@
@ Two builds. On QEMU's sabrelite (four Cortex-A9, or two) the stub is loaded into the SoC's
@ on-chip RAM (from 0x00900000), where the boot writes nothing, and started in secure SVC mode; it
@ releases the others through the reset controller. That board has no firmware that answers
@ PSCI: the demo kernel's power-off request (smc) takes CPU 0 to the monitor vectors this
@ program installs, where it stops, so that nothing runs wild while the test reads where the
@ CPUs are. The others enter in SVC mode or the mode the test asks
@ for. Built with RELEASE_BY_PSCI, for QEMU's mcimx7d-sabre (two Cortex-A7), the stub is
@ QEMU's kernel, entered in non-secure HYP mode where QEMU answers PSCI over SMC: it turns the
@ others on with CPU_ON, which starts them in HYP mode too, and every CPU enters the image in
@ HYP mode.
@
@ Any exception stops its CPU in this program's vectors. Each other CPU records the control
@ register it enters under (HSCTLR in HYP mode, else SCTLR) in `entered_control`, 60 bytes
@ before the end of its 4 KiB, for the test to compare; every CPU enters with r4 to r12
@ pointing at `canary`, the word before it. The last 44 bytes are filled in by the
@ test: the image's address, how many loop iterations CPU 0 and the other
@ CPUs wait before they enter it, the mode the other CPUs enter in (0: as they started), how
@ many CPUs it starts (CPU 0 included), a word the other CPUs first wait on (0: none), and the
@ RAM that CPU 0 first leaves dirty, as a previous boot may have left it (dirty_ram.inc): from,
@ to (0, 0: none), and the image's end, as the image and this program are left out; and, on
@ the sabrelite, the reset controller's enable bits set for CPUs the machine lacks (bit n: CPU
@ n), as firmware written for the i.MX 6Quad sets all three on a 6DualLite; and whether the
@ other CPUs enter with IRQ and FIQ unmasked (0: masked).

        .syntax unified
        .arm
        .arch_extension sec
        .section .text.entry, "ax"

        .equ    SRC_BASE, 0x020d8000
        .equ    SRC_SCR, 0x00                   @ bits 22-24: CPUs 1-3 enabled
        .equ    SRC_GPR3, 0x28                  @ CPU 1's entry; GPR5 CPU 2, GPR7 CPU 3
        .equ    SRC_GPR5, 0x30
        .equ    SRC_GPR7, 0x38
        .equ    SCR_CORE1, 22                   @ CPU n's enable bit: SCR_CORE1 - 1 + n
        .equ    PSCI_CPU_ON, 0x84000003         @ the SMC32 call: SMC64's 0xC4000003 is refused

#include "alignment_check.inc"
#include "../qemu/harness/dirty_ram.inc"

        .global _start
_start:
        alignment_check_on
        ldr     r4, dirty_from
        ldr     r5, dirty_to
        ldr     r8, image
        ldr     r9, image_end
        adr     r10, _start
        add     r11, r10, #0x1000
        bl      dirty_ram_fill
#ifdef RELEASE_BY_PSCI
        mov     r6, #1                          @ the CPU to turn on next: its MPIDR Aff0
        ldr     r7, started
1:      cmp     r6, r7
        bhs     2f
        ldr     r0, =PSCI_CPU_ON
        mov     r1, r6
        adr     r2, secondary
        mov     r3, #0
        smc     #0
        cmp     r0, #0
        bne     stopped                         @ the firmware refused
        add     r6, r6, #1
        b       1b
2:
#else
        adr     r4, vectors
        mcr     p15, 0, r4, c12, c0, 1          @ MVBAR
        isb
        ldr     r4, =SRC_BASE
        adr     r5, secondary
        str     r5, [r4, #SRC_GPR3]
        str     r5, [r4, #SRC_GPR5]
        str     r5, [r4, #SRC_GPR7]
        ldr     r7, started
        mov     r8, #1
        lsl     r8, r8, r7
        sub     r8, r8, #2                      @ bits 1 to started - 1
        ldr     r6, enabled_absent
        orr     r8, r8, r6
        ldr     r6, [r4, #SRC_SCR]
        orr     r6, r6, r8, lsl #(SCR_CORE1 - 1)
        str     r6, [r4, #SRC_SCR]
#endif

        @ Wait for the others started, then let all go.
        adr     r4, running
        ldr     r7, started
1:      subs    r6, r7, #1
        beq     3f
2:      ldr     r5, [r4, r6, lsl #2]
        cmp     r5, #0
        beq     1b
        subs    r6, r6, #1
        bne     2b
3:      mov     r5, #1
        str     r5, [r4]
        ldr     r6, boot_delay
        b       enter

secondary:
        alignment_check_on
        mrc     p15, 0, r5, c0, c0, 5
        and     r5, r5, #3
        mrs     r6, cpsr
        and     r6, r6, #0x1f
        cmp     r6, #MODE_HYP
        mrceq   p15, 4, r6, c1, c0, 0           @ HSCTLR
        mrcne   p15, 0, r6, c1, c0, 0           @ SCTLR
        adrl    r4, entered_control
        str     r6, [r4, r5, lsl #2]
        adr     r4, running
        mov     r6, #1
        str     r6, [r4, r5, lsl #2]
        @ No WFE while waiting: QEMU takes its global lock on every WFE, and three CPUs doing
        @ so can hold a fourth off for a long time.
2:      ldr     r6, [r4]
        cmp     r6, #0
        beq     2b
        @ Where the test names a word, first until CPU 0 has stored r0 there: the loader's
        @ boot_args, once CPU 0 has left the entry code.
        ldr     r6, other_after
        cmp     r6, #0
        beq     4f
        ldr     r7, =0x01234567
3:      ldr     r8, [r6]
        cmp     r8, r7
        bne     3b
4:      ldr     r6, other_delay
        ldr     r7, other_mode
        cmp     r7, #0
        orrne   r7, r7, #0xc0                   @ IRQ and FIQ stay masked
        msrne   cpsr_c, r7
        ldr     r7, other_unmasked
        cmp     r7, #0
        beq     enter
        cpsie   if                              @ nothing arrives: the GIC is off

enter:
3:      subs    r6, r6, #1
        bhs     3b
        ldr     r0, =0x01234567
        ldr     r1, =0x89abcdef
        ldr     r2, =0xfedcba98
        ldr     r3, =0x76543210
        @ The other registers as a firmware may leave them: here each points at `canary`, which
        @ the test then finds unchanged unless a CPU stored through one it did not set.
        adrl    r4, canary
        mov     r5, r4
        mov     r6, r4
        mov     r7, r4
        mov     r8, r4
        mov     r9, r4
        mov     r10, r4
        mov     r11, r4
        mov     r12, r4
        ldr     pc, image

        dirty_ram_fill_code
        .ltorg

        .balign 32
        stop_vectors

running:
        .word   0, 0, 0, 0                      @ [0]: go; [1..3]: CPU n is running

        .org    0x1000 - 64
canary:
        .word   0
entered_control:
        .word   0, 0, 0, 0
image:
        .word   0
boot_delay:
        .word   0
other_delay:
        .word   0
other_mode:
        .word   0
started:
        .word   0
other_after:
        .word   0
dirty_from:
        .word   0
dirty_to:
        .word   0
image_end:
        .word   0
enabled_absent:
        .word   0
other_unmasked:
        .word   0
