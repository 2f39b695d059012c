/*
 * Maps the window once, through a static initializer, and clears it by having the kernel discard
 * its pages.
 */
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "host_ram.h"

namespace Host {

char *ram_window()
{
  static char *window = [] {
    // MAP_FIXED_NOREPLACE refuses to replace an existing mapping. A kernel that does not know the
    // flag may choose another address, hence the comparison with Ram_base.
    void *p = mmap(reinterpret_cast<void *>(Ram_base), Ram_size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (p != reinterpret_cast<void *>(Ram_base))
      {
        std::fprintf(stderr, "cannot map the RAM window at %#lx\n", Ram_base);
        std::abort();
      }
    return static_cast<char *>(p);
  }();
  return window;
}

void clear_ram_window()
{
  madvise(ram_window(), Ram_size, MADV_DONTNEED);
}

} // namespace Host
