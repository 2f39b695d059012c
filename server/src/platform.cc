/*
 * Selects the board and starts the kernel: the first non-null table entry whose probe() succeeds
 * becomes `platform`, and later ones are not probed.
 */
#include "platform.h"

#include "cpu.h"
#include "libc_support.h"
#include "link.h"

Platform_base *Platform_base::platform;

void Platform_base::iterate_platforms()
{
  for (Platform_base *const *p = Link::platforms_begin(); p < Link::platforms_end(); ++p)
    if (*p && (*p)->probe())
      {
        platform = *p;
        platform->init();
        return;
      }
}

void Platform_base::boot_kernel(unsigned long entry)
{
  Cpu::call_entry(entry);
  // Reached only if the entry returns; waits for a key, then reboots.
  Console::exit(-100);
}

// With the MMU off every access reaches the memory itself.
unsigned Platform_base::read_phys32(unsigned long addr)
{
  return *reinterpret_cast<unsigned volatile *>(addr);
}

void Platform_base::write_phys32(unsigned long addr, unsigned value)
{
  *reinterpret_cast<unsigned volatile *>(addr) = value;
}
