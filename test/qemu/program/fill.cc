// The loader's block fill on the real CPU with alignment checking on: with the floating-point
// unit off (as at reset) and after enabling it the way the entry code does, every length at
// every offset from an 8-byte boundary gets exactly its bytes, and nothing around them changes.
#include <stdio.h>
#include <string.h>

#include "board_console.h"
#include "cpu.h"
#include "fill.h"
#include "fpu.h"
#include "libc_support.h"

alignas(8) static unsigned char area[640];

static void fill_lengths(const char *fpu)
{
  unsigned const lengths[] = { 0, 1, 7, 8, 9, 63, 64, 65, 71, 72, 127, 128, 200, 511 };
  for (unsigned length : lengths)
    {
      bool ok = true;
      for (unsigned offset = 0; offset < 8; ++offset)
        {
          memset(area, 0x5a, sizeof(area));
          fill_bytes(area + 64 + offset, 0xc3, length);
          for (unsigned i = 0; i < sizeof(area); ++i)
            {
              bool const inside = i >= 64 + offset && i < 64 + offset + length;
              ok &= area[i] == (inside ? 0xc3 : 0x5a);
            }
        }
      printf("fpu %s, %u bytes at offsets 0 to 7: %s\n", fpu, length, ok ? "ok" : "WRONG");
    }
}

int main()
{
  board_console_start();
  fill_lengths("off");
  enable_fpu();
  fill_lengths("on");
  Cpu::smc(Psci_system_off);
  return 0;
}
