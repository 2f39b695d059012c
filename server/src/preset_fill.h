#pragma once

#include "types.h"

// The preset fill of "-presetmem=": RAM that nothing uses set to one byte before the kernel
// starts.

// Reports and fills [begin, end].
void verbose_memset(unsigned long begin, unsigned long end, nq_uint8_t val);

// Fills all RAM below mem_end that no entry of `regions` covers.
void fill_mem(nq_uint8_t fill_value);
