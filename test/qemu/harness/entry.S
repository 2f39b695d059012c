@ The test harness's first program. QEMU loads the raw file (this program, then the image
@ under test at offset 0x1000) 64 KiB into its RAM and enters it with the MMU off, as firmware
@ would enter the image. It turns alignment checking on, so an unaligned access faults as it
@ does on the board with the MMU off, optionally copies the image to another address, and
@ enters the image's first byte with r0 to r3 as it found them (r2 as the packer asks).
@
@ The last 24 bytes of this program's 4 KiB are filled in by the packer: the end of the RAM
@ to leave dirty (0: none); whether to hand the image another r2 than the one found (1: yes)
@ and that r2, as a firmware hands a device tree's address over; the watchdog of a board whose
@ firmware answers no PSCI call (0: it does), the address to copy the image to (0: run it
@ where it lies) and the image's size in bytes. Where an end is given, the RAM from its start
@ (64 KiB below this program) up to that end holds what a previous boot may have left, all but
@ this program's page, the image and what the firmware hands over at r2 (dirty_ram.inc), as
@ the image is entered.
@
@ On a board without PSCI (QEMU's sabrelite, which enters in secure SVC mode) this program
@ stands in for the firmware: its monitor vectors take the secure monitor call, and SYSTEM_OFF
@ and SYSTEM_RESET reset the board through the watchdog's software reset, which ends QEMU
@ (-no-reboot) as the firmware's answer does elsewhere. Other calls return NOT_SUPPORTED.
@ The loader may use all of the board's RAM, this program's page included ("-presetmem" fills
@ it): where the build names a place outside it (`resident`, the SoC's on-chip RAM on the
@ sabrelite), this program first copies its page there and takes the calls in the copy, as
@ a firmware keeps its monitor out of the RAM it hands on.

        .syntax unified
        .arm
        .section .text.entry, "ax"

#include "dirty_ram.inc"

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
        ldr     r7, [r6, #-4]           @ the watchdog of the PSCI stand-in, 0: none
        cmp     r7, #0
        beq     4f
        adr     r5, _start
        ldr     r8, resident            @ where the stand-in stays, 0: in this page
        cmp     r8, #0
        beq     3f
        mov     r9, #0                  @ the page, word by word
5:      ldr     r10, [r5, r9]
        str     r10, [r8, r9]
        add     r9, r9, #4
        cmp     r9, #0x1000
        blo     5b
        dsb                             @ the copy complete before the invalidate
        mov     r10, #0
        mcr     p15, 0, r10, c7, c5, 0  @ invalidate the instruction cache
        dsb
        mov     r5, r8
3:      add     r5, r5, #(monitor_vectors - _start)
        mcr     p15, 0, r5, c12, c0, 1  @ MVBAR
4:      isb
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
        ldr     r8, [r6, #-12]          @ another r2 for the image?
        cmp     r8, #0
        ldrne   r2, [r6, #-8]
        ldr     r5, [r6, #-16]          @ the end of the RAM to leave dirty, 0: none
        cmp     r5, #0
        beq     6f
        adr     r10, _start             @ this program's page
        add     r11, r10, #0x1000
        sub     r4, r10, #0x10000       @ the RAM's start
        ldr     r9, [r6, #4]            @ the image
        add     r9, r9, #3
        bic     r9, r9, #3
        add     r9, r9, r7
        mov     r8, r7
        @ What the firmware hands over at r2 stays as it put it: the RAM below it is filled,
        @ then the RAM behind it. A device tree ends at its total size, anything else (QEMU's
        @ ATAG list) within a page.
        tst     r2, #3
        bne     5f
        cmp     r2, r4
        blo     5f
        cmp     r2, r5
        bhs     5f
        mov     r5, r2
        bl      dirty_ram_fill
        mov     r4, #0x1000
        ldr     r12, [r2]
        movw    r6, #0x0dd0             @ 0xd00dfeed, big-endian
        movt    r6, #0xedfe
        cmp     r12, r6
        ldreq   r4, [r2, #4]            @ the tree's total size, big-endian
        reveq   r4, r4
        adds    r4, r4, r2
        bcs     6f
        adds    r4, r4, #3
        bcs     6f
        bic     r4, r4, #3
        add     r5, r10, #0xf00
        ldr     r5, [r5, #0xe8]         @ the end again
5:      bl      dirty_ram_fill
6:      bx      r7

        dirty_ram_fill_code

PSCI_SYSTEM_OFF = 0x84000008
PSCI_SYSTEM_RESET = 0x84000009
PSCI_NOT_SUPPORTED = -1
WCR_WDE = 0x0004                        @ enabled, software reset asserted (SRS 0), time-out 0

        .balign 32
monitor_vectors:
        b       .
        b       .
        b       smc                     @ the secure monitor call
        b       .
        b       .
        b       .
        b       .
        b       .
smc:
        ldr     r1, =PSCI_SYSTEM_OFF
        cmp     r0, r1
        addne   r1, r1, #1
        cmpne   r0, r1
        mvnne   r0, #0                  @ PSCI_NOT_SUPPORTED
        movsne  pc, lr
        adr     r1, _start
        add     r1, r1, #0xf00
        ldr     r1, [r1, #0xf4]         @ the watchdog
        mov     r2, #WCR_WDE
        strh    r2, [r1]
        dsb
1:      wfi
        b       1b
        .ltorg

resident:
        .word   NQ_HARNESS_RESIDENT

        .org    0x1000 - 24
        .word   0                       @ the end of the RAM to leave dirty
        .word   0                       @ 1: hand the image the r2 below
        .word   0                       @ that r2
        .word   0                       @ the watchdog of the PSCI stand-in
params:
        .word   0
        .word   0
