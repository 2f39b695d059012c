// What a benchmark program reports at its entry: the timer count its first instruction read
// and the instructions it stands for, the CPU mode it was entered in, then it powers the
// board off. The figures are read by bench/run; the format is one `key: value` per line.
#include <stdint.h>
#include <stdio.h>

#include "cpu.h"
#include "demo_console.h"

#ifndef BENCH_PROGRAM
#error "BENCH_PROGRAM names the program in its report"
#endif

extern "C" uint64_t bench_entry_count;

namespace {

// With -icount shift=0 one instruction takes 1 ns of virtual time and the 62.5 MHz counter
// ticks every 16 ns.
constexpr uint64_t Instructions_per_tick = 16;

const char *mode_name(unsigned long mode)
{
  switch (mode)
    {
    case Cpu::Mode_svc:
      return "svc";
    case Cpu::Mode_hyp:
      return "hyp";
    default:
      return "other";
    }
}

uint32_t counter_frequency()
{
  uint32_t f;
  asm volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(f)); // CNTFRQ
  return f;
}

// CNTHCTL, readable in HYP mode only: its bit 0 (PL1PCTEN) lets SVC mode read CNTPCT, which
// the kernel's first instruction does.
uint32_t hyp_counter_control()
{
  uint32_t c;
  asm volatile("mrc p15, 4, %0, c14, c1, 0" : "=r"(c));
  return c;
}

} // namespace

extern "C" [[noreturn]] void bench_main(unsigned long, unsigned long)
{
  demo_console_start(board_console());
  printf("bench.program: %s\n", BENCH_PROGRAM);
  unsigned long mode = Cpu::mode();
  printf("bench.cpu_mode: %s\n", mode_name(mode));
  if (mode == Cpu::Mode_hyp)
    printf("bench.cnthctl: 0x%08lx\n", static_cast<unsigned long>(hyp_counter_control()));
  printf("bench.cntfrq: %lu\n", static_cast<unsigned long>(counter_frequency()));
  printf("bench.entry_ticks: %llu\n", static_cast<unsigned long long>(bench_entry_count));
  printf("bench.entry_instructions: %llu\n",
         static_cast<unsigned long long>(bench_entry_count * Instructions_per_tick));
  puts("bench: power off");
  Cpu::smc(Psci_system_off);
  report_error("bench: the firmware did not power the board off");
  fflush(stdout);
  Cpu::spin_forever();
}
