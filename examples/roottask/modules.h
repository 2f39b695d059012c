#pragma once

// The root task's view of the modules: the walk over the module information record and the
// checksum it prints for each module. Portable code, so it also runs in host tests.

#include <stddef.h>
#include <stdint.h>

// CRC-32 of IEEE 802.3 (the polynomial of zlib and `crc32`): reflected 0xEDB88320, initial
// value and final XOR 0xFFFFFFFF.
uint32_t crc32(const void *data, size_t size);

// Prints the record at `mbi` (the kernel info page's user_ptr): its address, the number of
// entries, and one line per entry with kind, start, end, CRC-32 of the contents and command
// line. Reports a missing record, too many entries and entries that cannot be read.
void report_modules(unsigned long mbi);
