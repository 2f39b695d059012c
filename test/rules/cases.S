@ The rule checker's own cases: each a few instructions that keep or break one rule, run on the
@ build's board emulator under the checker (rules-case.sh; test/rules/CMakeLists.txt lists
@ every case with the verdict the architecture gives it). QEMU enters this program as its
@ kernel, in HYP mode on the boards it enters so (the program leaves HYP for SVC first),
@ otherwise in secure SVC mode. The runner writes the case's code for CPU 0, and for CPU 1
@ where the case has one (case_NAME_cpu1), into `case_params` as offsets from _start; CPU 1 is
@ then released, through the reset controller on the sabrelite or by PSCI where QEMU answers
@ it (RELEASE_BY_PSCI). Every case runs in SVC mode with IRQ and FIQ masked and alignment
@ checking on, r8 at `target`, r9 at `flags` (zeroed), r4 and r5 free for the return from
@ `target` and from the SVC handler.
@
@ A case for CPU 0 ends at `pass`, which ends QEMU with status 0 (a semihosting exit); the case
@ for CPU 1 ends in `idle`. Any exception ends QEMU with status 1 and a line that names it.
@ The checker ends QEMU with status 3 where it finds a breach. The code is
@ position-independent.

        .syntax unified
        .arm
        .arch   armv7-a
        .arch_extension virt
        .arch_extension sec
        .arch_extension mp
        .fpu    neon-vfpv4
        .section .text.entry, "ax"

        .equ    MOV42, 0xe3a0002a               @ mov r0, #42
        .equ    BXR4, 0xe12fff14                @ bx r4
        .equ    MODE_HYP, 0x1a
        .equ    SVC_IF_MASKED, 0xd3
        .equ    SCTLR_A, 0x2
        .equ    SCTLR_I, 0x1000
        .equ    SRC_BASE, 0x020d8000
        .equ    SRC_SCR_CORE1, 1 << 22          @ CPU 1 enabled
        .equ    SRC_GPR3, 0x28                  @ CPU 1's entry
        .equ    PSCI_CPU_ON, 0x84000003
        .equ    SEMIHOST_EXIT, 0x18
        .equ    SEMIHOST_WRITE0, 0x04
        .equ    EXIT_DONE, 0x20026              @ ADP_Stopped_ApplicationExit: status 0
        .equ    EXIT_ERROR, 0x20023             @ ADP_Stopped_RunTimeErrorUnknown: status 1

@ In SVC mode with IRQ and FIQ masked, alignment checking on, this program's vectors.
        .macro  enter
        mrs     r0, cpsr
        and     r1, r0, #0x1f
        cmp     r1, #MODE_HYP
        bne     1f
        bic     r0, r0, #0x1f
        orr     r0, r0, #SVC_IF_MASKED
        msr     spsr_cxsf, r0                   @ the current mode's: SPSR_hyp by name is undefined here
        adr     r1, 1f
        msr     elr_hyp, r1
        eret
1:      cpsid   if
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #SCTLR_A
        mcr     p15, 0, r0, c1, c0, 0
        adr     r0, vectors
        mcr     p15, 0, r0, c12, c0, 0          @ VBAR
        isb
        adrl    r8, target
        adrl    r9, flags
        .endm

        .global _start
_start:
        enter
        adrl    sp, stack_top
        mov     r0, #0
        str     r0, [r9]
        str     r0, [r9, #4]
        str     r0, [r9, #8]
        str     r0, [r9, #12]
        dsb
        adrl    r6, case_params
        ldr     r6, [r6, #4]
        cmp     r6, #0
        beq     2f
#if defined(RELEASE_BY_PSCI)
        ldr     r0, =PSCI_CPU_ON
        mov     r1, #1                          @ its MPIDR
        adr     r2, secondary
        mov     r3, #0
        smc     #0
#elif defined(RELEASE_BY_SRC)
        ldr     r4, =SRC_BASE
        adr     r5, secondary
        str     r5, [r4, #SRC_GPR3]
        ldr     r5, [r4]
        orr     r5, r5, #SRC_SCR_CORE1
        str     r5, [r4]
#else
        b       no_cpu1
#endif
        dsb
2:      adr     r6, _start
        adrl    r7, case_params
        ldr     r7, [r7]
        add     r7, r6, r7
        mov     r0, #0
        bx      r7

secondary:
        enter
        adrl    sp, stack1_top
        adr     r6, _start
        adrl    r7, case_params
        ldr     r7, [r7, #4]
        add     r7, r6, r7
        mov     r0, #0
        bx      r7

idle:   wfe
        b       idle

pass:   dsb
        mov     r0, #SEMIHOST_EXIT
        ldr     r1, =EXIT_DONE
        svc     #0x123456
        b       pass

@ Every exception but the SVC of a case ends the run with the exception's name.
        .balign 32
vectors:
        b       v_reset
        b       v_undefined
        b       svc_handler
        b       v_prefetch
        b       v_data
        b       v_hyp
        b       v_irq
        b       v_fiq
svc_handler:
        bx      r5
        .macro  vector name
v_\name: adr   r1, m_\name
        b       error
        .endm
        vector  reset
        vector  undefined
        vector  prefetch
        vector  data
        vector  hyp
        vector  irq
        vector  fiq
no_cpu1:
        adr     r1, m_no_cpu1
error:  mov     r0, #SEMIHOST_WRITE0
        svc     #0x123456
        mov     r0, #SEMIHOST_EXIT
        ldr     r1, =EXIT_ERROR
        svc     #0x123456
        b       error
        .ltorg
m_reset:        .asciz  "rules case: reset exception\n"
m_undefined:    .asciz  "rules case: undefined instruction\n"
m_prefetch:     .asciz  "rules case: prefetch abort\n"
m_data:         .asciz  "rules case: data abort\n"
m_hyp:          .asciz  "rules case: HYP trap\n"
m_irq:          .asciz  "rules case: IRQ\n"
m_fiq:          .asciz  "rules case: FIQ\n"
m_no_cpu1:      .asciz  "rules case: this build knows no way to start CPU 1\n"
        .balign 4

@ ---- the pieces the cases are made of ----

        .macro  case name
case_\name:
        .endm
        .macro  cpu1 name
case_\name\()_cpu1:
        .endm
        .macro  end_case
        b       pass
        .ltorg
        .endm
        .macro  end_cpu1
        b       idle
        .ltorg
        .endm

@ Runs the code at `target`, which returns to r4.
        .macro  exec
        adr     r4, 9f
        bx      r8
9:
        .endm

@ After code was written: DSB, ICIALLU (c5) or ICIALLUIS (c1), DSB; the invalidate complete,
@ not yet effective.
        .macro  invalidate crm=c5
        dsb
        mov     r0, #0
        mcr     p15, 0, r0, c7, \crm, 0
        dsb
        .endm

@ The whole sequence: DSB, ICIALLU, DSB, ISB.
        .macro  sync
        invalidate
        isb
        .endm

        .macro  fpu_on
        mrc     p15, 0, r0, c1, c0, 2
        orr     r0, r0, #0xf00000
        mcr     p15, 0, r0, c1, c0, 2           @ CPACR: coprocessors 10 and 11
        isb
        mov     r0, #0x40000000
        vmsr    fpexc, r0
        .endm

        .macro  wait_flag n
8:      ldr     r0, [r9, #(4 * \n)]
        cmp     r0, #0
        beq     8b
        .endm

@ Waits for the flag in a WFE loop.
        .macro  wait_flag_wfe n
8:      ldr     r0, [r9, #(4 * \n)]
        cmp     r0, #0
        wfeeq
        beq     8b
        .endm

        .macro  set_flag n
        mov     r0, #1
        str     r0, [r9, #(4 * \n)]
        dsb
        sev
        .endm

@ The flag set, but no event.
        .macro  set_flag_quiet n
        mov     r0, #1
        str     r0, [r9, #(4 * \n)]
        dsb
        .endm

        .macro  delay turns
        ldr     r0, =\turns
7:      subs    r0, r0, #1
        bne     7b
        .endm

        .macro  write_mov42
        ldr     r1, =MOV42
        str     r1, [r8]
        .endm

        .macro  sctlr_write
        mrc     p15, 0, r1, c1, c0, 0
        mcr     p15, 0, r1, c1, c0, 0
        .endm

        .macro  icache_on
        mrc     p15, 0, r1, c1, c0, 0
        orr     r1, r1, #SCTLR_I
        mcr     p15, 0, r1, c1, c0, 0
        isb
        .endm

@ ---- code: what a CPU runs that a CPU wrote ----

case code_str_none
        write_mov42
        exec
end_case

case code_str_full
        write_mov42
        sync
        exec
end_case

case code_stm
        ldr     r1, =MOV42
        ldr     r2, =BXR4
        stm     r8, {r1, r2}
        exec
end_case

case code_strd_2nd_word
        ldr     r2, =MOV42
        ldr     r3, =BXR4
        strd    r2, r3, [r8]
        add     r8, r8, #4                      @ run only the second word (bx r4)
        exec
end_case

case code_strex
        ldr     r1, =MOV42
        ldrex   r2, [r8]
        strex   r3, r1, [r8]
        exec
end_case

case code_vstm_2nd_word
        fpu_on
        ldr     r2, =MOV42
        ldr     r3, =BXR4
        vmov    d0, r2, r3
        vstm    r8, {d0}
        add     r8, r8, #4
        exec
end_case

case code_vst1
        fpu_on
        ldr     r2, =MOV42
        ldr     r3, =BXR4
        vmov    d0, r2, r3
        vst1.32 {d0}, [r8]
        exec
end_case

@ With the MMU off a board faults on an unaligned access; what is checked here is a store
@ across two words, which the MMU's Normal memory allows.
case code_unaligned_str_2nd_word
        mrc     p15, 0, r1, c1, c0, 0
        bic     r1, r1, #SCTLR_A
        mcr     p15, 0, r1, c1, c0, 0
        isb
        ldr     r1, =0xff14e3a0                 @ the bytes already there: top of word 0, bottom of word 1
        add     r2, r8, #2
        str     r1, [r2]                        @ bytes 2 to 5
        add     r8, r8, #4
        exec
end_case

case code_strb_top_byte
        mov     r1, #0xe3
        strb    r1, [r8, #3]
        exec
end_case

case code_other_cpu_no_maint
        wait_flag 0
        exec
end_case
cpu1 code_other_cpu_no_maint
        write_mov42
        set_flag 0
end_cpu1

case code_other_cpu_maint_on_writer_only
        wait_flag 0
        exec
end_case
cpu1 code_other_cpu_maint_on_writer_only
        write_mov42
        sync
        set_flag 0
end_cpu1

case code_other_cpu_reader_full
        wait_flag 0
        sync
        exec
end_case
cpu1 code_other_cpu_reader_full
        write_mov42
        set_flag 0
end_cpu1

case code_isb_on_wrong_cpu
        write_mov42
        invalidate
        set_flag 0
        wait_flag 1
        exec
end_case
cpu1 code_isb_on_wrong_cpu
        wait_flag 0
        isb
        set_flag 1
end_cpu1

case code_iciallu_on_writer_isb_on_reader
        wait_flag 0
        isb
        exec
end_case
cpu1 code_iciallu_on_writer_isb_on_reader
        write_mov42
        invalidate                              @ ICIALLU: this CPU only
        set_flag 0
end_cpu1

case code_icialluis_on_writer_isb_on_reader
        wait_flag 0
        isb
        exec
end_case
cpu1 code_icialluis_on_writer_isb_on_reader
        write_mov42
        invalidate c1                           @ ICIALLUIS: every CPU of the domain
        set_flag 0
end_cpu1

@ The broadcast invalidate still leaves the reader to synchronise its context.
case code_icialluis_on_writer_no_isb_on_reader
        wait_flag 0
        exec
end_case
cpu1 code_icialluis_on_writer_no_isb_on_reader
        write_mov42
        invalidate c1
        set_flag 0
end_cpu1

case code_thumb16
        movw    r1, #0x202a                     @ movs r0, #42
        strh    r1, [r8, #2]
        movw    r1, #0x4720                     @ bx r4
        strh    r1, [r8, #4]
        add     r8, r8, #3                      @ target + 2, Thumb
        exec
end_case

case code_thumb32_2nd_halfword
        adrl    r8, target2
        ldrh    r1, [r8, #4]                    @ the b.w's second halfword, in the next word
        sync
        strh    r1, [r8, #4]                    @ the same bytes again, after the sync
        add     r8, r8, #3                      @ target2 + 2, Thumb
        exec
end_case

case code_no_dsb_before_iciallu
        write_mov42
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 0
        dsb
        isb
        exec
end_case

case code_no_dsb_after_iciallu
        write_mov42
        dsb
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 0
        isb
        exec
end_case

case code_icimvau_bpiall
        write_mov42
        dsb
        mcr     p15, 0, r8, c7, c5, 1           @ ICIMVAU of the word written
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 6           @ BPIALL
        dsb
        isb
        exec
end_case

@ By address, the branch predictor wants its own invalidate.
case code_icimvau_only
        write_mov42
        dsb
        mcr     p15, 0, r8, c7, c5, 1
        dsb
        isb
        exec
end_case

case code_icimvau_other_line
        write_mov42
        dsb
        add     r1, r8, #64
        mcr     p15, 0, r1, c7, c5, 1           @ a line that does not hold the word
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 6
        dsb
        isb
        exec
end_case

case code_eret_instead_of_isb
        write_mov42
        invalidate
        adr     r4, 9f
        mrs     r0, cpsr
        msr     spsr_cxsf, r0
        mov     lr, r8
        eret                                    @ exception return: context synchronisation
9:
end_case

case code_svc_instead_of_isb
        write_mov42
        invalidate
        adr     r4, 9f
        mov     r5, r8                          @ the handler runs the new code
        svc     #0                              @ exception entry: context synchronisation
9:
end_case

case code_cp15_barriers
        write_mov42
        mov     r0, #0
        mcr     p15, 0, r0, c7, c10, 4          @ CP15DSB
        mcr     p15, 0, r0, c7, c5, 0           @ ICIALLU
        mcr     p15, 0, r0, c7, c10, 4          @ CP15DSB
        mcr     p15, 0, r0, c7, c5, 4           @ CP15ISB
        exec
end_case

case code_conditional_iciallu_taken
        write_mov42
        dsb
        mov     r0, #0
        cmp     r0, #0
        mcreq   p15, 0, r0, c7, c5, 0           @ executed
        dsb
        isb
        exec
end_case

case code_conditional_iciallu_not_taken
        write_mov42
        dsb
        mov     r0, #0
        cmp     r0, #1
        mcreq   p15, 0, r0, c7, c5, 0           @ not executed
        dsb
        isb
        exec
end_case

@ In an IT block the condition is the block's: the instruction itself names none.
        .macro  thumb_it_iciallu compare
        write_mov42
        dsb
        adr     r0, 5f + 1
        bx      r0
        .thumb
5:      movs    r0, #0
        cmp     r0, #\compare
        it      eq
        mcreq   p15, 0, r0, c7, c5, 0
        dsb
        isb
        adr     r0, 6f
        bx      r0
        .balign 4
        .arm
6:
        .endm

case code_thumb_it_iciallu_taken
        thumb_it_iciallu 0
        exec
end_case

case code_thumb_it_iciallu_not_taken
        thumb_it_iciallu 1
        exec
end_case

case code_same_block
        ldr     r1, =0xe3a0002a                 @ mov r0, #42 over the nop below
        adr     r2, 7f
        str     r1, [r2]
7:      nop
end_case

        .macro  dsbs count
        ldr     r1, =\count
6:      dsb
        subs    r1, r1, #1
        bne     6b
        .endm

case code_epoch_wrap
        dsbs    0x4000010                       @ 2^26 + 16 DSBs
        sync
        write_mov42
        exec
end_case

case code_epoch_nowrap_control
        dsbs    0x3000000                       @ 3 * 2^24 DSBs
        sync
        write_mov42
        exec
end_case

@ ---- event: SEV after stores, and the event register ----

case event_str_sev
        str     r0, [r9, #8]
        sev
end_case

case event_str_dmb_sev
        str     r0, [r9, #8]
        dmb
        sev
end_case

case event_str_dsb_sev
        str     r0, [r9, #8]
        dsb
        sev
end_case

case event_str_dsbst_sev
        str     r0, [r9, #8]
        dsb     st
        sev
end_case

case event_strex_sev
        add     r2, r9, #8
        ldrex   r1, [r2]
        strex   r3, r0, [r2]
        sev
end_case

case event_stm_sev
        add     r2, r9, #8
        stm     r2, {r0, r1}
        sev
end_case

case event_vstm_sev
        fpu_on
        dsb
        add     r2, r9, #8
        vstm    r2, {d0}
        sev
end_case

case event_push_sev
        push    {r0}
        sev
end_case

case event_other_cpu_store
        wait_flag 0
        sev                                     @ this CPU stored nothing since its DSB
end_case
cpu1 event_other_cpu_store
        str     r0, [r9, #8]
        mov     r0, #1
        str     r0, [r9]
end_cpu1

case event_seveq_not_taken
        str     r0, [r9, #8]
        cmp     r0, #1
        seveq                                   @ not executed
        dsb
end_case

case event_seveq_taken
        str     r0, [r9, #8]
        cmp     r0, r0
        seveq                                   @ executed
        dsb
end_case

case event_cp15dsb_sev
        str     r0, [r9, #8]
        mcr     p15, 0, r0, c7, c10, 4          @ CP15DSB
        sev
end_case

@ CPU 1 signals flag 1 and sleeps in a WFE (nothing has set its event register), then waits for
@ flag 0 in a WFE loop and sets flag 2, which CPU 0 waits for.
        .macro  wfe_waiter
        set_flag_quiet 1
        wfe
        wait_flag_wfe 0
        mov     r0, #1
        str     r0, [r9, #8]
        .endm

@ CPU 1 polls for a while (QEMU runs it on), then the SEV wakes it.
case event_wfe_sev
        wait_flag 1
        delay   20000
        set_flag 0
        wait_flag 2
end_case
cpu1 event_wfe_sev
        wfe_waiter
end_cpu1

@ No SEV: on a board CPU 1 sleeps on, and its flag 2 never comes. The SEV after CPU 0 has
@ read it comes too late.
case event_wfe_no_sev
        wait_flag 1
        set_flag_quiet 0
        wait_flag 2
        sev
end_case
cpu1 event_wfe_no_sev
        wfe_waiter
end_cpu1

@ Woken by an SEV, CPU 1 waits again, and no SEV comes. It waits until flag 0 reads 2, which
@ CPU 0 stores after its SEV; then of its two WFEs the first goes on (the SEV set its event
@ register) and the second sleeps.
case event_wfe_again_no_sev
        wait_flag 1
        set_flag 0
        mov     r0, #2
        str     r0, [r9]
        wait_flag 2
        dsb
        sev
end_case
cpu1 event_wfe_again_no_sev
        set_flag_quiet 1
        wfe
8:      ldr     r0, [r9]
        cmp     r0, #2
        wfene
        bne     8b
        wfe
        wfe
        mov     r0, #1
        str     r0, [r9, #8]
end_cpu1

@ A CPU starts with its event register clear: its first WFE sleeps for good.
case event_wfe_first_no_sev
        dsb
        wfe
        str     r0, [r9, #8]
end_case

case event_sev_then_wfe
        dsb
        sev
        wfe                                     @ the event register set: goes on
end_case

@ The WFE that goes on clears the register: the next one sleeps.
case event_wfe_twice
        dsb
        sev
        wfe
        wfe
        str     r0, [r9, #8]
end_case

@ With IRQ and FIQ unmasked an interrupt may end the wait: such a WFE is not judged.
case event_wfe_unmasked
        dsb
        cpsie   if
        wfe
        cpsid   if
        str     r0, [r9, #8]
end_case

@ ---- context: after a control register write ----

case ctx_sctlr_b
        sctlr_write
        b       1f
1:
end_case

case ctx_sctlr_isb_b
        sctlr_write
        isb
        b       1f
1:
end_case

case ctx_sctlr_ldr
        sctlr_write
        ldr     r0, [r9]
        isb
end_case

case ctx_sctlr_wfe
        dsb
        sev                                     @ the event register set: the WFE returns
        sctlr_write
        wfe
        isb
end_case

case ctx_sctlr_alu_then_isb
        sctlr_write
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 0
        dsb
        isb
end_case

case ctx_sctlr_eret
        adr     lr, 9f
        mrs     r0, cpsr
        msr     spsr_cxsf, r0
        sctlr_write
        eret                                    @ exception return: context synchronisation
9:
end_case

case ctx_sctlr_movs_pc
        adr     lr, 9f
        mrs     r0, cpsr
        msr     spsr_cxsf, r0
        sctlr_write
        movs    pc, lr                          @ exception return
9:
end_case

case ctx_sctlr_svc
        adr     r5, 9f
        sctlr_write
        svc     #0                              @ exception entry: context synchronisation
9:
end_case

case ctx_sctlr_thumb_b
        adr     r0, 5f + 1
        bx      r0
        .thumb
5:      mrc     p15, 0, r1, c1, c0, 0
        mcr     p15, 0, r1, c1, c0, 0
        b       6f
6:      isb
        adr     r0, 7f
        bx      r0
        .balign 4
        .arm
7:
end_case

case ctx_sctlr_cond_not_taken_b
        mrc     p15, 0, r1, c1, c0, 0
        cmp     r1, r1
        mcrne   p15, 0, r1, c1, c0, 0           @ not executed
        b       1f
1:
end_case

case ctx_sctlr_cond_taken_b
        mrc     p15, 0, r1, c1, c0, 0
        cmp     r1, r1
        mcreq   p15, 0, r1, c1, c0, 0           @ executed
        b       1f
1:
end_case

case ctx_cpacr_vmrs
        mrc     p15, 0, r0, c1, c0, 2
        orr     r0, r0, #0xf00000
        mcr     p15, 0, r0, c1, c0, 2           @ CPACR: coprocessors 10 and 11
        vmrs    r1, fpexc                       @ a floating-point instruction before the ISB
        isb
end_case

case ctx_cpacr_isb_vmrs
        mrc     p15, 0, r0, c1, c0, 2
        orr     r0, r0, #0xf00000
        mcr     p15, 0, r0, c1, c0, 2
        isb
        vmrs    r1, fpexc
end_case

case ctx_sctlr_cp15isb_b
        sctlr_write
        mcr     p15, 0, r0, c7, c5, 4           @ CP15ISB
        b       1f
1:
end_case

@ ---- icache: turning the instruction cache on ----

case icache_on_no_invalidate
        icache_on
end_case

case icache_on_after_invalidate
        sync
        icache_on
end_case

case icache_on_invalidate_no_dsb
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 0
        isb
        icache_on
end_case

@ The other CPU's broadcast invalidate reaches this one.
case icache_on_after_icialluis_by_other
        wait_flag 1
        mov     r0, #0
        mcr     p15, 0, r0, c7, c1, 0           @ ICIALLUIS
        dsb
        set_flag 0
        wait_flag 2
end_case
cpu1 icache_on_after_icialluis_by_other
        set_flag_quiet 1
        wait_flag 0
        icache_on
        set_flag 2
end_cpu1

@ ---- what the cases work on ----

        .balign 64
target:
        .word   0xe3a00000                      @ mov r0, #0
        .word   BXR4
        .word   BXR4
        .word   BXR4
        .word   0, 0, 0, 0
        .balign 64
target2:
        .hword  0
        .thumb
        b.w     t2_out                          @ spans two words
        .balign 16
t2_out: bx      r4
        .arm
        .balign 64
flags:  .word   0, 0, 0, 0
        .balign 64
        .space  0x400
stack_top:
        .space  0x400
stack1_top:
case_params:
        .word   0                               @ CPU 0's case, from _start
        .word   0                               @ CPU 1's, 0: none
