@ The first instruction of both benchmark programs reads the generic timer's physical count
@ (CNTPCT), before anything else of the program runs: with `-icount shift=0,sleep=off` it
@ counts one tick per 16 instructions executed since reset. The count is kept in initialised
@ data (the start-up clears only the zero-initialised part) and the demo start-up follows.

        .syntax unified
        .arm
        .section .text.start, "ax"
        .global bench_entry
bench_entry:
        mrrc    p15, 0, r0, r1, c14             @ CNTPCT: r0 low word, r1 high word
        ldr     r2, =bench_entry_count
        str     r0, [r2]
        str     r1, [r2, #4]
        b       _start
        .ltorg

        .data
        .balign 8
        .global bench_entry_count
bench_entry_count:
        .word   0, 0
