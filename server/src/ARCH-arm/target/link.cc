#include "link.h"

extern "C" char _start[], _end[];
// The entry code's end slot; its less significant word holds the address one past the
// image's last byte.
extern "C" unsigned long const crt_end_bin_lsb;
extern "C" char cpu_bootup_code_start[], cpu_bootup_code_end[];

namespace Link {

unsigned long image_start()
{
  return reinterpret_cast<unsigned long>(_start);
}

unsigned long image_end()
{
  return reinterpret_cast<unsigned long>(_end);
}

unsigned long module_data_end()
{
  return crt_end_bin_lsb;
}

unsigned long cpu_boot_start()
{
  return reinterpret_cast<unsigned long>(cpu_bootup_code_start);
}

unsigned long cpu_boot_end()
{
  return reinterpret_cast<unsigned long>(cpu_bootup_code_end);
}

} // namespace Link
