#include "cpu.h"

namespace Cpu {

void spin_forever()
{
  for (;;)
    asm volatile("" ::: "memory");
}

unsigned long mode()
{
  unsigned long cpsr;
  asm volatile("mrs %0, cpsr" : "=r"(cpsr));
  return cpsr & 0x1f;
}

// The identification registers: coprocessor 15, opc1 0, CRn c0.
template <unsigned CRM, unsigned OPC2> static unsigned long read_c0()
{
  unsigned long v;
  asm volatile("mrc p15, 0, %0, c0, c%c1, %c2" : "=r"(v) : "i"(CRM), "i"(OPC2));
  return v;
}

unsigned long read_id(Id_reg reg)
{
  switch (reg)
    {
    case Id_reg::Midr:
      return read_c0<0, 0>();
    case Id_reg::Ctr:
      return read_c0<0, 1>();
    case Id_reg::Tcmtr:
      return read_c0<0, 2>();
    case Id_reg::Tlbtr:
      return read_c0<0, 3>();
    case Id_reg::Mpidr:
      return read_c0<0, 5>();
    case Id_reg::Revidr:
      return read_c0<0, 6>();
    case Id_reg::Id_pfr0:
      return read_c0<1, 0>();
    case Id_reg::Id_pfr1:
      return read_c0<1, 1>();
    case Id_reg::Id_dfr0:
      return read_c0<1, 2>();
    case Id_reg::Id_afr0:
      return read_c0<1, 3>();
    case Id_reg::Id_mmfr0:
      return read_c0<1, 4>();
    case Id_reg::Id_mmfr1:
      return read_c0<1, 5>();
    case Id_reg::Id_mmfr2:
      return read_c0<1, 6>();
    case Id_reg::Id_mmfr3:
      return read_c0<1, 7>();
    case Id_reg::Id_isar0:
      return read_c0<2, 0>();
    case Id_reg::Id_isar1:
      return read_c0<2, 1>();
    case Id_reg::Id_isar2:
      return read_c0<2, 2>();
    case Id_reg::Id_isar3:
      return read_c0<2, 3>();
    case Id_reg::Id_isar4:
      return read_c0<2, 4>();
    case Id_reg::Id_isar5:
      return read_c0<2, 5>();
    }
  return 0;
}

// In ARM state, so that the exception return lands on ARM code and no Thumb bit has to be
// carried into the saved status. HYP mode has no banked link register: the return address
// and the stack pointer cross in r1 and TPIDRURW, and SVC mode's own sp and lr take them.
// SPSR_hyp is written as the current mode's SPSR; naming it explicitly is undefined in HYP
// mode.
__attribute__((naked, target("arm"))) void leave_hyp()
{
  asm volatile(".arch_extension virt\n\t"
               "mov     r1, lr\n\t"
               "mov     r2, sp\n\t"
               "mcr     p15, 0, r2, c13, c0, 2\n\t" // TPIDRURW
               "mrs     r0, cpsr\n\t"
               "bic     r0, r0, #0x1f\n\t"
               "orr     r0, r0, #0x13\n\t"  // SVC
               "orr     r0, r0, #0x100\n\t" // A: asynchronous aborts masked
               "msr     spsr_cxsf, r0\n\t"
               "adr     r0, 1f\n\t"
               "msr     elr_hyp, r0\n\t"
               "eret\n"
               "1:\n\t"
               "mrc     p15, 0, r2, c13, c0, 2\n\t"
               "mov     sp, r2\n\t"
               "bx      r1");
}

void smc(unsigned long function_id)
{
  register unsigned long r0 asm("r0") = function_id;
  asm volatile(".arch_extension sec\n\tsmc #0" : "+r"(r0) : : "r1", "r2", "r3", "memory");
}

// The loader has just written the kernel and the programs it calls: the stores complete,
// then the instruction cache forgets what it may hold of those addresses before the jump.
void call_entry(unsigned long entry)
{
  asm volatile("dsb\n\t"
               "mcr p15, 0, %0, c7, c5, 0\n\t" // ICIALLU
               "dsb\n\t"
               "isb"
               :
               : "r"(0)
               : "memory");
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

void copy_word_blocks_down(uint64_t *d, uint64_t const *s, size_t blocks)
{
  if (!blocks || !fpu_enabled())
    return copy_word_blocks_down_int(d, s, blocks);

  asm volatile(".fpu vfpv3-d16\n"
               "1:\n\t"
               "vldmdb %[s]!, {d0-d7}\n\t"
               "vstmdb %[d]!, {d0-d7}\n\t"
               "subs %[n], %[n], #1\n\t"
               "bne 1b"
               : [d] "+r"(d), [s] "+r"(s), [n] "+r"(blocks)
               :
               : "cc", "memory");
}

void fill_word_blocks(uint64_t *d, uint64_t word, size_t blocks)
{
  if (!blocks || !fpu_enabled())
    return fill_word_blocks_int(d, word, blocks);

  asm volatile(".fpu vfpv3-d16\n\t"
               "vmov d0, %Q[w], %R[w]\n\t"
               "vmov.f64 d1, d0\n\t"
               "vmov.f64 d2, d0\n\t"
               "vmov.f64 d3, d0\n\t"
               "vmov.f64 d4, d0\n\t"
               "vmov.f64 d5, d0\n\t"
               "vmov.f64 d6, d0\n\t"
               "vmov.f64 d7, d0\n"
               "1:\n\t"
               "vstmia %[d]!, {d0-d7}\n\t"
               "subs %[n], %[n], #1\n\t"
               "bne 1b"
               : [d] "+r"(d), [n] "+r"(blocks)
               : [w] "r"(word)
               : "cc", "memory");
}

} // namespace Cpu
