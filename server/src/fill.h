#pragma once

#include <stddef.h>

// Fills `size` bytes from `dst` with `value`: the bytes up to the first 8-byte boundary and
// behind the last one a byte at a time, the rest in blocks of 64-bit words. Any address and
// length; the loader's zero fills and the preset fill go through it.
void fill_bytes(void *dst, unsigned char value, size_t size);
