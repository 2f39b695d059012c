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

} // namespace Cpu
