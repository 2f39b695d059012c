#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "host_ram.h"

namespace Host {

namespace {

// Under AddressSanitizer a fixed range of the address space holds the shadow of all of it
// (0x20000000-0x3fffffff in a 32-bit process), reserved before anything else runs: a window
// that meets it cannot be mapped.
void explain_failed_window(int err)
{
  std::fprintf(stderr, "cannot map the RAM window at %#lx-%#lx: %s\n", Ram_base,
               Ram_base + Ram_size - 1, std::strerror(err));
#if defined(__SANITIZE_ADDRESS__)
  size_t scale, offset;
  __asan_get_shadow_mapping(&scale, &offset);
  unsigned long long const last = offset + ((1ULL << 32) >> scale) - 1;
  if (Ram_base <= last && Ram_base + (unsigned long long)Ram_size > offset)
    std::fprintf(stderr, "  it meets AddressSanitizer's shadow at %#zx-%#llx\n", offset, last);
#endif
}

} // namespace

char *ram_window()
{
  static char *window = [] {
    void *p = mmap(reinterpret_cast<void *>(Ram_base), Ram_size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (p != reinterpret_cast<void *>(Ram_base))
      {
        explain_failed_window(errno);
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
