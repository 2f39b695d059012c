// QEMU 7.2's plugin interface reads no registers. Its executable exports the routine behind the
// monitor's "info registers", cpu_dump_state, and qemu_get_cpu, which finds a CPU by its
// index: the registers are read from that text ("R00=..." to "R15=..." and "PSR=...", or
// "PSTATE=..." in AArch64 state). QEMU writes every register back to the CPU's state at the
// end of each translation block, so the text is exact at the first instruction of a block;
// the checker therefore wants QEMU run with one instruction a block (-singlestep).
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "registers.h"
#include "report.h"

namespace Rules {

namespace {

typedef void *(*Get_cpu)(int index);
typedef void (*Dump_state)(void *cpu, FILE *f, int flags);
Get_cpu get_cpu;
Dump_state dump_state;

bool field(const char *text, const char *name, uint32_t *value)
{
  const char *at = strstr(text, name);
  if (!at)
    return false;
  *value = uint32_t(strtoul(at + strlen(name), nullptr, 16));
  return true;
}

} // namespace

bool registers_init()
{
  get_cpu = reinterpret_cast<Get_cpu>(dlsym(RTLD_DEFAULT, "qemu_get_cpu"));
  dump_state = reinterpret_cast<Dump_state>(dlsym(RTLD_DEFAULT, "cpu_dump_state"));
  if (get_cpu && dump_state)
    return true;
  fputs("rules: this QEMU exports no qemu_get_cpu or cpu_dump_state: the checker cannot read "
        "the registers it needs\n",
        stderr);
  return false;
}

Registers registers_of(unsigned cpu)
{
  char text[4096] = {};
  FILE *f = fmemopen(text, sizeof text - 1, "w");
  if (!f)
    fail("rules: CPU " + std::to_string(cpu) + ": no buffer for its registers");
  dump_state(get_cpu(int(cpu)), f, 0);
  fclose(f);
  Registers regs = {};
  if (!field(text, "PSR=", &regs.psr) && !field(text, "PSTATE=", &regs.psr))
    fail("rules: CPU " + std::to_string(cpu) + ": no PSR in QEMU's account of its registers");
  for (int k = 0; k < 16; ++k)
    {
      char name[8];
      snprintf(name, sizeof name, "R%02d=", k);
      field(text, name, &regs.r[k]);
    }
  return regs;
}

bool passes(unsigned cond, uint32_t psr)
{
  bool n = psr >> 31 & 1, z = psr >> 30 & 1, c = psr >> 29 & 1, v = psr >> 28 & 1;
  bool result;
  switch (cond >> 1)
    {
    case 0:
      result = z;
      break;
    case 1:
      result = c;
      break;
    case 2:
      result = n;
      break;
    case 3:
      result = v;
      break;
    case 4:
      result = c && !z;
      break;
    case 5:
      result = n == v;
      break;
    case 6:
      result = !z && n == v;
      break;
    default:
      return true; // AL
    }
  return cond & 1 ? !result : result;
}

} // namespace Rules
