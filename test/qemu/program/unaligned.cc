// Proves the harness's alignment checking: a word load from an odd address must stop the
// CPU, as it would on the board with the MMU off, so the second line never appears.
#include <stdint.h>
#include <stdio.h>

#include "board_console.h"
#include "cpu.h"
#include "libc_support.h"

static uint32_t words[2] = { 0x11223344, 0x55667788 };

int main()
{
  board_console_start();

  puts("loading a word from an odd address");
  // A plain ldr: the compiler would split a load it can see is misaligned into bytes.
  unsigned long value;
  asm volatile("ldr %0, [%1]" : "=r"(value) : "r"(reinterpret_cast<char *>(words) + 1));
  printf("no alignment fault: %08lx\n", value);

  Cpu::smc(Psci_system_off);
  return 0;
}
