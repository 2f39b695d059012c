/*
 * Finds how much RAM is fitted by planting a marker at the bank's base and looking for its echo at
 * doubling offsets, then records the bank in the RAM list. The probes go through the chosen
 * platform object, so a platform must be set and the list initialised beforehand.
 */
#include "platform_single_ram_region.h"

#include <stdio.h>

#include "link.h"
#include "memory.h"
#include "panic.h"

enum : unsigned long
{
  Probe_marker = 0x12345678,
  MiB = 1UL << 20,
};

unsigned long scan_ram_size(unsigned long base_addr, unsigned long max_scan_size_mb)
{
  Platform_base *plat = Platform_base::platform;

  // Nothing of the loaded image or its payload may be written.
  unsigned long lower_bound = Link::image_end();
  if (Link::module_data_end() > lower_bound)
    lower_bound = Link::module_data_end();
  // Rounds up to a whole MiB.
  lower_bound = (lower_bound + MiB - 1) & ~(MiB - 1);

  assert(base_addr <= lower_bound);

  unsigned long max_scan_size = max_scan_size_mb * MiB;
  unsigned long below = lower_bound - base_addr;
  // Without this cap, a distant image could shift the increment out to zero and loop forever.
  if (max_scan_size < below)
    below = max_scan_size;
  unsigned long increment = MiB;
  // An image ending 5 MiB above the base gives a first probe at 8 MiB.
  while (increment < below)
    increment <<= 1;

  printf("  Scanning up to %ld MB RAM, starting at offset %ldMB\n", max_scan_size_mb,
         increment / MiB);

  // Clear every probe word before the marker goes in, so a cleared word that aliases the
  // base cannot erase the marker.
  for (unsigned long o = increment; o < max_scan_size; o <<= 1)
    plat->write_phys32(base_addr + o, 0);
  plat->write_phys32(base_addr, Probe_marker);

  // Ascending order matters: 512 MiB of RAM echoes at 512 and again at 1024.
  for (unsigned long o = increment; o < max_scan_size; o <<= 1)
    if (plat->read_phys32(base_addr + o) == Probe_marker)
      return o / MiB;

  return max_scan_size_mb;
}

void setup_single_region_ram_memory_map(unsigned long base_addr, unsigned long max_scan_size_mb)
{
  unsigned long mb = scan_ram_size(base_addr, max_scan_size_mb);
  printf("  Memory size is %ldMB%s (%08lx - %08lx)\n", mb,
         mb < max_scan_size_mb ? " (Limited by Scan)" : "", base_addr, base_addr + mb * MiB - 1);
  // The list's own limits may still shorten or drop this entry.
  mem_manager->ram->add(Region::start_size(base_addr, mb * MiB, ".ram", Region::Ram, 0));
}
