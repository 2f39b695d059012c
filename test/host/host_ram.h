#pragma once

// The board's RAM window at its real addresses in the 32-bit test process, so loader code
// dereferences physical addresses exactly as on the board. It lies at the default board's RAM
// base (the host tests' board) unless a program places it at another board's first.

#include <string>

namespace Host {

enum : unsigned long
{
  Default_ram_base = 0x80000000,
  Ram_size = 512UL << 20,
};

// The window's first address: where map_ram_window put it, Default_ram_base otherwise.
unsigned long ram_base();

// Maps the window at `base`, moving it there if it lies elsewhere (what it held is gone);
// false, with what is wrong in `error`, where it cannot lie there: a window that would run
// past the 32-bit address space, or an address range the process already uses. A window
// refused leaves the old one where it was (emptied, where the two overlap).
bool map_ram_window(unsigned long base, std::string *error);

// Maps the window on first use (at Default_ram_base unless map_ram_window chose; fails the
// process with a message when it cannot) and returns its first byte.
char *ram_window();

// Zeroes the whole window cheaply (the pages are dropped and come back as zeros).
void clear_ram_window();

} // namespace Host
