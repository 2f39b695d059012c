@ Start-up shared by the demo programs, in two forms.
@
@ DEMO_KERNEL: the kernel, entered at its first byte (its ELF entry point) with the MMU off,
@ without arguments, and never returning. It computes its load offset (where it runs minus
@ where it was linked), applies its own R_ARM_RELATIVE relocations when it is relocatable
@ and was moved, takes its own stack, clears its zero-initialised data, sets the C library's
@ thread pointer, runs the static constructors and calls
@     kernel_main(load_offset, relocations_not_applied)
@ (or DEMO_MAIN, for a test program entered the same way). A kernel linked at virtual
@ addresses (DEMO_VIRTUAL) first maps itself there and turns the MMU on; it calls
@     kernel_main(load_offset, 0, virtual_offset)
@ with the distance of its link addresses above the physical ones it runs at.
@
@ Otherwise: sigma0, the root task or a further program, called by the kernel as
@     void entry(nq_kernel_info_t *kip, Nq_kernel_options::Uart const *console)
@ It runs on the caller's stack and must leave the caller's state intact: it clears only its
@ own zero-initialised data, sets the thread pointer (TPIDRURO) for its own C library and
@ gives the caller's back on return, and keeps the callee-saved registers. It calls
@     program_main(kip, console)
@ and returns to the kernel.

        .syntax unified
        .arm
        .section .text.start, "ax"
        .global _start

#ifdef DEMO_KERNEL

#ifndef DEMO_MAIN
#define DEMO_MAIN kernel_main
#endif

R_ARM_NONE = 0
R_ARM_RELATIVE = 23

#ifdef DEMO_VIRTUAL

@ Entered at its physical entry with the MMU off: until the mapping is on, this code uses no
@ absolute address but as data. Every 1 MiB section maps to itself; the kernel's own sections
@ map from its link addresses to where it runs, and the window in which the demo's user
@ programs are linked (User_first to User_end) to its physical place User_phys above. The
@ window ends below the SoC's on-chip RAM (0x00900000 on the i.MX 6), where a firmware's
@ monitor may live: it stays mapped to itself. All memory is Strongly-ordered: no caches, so
@ no cache maintenance.
Section = 0xc02                         @ a section entry: full access, domain 0, executable
User_first = 0x00400000
User_end = 0x00800000
User_phys = DEMO_RAM_BASE
Mode_mask = 0x1f
Mode_svc = 0x13
Psci_system_off = 0x84000008

        .arch_extension sec
_start:
        mrs     r0, cpsr                @ the PL1 translation regime serves SVC mode only:
        and     r0, r0, #Mode_mask      @ elsewhere power off rather than run unmapped
        cmp     r0, #Mode_svc
        ldrne   r0, =Psci_system_off
        smcne   #0
        bne     6f
        adr     r0, link_address
        ldr     r1, [r0]
        sub     r9, r1, r0              @ virtual minus physical address
        ldr     r2, =demo_ttb
        sub     r2, r2, r9              @ the table where it is
        ldr     r3, =Section
        mov     r4, #0
1:      orr     r5, r3, r4, lsl #20     @ section r4 onto itself
        str     r5, [r2, r4, lsl #2]
        add     r4, r4, #1
        cmp     r4, #4096
        blo     1b
        ldr     r4, =_start
        lsr     r4, r4, #20
        lsl     r4, r4, #20
        ldr     r6, =__kernel_end
2:      sub     r5, r4, r9              @ the kernel's section at r4 onto where it runs
        lsr     r5, r5, #20
        orr     r5, r3, r5, lsl #20
        lsr     r7, r4, #20
        str     r5, [r2, r7, lsl #2]
        add     r4, r4, #0x100000
        cmp     r4, r6
        blo     2b
        mov     r4, #(User_first >> 20)
3:      add     r5, r4, #(User_phys >> 20)
        orr     r5, r3, r5, lsl #20
        str     r5, [r2, r4, lsl #2]
        add     r4, r4, #1
        cmp     r4, #(User_end >> 20)
        blo     3b
        mov     r3, #0
        mcr     p15, 0, r3, c2, c0, 2   @ TTBCR: TTBR0 for every address, short descriptors
        mcr     p15, 0, r2, c2, c0, 0   @ TTBR0: the table, walks without caches
        ldr     r3, =0x55555555
        mcr     p15, 0, r3, c3, c0, 0   @ DACR: every domain a client
        mov     r3, #0
        mcr     p15, 0, r3, c8, c7, 0   @ TLBIALL
        dsb
        isb
        mrc     p15, 0, r3, c1, c0, 0
        orr     r3, r3, #1              @ SCTLR.M: the MMU on
        mcr     p15, 0, r3, c1, c0, 0
        isb
        ldr     r10, =__virt_offset
        sub     r10, r10, r9            @ placed elsewhere than linked: the load offset
        mov     r11, #0
        ldr     pc, =mapped             @ on at the link addresses
mapped:

#else

_start:
        adr     r0, link_address
        ldr     r1, [r0]                @ linked here; read before any relocation is applied
        sub     r10, r0, r1             @ the load offset, 0 at the link address
        mov     r11, #0                 @ relocations of a type this code cannot apply
#ifdef DEMO_RELOCATABLE
        cmp     r10, #0
        beq     relocated
        add     r4, r0, #4              @ the relocation table, from the two words below
        ldr     r1, [r4]
        add     r4, r4, r1
        add     r5, r0, #8
        ldr     r1, [r5]
        add     r5, r5, r1
1:      cmp     r4, r5
        bhs     relocated
        ldmia   r4!, {r6, r7}           @ r_offset (a link address), r_info
        and     r7, r7, #0xff
        cmp     r7, #R_ARM_RELATIVE
        beq     2f
        cmp     r7, #R_ARM_NONE
        addne   r11, r11, #1
        b       1b
2:      ldr     r7, [r6, r10]           @ the word holds a link address: move it too
        add     r7, r7, r10
        str     r7, [r6, r10]
        b       1b
relocated:
#endif

#endif
        @ Absolute addresses hold from here on.
        ldr     sp, =stack_top
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        mov     r2, #0
3:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     3b
        ldr     r0, =__tls_base
        bl      _set_tls
        ldr     r4, =__init_array_start
        ldr     r5, =__init_array_end
4:      cmp     r4, r5
        bhs     5f
        ldr     r3, [r4], #4
        blx     r3
        b       4b
5:      mov     r0, r10
        mov     r1, r11
#ifdef DEMO_VIRTUAL
        mov     r2, r9
#endif
        bl      DEMO_MAIN
6:      wfi                             @ DEMO_MAIN does not return
        b       6b

link_address:
        .word   link_address
#ifdef DEMO_RELOCATABLE
        .word   __rel_dyn_start - .     @ distances, the same wherever the kernel runs
        .word   __rel_dyn_end - .
#endif

#else

_start:
        push    {r4, r5, r6, r7, r8, lr} @ an even number of words keeps sp 8-byte aligned
        mov     r4, r0                  @ the kernel info page
        mov     r8, r1                  @ the kernel's console
        mrc     p15, 0, r5, c13, c0, 3  @ the caller's thread pointer
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b
        ldr     r0, =__tls_base
        bl      _set_tls
        ldr     r6, =__init_array_start
        ldr     r7, =__init_array_end
2:      cmp     r6, r7
        bhs     3f
        ldr     r3, [r6], #4
        blx     r3
        b       2b
3:      mov     r0, r4
        mov     r1, r8
        bl      program_main
        mcr     p15, 0, r5, c13, c0, 3  @ the caller's thread pointer back
        pop     {r4, r5, r6, r7, r8, pc}

#endif
