#pragma once

// CPU operations only the ARM core can carry out. The board versions are in target/cpu.cc;
// the host build links stand-ins that record what was asked for.

#include <stddef.h>
#include <stdint.h>

namespace Cpu {

// The end of every path that cannot go on: the CPU stays here for good.
[[noreturn]] void spin_forever();

// The five mode bits of the current program status register.
enum Mode : unsigned long
{
  Mode_svc = 0x13,
  Mode_hyp = 0x1a,
};

unsigned long mode();

// The identification registers the kernel info page carries.
enum class Id_reg
{
  Midr,
  Ctr,
  Tcmtr,
  Tlbtr,
  Mpidr,
  Revidr,
  Id_pfr0,
  Id_pfr1,
  Id_dfr0,
  Id_afr0,
  Id_mmfr0,
  Id_mmfr1,
  Id_mmfr2,
  Id_mmfr3,
  Id_isar0,
  Id_isar1,
  Id_isar2,
  Id_isar3,
  Id_isar4,
  Id_isar5,
};

unsigned long read_id(Id_reg reg);

// From HYP mode to SVC mode: returns to the caller on the same stack with every other status
// bit kept, asynchronous aborts masked. The stack pointer crosses over in TPIDRURW, which
// keeps it afterwards.
void leave_hyp();

// Secure monitor call with immediate 0; `function_id` goes in r0 (PSCI function number).
void smc(unsigned long function_id);

// Transfers control to `entry` as to a function without arguments, once the code stored
// before is what the instruction fetches see (DSB, instruction-cache invalidate, DSB, ISB).
void call_entry(unsigned long entry);

// Copies `blocks` blocks of eight 64-bit words, each block's eight words loaded before any is
// stored, with 8-byte aligned 64-bit accesses. Both pointers are 8-byte aligned; the ranges
// do not overlap, or `d` lies below `s`: then no store reaches a word still to be loaded.
void copy_word_blocks(uint64_t *d, uint64_t const *s, size_t blocks);

// The same through the integer registers, which cannot hold a whole block (the compiler keeps
// part of it on the stack).
inline void copy_word_blocks_int(uint64_t *d, uint64_t const *s, size_t blocks)
{
  for (; blocks; --blocks, d += 8, s += 8)
    {
      uint64_t w0 = s[0], w1 = s[1], w2 = s[2], w3 = s[3];
      uint64_t w4 = s[4], w5 = s[5], w6 = s[6], w7 = s[7];
      d[0] = w0;
      d[1] = w1;
      d[2] = w2;
      d[3] = w3;
      d[4] = w4;
      d[5] = w5;
      d[6] = w6;
      d[7] = w7;
    }
}

// Copies `blocks` blocks of eight 64-bit words that end at `d` and `s`, from the highest block
// down, each loaded before it is stored. Both pointers are 8-byte aligned; `d` may lie above
// `s` in an overlapping range: then no store reaches a word still to be loaded.
void copy_word_blocks_down(uint64_t *d, uint64_t const *s, size_t blocks);

inline void copy_word_blocks_down_int(uint64_t *d, uint64_t const *s, size_t blocks)
{
  for (; blocks; --blocks)
    {
      d -= 8;
      s -= 8;
      uint64_t w0 = s[0], w1 = s[1], w2 = s[2], w3 = s[3];
      uint64_t w4 = s[4], w5 = s[5], w6 = s[6], w7 = s[7];
      d[7] = w7;
      d[6] = w6;
      d[5] = w5;
      d[4] = w4;
      d[3] = w3;
      d[2] = w2;
      d[1] = w1;
      d[0] = w0;
    }
}

// Stores `word` into `blocks` blocks of eight 64-bit words from `d`, 8-byte aligned.
void fill_word_blocks(uint64_t *d, uint64_t word, size_t blocks);

inline void fill_word_blocks_int(uint64_t *d, uint64_t word, size_t blocks)
{
  for (; blocks; --blocks, d += 8)
    {
      d[0] = word;
      d[1] = word;
      d[2] = word;
      d[3] = word;
      d[4] = word;
      d[5] = word;
      d[6] = word;
      d[7] = word;
    }
}

} // namespace Cpu

// PSCI function numbers answered by the firmware through `Cpu::smc`.
enum Psci_function : unsigned long
{
  Psci_system_off = 0x84000008,
  Psci_system_reset = 0x84000009,
};
