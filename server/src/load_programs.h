#pragma once

#include "boot_modules.h"
#include "exec.h"
#include "region.h"

// Placing and loading the kernel, sigma0 and the root task from their ELF files: the region
// step records each program's segments before anything moves, the load step copies them once
// the modules have moved away.

// What the region step learns about a program's loadable segments.
struct Section_info : Elf_handle
{
  unsigned long start;   // lowest segment address
  unsigned long end;     // highest last byte of a segment
  unsigned long align;   // largest p_align
  bool has_dynamic;      // the program can be relocated
  bool needs_relocation; // a segment lies outside RAM or on a used range

  explicit Section_info(Boot_modules::Module const &m)
      : Elf_handle{ m }, start(~0UL), end(0), align(1), has_dynamic(false), needs_relocation(false)
  {
  }
};

// The program's region type and its load offset, for recording its segments.
struct Elf_info : Elf_handle
{
  Region::Type type;
  unsigned long offset;

  Elf_info(Boot_modules::Module const &m, Region::Type t, unsigned long ofs)
      : Elf_handle{ m }, type(t), offset(ofs)
  {
  }
};

// The load offset, for copying the segments; the entry as the walker stores it before the
// first segment, and whether a loaded segment holds it by its virtual addresses.
struct Load_info : Elf_handle
{
  unsigned long offset;
  unsigned long entry;
  bool entry_in_virtual;

  Load_info(Boot_modules::Module const &m, unsigned long ofs)
      : Elf_handle{ m }, offset(ofs), entry(0), entry_in_virtual(false)
  {
  }
};

// The header kind looked for (EXEC_SECTYPE_KIP or EXEC_SECTYPE_KOPTS) and, once found, the
// header's physical address and memory size.
struct Hdr_info : Elf_handle
{
  unsigned int hdr_type;
  unsigned long start;
  unsigned int size;

  Hdr_info(Boot_modules::Module const &m, unsigned int type)
      : Elf_handle{ m }, hdr_type(type), start(0), size(0)
  {
  }
};

// The first entry of `regions` that a segment at `n` would collide with. Module contents,
// temporary boot ranges and the firmware's device tree do not count: they are moved out of the
// way before anything is loaded.
Region *find_region_overlap(Region const &n);

// Handlers for exec_load_elf. nq_exec_gather_info fills a Section_info, nq_exec_add_region
// records the segments of an Elf_info, nq_exec_read_exec copies the segments of a Load_info,
// nq_exec_find_hdr stops at the first header of the kind a Hdr_info asks for (result 1).
exec_handler_func_t nq_exec_gather_info;
exec_handler_func_t nq_exec_add_region;
exec_handler_func_t nq_exec_read_exec;
exec_handler_func_t nq_exec_find_hdr;

// Region step: decides the load offset of the program in `m` (0, or for a relocatable program
// whose link addresses are taken a move into free RAM aligned to at least `min_align`) and
// records its segments as regions of `type`. Ends the run on failure.
void add_elf_regions(Boot_modules::Module const &m, Region::Type type, unsigned long *offset,
                     unsigned long min_align);

// Where a program's entry address lies. The loader enters the kernel with the MMU off, at a
// physical address; the kernel calls sigma0 and the root task, which may be linked at
// virtual addresses, as their ELF files' program headers give them.
enum class Entry_space
{
  Physical,
  Virtual,
};

// Load step: copies the segments of the program in `mod` to their link addresses plus
// `offset` and releases the ELF file's own range. `n` names a module without a name. Returns
// the entry address plus `offset`; ends the run when the entry lies in none of the program's
// loaded segments, taken by their addresses in `space`.
unsigned long load_elf_module(Boot_modules::Module const &mod, char const *n, unsigned long offset,
                              Entry_space space = Entry_space::Physical);
