#include "device_tree.h"

#include <stdio.h>
#include <string.h>

#include "libc_support.h"
#include "link.h"
#include "mbi.h"
#include "memory.h"
#include "memory_map.h"
#include "panic.h"
#include "platform.h"

char const *const Device_tree::Region_name = ".fdt";
char const *const Device_tree::Reserved_name = ".reserved";
char const Device_tree::Module_name[] = "fdt";

Device_tree firmware_tree;

namespace {

enum : unsigned long long
{
  Four_gib = 1ULL << 32,
  MiB = 1ULL << 20,
};

enum : short
{
  // The tree is handed on like the modules: the kernel info page reports it as the loader's.
  Handed_on = 7,
};

// A fault's reason as text, made only where a console shows it: without one, printf returns
// at once and the text would be formatted for nothing.
struct Reason
{
  explicit Reason(Fdt::Status const &s)
  {
    if (uart())
      s.reason(text, sizeof(text));
  }
  char text[80] = "";
};

// The part of [base, base + size) below 4 GiB, where the loader and the kernel info page
// address memory; a line for what lies above. False when nothing is left.
bool below_4gib(char const *what, unsigned long long base, unsigned long long size,
                unsigned long long *last)
{
  unsigned long long end = base + size;
  if (end < base) // wraps round 64 bits
    end = ~0ULL;
  if (end > Four_gib)
    printf("  Device tree: %s %llx - %llx above 4 GiB left out\n", what,
           base > Four_gib ? base : Four_gib, end - 1);
  if (base >= Four_gib)
    return false;
  *last = (end > Four_gib ? Four_gib : end) - 1;
  return true;
}

Region *tree_region()
{
  for (Region *r = regions.begin(); r != regions.end(); ++r)
    if (r->name() == Device_tree::Region_name)
      return r;
  return nullptr;
}

} // namespace

void Device_tree::take(unsigned long r2, Internal_module_list &mods)
{
  forget();
  Board const &board = Platform_base::platform->board();
  unsigned long long const loader_begin = Link::image_start();
  unsigned long long const loader_end = Link::module_data_end();

  // The entry code moved the loader to its link address and its payload behind it: a tree
  // that lay there is gone, and reading it would read the loader.
  if (r2 >= loader_begin && r2 < loader_end)
    {
      printf("  No device tree at r2 %08lx: overwritten by the loader at %08llx - %08llx\n", r2,
             loader_begin, loader_end - 1);
      return;
    }

  Fdt::Status s = _fdt.check(r2, board.ram_base, mem_end);
  // Where RAM really ends is known only now: the tree lies in the bank of its own memory nodes
  // that holds it, or without one, where the probe would look for RAM.
  if (s.ok())
    s = _fdt.check(r2, board.ram_base, ram_end_at(r2));
  if (!s.ok())
    {
      printf("  No device tree at r2 %08lx: %s\n", r2, Reason(s).text);
      _fdt = Fdt();
      return;
    }
  if (r2 < loader_begin && r2 + static_cast<unsigned long long>(_fdt.total_size()) > loader_begin)
    {
      printf("  No device tree at r2 %08lx: overwritten by the loader at %08llx - %08llx\n", r2,
             loader_begin, loader_end - 1);
      _fdt = Fdt();
      return;
    }

  _addr = r2;
  _size = _fdt.total_size();
  printf("  Device tree at %08lx [%lu bytes]\n", _addr, _size);
  regions.add(Region::start_size(_addr, _size, Region_name, Region::Root, Handed_on));
  record_reservations(loader_begin, loader_end);
  mods.push_front(this);
}

unsigned long long Device_tree::ram_end_at(unsigned long addr) const
{
  Board const &board = Platform_base::platform->board();
  unsigned long long end = board.ram_base + (static_cast<unsigned long long>(board.probe_mb) << 20);
  Fdt::Ranges banks;
  if (_fdt.memory(banks).ok() && banks.count)
    {
      end = addr; // in no bank: not in RAM
      for (unsigned i = 0; i < banks.count; ++i)
        {
          Fdt::Range const &b = banks.range[i];
          if (addr >= b.base && addr - b.base < b.size)
            end = b.base + b.size < b.base ? ~0ULL : b.base + b.size;
        }
    }
  return end < mem_end ? end : mem_end;
}

void Device_tree::record_reservations(unsigned long long loader_begin,
                                      unsigned long long loader_end) const
{
  Fdt::Ranges lists[2];
  Fdt::Status const s[2] = { _fdt.reservations(lists[0]), _fdt.reserved_memory(lists[1]) };
  char const *const what[2] = { "reservation", "/reserved-memory" };
  for (unsigned l = 0; l < 2; ++l)
    {
      if (!s[l].ok())
        {
          printf("  Device tree: %s left out: %s\n", what[l], Reason(s[l]).text);
          continue;
        }
      for (unsigned i = 0; i < lists[l].count; ++i)
        {
          Fdt::Range const &r = lists[l].range[i];
          unsigned long long last;
          if (!r.size || !below_4gib(what[l], r.base, r.size, &last))
            continue;
          // The loader already lies there: the firmware's claim cannot be kept.
          if (r.base < loader_end && last >= loader_begin)
            {
              printf("  Device tree: %s %llx - %llx on the loader left out\n", what[l], r.base,
                     last);
              continue;
            }
          // Reservations may overlap each other and the tree itself.
          regions.add(Region(r.base, last, Reserved_name, Region::Arch), true);
        }
    }
}

bool Device_tree::add_ram(Region_list &ram) const
{
  if (!found())
    return false;
  Fdt::Ranges banks;
  Fdt::Status const s = _fdt.memory(banks);
  if (!s.ok())
    {
      printf("  Device tree: no RAM from its memory nodes: %s\n", Reason(s).text);
      return false;
    }

  bool added = false;
  for (unsigned i = 0; i < banks.count; ++i)
    {
      Fdt::Range const &b = banks.range[i];
      unsigned long long last;
      if (!b.size || !below_4gib("RAM", b.base, b.size, &last))
        continue;
      Region const bank(b.base, last, ".ram", Region::Ram);
      if (ram.find(bank))
        {
          printf("  Device tree: RAM %llx - %llx overlaps another bank, left out\n", b.base, last);
          continue;
        }
      unsigned long long const size = bank.size();
      if (size % MiB)
        printf("  Memory size is %llukB from the device tree (%08llx - %08llx)\n", size >> 10,
               bank.begin(), bank.end());
      else
        printf("  Memory size is %lluMB from the device tree (%08llx - %08llx)\n", size >> 20,
               bank.begin(), bank.end());
      ram.add(bank);
      added = true;
    }
  return added && ram.begin() != ram.end();
}

void Device_tree::move_out_of(Region const &segment)
{
  Region *r = tree_region();
  if (!r || !r->overlaps(segment))
    return;

  // The segment is recorded, so the search keeps clear of it and of the tree's old place.
  unsigned long const to = mem_manager->find_free_ram(_size, 0, ~0UL, 12);
  if (!to)
    {
      // The program's name is its module's first word.
      char const *name = segment.name() ? segment.name() : "a program";
      panic("No free RAM to move the device tree { %lx-%lx } out of the way of %.*s", _addr,
            _addr + _size - 1, static_cast<int>(strcspn(name, " ")), name);
    }
  printf("  moving device tree { %lx-%lx } -> { %lx-%lx } [%lu]\n", _addr, _addr + _size - 1, to,
         to + _size - 1, _size);
  memmove(reinterpret_cast<void *>(to), reinterpret_cast<void const *>(_addr), _size);
  regions.remove(r);
  regions.add(Region::start_size(to, _size, Region_name, Region::Root, Handed_on));
  _addr = to;
  // The reader follows the copy; the tree was checked, so the copy checks.
  _fdt.check(to, to, to + _size);
}

void Device_tree::set_region(nqutil_nqmod_mod *m) const
{
  m->mod_start = _addr;
  m->mod_end = _addr + _size;
}
