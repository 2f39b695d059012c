// The segment loader's aligned bulk copy and the block moves of the module mover on the real
// CPU with alignment checking on: with the floating-point unit off (as at reset) and after
// enabling it the way the entry code does, every size copies exactly and touches nothing
// behind the destination, and a block move within one buffer, down or up by less than a
// block, by a block and by more, gives what an overlap-safe byte move gives. Under -icount
// (one timer tick per 16 instructions) the bulk copy also shows how it moves the bytes: under
// 1 instruction a byte with the unit off, where a copy a byte at a time needs 2 (a load and a
// store), and under 0.25 with it on, where even 64-bit loads and stores need 0.25: only the
// floating-point registers' 64-byte block loads and stores get there.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "board_console.h"
#include "cpu.h"
#include "exec.h"
#include "fpu.h"
#include "libc_support.h"

alignas(8) static unsigned char src[600];
alignas(8) static unsigned char dst[616];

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

// The generic timer's count: with -icount shift=0,sleep=off, one tick per 16 instructions.
static uint64_t ticks()
{
  uint32_t lo, hi;
  asm volatile("isb\n\tmrrc p15, 0, %0, %1, c14" : "=r"(lo), "=r"(hi)::"memory");
  return (uint64_t(hi) << 32) | lo;
}

alignas(8) static unsigned char big_src[65536];
alignas(8) static unsigned char big_dst[65536];

// `per_byte`: the bound as text, `quarters`: the bound in quarter instructions a byte.
static void copy_rate(const char *fpu, const char *per_byte, unsigned quarters)
{
  memset(big_dst, 0, sizeof(big_dst));
  uint64_t const t0 = ticks(), t1 = ticks();
  memcpy_aligned(big_dst, big_src, sizeof(big_dst));
  uint64_t const t2 = ticks();
  uint64_t const instructions = ((t2 - t1) - (t1 - t0)) * 16;
  bool const fast = instructions * 4 < uint64_t(quarters) * sizeof(big_dst);
  printf("fpu %s, 64 KiB: under %s a byte: %s\n", fpu, per_byte,
         fast && memcmp(big_dst, big_src, sizeof(big_dst)) == 0 ? "ok" : "WRONG");
  if (!fast)
    printf("  %llu instructions\n", static_cast<unsigned long long>(instructions));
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
  board_console_start();
  for (unsigned i = 0; i < sizeof(src); ++i)
    src[i] = static_cast<unsigned char>(i * 7 + 1);
  for (unsigned i = 0; i < sizeof(big_src); ++i)
    big_src[i] = static_cast<unsigned char>(i * 11 + 3);

  copy_sizes("off");
  move_blocks("off");
  copy_rate("off", "1 instruction", 4);
  enable_fpu();
  copy_sizes("on");
  move_blocks("on");
  copy_rate("on", "0.25 instructions", 1);

  Cpu::smc(Psci_system_off);
  return 0;
}
