#include <errno.h>
#include <string.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "host_ram.h"

namespace Host {

namespace {

char *window = nullptr;
unsigned long window_base = Default_ram_base;

std::string hex(unsigned long long v)
{
  char b[24];
  snprintf(b, sizeof(b), "0x%llx", v);
  return b;
}

// The window at `base`, or null with the error number.
char *mapped_at(unsigned long base, int *error)
{
  // Not over anything the process has mapped there: its program, heap, libraries or stack.
  void *p = mmap(reinterpret_cast<void *>(base), Ram_size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED)
    return *error = errno, nullptr;
  if (p != reinterpret_cast<void *>(base))
    {
      munmap(p, Ram_size); // a kernel without MAP_FIXED_NOREPLACE put it elsewhere
      return *error = EEXIST, nullptr;
    }
  return static_cast<char *>(p);
}

// Under AddressSanitizer a fixed range of the address space holds the shadow of all of it
// (0x20000000-0x3fffffff in a 32-bit process), reserved before anything else runs: a window
// that meets it cannot be mapped, and the error says so.
std::string shadow_met(unsigned long base)
{
#if defined(__SANITIZE_ADDRESS__)
  size_t scale, offset;
  __asan_get_shadow_mapping(&scale, &offset);
  unsigned long long const last = offset + ((1ULL << 32) >> scale) - 1;
  if (base <= last && base + 0ULL + Ram_size > offset)
    return "; it meets AddressSanitizer's shadow at " + hex(offset) + "-" + hex(last);
#else
  (void)base;
#endif
  return "";
}

} // namespace

unsigned long ram_base()
{
  return window_base;
}

bool map_ram_window(unsigned long base, std::string *error)
{
  if (window && window_base == base)
    return true;
  std::string const range = hex(base) + "-" + hex(base + 0ULL + Ram_size - 1);
  if (base + 0ULL + Ram_size > (1ULL << 32))
    return *error = "the RAM window " + range + " runs past the 32-bit address space", false;
  // An old window that overlaps the new one goes first (and comes back, empty, where the new
  // one cannot be); one apart from it stays as it is until the new one is there.
  bool const overlaps
      = window && base < window_base + 0ULL + Ram_size && window_base < base + 0ULL + Ram_size;
  if (overlaps)
    munmap(window, Ram_size);
  int e = 0;
  char *w = mapped_at(base, &e);
  if (!w)
    {
      int ignored;
      if (overlaps)
        window = mapped_at(window_base, &ignored);
      return *error = "cannot map the RAM window " + range + " in this process: "
                      + (e == EEXIST ? std::string("the range holds other mappings") : strerror(e))
                      + shadow_met(base),
             false;
    }
  if (window && !overlaps)
    munmap(window, Ram_size);
  window = w;
  window_base = base;
  return true;
}

char *ram_window()
{
  std::string error;
  if (!window && !map_ram_window(window_base, &error))
    {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
  return window;
}

void clear_ram_window()
{
  madvise(ram_window(), Ram_size, MADV_DONTNEED);
}

} // namespace Host
