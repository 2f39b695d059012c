@ The boot tracer's own case: a span of instructions whose RAM accesses, device stores and
@ console characters are known, for bench/test/tracer_test.sh, which traces it from
@ `span_begin` to `span_end` and compares the counts. QEMU enters this program as its kernel,
@ in HYP mode on the boards it enters so (the program leaves HYP for SVC first), otherwise in
@ secure SVC mode; it ends QEMU through a semihosting exit. Position-independent.

        .syntax unified
        .arm
        .arch   armv7-a
        .arch_extension virt
        .fpu    neon-vfpv4
        .section .text.entry, "ax"

        .equ    MODE_HYP, 0x1a
        .equ    SVC_IF_MASKED, 0xd3
        .equ    UTXD, 0x40                      @ the i.MX UART's transmit register
        .equ    USR1, 0x94
        .equ    SEMIHOST_EXIT, 0x18
        .equ    EXIT_DONE, 0x20026              @ ADP_Stopped_ApplicationExit: status 0

        .global _start
_start:
        mrs     r0, cpsr
        and     r1, r0, #0x1f
        cmp     r1, #MODE_HYP
        bne     1f
        bic     r0, r0, #0x1f
        orr     r0, r0, #SVC_IF_MASKED
        msr     spsr_cxsf, r0
        adr     r1, 1f
        msr     elr_hyp, r1
        eret
1:      mrc     p15, 0, r0, c1, c0, 2
        orr     r0, r0, #0xf00000
        mcr     p15, 0, r0, c1, c0, 2           @ CPACR: coprocessors 10 and 11
        isb
        mov     r0, #0x40000000
        vmsr    fpexc, r0
        adr     r10, data
        adr     sp, stack_top
        ldr     r11, =UART_BASE

@ 17 instructions: 6 loads from RAM moving 153 bytes; 5 stores to it moving 146, 82 of them
@ into `data` and 64 onto the stack, 32 of those to bytes stored to before; 2 stores to the
@ UART's transmit register, 5 bytes, 2 characters. The device load, the conditional load not
@ taken and the plain instructions touch no RAM.
        .global span_begin
span_begin:
        ldm     r10, {r0-r3}                    @ load: 16 bytes
        stm     r10, {r0-r3}                    @ store: 16
        ldrb    r0, [r10]                       @ load: 1
        strh    r0, [r10, #2]                   @ store: 2
        ldrd    r0, r1, [r10]                   @ load: 8
        vldmia  r10, {d0-d7}                    @ load: 64
        vstmia  r10, {d0-d7}                    @ store: 64
        push    {r0-r7}                         @ store: 32, outside `data`
        pop     {r0-r7}                         @ load: 32
        push    {r0-r7}                         @ store: the same 32 again
        pop     {r0-r7}                         @ load: 32
        ldr     r0, [r11, #USR1]                @ a device register: no RAM access
        cmp     r0, r0
        ldrne   r1, [r10]                       @ not taken: no access
        mov     r0, #'x'
        str     r0, [r11, #UTXD]                @ a character: 4 bytes to a device
        strb    r0, [r11, #UTXD]                @ and one more: 1 byte
        .global span_end
span_end:
        str     r0, [r11, #UTXD]                @ after the span: not counted
        mov     r0, #SEMIHOST_EXIT
        ldr     r1, =EXIT_DONE
        svc     #0x123456
        b       span_end
        .ltorg

        .balign 8
        .global data
data:   .fill   8, 8, 0x5a
        .global data_end
data_end:
        .balign 8
        .fill   64, 4, 0
stack_top:
