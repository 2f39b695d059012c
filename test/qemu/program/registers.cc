// The register block's 16-bit accesses on a device of the board, through the real raw
// accesses: each must be of exactly its width. The watchdog's 16-bit registers lie two bytes
// apart, and the emulated device takes a wider access as one to each register it covers. So
// a 32-bit store to the reset status register (read-only) would also clear the interrupt
// control register behind it (reset value 0x0004), and a 32-bit load of that register, two
// bytes off a word boundary, stops the CPU under the harness's alignment checking.
#include <stdint.h>
#include <stdio.h>

#include "board_console.h"
#include "cpu.h"
#include "libc_support.h"

int main()
{
  board_console_start();

  Nq::Io_register_block_mmio const wdog(Nq_board.wdog_base);
  printf("WICR: 0x%04x\n", wdog.read16(0x6));
  wdog.write16(0x4, 0);
  printf("WICR after a 16-bit store of 0 to WRSR: 0x%04x\n", wdog.read16(0x6));
  // What a store of the wrong width does, so this test cannot pass with a device that no
  // longer tells the widths apart.
  *reinterpret_cast<uint32_t volatile *>(Nq_board.wdog_base + 4) = 0;
  printf("WICR after a 32-bit store of 0 to WRSR: 0x%04x\n", wdog.read16(0x6));

  Cpu::smc(Psci_system_off);
  return 0;
}
