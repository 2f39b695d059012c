#pragma once

#include <vector>

// The image's link addresses in the host build: plain values a test sets.

class Platform_base;

namespace Host {

struct Link_values
{
  unsigned long image_start = 0x81000000;
  unsigned long image_end = 0x81010000;
  unsigned long module_data_end = 0x81010000;
  // The platform table, in link order; null entries allowed.
  std::vector<Platform_base *> platforms;
  // The CPU start-up code, [cpu_boot_start, cpu_boot_end).
  unsigned long cpu_boot_start = 0x81000100;
  unsigned long cpu_boot_end = 0x81000140;
};

Link_values &link();

} // namespace Host
