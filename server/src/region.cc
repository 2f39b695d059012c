#include "region.h"

#include <stdio.h>

#include "console_text.h"
#include "libc_support.h"
#include "module.h"
#include "panic.h"

// The checking members live here rather than inline so that their assertion reports name
// this file, whichever source built the region.

Region::Region(unsigned long long begin, unsigned long long end, char const *name, Type t,
               short sub)
    : _begin(begin), _end(end), _name(name), _t(t), _s(sub)
{
  assert(_begin <= _end);
}

Region Region::start_size(unsigned long long begin, unsigned long size, char const *name, Type t,
                          short sub)
{
  assert(size > 0);
  assert(begin + size - 1 >= begin);
  return Region(begin, begin + size - 1, name, t, sub);
}

void Region::begin(unsigned long long b)
{
  _begin = b;
  assert(_begin <= _end);
}

void Region::end(unsigned long long e)
{
  _end = e;
  assert(_begin <= _end);
}

// "  [%9llx, %9llx] {%9llx}", without the formatter: the region list is the longest text
// of the boot.
void Region::print() const
{
  Console::put_text("  [");
  Console::put_hex(_begin, 9);
  Console::put_text(", ");
  Console::put_hex(_end, 9);
  Console::put_text("] {");
  Console::put_hex(size(), 9);
  Console::put_text("}");
}

void Region::vprint() const
{
  static char const *const labels[]
      = { "Gap   ", "Kern  ", "Sigma0", "Boot  ", "Root  ", "Arch  ", "Ram   ", "Info  " };
  unsigned t = static_cast<unsigned short>(_t);

  Console::put_text("  ");
  print();
  Console::put_text(" ");
  Console::put_text(t < sizeof(labels) / sizeof(labels[0]) ? labels[t] : "??    ");
  Console::put_text(" ");
  // Names of the loader's own making start with a dot; the rest are module command lines.
  if (_name && _name[0] == '.')
    Console::put_text(_name + 1);
  else if (_name)
    print_module_name(_name, "");
  Console::put_text("\n");
}

void Region_list::init(Region *store, unsigned size, char const *name,
                       unsigned long long max_combined_size, unsigned long long address_limit)
{
  _reg = _end = store;
  _max = store + size;
  _name = name;
  _max_combined_size = max_combined_size;
  _address_limit = address_limit;
  _combined_size = 0;
}

Region *Region_list::find(Region const &o) const
{
  for (Region *c = _reg; c < _end; ++c)
    if (c->overlaps(o))
      return c;
  return nullptr;
}

Region *Region_list::contains(Region const &o) const
{
  for (Region *c = _reg; c < _end; ++c)
    if (c->contains(o))
      return c;
  return nullptr;
}

unsigned long long Region_list::find_free(Region const &search, unsigned long long size,
                                          unsigned align) const
{
  unsigned long long const mask = (1ULL << align) - 1;
  if (size == 0)
    return 0;

  unsigned long long start = search.begin();
  for (;;)
    {
      // Every step checks for running off the top of the address space, where a 64-bit
      // value would wrap round and the search start again from below.
      if (start > ~0ULL - mask)
        return 0;
      start = (start + mask) & ~mask;
      if (start > search.end() || search.end() - start < size - 1)
        return 0;

      Region const *block = find(Region(start, start + size - 1));
      if (!block)
        return start;
      if (block->end() == ~0ULL)
        return 0;
      start = block->end() + 1;
    }
}

unsigned long long Region_list::find_free_rev(Region const &search, unsigned long long size,
                                              unsigned align) const
{
  unsigned long long const mask = (1ULL << align) - 1;
  if (size == 0)
    return 0;

  unsigned long long top = search.end();
  for (;;)
    {
      // top + 1 < size, without the wrap of top + 1 at the top of the address space.
      if (top < size - 1)
        return 0;
      unsigned long long start = (top - (size - 1)) & ~mask;
      if (start < search.begin())
        return 0;

      Region const *block = find(Region(start, start + size - 1));
      if (!block)
        return start;
      if (block->begin() == 0)
        return 0;
      top = block->begin() - 1;
    }
}

void Region_list::add(Region const &region, bool may_overlap)
{
  Region r = region;

  if (r.invalid())
    {
      printf("  WARNING: trying to add invalid region to %s list.\n", _name);
      return;
    }

  // All ones stands for no limit, not for a last address that may not be used.
  if (_address_limit != No_limit && r.begin() >= _address_limit)
    {
      printf("  Dropping '%s' region ", _name);
      r.print();
      printf(" due to %lld MB address limit\n", static_cast<long long>(_address_limit >> 20));
      return;
    }

  if (_address_limit != No_limit && r.end() >= _address_limit)
    {
      printf("  Limiting '%s' region ", _name);
      r.print();
      r.end(_address_limit - 1);
      printf(" to ");
      r.print();
      printf(" due to %lld MB address limit\n", static_cast<long long>(_address_limit >> 20));
    }

  if (_max_combined_size != No_limit && _combined_size >= _max_combined_size)
    {
      printf("  Dropping '%s' region ", _name);
      r.print();
      printf(" due to %lld MB size limit\n", static_cast<long long>(_max_combined_size >> 20));
      return;
    }

  // Compared as the room left, so that a total near the top of 64 bits cannot wrap.
  if (_max_combined_size != No_limit && r.size() > _max_combined_size - _combined_size)
    {
      printf("  Limiting '%s' region ", _name);
      r.print();
      r.end(r.begin() + (_max_combined_size - _combined_size) - 1);
      printf(" to ");
      r.print();
      printf(" due to %lld MB size limit\n", static_cast<long long>(_max_combined_size >> 20));
    }

  add_nolimitcheck(r, may_overlap);
}

void Region_list::add_nolimitcheck(Region const &region, bool may_overlap)
{
  if (_end >= _max)
    {
      optimize();
      if (_end >= _max)
        panic("Bootstrap: %s: Region overflow\n", "add_nolimitcheck");
    }

  Region *slot = _end;
  if (_end != _reg && (_end - 1)->end() >= region.begin())
    {
      // With the entries sorted and apart, the first one reaching the new region is the only
      // one it can collide with.
      Region *p = _reg;
      while (p->end() < region.begin())
        ++p;

      if (!may_overlap && p->begin() <= region.end())
        {
          printf("  New region for list %s:\t", _name);
          region.vprint();
          printf("  overlaps with:         \t");
          p->vprint();
          dump();
          panic("region overlap");
        }

      // Entry by entry from the top: a few words each, where the C library's block move
      // goes a byte at a time.
      for (Region *q = _end; q != p; --q)
        *q = q[-1];
      slot = p;
    }

  *slot = region;
  ++_end;
  _combined_size += region.size();
}

bool Region_list::sub(Region const &r)
{
  Region *c = contains(r);
  if (!c)
    return false;

  if (c->begin() == r.begin() && c->end() == r.end())
    remove(c);
  else if (c->begin() == r.begin())
    c->begin(r.end() + 1);
  else if (c->end() == r.end())
    c->end(r.begin() - 1);
  else
    {
      Region upper = *c;
      upper.begin(r.end() + 1);
      c->end(r.begin() - 1);
      add(upper);
    }
  return true;
}

void Region_list::remove(Region *r)
{
  for (--_end; r != _end; ++r)
    *r = r[1];
}

void Region_list::optimize()
{
  // Page rounding in the loader's 32-bit address width.
  auto page_up = [](unsigned long long a) { return (static_cast<unsigned>(a) + 0xfffU) & ~0xfffU; };
  auto page_down = [](unsigned long long a) { return static_cast<unsigned>(a) & ~0xfffU; };

  Region *c = _reg;
  while (c + 1 < _end)
    {
      Region *n = c + 1;
      if (c->type() == n->type() && c->sub_type() == n->sub_type() && c->name() == n->name()
          && page_up(c->end()) >= page_down(n->begin()))
        {
          // Neighbours admitted as overlaps may reach below `c` or end inside it: the merged
          // entry covers both, whatever their order.
          if (n->begin() < c->begin())
            c->begin(n->begin());
          if (n->end() > c->end())
            c->end(n->end());
          remove(n);
        }
      else
        c = n;
    }
}

void Region_list::dump() const
{
  // Without a console nothing would reach a line: the selection below is skipped too.
  if (!uart())
    return;
  printf("Regions of list '%s'\n", _name);

  // Selection by (first address, list position), so that even entries admitted out of order
  // or sharing a first address are each listed once, in address order.
  Region const *last = nullptr;
  for (Region const *i = _reg; i < _end; ++i)
    {
      Region const *next = nullptr;
      for (Region const *j = _reg; j < _end; ++j)
        {
          bool after_last
              = !last || j->begin() > last->begin() || (j->begin() == last->begin() && j > last);
          if (after_last && (!next || j->begin() < next->begin()))
            next = j;
        }
      next->vprint();
      last = next;
    }
}
