#include "cpu.h"

namespace Cpu {

void spin_forever()
{
  for (;;)
    asm volatile("" ::: "memory");
}

void smc(unsigned long function_id)
{
  register unsigned long r0 asm("r0") = function_id;
  asm volatile(".arch_extension sec\n\tsmc #0" : "+r"(r0) : : "r1", "r2", "r3", "memory");
}

void call_entry(unsigned long entry)
{
  reinterpret_cast<void (*)()>(entry)();
}

// The entry code enables the floating-point unit only where it may use it.
static bool fpu_enabled()
{
  unsigned long cpacr, fpexc;
  asm volatile("mrc p15, 0, %0, c1, c0, 2" : "=r"(cpacr));
  if ((cpacr & 0xf00000) != 0xf00000) // full access to coprocessors 10 and 11
    return false;
  asm volatile(".fpu vfpv3-d16\n\t"
               "vmrs %0, fpexc"
               : "=r"(fpexc));
  return fpexc & 0x40000000; // FPEXC.EN
}

// d0-d7 hold a whole block; nothing else in the loader uses the floating-point registers.
void copy_word_blocks(uint64_t *d, uint64_t const *s, size_t blocks)
{
  if (!blocks || !fpu_enabled())
    return copy_word_blocks_int(d, s, blocks);

  for (; blocks; --blocks, d += 8, s += 8)
    asm volatile(".fpu vfpv3-d16\n\t"
                 "vldmia %[s], {d0-d7}\n\t"
                 "vstmia %[d], {d0-d7}"
                 :
                 : [d] "r"(d), [s] "r"(s)
                 : "memory");
}

} // namespace Cpu
