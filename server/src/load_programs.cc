#include "load_programs.h"

#include <stdio.h>
#include <string.h>

#include "device_tree.h"
#include "fill.h"
#include "memory.h"
#include "memory_map.h"
#include "module.h"
#include "panic.h"
#include "platform.h"

namespace {

// The sub-type of the root task's segments: read, write and execute.
enum : short
{
  Rights_rwx = 7,
};

char const *region_name(Boot_modules::Module const &m)
{
  return m.cmdline ? m.cmdline : ".[Unknown]";
}

} // namespace

Region *find_region_overlap(Region const &n)
{
  for (Region *r = regions.begin(); r != regions.end(); ++r)
    {
      if (!r->overlaps(n))
        continue;
      // Module regions are known by their name pointer, not by its text.
      if (r->name() == Boot_modules::Mod_reg)
        continue;
      if (r->type() == Region::Boot && r->sub_type() == Region::Boot_temporary)
        continue;
      // The firmware's device tree moves out of a program's way.
      if (r->name() == Device_tree::Region_name)
        continue;
      return r;
    }
  return nullptr;
}

int nq_exec_gather_info(Elf_handle *handle, unsigned long, unsigned int, unsigned long mem_addr,
                        unsigned long, unsigned int mem_size, unsigned int align,
                        exec_sectype_t section_type)
{
  Section_info *info = static_cast<Section_info *>(handle);
  if (!mem_size)
    return 0;

  if ((section_type & EXEC_SECTYPE_KIND_MASK) == EXEC_SECTYPE_DYNAMIC)
    info->has_dynamic = true;

  if (!(section_type & EXEC_SECTYPE_ALLOC))
    return 0;

  if (mem_addr < info->start)
    info->start = mem_addr;
  if (mem_addr + mem_size - 1 > info->end)
    info->end = mem_addr + mem_size - 1;
  if (align > info->align)
    info->align = align;

  Region r = Region::start_size(mem_addr, mem_size);
  if (!ram.contains(r) || find_region_overlap(r))
    info->needs_relocation = true;
  return 0;
}

int nq_exec_add_region(Elf_handle *handle, unsigned long, unsigned int, unsigned long mem_addr,
                       unsigned long, unsigned int mem_size, unsigned int,
                       exec_sectype_t section_type)
{
  Elf_info *info = static_cast<Elf_info *>(handle);
  if (!mem_size || !(section_type & EXEC_SECTYPE_ALLOC))
    return 0;

  Region n = Region::start_size(mem_addr + info->offset, mem_size, region_name(info->mod),
                                info->type, info->type == Region::Root ? Rights_rwx : 0);
  if (Region const *r = find_region_overlap(n))
    {
      printf("  New region for list %s:\t", n.name());
      n.vprint();
      printf("  overlaps with:         \t");
      r->vprint();
      regions.dump();
      panic("region overlap");
    }

  // Module contents and temporary boot ranges under the segment move away before it is
  // loaded; the device tree at once.
  regions.add(n, true);
  firmware_tree.move_out_of(n);
  return 0;
}

void add_elf_regions(Boot_modules::Module const &m, Region::Type type, unsigned long *offset,
                     unsigned long min_align)
{
  printf("  Scanning %s\n", m.cmdline ? m.cmdline : "[Unknown]");

  Section_info si(m);
  char const *error_msg;
  if (exec_load_elf(nq_exec_gather_info, &si, &error_msg, nullptr))
    panic("\nCould not gather load section infos (%s)", error_msg);

  unsigned long ofs = 0;
  // Only a program with a dynamic section can run elsewhere than at its link addresses; any
  // other stays there, and the checks below and in the load step stop the run if it must.
  if (si.needs_relocation && si.has_dynamic && si.start < si.end)
    {
      unsigned long align = si.align < min_align ? min_align : si.align;
      unsigned long start = si.start & ~(align - 1);
      unsigned long to = mem_manager->find_free_ram(si.end - start + 1, 0, 0xffffffffUL,
                                                    31 - __builtin_clzl(align));
      if (!to)
        panic("Not enough free memory to load binary");
      ofs = to - start;
    }

  *offset = ofs;
  Elf_info ei(m, type, ofs);
  if (exec_load_elf(nq_exec_add_region, &ei, &error_msg, nullptr))
    panic("\n\nThis is an invalid binary, fix it (%s).", error_msg);
}

int nq_exec_read_exec(Elf_handle *handle, unsigned long file_ofs, unsigned int file_size,
                      unsigned long mem_addr, unsigned long v_addr, unsigned int mem_size,
                      unsigned int, exec_sectype_t section_type)
{
  Load_info *info = static_cast<Load_info *>(handle);
  if (!mem_size || !(section_type & EXEC_SECTYPE_ALLOC))
    return 0;

  // A relocated program moves by the offset in both address spaces: compared as linked.
  if (info->entry - v_addr < mem_size)
    info->entry_in_virtual = true;

  unsigned long dst = mem_addr + info->offset;
  if (!ram.contains(Region::start_size(dst, mem_size)))
    {
      puts("To be loaded binary region is out of memory region.");
      printf(" Binary region: %lx - %lx\n", dst, dst + mem_size);
      dump_ram_map(false);
      panic("Binary outside memory");
    }

  // The segment's range is what was checked and recorded: file bytes beyond its memory size
  // (a broken header) are not part of it and must not land behind it. A segment without file
  // bytes may name any offset: nothing is read there.
  unsigned int copy_size = file_size < mem_size ? file_size : mem_size;
  void *d = reinterpret_cast<void *>(dst);
  if (copy_size)
    {
      char const *src = info->mod.start + file_ofs;
      if (!(reinterpret_cast<unsigned long>(src) & 7) && !(dst & 7))
        memcpy_aligned(d, src, copy_size);
      else
        memcpy(d, src, copy_size);
    }

  if (copy_size < mem_size)
    fill_bytes(reinterpret_cast<char *>(dst) + copy_size, 0, mem_size - copy_size);

  Region *r = regions.find(Region(static_cast<unsigned long long>(dst)));
  if (!r)
    {
      printf("could not find %lx\n", dst);
      regions.dump();
      panic("Oops: region for module not found\n");
    }

  r->name(region_name(info->mod));
  Platform_base::platform->module_load_hook(dst, copy_size, mem_size, r->name());
  return 0;
}

namespace {

// Control goes to the entry (the kernel's from the loader, the others' from the kernel): one
// outside the program's segments would jump into whatever lies there. The load's own walk
// has looked for it among the segments' virtual addresses.
bool entry_loaded(Load_info const &li, Entry_space space)
{
  if (space == Entry_space::Virtual)
    return li.entry_in_virtual;
  Region const *at = regions.find(Region(static_cast<unsigned long long>(li.entry + li.offset)));
  return at && at->name() == region_name(li.mod);
}

} // namespace

unsigned long load_elf_module(Boot_modules::Module const &mod, char const *n, unsigned long offset,
                              Entry_space space)
{
  printf("  Loading ");
  print_module_name(mod.cmdline, n);
  if (offset)
    {
      // A move downwards is an offset that wraps round.
      if (offset < 0x7fffffffUL)
        printf(" (offset %c0x%lx)", '+', offset);
      else
        printf(" (offset %c0x%lx)", '-', 0UL - offset);
    }
  printf("\n");

  Load_info li(mod, offset);
  char const *error_msg;
  if (exec_load_elf(nq_exec_read_exec, &li, &error_msg, &li.entry))
    {
      printf("  => can't load module (%s)\n", error_msg);
      return 0;
    }

  if (!entry_loaded(li, space))
    panic("%s: entry %lx outside its loaded segments", region_name(mod), li.entry + offset);

  // The ELF file is copied out; its range is free again. The module mover gives each module
  // whole pages, so the range normally ends at a page boundary.
  unsigned long const start = reinterpret_cast<unsigned long>(mod.start);
  unsigned long const end = reinterpret_cast<unsigned long>(mod.end);
  if (!regions.sub(Region(start, ((end + 0xfffUL) & ~0xfffUL) - 1)))
    {
      Region file(start, end - 1);
      if (!regions.sub(file))
        {
          file.vprint();
          regions.dump();
          panic("could not free region for load ELF module");
        }
    }

  return li.entry + offset;
}

int nq_exec_find_hdr(Elf_handle *handle, unsigned long, unsigned int, unsigned long mem_addr,
                     unsigned long, unsigned int mem_size, unsigned int,
                     exec_sectype_t section_type)
{
  Hdr_info *info = static_cast<Hdr_info *>(handle);
  if (static_cast<unsigned int>(section_type & EXEC_SECTYPE_KIND_MASK) != info->hdr_type)
    return 0;

  info->start = mem_addr;
  info->size = mem_size;
  return 1;
}
