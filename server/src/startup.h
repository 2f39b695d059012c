#pragma once

#include "region.h"
#include "types.h"

// The boot driver's state and the helpers it shares with the stages.

// The board's RAM and every range in use, on their static backing arrays.
extern Region __ram[32];
extern Region __regs[300];
extern Region_list ram;
extern Region_list regions;

// No RAM at or above this address is used; also the top of the preset fill.
extern unsigned long long mem_end;

// Position of the option `arg` in `cmdline` where it starts the line or follows whitespace;
// null if it is not there. check_arg also takes a null command line.
const char *check_arg_str(const char *cmdline, const char *arg);
const char *check_arg(const char *cmdline, const char *arg);

// One number (C notation) with an optional suffix G, M, K or k; 0 on success, 1 on failure.
int parse_memvalue(const char *s, unsigned long *val, char **ep);
// The value of "-mem=": size@address; 0 on success, -1 on failure.
int parse_mem_layout(const char *s, unsigned long *sz, unsigned long *offset);
// The RAM size limit of "-maxmem=" (MiB), or all ones without the option.
unsigned long long get_memory_max_size(const char *cmdline);

void dump_ram_map(bool show_total);

// Reports and fills [begin, end].
void verbose_memset(unsigned long begin, unsigned long end, nq_uint8_t val);
// Fills all RAM below mem_end that no entry of `regions` covers.
void fill_mem(nq_uint8_t fill_value);

// The boot driver `startup` and its stages are declared below this line.
