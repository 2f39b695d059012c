/*
 * Resets through the chosen platform, if any, then spins forever.
 */
#include "cpu.h"
#include "libc_support.h"
#include "platform.h"

void reboot_arch()
{
  if (Platform_base::platform)
    Platform_base::platform->reboot();
  Cpu::spin_forever();
}
