#pragma once

#include "region.h"

// The memory map of the run: the board's RAM and every range in use, on their static backing
// arrays, and the stages that fill them first.

extern Region __ram[32];
extern Region __regs[300];
extern Region_list ram;
extern Region_list regions;

// No RAM at or above this address is used; also the top of the preset fill.
extern unsigned long long mem_end;

// Prints the entries of `ram` and, if asked, their total.
void dump_ram_map(bool show_total);

// RAM from the "-mem=" options of `cmdline`, else from the platform's RAM detection; then
// the RAM map is printed.
void setup_memory_map(const char *cmdline);

// Records the loader's own image (code, data, zero-initialised data) as ".bootstrap".
void init_regions();
