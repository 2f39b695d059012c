// The i.MX 6UL board's reboot before its init: the watchdog is left alone, so only the
// firmware's PSCI SYSTEM_RESET can end QEMU (-no-reboot); were the call not answered, the CPU
// would spin and the test time out. Prints through a UART of its own, since the board's
// console is not up.
#include <stdio.h>

#include "board_console.h"
#include "libc_support.h"
#include "link.h"
#include "platform.h"

// The loader's entry code is not part of a test program; what its symbols would give.
extern "C" {
char cpu_bootup_code_start[4], cpu_bootup_code_end[1];
extern unsigned long const crt_end_bin_lsb;
unsigned long const crt_end_bin_lsb = 0;
}

int main()
{
  board_console_start();

  printf("platform table entries: %d\n",
         static_cast<int>(Link::platforms_end() - Link::platforms_begin()));
  printf("watchdog control register: %#06x\n",
         *reinterpret_cast<uint16_t volatile *>(Nq_board.wdog_base));
  puts("rebooting before init");
  (*Link::platforms_begin())->reboot();
  puts("the reboot returned");
  return 0;
}
