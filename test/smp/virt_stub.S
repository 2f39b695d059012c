@ The first program of the boots on QEMU's virt machine (Cortex-A15s, GICv3, up to two
@ clusters of 16). CPU 0 starts here; the others start powered off. CPU 0 turns alignment
@ checking on and turns every other CPU on with PSCI CPU_ON at `secondary` below, which turns it
@ on for them too and enters the image; CPU 0 then enters it as well, with r0 to r3 =
@ 0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210. The CPUs start in HYP mode where the machine
@ has the virtualization extensions (the firmware's calls then go by SMC, otherwise by HVC),
@ else in non-secure SVC mode, with the MMU off and IRQ and FIQ masked. Any exception stops its
@ CPU where a test can see it.
@
@ The last 12 bytes of this program's 4 KiB are filled in by the test: the image's address,
@ the number of CPUs, and 1 where the firmware is called by SMC (0: HVC).

        .syntax unified
        .arm
        .arch_extension virt
        .arch_extension sec
        .section .text.entry, "ax"

        .equ    PSCI_CPU_ON, 0x84000003
        .equ    CPUS_PER_CLUSTER, 16            @ the machine's MPIDR layout with GICv3

#include "alignment_check.inc"

        .global _start
_start:
        alignment_check_on
        mov     r6, #1                          @ the CPU to turn on next
        ldr     r7, cpus
1:      cmp     r6, r7
        bhs     3f
        and     r1, r6, #(CPUS_PER_CLUSTER - 1) @ its MPIDR: Aff1 the cluster, Aff0 the CPU
        lsr     r4, r6, #4
        orr     r1, r1, r4, lsl #8
        ldr     r0, =PSCI_CPU_ON
        adr     r2, secondary
        mov     r3, #0
        ldr     r4, smc_conduit
        cmp     r4, #0
        smcne   #0
        hvceq   #0
        cmp     r0, #0
        bne     stopped                         @ the firmware refused
        add     r6, r6, #1
        b       1b
3:      ldr     r7, image
        ldr     r0, =0x01234567
        ldr     r1, =0x89abcdef
        ldr     r2, =0xfedcba98
        ldr     r3, =0x76543210
        bx      r7

secondary:
        alignment_check_on
        ldr     r7, image
        bx      r7

        .ltorg

        .balign 32
        stop_vectors

        .org    0x1000 - 12
image:
        .word   0
cpus:
        .word   0
smc_conduit:
        .word   0
