#pragma once

// The firmware's device tree, as the boot keeps and hands it on. A firmware that starts a
// zImage passes the tree's address in r2; whatever r2 holds (0, the older ATAG list, garbage,
// a broken or an overwritten tree) is reported in one line and never read past its bounds.
// A tree found is recorded as a used range at once, so nothing the loader places or writes
// lands on it; its RAM banks and reserved ranges feed the memory map; it moves only where a
// program with fixed addresses must go, and it reaches the root task as a module of the
// module information record.

#include "boot_modules.h"
#include "fdt.h"
#include "region.h"

class Device_tree : public Internal_module_base
{
public:
  // The name of the tree's region in `regions`, recognised by this pointer.
  static char const *const Region_name;
  // The name of the ranges the tree reserves.
  static char const *const Reserved_name;
  // The tree's command line in the module information record, by which the root task finds it.
  static char const Module_name[];

  Device_tree() : Internal_module_base(Module_name) {}

  // Checks what the firmware's r2 points at and prints the one line about it. A tree is read
  // only inside the board's RAM (its base up to mem_end), must lie inside the RAM it describes
  // itself (without memory nodes, inside the probe's reach), and not where the loader lies
  // (its image and payload, from Link::image_start() to Link::module_data_end()): a tree there
  // was overwritten. A tree found is recorded in `regions` with the ranges it reserves and
  // pushed onto `mods`. The region lists must be set up.
  void take(unsigned long r2, Internal_module_list &mods);

  // Forgets the tree (the next boot's take() starts afresh, as does a host test).
  void forget() { *this = Device_tree(); }

  bool found() const { return _fdt.valid(); }
  unsigned long address() const { return _addr; }
  unsigned long size() const { return _size; }

  // Adds the RAM banks of the tree's memory nodes to `ram`, each with its "Memory size"
  // line; banks above 4 GiB and banks that overlap one already added are left out with a
  // line. False, with nothing added, where there is no tree, no memory node or no usable bank:
  // RAM is then found otherwise.
  bool add_ram(Region_list &ram) const;

  // Where the tree lies on `segment` (a program's range with fixed addresses, already
  // recorded), moves it to free RAM with a line and its region follows. Ends the run when no
  // RAM is free for it: it is never overwritten silently.
  void move_out_of(Region const &segment);

  void set_region(nqutil_nqmod_mod *m) const override;

private:
  // Where the RAM that holds `addr` ends, as far as the checked tree tells: its memory bank
  // that holds `addr` (`addr` itself where none does), or the probe's reach without banks;
  // never past mem_end.
  unsigned long long ram_end_at(unsigned long addr) const;
  void record_reservations(unsigned long long loader_begin, unsigned long long loader_end) const;

  Fdt _fdt;
  unsigned long _addr = 0;
  unsigned long _size = 0;
};

// The tree of this boot.
extern Device_tree firmware_tree;
