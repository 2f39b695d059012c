// The segment loader's aligned bulk copy on the real CPU with alignment checking on: with
// the floating-point unit off (as at reset) and after enabling it the way the entry code
// does, every size copies exactly and touches nothing behind the destination.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "cpu.h"
#include "exec.h"
#include "libc_support.h"
#include "uart_imx.h"

static Nq::Io_register_block_mmio uart_regs(0x02020000);
static Nq::Uart_imx6 console_uart;

alignas(8) static unsigned char src[600];
alignas(8) static unsigned char dst[616];

static void enable_fpu()
{
  unsigned long cpacr;
  asm volatile("mrc p15, 0, %0, c1, c0, 2" : "=r"(cpacr));
  cpacr |= 0xf00000;
  asm volatile("mcr p15, 0, %0, c1, c0, 2\n\tisb" : : "r"(cpacr));
  asm volatile(".fpu vfpv3-d16\n\tvmsr fpexc, %0" : : "r"(0x40000000UL));
}

static void copy_sizes(const char *fpu)
{
  unsigned const sizes[] = {0, 7, 8, 64, 71, 80, 200, 511, 600};
  for (unsigned size : sizes)
    {
      memset(dst, 0xee, sizeof(dst));
      memcpy_aligned(dst, src, size);
      bool same = memcmp(dst, src, size) == 0;
      bool untouched = true;
      for (unsigned i = size; i < sizeof(dst); ++i)
        untouched &= dst[i] == 0xee;
      printf("fpu %s, %u bytes: %s\n", fpu, size, same && untouched ? "ok" : "WRONG");
    }
}

int main()
{
  console_uart.startup(&uart_regs);
  set_stdio_uart(&console_uart);
  for (unsigned i = 0; i < sizeof(src); ++i)
    src[i] = static_cast<unsigned char>(i * 7 + 1);

  copy_sizes("off");
  enable_fpu();
  copy_sizes("on");

  Cpu::smc(Psci_system_off);
  return 0;
}
