#include "link.h"

extern "C" char _start[], _end[];
// The entry code's end slot; its less significant word holds the address one past the
// image's last byte.
extern "C" unsigned long const crt_end_bin_lsb;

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

} // namespace Link
