#include "memory.h"

#include "memory_map.h"

static Memory _mem_manager = { &ram, &regions };
Memory *mem_manager = &_mem_manager;

// 0 means "nothing found", so no block may start there.
enum
{
  Lowest_block = 8
};

unsigned long Memory::find_free_ram(unsigned long size, unsigned long min_addr,
                                    unsigned long max_addr, unsigned align)
{
  if (min_addr < Lowest_block)
    min_addr = Lowest_block;

  for (Region const *r = ram->begin(); r != ram->end(); ++r)
    {
      if (r->end() <= min_addr || r->begin() >= max_addr)
        continue;

      // The raised bound holds for the banks above as well.
      if (r->begin() > min_addr)
        min_addr = r->begin();

      // With a bank of 0x1000 to 0x8fff and max_addr 0x5fff, the window ends at 0x5fff.
      unsigned long long last = r->end() < max_addr ? r->end() : max_addr;
      Region window(min_addr, last, "ram for modules");
      if (unsigned long long a = regions->find_free(window, size, align))
        return a;
    }
  return 0;
}

unsigned long Memory::find_free_ram_rev(unsigned long size, unsigned long min_addr,
                                        unsigned long max_addr, unsigned align)
{
  if (min_addr < Lowest_block)
    min_addr = Lowest_block;

  // end() is one past the last bank, so the step down comes before the first use; an empty list
  // skips the loop.
  for (Region const *r = ram->end(); r != ram->begin();)
    {
      --r;
      if (r->end() <= min_addr || r->begin() >= max_addr)
        continue;

      // The lowered bound holds for the banks below as well.
      if (r->end() < max_addr)
        max_addr = r->end();

      // Kept apart from min_addr, which the banks below still need as the caller gave it.
      unsigned long long first = r->begin() > min_addr ? r->begin() : min_addr;
      Region window(first, max_addr, "ram for modules");
      if (unsigned long long a = regions->find_free_rev(window, size, align))
        return a;
    }
  return 0;
}
