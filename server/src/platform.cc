#include "platform.h"

#include "cpu.h"
#include "libc_support.h"

Platform_base *Platform_base::platform;

void Platform_base::boot_kernel(unsigned long entry)
{
  Cpu::call_entry(entry);
  Console::exit(-100);
}
