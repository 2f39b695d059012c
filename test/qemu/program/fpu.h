#pragma once

// The floating-point unit on, as the loader's entry code turns it on: full access to
// coprocessors 10 and 11, then FPEXC.EN.
inline void enable_fpu()
{
  unsigned long cpacr;
  asm volatile("mrc p15, 0, %0, c1, c0, 2" : "=r"(cpacr));
  cpacr |= 0xf00000;
  asm volatile("mcr p15, 0, %0, c1, c0, 2\n\tisb" : : "r"(cpacr));
  asm volatile(".fpu vfpv3-d16\n\tvmsr fpexc, %0" : : "r"(0x40000000UL));
}
