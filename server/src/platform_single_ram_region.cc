#include "platform_single_ram_region.h"

#include <stdio.h>

#include "link.h"
#include "memory.h"
#include "panic.h"

enum : unsigned long
{
  Probe_marker = 0x12345678,
  MiB = 1UL << 20,
  // The probe words move together by at most this much to keep off what the firmware gave.
  Max_shift = MiB,
};

namespace {

// The one shift of the marker (at `base`) and of every probe word (at `base` + each offset
// from `increment` up, below `top`) that keeps all of them off the ranges recorded so far,
// the firmware's tree and what it reserves; a shift moves each word alike, so memory that
// wraps round onto the base still shows the marker at the same offset. False when no shift
// leaves the words within `limit` bytes of where they belong.
bool probe_shift(unsigned long base, unsigned long increment, unsigned long top,
                 unsigned long limit, unsigned long *shift)
{
  Region_list const *used = mem_manager->regions;
  unsigned long s = 0;
  while (s + 4 <= limit)
    {
      bool clear = true;
      for (unsigned long o = 0; clear && (!o || o < top); o = o ? o << 1 : increment)
        {
          unsigned long const a = base + o + s;
          if (Region const *r = used->find(Region(a, a + 3ULL)))
            {
              // The least shift that puts this word behind the range; later words are
              // checked again with it.
              s = (static_cast<unsigned long>(r->end()) + 1 - (base + o) + 3) & ~3UL;
              clear = false;
            }
        }
      if (clear)
        {
          *shift = s;
          return true;
        }
    }
  return false;
}

} // namespace

unsigned long scan_ram_size(unsigned long base_addr, unsigned long max_scan_size_mb)
{
  Platform_base *plat = Platform_base::platform;

  // Nothing of the loaded image or its payload may be written.
  unsigned long lower_bound = Link::image_end();
  if (Link::module_data_end() > lower_bound)
    lower_bound = Link::module_data_end();
  lower_bound = (lower_bound + MiB - 1) & ~(MiB - 1);

  assert(base_addr <= lower_bound);

  unsigned long max_scan_size = max_scan_size_mb * MiB;
  unsigned long below = lower_bound - base_addr;
  if (max_scan_size < below)
    below = max_scan_size;
  unsigned long increment = MiB;
  while (increment < below)
    increment <<= 1;

  // Nor anything the firmware gave. The marker stays below the start offset and the image.
  unsigned long limit = increment < Max_shift ? increment : Max_shift;
  unsigned long const image = Link::image_start();
  if (image > base_addr && image - base_addr < limit)
    limit = image - base_addr;
  unsigned long shift = 0;
  bool marker = true;
  while (!probe_shift(base_addr, increment, max_scan_size, limit, &shift))
    {
      if (max_scan_size <= increment)
        {
          // No word to probe with: the RAM is taken to reach as far as the image does.
          marker = false;
          break;
        }
      // The highest probe word has no room: probe below it.
      unsigned long highest = increment;
      while ((highest << 1) < max_scan_size)
        highest <<= 1;
      max_scan_size = highest;
    }

  printf("  Scanning up to %ld MB RAM, starting at offset %ldMB\n", max_scan_size / MiB,
         increment / MiB);

  // Clear every probe word before the marker goes in, so a cleared word that aliases the
  // base cannot erase the marker.
  for (unsigned long o = increment; o < max_scan_size; o <<= 1)
    plat->write_phys32(base_addr + o + shift, 0);
  if (marker)
    plat->write_phys32(base_addr + shift, Probe_marker);

  for (unsigned long o = increment; o < max_scan_size; o <<= 1)
    if (plat->read_phys32(base_addr + o + shift) == Probe_marker)
      return o / MiB;

  return max_scan_size / MiB;
}

void setup_single_region_ram_memory_map(unsigned long base_addr, unsigned long max_scan_size_mb)
{
  unsigned long mb = scan_ram_size(base_addr, max_scan_size_mb);
  printf("  Memory size is %ldMB%s (%08lx - %08lx)\n", mb,
         mb < max_scan_size_mb ? " (Limited by Scan)" : "", base_addr, base_addr + mb * MiB - 1);
  // The list's own limits may still shorten or drop this entry.
  mem_manager->ram->add(Region::start_size(base_addr, mb * MiB, ".ram", Region::Ram, 0));
}
