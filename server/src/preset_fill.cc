#include "preset_fill.h"

#include <stdio.h>

#include "fill.h"
#include "memory_map.h"
#include "panic.h"

void verbose_memset(unsigned long begin, unsigned long end, nq_uint8_t val)
{
  assert(begin <= end);
  printf("Presetting memory %16lx - %16lx to '0x%x'\n", begin, end, val);
  fill_bytes(reinterpret_cast<void *>(begin), val, end - begin + 1);
}

// The recorded range that covers `a`, if any.
static Region const *used_at(unsigned long long a)
{
  for (Region const *g = regions.begin(); g != regions.end(); ++g)
    if (g->begin() <= a && a <= g->end())
      return g;
  return nullptr;
}

void fill_mem(nq_uint8_t fill_value)
{
  for (Region const *r = ram.begin(); r != ram.end(); ++r)
    {
      // mem_end is the first address not to touch.
      unsigned long long b = r->begin();
      unsigned long long e = r->end();
      if (b >= mem_end)
        continue;
      if (e >= mem_end)
        e = mem_end - 1;

      // Ranges may nest or overlap, and one recorded inside another (the CPU start-up code
      // inside the loader) sorts in front of it: every hole is bounded by the union of all
      // ranges, not by the list's order.
      while (b <= e)
        {
          if (Region const *g = used_at(b))
            {
              if (g->end() >= e)
                break;
              b = g->end() + 1;
              continue;
            }
          unsigned long long next = e + 1;
          for (Region const *g = regions.begin(); g != regions.end(); ++g)
            if (g->begin() > b && g->begin() < next)
              next = g->begin();
          verbose_memset(static_cast<unsigned long>(b), static_cast<unsigned long>(next - 1),
                         fill_value);
          b = next;
        }
    }
}
