@ The loader's first byte. Firmware copies the image (loader and module payload) into RAM and
@ enters it here, in ARM state, with the MMU off and r0 to r3 as its arguments. Until __main
@ there is no stack and no zero-initialised data; this code uses r4 to r10 only, so r0 to r3
@ reach __main unchanged.
@
@ Every CPU may enter at the same time. Only the boot CPU moves the image to its link address;
@ the others wait, in code the move does not overwrite, until it has arrived, and then park in
@ the CPU start-up code at the link address. Where the place they waited in becomes free RAM,
@ the boot CPU goes on only once every CPU that checked in there has left it.

        .syntax unified
        .arm
        .section .text.entry, "ax"

@ Branches to `boot` on the boot CPU: the one whose MPIDR names CPU 0, or any CPU whose part
@ number does not mark a type that may have several (0xB02, 0xCnn, 0xDnn). A secondary CPU
@ falls through.
        .macro  boot_cpu_check midr, part, tmp, boot
        mrc     p15, 0, \midr, c0, c0, 0       @ MIDR
        ubfx    \part, \midr, #4, #12         @ primary part number
        movw    \tmp, #0xb02
        cmp     \part, \tmp
        beq     .Lcpuid\@
        ubfx    \tmp, \part, #8, #4
        cmp     \tmp, #0xc                     @ 0xCnn and 0xDnn may have several CPUs
        cmpne   \tmp, #0xd
        bne     \boot
.Lcpuid\@:
        mrc     p15, 0, \midr, c0, c0, 5       @ MPIDR
        tst     \midr, #0xf                    @ the CPU's number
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

@ Everything a secondary CPU runs before it goes to the start-up code at the link address, and
@ the upward copy, lie from here to low_end: an image entered a little above its link address
@ keeps these bytes below the link address of run, where the move does not write.
first_stage:
        adr     r4, run                         @ where run is now
        ldr     r5, run_link                    @ where it was linked
        mov     r7, #0                          @ no check-in table to leave
        cmp     r4, r5
        beq     run

        @ The image is not where it was linked. The caches go off first, so nothing stale is
        @ fetched from where the code will be.
        mov     r6, #0
        mcr     p15, 0, r6, c7, c5, 0           @ invalidate the instruction cache
        mrc     p15, 0, r6, c1, c0, 0           @ SCTLR
        bic     r6, r6, #0x4                    @ C: data cache
        bic     r6, r6, #0x1000                 @ I: instruction cache
        mcr     p15, 0, r6, c1, c0, 0
        isb

        ldr     r7, [r4, #(crt_end_bin_lsb - run)]      @ the image's end at its link address
        add     r7, r7, #3                      @ whole words: the payload may end unaligned
        bic     r7, r7, #3

        @ The low code runs in place when the move cannot reach it: the image lies below its
        @ link address, a little above it, or clear above its end. Otherwise every CPU runs
        @ it from a copy at the link address of _start, below everything the move writes.
        adr     r6, low_start
        subs    r8, r4, r5                      @ how far above its link address
        bls     1f
        cmp     r8, #(run - low_end)
        bls     1f
        sub     r8, r4, #(run - _start)
        cmp     r8, r7
        bhs     1f
        sub     r8, r5, #(run - _start)
        mov     r9, #(low_end - low_start)        @ a word at a time, upwards
2:      ldr     r10, [r6], #4
        str     r10, [r8], #4
        subs    r9, r9, #4
        bne     2b
        mov     r6, #0
        mcr     p15, 0, r6, c7, c5, 0           @ the copy is code now
        dsb
        isb
        sub     r6, r8, #(low_end - low_start)
1:
        @ A secondary CPU checks in and waits in the pen until the boot CPU has moved the
        @ image.
        boot_cpu_check r8, r9, r10, boot_cpu
        and     r8, r8, #0xf                    @ the CPU's number, from MPIDR
        add     r9, r6, #(checked_in - low_start)
        mov     r10, #1
        str     r10, [r9, r8, lsl #2]
        add     r6, r6, #(pen - low_start)
        bx      r6

@ Run in place or from a copy at the link address of _start: each copy releases the CPUs
@ waiting in its own pen.
low_start:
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

release:
        @ The image has arrived: the waiting CPUs may go to its start-up code. Once each CPU
        @ that checked in here has left (the start-up code marks it 2), so does this one.
        adr     r4, moved
        str     r4, [r4]
        dsb
        sev
        adr     r4, checked_in + 4
        mov     r5, #15
1:      ldr     r6, [r4]
        cmp     r6, #1
        beq     1b
        add     r4, r4, #4
        subs    r5, r5, #1
        bne     1b
        ldr     r5, run_link
        bx      r5

pen:
        adr     r4, moved
1:      ldr     r5, [r4]
        cmp     r5, #0
        wfeeq
        beq     1b
        mov     r5, #0
        mcr     p15, 0, r5, c7, c5, 0           @ run's code is new at its link address
        dsb
        isb
        adr     r7, checked_in
        ldr     r5, run_link
        bx      r5

moved:
        .word   0                               @ not 0 once the image is at its link address
run_link:
        .word   run
checked_in:
        .rept   16                              @ by CPU number: 1 waiting here, 2 left
        .word   0
        .endr
low_end:

@ The boot CPU moves everything from run on to the link address; the bytes before run, header
@ and this code, stay where they are. r6: where the low code runs.
boot_cpu:
        cmp     r4, r5
        bhi     move_up

        @ Below the link address: copy from the end downwards. This code lies below the link
        @ address of run, so the copy does not reach it. Single words until a whole number of
        @ 32-byte blocks is left.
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

move_up:
        mov     r9, r4                          @ source
        mov     r10, r5                         @ destination
        adr     r4, low_start
        cmp     r6, r4
        beq     copy_up
        @ Secondary CPUs that entered with this one are still on their way into the copy's
        @ pen, through code the move overwrites: give them time to get there.
        mov     r4, #0x10000
3:      subs    r4, r4, #1
        bne     3b
        bx      r6

        @ The copy of the low code at the link address of _start lies below everything the
        @ move writes, and clear of the image it is copied from, which starts more than
        @ run - low_end above its link address.
        .if     (. - low_end) < (low_end - low_start)
        .org    low_end + (low_end - low_start)
        .endif

@ From here on the code runs at its link address, on every CPU that enters the image.
        .global cpu_bootup_code_start, cpu_bootup_code_end
        .balign 4
run:
cpu_bootup_code_start:
        boot_cpu_check r4, r5, r6, do_bootstrap

        @ A secondary CPU stays here for good, instruction cache on, interrupts masked. Coming
        @ from a pen (r7: its check-in table), it first marks that it has left it.
        cmp     r7, #0
        andne   r4, r4, #0xf
        movne   r5, #2
        strne   r5, [r7, r4, lsl #2]
        mrc     p15, 0, r4, c1, c0, 0
        orr     r4, r4, #0x1000
        mcr     p15, 0, r4, c1, c0, 0
        mrs     r4, cpsr
        orr     r4, r4, #0xd3
        msr     cpsr_c, r4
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
3:      b       3b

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
