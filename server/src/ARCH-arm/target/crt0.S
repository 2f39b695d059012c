@ The loader's first byte. Firmware copies the image (loader and module payload) into RAM and
@ enters it here, in ARM state, with the MMU off and r0 to r3 as its arguments. Until __main
@ there is no stack and no zero-initialised data; this code uses r4 to r12 and lr only, so r0
@ to r3 reach __main unchanged.
@
@ Every CPU may enter at the same time. Only the boot CPU moves the image to its link address;
@ the others wait in a pen until it has arrived, then park in the CPU start-up code at the
@ link address. The words they wait on are written by the boot CPU alone, and no copy ever
@ writes them back. With the MMU off every data access is Strongly-ordered, so these flag
@ words need no DMB; a DSB still goes before each SEV, and code that was written is run only
@ after an instruction-cache invalidate, DSB and ISB.
@
@ Where the image lies decides how the pen is reached (d: how far the image lies above its
@ link address):
@  - d = 0: no move; every CPU goes straight to the start-up code.
@  - d < 0, or 0 < d <= IN_PLACE_MAX: the code from the header to low_end stays below the
@    link address of run, where the move never writes, and every CPU runs it in place. No
@    timing is assumed: a CPU that enters late finds its entry intact and `moved` set.
@  - d > IN_PLACE_MAX, the image overlapping its link range: the move overwrites the pen, so
@    the boot CPU first copies the low code to the link address of _start, lets the waiting
@    CPUs into that copy, and moves only once the CPUs that can come have all reached it, or
@    after COUNT_TIMEOUT turns. A CPU entering after the copy was made goes straight to it;
@    after the move it still does as long as first_stage lies below the link address of run
@    (d up to run's offset less first_stage's end: 0x314). Beyond that its entry is overwritten.
@  - the image clear above its end: in place, but in memory the loader reuses (the module
@    area), so the boot CPU also waits for the CPUs that can come, with the same bound.
@ Wherever the pen lies outside the loader's own range, the boot CPU goes on only once every
@ CPU that checked in has left it.
@
@ The CPUs that can come: those of the boot CPU's cluster the hardware reports; on the part
@ the board's cpu_release names (board_entry.h, made from its board file), only those the
@ firmware has released: the i.MX 6's Cortex-A9 cores by its reset controller, or the
@ Cortex-A7 cores of a board whose firmware answers PSCI. On another part (a build run on
@ another machine) every CPU reported counts.

#include "board_entry.h"
#if !defined(NQ_CPU_RELEASE_IMX6_SRC) && !defined(NQ_CPU_RELEASE_PSCI)
#error "the board's cpu_release names no way the entry code knows"
#endif

        .syntax unified
        .arm
        .arch_extension sec
        .section .text.entry, "ax"

        .equ    MODE_MASK, 0x1f
        .equ    MODE_HYP, 0x1a
        .equ    SCTLR_C, 0x4
        .equ    SCTLR_I, 0x1000
        @ The check-in table: one word per CPU index Aff1 * 4 + Aff0, for Aff0 and Aff1 below 4
        @ and Aff2 0. 0: not here; 1: waiting in the pen; 2: left it.
        .equ    TABLE_ENTRIES, 16
        @ How far above its link address the image may lie and still run its low code in
        @ place: the low code then ends below the link address of run. 0x200 covers the
        @ placements a few hundred bytes up; the padding before run pays for it.
        .equ    IN_PLACE_MAX, 0x200
        @ Turns of the boot CPU's wait for the CPUs that can come (5 instructions, one table
        @ load each, the instruction cache on): a bound for a CPU released that never comes,
        @ not a guess of how long the others take.
        .equ    COUNT_TIMEOUT, 1 << 22
        @ The i.MX 6's reset controller: its control register's bits 22 to 24 release cores 1
        @ to 3.
        .equ    SRC_SCR, 0x020d8000
        .equ    SRC_SCR_CORE1_ENABLE, 22
        @ PSCI AFFINITY_INFO (SMC32): 0 the CPU is on, 2 it is being turned on.
        .equ    PSCI_AFFINITY_INFO, 0x84000004
        .equ    AFFINITY_ON_PENDING, 2

@ Branches to `boot` on the boot CPU: the one whose MPIDR affinity fields (Aff0 to Aff2) are
@ all 0, or any CPU whose part number does not mark a type that may have several (0xB02,
@ 0xCnn, 0xDnn; the implementer is not looked at). A secondary CPU falls through with its
@ MPIDR in `id`.
        .macro  boot_cpu_check id, part, tmp, boot
        mrc     p15, 0, \id, c0, c0, 0         @ MIDR
        ubfx    \part, \id, #4, #12           @ primary part number
        movw    \tmp, #0xb02
        cmp     \part, \tmp
        beq     .Lcpuid\@
        ubfx    \tmp, \part, #8, #4
        cmp     \tmp, #0xc                     @ 0xCnn and 0xDnn may have several CPUs
        cmpne   \tmp, #0xd
        bne     \boot
.Lcpuid\@:
        mrc     p15, 0, \id, c0, c0, 5         @ MPIDR
        lsls    \tmp, \id, #8                  @ Aff2, Aff1, Aff0
        beq     \boot
        .endm

        .global _start
_start:
        @ The zImage header the firmware recognises.
        .rept   8
        mov     r0, r0
        .endr
        b       first_stage                     @ 0x20
        .word   0x016F2818                      @ 0x24: zImage magic
        .word   _start                          @ 0x28: start address
        .word   _end                            @ 0x2c: end, payload included (the image tool)

@ Everything a secondary CPU runs before it goes to the start-up code at the link address lies
@ from here to low_end. Up to entry_pen it reads only the header and its own words, and
@ writes nothing: a CPU that enters after the move runs it intact wherever it still lies
@ below the moved loader.
first_stage:
        adr     r4, run                         @ where run is now
        ldr     r5, [r4, #(0x28 - (run - _start))]      @ where _start was linked
        add     r5, r5, #(run - _start)         @ where run was linked
        mov     r7, #0                          @ no check-in word to mark
        cmp     r4, r5
        beq     run
        ldr     r10, entry_pen

        @ The image is not where it was linked. The caches of the running regime (HSCTLR in
        @ HYP mode) go off, so that nothing is fetched from a stale line; the data cache is
        @ not cleaned, as the firmware enters with it off.
        mrs     r6, cpsr
        and     r6, r6, #MODE_MASK
        cmp     r6, #MODE_HYP
        mrceq   p15, 4, r6, c1, c0, 0           @ HSCTLR
        mrcne   p15, 0, r6, c1, c0, 0           @ SCTLR
        bic     r6, r6, #SCTLR_C
        bic     r6, r6, #SCTLR_I
        mcreq   p15, 4, r6, c1, c0, 0
        mcrne   p15, 0, r6, c1, c0, 0
        mov     r6, #0
        dsb                                     @ entry_pen read first
        mcr     p15, 0, r6, c7, c5, 0           @ ICIALLU
        dsb
        isb                                     @ for the control write too

        boot_cpu_check r8, r9, r6, boot_cpu

        @ A secondary CPU: its index in the check-in table, TABLE_ENTRIES if it has none.
        ubfx    r9, r8, #8, #2                  @ Aff1
        ubfx    r6, r8, #0, #2                  @ Aff0
        add     r9, r6, r9, lsl #2
        bic     r6, r8, #0xff000000
        bic     r6, r6, #0x300
        bics    r6, r6, #0x3                    @ any other affinity bit: outside the table
        movne   r9, #TABLE_ENTRIES
        mov     r8, r9
        @ Into the copy's pen once the boot CPU has made it (read before the invalidate), else
        @ into the pen here.
        cmp     r10, #0
        bxne    r10
        b       pen
entry_pen:
        .word   0                               @ where CPUs entering now wait; 0: here

@ Run in place, or from the boot CPU's copy at the link address of _start. All addresses are
@ taken from the program counter, so each copy uses its own words.
low_start:
        @ r8: the CPU's index (TABLE_ENTRIES: none); r7: 0, or its word in the table of the
        @ pen it comes from. Checks in, waits until the boot CPU names the place to go on to
        @ in `moved`, and goes there with r7 its check-in word (0: none).
pen:
        adr     r9, checked_in
        cmp     r8, #TABLE_ENTRIES
        addlo   r7, r9, r8, lsl #2
        movlo   r10, #1
        strlo   r10, [r7]
        adr     r9, moved
1:      ldr     r10, [r9]
        cmp     r10, #0
        wfeeq
        beq     1b
pen_exit:
        dsb
        mov     r4, #0
        mcr     p15, 0, r4, c7, c5, 0           @ what it names may have been written
        dsb
        isb
        bx      r10

        @ Upwards (the image lies above its link address): r9 source, r10 destination, r7 end,
        @ all word-aligned. Single words until a whole number of 32-byte blocks is left.
copy_up:
        sub     r4, r7, r10
        tst     r4, #0x1f
        ldrne   r4, [r9], #4
        strne   r4, [r10], #4
        bne     copy_up
1:      ldmia   r9!, {r4, r5, r6, r8}
        stmia   r10!, {r4, r5, r6, r8}
        ldmia   r9!, {r4, r5, r6, r8}
        stmia   r10!, {r4, r5, r6, r8}
        cmp     r10, r7
        blo     1b

        @ The image has arrived: this CPU runs it once the move is visible to its
        @ instruction fetches, and the CPUs in this copy's pen go to its start-up code. Where
        @ this pen lies outside the loader's own range (below the link address of _start, or
        @ at or above that of run), memory the loader reuses, the boot CPU goes on only once
        @ each CPU that checked in here has left.
release:
        dsb
        mov     r4, #0
        mcr     p15, 0, r4, c7, c5, 0           @ ICIALLU
        dsb
        isb
        ldr     r5, run_link
        adr     r4, moved
        str     r5, [r4]
        dsb
        sev
        adr     r4, low_start
        sub     r6, r5, #(run - _start)
        cmp     r4, r6
        blo     1f
        cmp     r4, r5
        blo     2f
1:      adr     r4, checked_in
        mov     r6, #(TABLE_ENTRIES - 1)
3:      ldr     r8, [r4, r6, lsl #2]
        cmp     r8, #1
        beq     3b
        subs    r6, r6, #1
        bne     3b
2:      bx      r5

moved:
        .word   0                               @ where the waiting CPUs go on to; 0: wait
run_link:
        .word   run
checked_in:                                     @ last: the copy leaves it out
        .rept   TABLE_ENTRIES
        .word   0
        .endr
low_end:

@ The boot CPU, before the move: this code runs in place, wherever the image lies. r4: where
@ run is now, r5: its link address.
boot_cpu:
        @ The image's end at its link address, from the header: it lies below low_start and
        @ is never moved.
        ldr     r7, [r4, #(0x2c - (run - _start))]
        add     r7, r7, #3                      @ whole words: the payload may end unaligned
        bic     r7, r7, #3
        adr     r6, low_start                   @ where the low code runs
        subs    r8, r4, r5
        bls     move_down
        cmp     r8, #IN_PLACE_MAX
        bls     move_up
        sub     r8, r4, #(run - _start)
        cmp     r8, r7
        bhs     wait_count                      @ clear above its end

        @ The move would overwrite the low code: copy it to the link address of _start, below
        @ everything the move writes and clear of the image, which lies more than
        @ IN_PLACE_MAX above. The check-in table of the copy starts empty.
        sub     r8, r5, #(run - _start)
        mov     r9, #(checked_in - low_start)
1:      ldr     r10, [r6], #4
        str     r10, [r8], #4
        subs    r9, r9, #4
        bne     1b
        mov     r10, #0
        mov     r9, #(TABLE_ENTRIES * 4)
2:      str     r10, [r8], #4
        subs    r9, r9, #4
        bne     2b
        sub     r6, r8, #(low_end - low_start)
        dsb
        mov     r9, #0
        mcr     p15, 0, r9, c7, c5, 0           @ the copy is code now
        dsb
        isb
        add     r10, r6, #(pen - low_start)
        adr     r9, moved                       @ the CPUs in the pen here go into the copy's,
        str     r10, [r9]
        adr     r9, entry_pen                   @ and so do those that enter from now on
        str     r10, [r9]
        dsb
        sev

        @ Wait until the CPUs that can come have checked in at the pen at r6, or COUNT_TIMEOUT
        @ turns. First the other CPUs of this cluster the hardware has: the SCU configuration
        @ register on a Cortex-A9, L2CTLR on a Cortex-A7 or A15, otherwise the four a cluster
        @ can have. Of those, on the part the board's cpu_release names, only the ones the
        @ firmware has released. r8: bit n set for CPU n.
wait_count:
        mrc     p15, 0, r4, c0, c0, 0           @ MIDR
        ubfx    r4, r4, #4, #12
        sub     r4, r4, #0xc00
        cmp     r4, #0x09
        beq     1f
        cmp     r4, #0x07
        cmpne   r4, #0x0f
        beq     2f
        mov     r8, #3
        b       3f
1:      mrc     p15, 4, r4, c15, c0, 0          @ CBAR: where the SCU is
        movs    r8, r4
        ldrne   r8, [r4, #4]                    @ SCU configuration: CPUs - 1 in bits 0-1
        and     r8, r8, #3
#if defined(NQ_CPU_RELEASE_IMX6_SRC)
        @ The i.MX 6's Cortex-A9 cores: those its reset controller has released.
        mov     r5, #2
        lsl     r5, r5, r8
        sub     r5, r5, #2                      @ CPUs 1 to r8
        movw    r4, #:lower16:SRC_SCR
        movt    r4, #:upper16:SRC_SCR
        ldr     r4, [r4]
        ands    r8, r5, r4, lsr #(SRC_SCR_CORE1_ENABLE - 1)
        b       6f
#endif
        b       3f
2:      mrc     p15, 1, r8, c9, c0, 2           @ L2CTLR: CPUs - 1 in bits 24-25
        ubfx    r8, r8, #24, #2
#if defined(NQ_CPU_RELEASE_PSCI)
        @ Those the firmware's PSCI has on, asked CPU by CPU; the calls may change r0 to r3,
        @ which r9 to r12 keep meanwhile.
        cmp     r8, #0
        beq     6f
        mov     r9, r0
        mov     r10, r1
        mov     r11, r2
        mov     r12, r3
        mov     r4, #1
        mov     r5, #0
7:      movw    r0, #:lower16:PSCI_AFFINITY_INFO
        movt    r0, #:upper16:PSCI_AFFINITY_INFO
        mov     r1, r8                          @ CPU r8 of cluster 0
        mov     r2, #0                          @ that CPU alone
        smc     #0
        bics    r2, r0, #AFFINITY_ON_PENDING    @ on, or being turned on
        orreq   r5, r5, r4, lsl r8
        subs    r8, r8, #1
        bne     7b
        mov     r0, r9
        mov     r1, r10
        mov     r2, r11
        mov     r3, r12
        movs    r8, r5
        b       6f
#endif
3:      mov     r5, #2                          @ every one: CPUs 1 to r8
        lsl     r8, r5, r8
        subs    r8, r8, #2
6:      beq     count_done

        @ The wait runs from the instruction cache: its loop takes a table load a turn.
        bl      icache_flip
        add     r9, r6, #(checked_in - low_start)
        mov     r10, #COUNT_TIMEOUT
4:      lsrs    r8, r8, #1                      @ C: the CPU of the entry at r9 can come
        bcc     8f
5:      ldr     r4, [r9]
        cmp     r4, #0
        bne     8f
        subs    r10, r10, #1
        bne     5b
count_timed_out:
        mov     r8, #0                          @ the bound: wait for no other
8:      add     r9, r9, #4
        cmp     r8, #0
        bne     4b
        bl      icache_flip                     @ off again
count_done:
        adr     r4, run
        ldr     r5, run_link

move_up:
        mov     r9, r4                          @ source
        mov     r10, r5                         @ destination
        add     r8, r6, #(copy_up - low_start)
        bx      r8

        @ Below the link address: copy from the end downwards, in place. This code lies below
        @ the link address of run, so the copy does not reach it. Single words until a whole
        @ number of 32-byte blocks is left. r6 is reloaded by release.
move_down:
        sub     r8, r5, r4
        sub     r9, r7, r8                      @ source end
        mov     r10, r7                         @ destination end
1:      sub     r4, r10, r5
        tst     r4, #0x1f
        ldrne   r4, [r9, #-4]!
        strne   r4, [r10, #-4]!
        bne     1b
2:      ldmdb   r9!, {r4, r6, r7, r8}
        stmdb   r10!, {r4, r6, r7, r8}
        ldmdb   r9!, {r4, r6, r7, r8}
        stmdb   r10!, {r4, r6, r7, r8}
        cmp     r10, r5
        bhi     2b
        b       release

@ Flips the instruction cache bit of the running regime's control register (HSCTLR in HYP
@ mode), with the ISB that makes it effective: on for the wait, as first_stage turned it off,
@ then off again. Uses r4; returns to lr.
icache_flip:
        mrs     r4, cpsr
        and     r4, r4, #MODE_MASK
        cmp     r4, #MODE_HYP
        mrceq   p15, 4, r4, c1, c0, 0           @ HSCTLR
        mrcne   p15, 0, r4, c1, c0, 0           @ SCTLR
        eor     r4, r4, #SCTLR_I
        mcreq   p15, 4, r4, c1, c0, 0
        mcrne   p15, 0, r4, c1, c0, 0
        isb
        bx      lr

        @ The low code of an image up to IN_PLACE_MAX above its link address ends below the
        @ link address of run; the copy (low_end - low_start bytes at the link address of
        @ _start) stays clear of an image more than that above.
        .if     (low_end - low_start) > IN_PLACE_MAX
        .error  "the low code's copy would overlap the image"
        .endif
        .org    low_end - _start + IN_PLACE_MAX
@ From here on the code runs at its link address, on every CPU that enters the image.
        .global cpu_bootup_code_start, cpu_bootup_code_end
        .balign 4
run:
cpu_bootup_code_start:
        boot_cpu_check r4, r5, r6, do_bootstrap

        @ A secondary CPU stays here for good, instruction cache on, interrupts masked: in
        @ HYP mode, which an MSR cannot leave, under HSCTLR; otherwise in SVC mode under SCTLR.
        @ Coming from a pen (r7: its check-in word), it first marks that it has left it.
        cmp     r7, #0
        movne   r4, #2
        strne   r4, [r7]
        mov     r4, #0
        mcr     p15, 0, r4, c7, c5, 0           @ no stale line once the cache is on
        dsb
        isb
        mrs     r4, cpsr
        and     r5, r4, #MODE_MASK
        cmp     r5, #MODE_HYP
        mrceq   p15, 4, r5, c1, c0, 0           @ HSCTLR
        mrcne   p15, 0, r5, c1, c0, 0           @ SCTLR
        orr     r5, r5, #SCTLR_I
        mcreq   p15, 4, r5, c1, c0, 0
        mcrne   p15, 0, r5, c1, c0, 0
        isb
        bic     r4, r4, #MODE_MASK
        orr     r4, r4, #0xd3                   @ SVC, IRQ and FIQ masked
        msrne   cpsr_c, r4
        cpsid   if
2:      wfi
        b       2b

do_bootstrap:
cpu_bootup_code_end:
        @ Full access to coprocessors 10 and 11; the unit goes on only if the access stuck.
        mrc     p15, 0, r4, c1, c0, 2
        orr     r4, r4, #0xf00000
        mcr     p15, 0, r4, c1, c0, 2
        isb
        mrc     p15, 0, r4, c1, c0, 2
        and     r4, r4, #0xf00000
        cmp     r4, #0xf00000
        bne     no_fpu
        mov     r4, #0x40000000                 @ FPEXC.EN
        .fpu    vfpv3-d16
        vmsr    fpexc, r4
no_fpu:
        adr     r4, stack_high
        ldr     r5, [r4]
        add     sp, r4, r5                      @ crt0_stack_high, from the program counter
        bl      __main
4:      b       4b

stack_high:
        .word   crt0_stack_high - stack_high

        @ The image's end, more significant word first; the image tool fills it in. It lies
        @ behind run, so it moves with the image.
        .balign 8
        .global crt_end_bin, crt_end_bin_lsb
crt_end_bin:
        .word   0
crt_end_bin_lsb:
        .word   _end
