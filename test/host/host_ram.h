#pragma once

// The board's RAM window at its real addresses in the 32-bit test process, so loader code
// dereferences physical addresses exactly as on the board.

namespace Host {

enum : unsigned long
{
  Ram_base = 0x80000000,
  Ram_size = 512UL << 20,
};

// Maps the window on first use (fails the process with a message when it cannot) and
// returns its first byte.
char *ram_window();

// Zeroes the whole window cheaply (the pages are dropped and come back as zeros).
void clear_ram_window();

} // namespace Host
