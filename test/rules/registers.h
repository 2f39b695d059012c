#pragma once
// A CPU's registers, where a rule needs them: whether a conditional instruction runs, the
// address an invalidate by address names, the value a control write writes, whether a waiting
// CPU has IRQ and FIQ masked.

#include <stdint.h>

namespace Rules {

struct Registers
{
  uint32_t r[16];
  uint32_t psr; // CPSR, or PSTATE in AArch64 state (the same N, Z, C, V, I and F bits)
};

// Finds what the registers are read through; false, with a message, if this QEMU lacks it.
bool registers_init();

// CPU `cpu`'s registers before the instruction whose callback is running executes. Exact only
// when that instruction starts a translation block: QEMU keeps the others' in host registers.
Registers registers_of(unsigned cpu);

// Whether condition code `cond` passes with the flags of `psr`.
bool passes(unsigned cond, uint32_t psr);

} // namespace Rules
