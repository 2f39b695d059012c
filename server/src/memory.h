#pragma once

#include "region.h"

// The two region lists as the stages reach them, and the search for free RAM: windows from
// `ram`, holes from `regions`. The caller records what it takes.
struct Memory
{
  Region_list *ram;
  Region_list *regions;

  // Lowest / highest address aligned to 2^align of `size` free bytes inside [min_addr,
  // max_addr] (both inclusive); 0 when there is none.
  unsigned long find_free_ram(unsigned long size, unsigned long min_addr = 0,
                              unsigned long max_addr = ~0UL, unsigned align = 12);
  unsigned long find_free_ram_rev(unsigned long size, unsigned long min_addr = 0,
                                  unsigned long max_addr = ~0UL, unsigned align = 12);
};

extern Memory *mem_manager;
