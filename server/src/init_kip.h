#pragma once

#include <stdint.h>

#include "kip.h"
#include "mbi.h"
#include "region.h"

// Entry addresses of the three programs, handed from the driver to init_kip. A program that
// is absent leaves its field 0.
struct boot_info_t
{
  uint32_t kernel_start = 0;
  uint32_t sigma0_start = 0;
  uint32_t roottask_start = 0;
  uint32_t mbi_low = 0;
  uint32_t mbi_high = 0;
};

static_assert(sizeof(boot_info_t) == 20, "five 32-bit words");

// Fills the kernel info page `nqi` as the last step before the kernel starts: the memory
// descriptors of `ram` and of the used ranges in `regions`, the entry addresses of sigma0 and
// the root task from `bi`, the address of the module information record `mbi` and the
// platform name. Ends the run for a kernel of another kind, and for a descriptor area inside
// the page's fixed part, off a word boundary or not wholly inside the kernel's loaded
// segments in `regions`. The lists are only read.
void init_kip(nq_kernel_info_t *nqi, boot_info_t *bi, nqutil_nqmod_info *mbi, Region_list *ram,
              Region_list *regions);
