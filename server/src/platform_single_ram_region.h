#pragma once

#include "board.h"
#include "boot_modules.h"
#include "device_tree.h"
#include "memory.h"
#include "platform.h"

// RAM detection for boards with one RAM bank at a known base: the size is the smallest
// power-of-two offset at which the memory wraps around onto the base. The probe writes nowhere
// the firmware's device tree or its reserved ranges lie.

// The RAM size in MiB: probes from the first power of two above the loaded image up to
// `max_scan_size_mb`, which is the answer when nothing wraps.
unsigned long scan_ram_size(unsigned long base_addr, unsigned long max_scan_size_mb);

// Probes the RAM from `base_addr` up to `max_scan_size_mb` and records it as ".ram" in `ram`.
void setup_single_region_ram_memory_map(unsigned long base_addr, unsigned long max_scan_size_mb);

// A board's platform that is also its module set (the image's module table).
template <typename BASE>
class Platform_single_region_ram : public BASE, public Boot_modules_image_mode
{
public:
  using BASE::BASE;

  // RAM as the firmware's device tree describes it, else as the probe finds it.
  void setup_memory_map() override
  {
    if (!firmware_tree.add_ram(*mem_manager->ram))
      setup_single_region_ram_memory_map(this->board().ram_base, this->board().probe_mb);
    post_memory_hook();
  }

  Boot_modules *modules() override { return this; }

  // Runs right after RAM detection.
  virtual void post_memory_hook() {}
};
