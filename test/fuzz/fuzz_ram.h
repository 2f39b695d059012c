#pragma once

// The RAM window of the loader's fuzz targets: the loader is told about RAM up to
// Fuzz::Ram_end, and the rest of the window is made inaccessible, so that any access beyond
// what the loader may touch crashes and becomes a finding.

#include <sys/mman.h>

#include "fuzz_check.h"
#include "host_ram.h"

namespace Fuzz {

enum : unsigned long
{
  Ram_end = 0x88000000,
};

// Once per process: the window from Ram_end up.
inline void seal_ram_end()
{
  static bool const sealed = [] {
    char *w = Host::ram_window();
    return mprotect(w + (Ram_end - Host::ram_base()), Host::ram_base() + Host::Ram_size - Ram_end,
                    PROT_NONE)
           == 0;
  }();
  FUZZ_CHECK(sealed, "mprotect");
}

} // namespace Fuzz
