@ The loader's first byte. Firmware copies the image (loader and module payload) into RAM and
@ enters it here, in ARM state, with the MMU off and r0 to r3 as its arguments. Until __main
@ there is no stack and no zero-initialised data; this code uses r4 to r11 only, so r0 to r3
@ reach __main unchanged.

        .syntax unified
        .arm
        .section .text.entry, "ax"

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

first_stage:
        adr     r4, run                         @ where run is now
        ldr     r5, =run                        @ where it was linked
        cmp     r4, r5
        beq     run

        @ The image is not where it was linked: move everything from run on. The caches go
        @ off first, so nothing stale is fetched from where the code will be.
        mov     r6, #0
        mcr     p15, 0, r6, c7, c5, 0           @ invalidate the instruction cache
        mrc     p15, 0, r6, c1, c0, 0           @ SCTLR
        bic     r6, r6, #0x4                    @ C: data cache
        bic     r6, r6, #0x1000                 @ I: instruction cache
        mcr     p15, 0, r6, c1, c0, 0
        isb

        adr     r7, crt_end_bin_lsb
        ldr     r7, [r7]                        @ the image's end at its link address
        add     r7, r7, #3                      @ whole words: the payload may end unaligned
        bic     r7, r7, #3
        subs    r8, r5, r4                      @ d = link - current
        blt     move_before

move_behind:
        @ Below the link address: copy from the end downwards. This code lies below the
        @ link address of run, so the copy does not reach it.
        sub     r9, r7, r8                      @ source end
        mov     r10, r7                         @ destination end
1:      ldr     r11, [r9, #-4]!
        str     r11, [r10, #-4]!
        cmp     r10, r5
        bgt     1b
        bx      r5

move_before:
        @ Above the link address: the copy runs upwards and would overwrite this code, so a
        @ copy loop goes to the link address of _start, below everything it copies.
        ldr     r10, =_start
        adr     r9, copy_loop
        ldmia   r9, {r4, r6, r8, r9, r11}
        stmia   r10, {r4, r6, r8, r9, r11}
        mov     r6, #0
        mcr     p15, 0, r6, c7, c5, 0           @ the loop is code now
        dsb
        isb
        adr     r9, run                         @ source
        mov     r4, r10
        mov     r10, r5                         @ destination
        bx      r4

        @ Copied, not run in place: r9 source, r10 destination, r7 end, r5 where to go.
copy_loop:
        ldr     r11, [r9], #4
        str     r11, [r10], #4
        cmp     r10, r7
        blt     copy_loop                       @ relative: works wherever the loop lies
        bx      r5

        .ltorg

@ From here on the code runs at its link address, on every CPU that enters the image.
        .global cpu_bootup_code_start, cpu_bootup_code_end
        .balign 4
run:
cpu_bootup_code_start:
        mrc     p15, 0, r4, c0, c0, 0           @ MIDR
        ubfx    r5, r4, #4, #12                 @ primary part number
        movw    r6, #0xb02
        cmp     r5, r6
        beq     do_cpuid
        ubfx    r6, r5, #8, #4
        cmp     r6, #0xc                        @ 0xCnn and 0xDnn may have several CPUs
        cmpne   r6, #0xd
        bne     do_bootstrap

do_cpuid:
        mrc     p15, 0, r4, c0, c0, 5           @ MPIDR
        tst     r4, #0xf                        @ the CPU's number
        beq     do_bootstrap

        @ A secondary CPU stays here for good, instruction cache on, interrupts masked.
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
