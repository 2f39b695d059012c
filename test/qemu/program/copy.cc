// The segment loader's aligned bulk copy and the block moves of the module mover on the real
// CPU with alignment checking on: with the floating-point unit off (as at reset) and after
// enabling it the way the entry code does, every size copies exactly and touches nothing
// behind the destination, and a block move within one buffer, down or up by less than a
// block, by a block and by more, gives what an overlap-safe byte move gives.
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
  unsigned const sizes[] = { 0, 7, 8, 64, 71, 80, 200, 511, 600 };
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

alignas(8) static unsigned char area[1024];
alignas(8) static unsigned char expect[1024];

// Four blocks moved by `shift` bytes (a multiple of 8) within `area`: down with
// copy_word_blocks, up with copy_word_blocks_down, against memmove on a copy.
static void move_blocks(const char *fpu)
{
  unsigned const shifts[] = { 8, 64, 72 };
  for (int up = 0; up < 2; ++up)
    for (unsigned shift : shifts)
      {
        for (unsigned i = 0; i < sizeof(area); ++i)
          area[i] = static_cast<unsigned char>(i * 13 + 5);
        memcpy(expect, area, sizeof(area));
        unsigned const from = 256, to = up ? from + shift : from - shift, size = 4 * 64;
        memmove(expect + to, expect + from, size);
        auto *base = reinterpret_cast<uint64_t *>(area);
        if (up)
          Cpu::copy_word_blocks_down(base + (to + size) / 8, base + (from + size) / 8, 4);
        else
          Cpu::copy_word_blocks(base + to / 8, base + from / 8, 4);
        printf("fpu %s, 4 blocks %s by %u: %s\n", fpu, up ? "up" : "down", shift,
               memcmp(area, expect, sizeof(area)) == 0 ? "ok" : "WRONG");
      }
}

int main()
{
  console_uart.startup(&uart_regs);
  set_stdio_uart(&console_uart);
  for (unsigned i = 0; i < sizeof(src); ++i)
    src[i] = static_cast<unsigned char>(i * 7 + 1);

  copy_sizes("off");
  move_blocks("off");
  enable_fpu();
  copy_sizes("on");
  move_blocks("on");

  Cpu::smc(Psci_system_off);
  return 0;
}
