@ The first program of the boots on QEMU's virt machine with Cortex-A53s (qemu-system-aarch64,
@ virtualization on): the CPUs start in AArch64 state at EL2, where no ARM (A32) assembler
@ reaches, so the AArch64 part is given as the instruction words (comments: what they are,
@ as an AArch64 assembler has them; offsets fixed, the parameters at the page's end). CPU 0
@ turns every other CPU on with PSCI CPU_ON (SMC) at `secondary`, then each CPU makes EL1
@ AArch32 (HCR_EL2.RW 0), sets SCTLR.A (alignment checking) and VBAR to the vectors at 0x100,
@ and enters the image by an exception return in SVC mode with A, I and F masked: as the
@ loader sees it, a Cortex-A53 (part 0xD03) entered in SVC. CPU 0 enters with r0 to r3 =
@ 0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210.
@
@ The last 12 bytes of this program's 4 KiB are filled in by the test: the image's address,
@ the number of CPUs, and a word it does not read.

        .syntax unified
        .arm
#include "alignment_check.inc"
        .section .text.entry, "ax"
        .global _start
_start:
        .word   0xd2800033                     @ 00: mov x19, #1
        .word   0x18007fb4                     @ 04: ldr w20, 0xff8 <cpus>
        .word   0xeb14027f                     @ 08: cmp x19, x20
        .word   0x54000142                     @ 0c: b.hs 0x34 <_start+0x34>
        .word   0xd2800060                     @ 10: mov x0, #3
        .word   0xf2b08000                     @ 14: movk x0, #33792, lsl #16
        .word   0xaa1303e1                     @ 18: mov x1, x19
        .word   0x10000142                     @ 1c: adr x2, #40
        .word   0xd2800003                     @ 20: mov x3, #0
        .word   0xd4000003                     @ 24: smc #0
        .word   0xb5000260                     @ 28: cbnz x0, 0x74 <stop>
        .word   0x91000673                     @ 2c: add x19, x19, #1
        .word   0x17fffff5                     @ 30: b 0x4 <_start+0x4>
        .word   0x18000240                     @ 34: ldr w0, 0x7c <arg0>
        .word   0x18000241                     @ 38: ldr w1, 0x80 <arg1>
        .word   0x18000242                     @ 3c: ldr w2, 0x84 <arg2>
        .word   0x18000243                     @ 40: ldr w3, 0x88 <arg3>
        .word   0xd51c111f                     @ 44: msr HCR_EL2, xzr
        .word   0xd5381004                     @ 48: mrs x4, SCTLR_EL1
        .word   0xb27f0084                     @ 4c: orr x4, x4, #0x2
        .word   0xd5181004                     @ 50: msr SCTLR_EL1, x4
        .word   0x10000564                     @ 54: adr x4, #172
        .word   0xd518c004                     @ 58: msr VBAR_EL1, x4
        .word   0xd2803a64                     @ 5c: mov x4, #467
        .word   0xd51c4004                     @ 60: msr SPSR_EL2, x4
        .word   0x18007c84                     @ 64: ldr w4, 0xff4 <image>
        .word   0xd51c4024                     @ 68: msr ELR_EL2, x4
        .word   0xd5033fdf                     @ 6c: isb
        .word   0xd69f03e0                     @ 70: eret
        .word   0xd503207f                     @ 74: wfi
        .word   0x17ffffff                     @ 78: b 0x74 <stop>
        .word   0x01234567                     @ 7c: CPU 0's r0 to r3
        .word   0x89abcdef
        .word   0xfedcba98
        .word   0x76543210

        .org    0x100
@ AArch32 EL1 vectors: every exception stops its CPU where a test can see it.
        stop_vectors

        .org    0x1000 - 12
image:
        .word   0
cpus:
        .word   0
        .word   0
