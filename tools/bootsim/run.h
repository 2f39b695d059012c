#pragma once

// One simulated boot: what the board's __main runs after the entry code (the platform table
// with the board, the module table's start-up step, the boot driver with the loader's command
// line from the module header), against the simulated board, up to the jump into the kernel
// or the end of the run.

#include <string>
#include <vector>

#include "image.h"
#include "report.h"

namespace Bootsim {

struct Board_setup
{
  unsigned long ram_size;   // bytes, a power of two
  unsigned long entry_mode; // Cpu::Mode_hyp or Cpu::Mode_svc
  std::string keys;         // what the console receives, in order
  // The device tree the firmware hands over in r2, and where it puts it (0: where QEMU does,
  // RAM base + min(128 MiB, RAM / 2)). Without one r2 points at an ATAG list, as QEMU's is.
  std::vector<uint8_t> dtb;
  unsigned long long dtb_at = 0;
};

// Runs the loader once on `img` (once per process: the loader's state is static).
Report simulate(Boot_image const &img, Board_setup const &board);

} // namespace Bootsim
