// The CPU operations of the ARM platform on the real CPU, which the harness enters in HYP mode:
// the mode read, every identification register the kernel info page carries, and the way
// out of HYP mode, which must come back to its caller in SVC mode on the same stack with
// asynchronous aborts masked and the stack pointer left in TPIDRURW. Then powers off.
#include <stdio.h>

#include "board_console.h"
#include "cpu.h"
#include "libc_support.h"

// Read here without the operations under test.
static unsigned long cpsr()
{
  unsigned long v;
  asm volatile("mrs %0, cpsr" : "=r"(v));
  return v;
}

static unsigned long stack_pointer()
{
  unsigned long v;
  asm volatile("mov %0, sp" : "=r"(v));
  return v;
}

static unsigned long tpidrurw()
{
  unsigned long v;
  asm volatile("mrc p15, 0, %0, c13, c0, 2" : "=r"(v));
  return v;
}

enum : unsigned long
{
  Psr_mode = 0x1f,
  Psr_a = 0x100, // asynchronous aborts masked
};

struct Seen
{
  unsigned long sp_before, sp_after, psr_before, psr_after, tpidrurw;
};

// A frame of its own with a local in memory, so that a wrong stack or return address shows.
__attribute__((noinline)) static unsigned long leave(Seen *s)
{
  volatile unsigned long local = 0x5ca1ab1e;
  s->sp_before = stack_pointer();
  s->psr_before = cpsr();
  Cpu::leave_hyp();
  s->sp_after = stack_pointer();
  s->psr_after = cpsr();
  s->tpidrurw = tpidrurw();
  return local;
}

static char const *yes(bool b)
{
  return b ? "yes" : "no";
}

int main()
{
  board_console_start();

  struct
  {
    char const *name;
    Cpu::Id_reg reg;
  } const ids[] = {
    { "MIDR", Cpu::Id_reg::Midr },         { "CTR", Cpu::Id_reg::Ctr },
    { "TCMTR", Cpu::Id_reg::Tcmtr },       { "TLBTR", Cpu::Id_reg::Tlbtr },
    { "MPIDR", Cpu::Id_reg::Mpidr },       { "REVIDR", Cpu::Id_reg::Revidr },
    { "ID_PFR0", Cpu::Id_reg::Id_pfr0 },   { "ID_PFR1", Cpu::Id_reg::Id_pfr1 },
    { "ID_DFR0", Cpu::Id_reg::Id_dfr0 },   { "ID_AFR0", Cpu::Id_reg::Id_afr0 },
    { "ID_MMFR0", Cpu::Id_reg::Id_mmfr0 }, { "ID_MMFR1", Cpu::Id_reg::Id_mmfr1 },
    { "ID_MMFR2", Cpu::Id_reg::Id_mmfr2 }, { "ID_MMFR3", Cpu::Id_reg::Id_mmfr3 },
    { "ID_ISAR0", Cpu::Id_reg::Id_isar0 }, { "ID_ISAR1", Cpu::Id_reg::Id_isar1 },
    { "ID_ISAR2", Cpu::Id_reg::Id_isar2 }, { "ID_ISAR3", Cpu::Id_reg::Id_isar3 },
    { "ID_ISAR4", Cpu::Id_reg::Id_isar4 }, { "ID_ISAR5", Cpu::Id_reg::Id_isar5 },
  };
  for (auto const &id : ids)
    printf("%-8s %08lx\n", id.name, Cpu::read_id(id.reg));

  printf("mode at entry: %#lx\n", Cpu::mode());

  // Unmasked first, so that the mask afterwards is the operation's doing.
  asm volatile("cpsie a");
  printf("asynchronous aborts masked before: %s\n", yes(cpsr() & Psr_a));

  Seen s;
  unsigned long local = leave(&s);
  printf("returned to the caller, local variable %#lx\n", local);
  printf("mode after: %#lx, read back %#lx\n", Cpu::mode(), s.psr_after & Psr_mode);
  printf("same stack: %s\n", yes(s.sp_after == s.sp_before));
  printf("asynchronous aborts masked: %s\n", yes(s.psr_after & Psr_a));
  printf("other status bits kept: %s\n",
         yes(((s.psr_after ^ s.psr_before) & ~(Psr_mode | Psr_a)) == 0));
  printf("TPIDRURW holds the stack pointer: %s\n", yes(s.tpidrurw == s.sp_before));

  Cpu::smc(Psci_system_off);
  return 0;
}
