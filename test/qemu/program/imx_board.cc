// The i.MX 6UL board file on the emulated board: the real platform table chooses it, its init
// makes its UART the console, and its reboot arms the watchdog and asks the firmware for a
// system reset, which ends QEMU (-no-reboot) with status 0.
#include <stdint.h>
#include <stdio.h>

#include "board.h"
#include "cpu.h"
#include "koptions.h"
#include "libc_support.h"
#include "platform.h"

// The loader's entry code is not part of a test program; what its symbols would give.
extern "C" {
char cpu_bootup_code_start[4], cpu_bootup_code_end[1];
extern unsigned long const crt_end_bin_lsb;
unsigned long const crt_end_bin_lsb = 0;
}

int main()
{
  Platform_base::iterate_platforms();
  if (!Platform_base::platform)
    Cpu::spin_forever(); // no console to say so; the test times out

  puts("chosen through the platform table, printing through the board's UART");
  printf("kuart: variant %u base_baud %lu baud %lu irqno %u reg_shift %u access_type %u "
         "base_address %#llx\n",
         kuart.variant, static_cast<unsigned long>(kuart.base_baud),
         static_cast<unsigned long>(kuart.baud), kuart.irqno, kuart.reg_shift, kuart.access_type,
         static_cast<unsigned long long>(kuart.base_address));
  printf("kuart_flags: %#x\n", kuart_flags);
  printf("watchdog control register: %#06x\n",
         *reinterpret_cast<uint16_t volatile *>(Nq_board.wdog_base));
  puts("rebooting");

  // The path every end of a run takes.
  reboot_arch();
}
