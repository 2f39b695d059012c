// The copy benchmark: 1 MiB between two 8-byte aligned RAM buffers, once with the loader's
// memcpy_aligned and once with the C library's memcpy, each timed by the generic timer
// (with -icount shift=0,sleep=off one tick per 16 instructions). The C library's memmove
// and memset, and the loader's own block fill, are timed the same way, and an empty timed span
// gives what the timing itself costs. The loader's MD5 ("-verify") of the
// same 1 MiB, at a word boundary and one byte off it, is timed too. Output: one `key: value`
// per line, read by bench/run.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "cpu.h"
#include "demo_console.h"
#include "exec.h"
#include "fill.h"
#include "md5_digest.h"

namespace {

constexpr uint64_t Instructions_per_tick = 16;
constexpr size_t Copy_size = 1 << 20;

// Free RAM well above this program (linked 0x11000 above the RAM base) and below the board's
// 512 MiB.
char *const Source = reinterpret_cast<char *>(DEMO_RAM_BASE + 0x200000);
char *const Dest = reinterpret_cast<char *>(DEMO_RAM_BASE + 0x400000);

typedef void *Libc_copy(void *, const void *, size_t);
typedef void Loader_copy(void *, const void *, size_t);
typedef void *Libc_set(void *, int, size_t);
typedef void Loader_fill(void *, unsigned char, size_t);
typedef void Loader_digest(void const *, size_t, uint8_t *);

// Called through volatile pointers, so the compiler neither inlines nor drops a copy.
Libc_copy *volatile libc_copy = memcpy;
Loader_copy *volatile loader_copy = memcpy_aligned;
Libc_copy *volatile libc_move = memmove;
Libc_set *volatile libc_set = memset;
Loader_fill *volatile loader_fill = fill_bytes;
Loader_digest *volatile loader_digest = md5;

inline uint64_t counter()
{
  uint32_t lo, hi;
  asm volatile("isb\n\tmrrc p15, 0, %0, %1, c14" : "=r"(lo), "=r"(hi)::"memory");
  return (uint64_t(hi) << 32) | lo;
}

void fill_source()
{
  uint32_t *w = reinterpret_cast<uint32_t *>(Source);
  for (size_t i = 0; i < Copy_size / 4; ++i)
    w[i] = uint32_t(i * 2654435761u);
}

bool same()
{
  return memcmp(Source, Dest, Copy_size) == 0;
}

void report(const char *key, uint64_t ticks)
{
  printf("copy.%s_instructions: %llu\n", key,
         static_cast<unsigned long long>(ticks * Instructions_per_tick));
}

} // namespace

extern "C" [[noreturn]] void bench_main(unsigned long, unsigned long)
{
  demo_console_start(board_console());
  printf("copy.size: %lu\n", static_cast<unsigned long>(Copy_size));
  fill_source();

  uint64_t t0 = counter();
  uint64_t t1 = counter();
  report("empty", t1 - t0);

  memset(Dest, 0, Copy_size);
  t0 = counter();
  loader_copy(Dest, Source, Copy_size);
  t1 = counter();
  report("memcpy_aligned", t1 - t0);
  if (!same())
    report_error("memcpy_aligned: the copy differs from its source");

  memset(Dest, 0, Copy_size);
  t0 = counter();
  libc_copy(Dest, Source, Copy_size);
  t1 = counter();
  report("memcpy", t1 - t0);
  if (!same())
    report_error("memcpy: the copy differs from its source");

  memset(Dest, 0, Copy_size);
  t0 = counter();
  libc_move(Dest, Source, Copy_size);
  t1 = counter();
  report("memmove", t1 - t0);
  if (!same())
    report_error("memmove: the copy differs from its source");

  t0 = counter();
  libc_set(Dest, 0, Copy_size);
  t1 = counter();
  report("memset", t1 - t0);

  t0 = counter();
  loader_fill(Dest, 0, Copy_size);
  t1 = counter();
  report("fill", t1 - t0);

  uint8_t digest[Md5_digest_size];
  t0 = counter();
  loader_digest(Source, Copy_size, digest);
  t1 = counter();
  report("md5", t1 - t0);
  t0 = counter();
  loader_digest(Source + 1, Copy_size, digest);
  t1 = counter();
  report("md5_unaligned", t1 - t0);

  puts("copy: power off");
  fflush(stdout);
  Cpu::smc(Psci_system_off);
  report_error("copy: the firmware did not power the board off");
  fflush(stdout);
  Cpu::spin_forever();
}
