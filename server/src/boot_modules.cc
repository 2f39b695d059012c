#include "boot_modules.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include "console_text.h"
#include "cpu.h"
#include "fill.h"
#include "libc_support.h"
#include "link.h"
#include "mbi.h"
#include "memory.h"
#include "panic.h"
#include "platform.h"

// The image tool fills this record in the loader's data; until then it holds only the magic.
Image_info image_info = Image_info::unfilled();
Mod_header *mod_header;
Mod_info *module_infos;
unsigned long long modinfo_max_payload_addr;

char const *const Boot_modules::Mod_reg = ".Module";

static unsigned long round_page(unsigned long v)
{
  return (v + 4095) & ~4095UL;
}

static unsigned long round_word(unsigned long v)
{
  return (v + 3) & ~3UL;
}

static char *charp(unsigned long long addr)
{
  return reinterpret_cast<char *>(static_cast<unsigned long>(addr));
}

// ---- The module table ----------------------------------------------------------------------

Mod_info *mod_end_iter()
{
  return module_infos + mod_header->num_mods;
}

namespace {

// The image's payload area, from module_data_start up to the payload's end. Everything the
// module table names must lie inside it: the loader reads, rewrites and moves it, and anything
// else is not the payload's, such as the loader's own data and stack in front of it.
unsigned long image_begin, image_end;

// The payload's end: the entry code's end slot, where the record names one. An image without
// the slot has its end only in the zImage header, as an address relative to the header's own
// start address.
unsigned long payload_end(unsigned long run)
{
  if (image_info.bin_addr_end_bin)
    return Link::module_data_end();
  uint32_t const *zimage = reinterpret_cast<uint32_t const *>(run);
  return run + (zimage[Zimage_end_offset / 4] - zimage[Zimage_start_offset / 4]);
}

// Whether [a, a + size) lies in the image; 64-bit fields, so nothing wraps round into it.
bool __attribute__((noinline)) in_image(unsigned long long a, unsigned long long size)
{
  if ((a | size) >> 32 || image_begin > image_end)
    return false;
  unsigned long const x = a;
  return x >= image_begin && x <= image_end && size <= image_end - x;
}

[[noreturn]] void __attribute__((noinline))
outside(unsigned index, char const *name, char const *what, unsigned long long a)
{
  panic("Module %u (%s): %s at %llx not inside the image's payload", index, name, what, a);
}

typedef uint32_t __attribute__((may_alias)) Word;

// The first NUL in [p, end), or end. Whole aligned words are tested four bytes at once: a
// word holds a zero byte exactly when (w - 0x01010101) & ~w & 0x80808080 is not 0.
char const *find_nul(char const *p, char const *end)
{
  for (; p != end && (reinterpret_cast<unsigned long>(p) & 3); ++p)
    if (!*p)
      return p;
  for (; end - p >= 4; p += 4)
    {
      uint32_t const w = *reinterpret_cast<Word const *>(p);
      if ((w - 0x01010101u) & ~w & 0x80808080u)
        break;
    }
  for (; p != end; ++p)
    if (!*p)
      return p;
  return end;
}

// A string of module `index` (`name` once the name is known good): inside the image, with
// its NUL before the image's end, and clear of the table and of every module's contents,
// which change and move before the last of the strings is read. The check measures the
// string too: modinfo_max_payload_addr rises to its end, one past the NUL.
void __attribute__((noinline))
check_string(unsigned long long a, char const *what, unsigned index, char const *name)
{
  char const *const nul = in_image(a, 0) ? find_nul(charp(a), charp(image_end)) : nullptr;
  if (!nul || nul == charp(image_end))
    outside(index, name, what, a);

  unsigned long long const last = reinterpret_cast<unsigned long>(nul);
  // The records' start fields change as the modules move.
  if (a < reinterpret_cast<unsigned long>(mod_end_iter())
      && reinterpret_cast<unsigned long>(mod_header) <= last)
    panic("Module %u (%s): %s at %llx lies in the module table", index, name, what, a);
  for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
    if (a < mi->start + mi->size && mi->start <= last)
      panic("Module %u (%s): %s at %llx lies in the contents of module %u", index, name, what, a,
            static_cast<unsigned>(mi - module_infos));
  if (last + 1 > modinfo_max_payload_addr)
    modinfo_max_payload_addr = last + 1;
}

} // namespace

void init_modules_infos()
{
  // Rebase to where the image runs.
  unsigned long long run = Link::image_start();
  unsigned long long off = run - image_info.start_of_binary;
  image_info.start_of_binary = run;
  image_info.end_of_binary += off;
  image_info.module_data_start += off;
  if (image_info.bin_addr_end_bin)
    image_info.bin_addr_end_bin += off;

  if (!image_info.version || !image_info.end_of_binary || !image_info.module_data_start
      || !image_info.module_header)
    panic("bootstrap ELF file post-processing did not run");

  mod_header = reinterpret_cast<Mod_header *>(
      static_cast<unsigned long>(run) + static_cast<unsigned long>(image_info.module_header));
  assert(((unsigned long)mod_header & 7ul) == 0);
  // The record's payload start is the image's word too: never in front of the image.
  image_begin = image_info.module_data_start >> 32 ? ~0UL : image_info.module_data_start;
  if (image_begin < run)
    image_begin = run;
  image_end = payload_end(run);
  unsigned long const hdr = reinterpret_cast<unsigned long>(mod_header);
  if (!in_image(hdr, sizeof(Mod_header)))
    panic("Module table at %lx not inside the image's payload", hdr);
  module_infos = mod_info_mods(mod_header);
  assert(((unsigned long)module_infos & 7ul) == 0);
  unsigned long const recs = reinterpret_cast<unsigned long>(module_infos);
  unsigned long long const recs_size
      = static_cast<unsigned long long>(mod_header->num_mods) * sizeof(Mod_info);
  // Translating the records must not change the header that counts them.
  if (!in_image(recs, recs_size) || (recs < hdr + sizeof(Mod_header) && hdr < recs + recs_size))
    panic("Module table at %lx not inside the image's payload", recs);

  // Header and records are translated on their own: each carries its own direct bit.
  if (!(mod_header->flags & Mod_header_flag_direct_addressing))
    {
      mod_header->mbi_cmdline = reinterpret_cast<unsigned long>(mod_info_mbi_cmdline(mod_header));
      mod_header->mods = reinterpret_cast<unsigned long>(module_infos);
      mod_header->flags |= Mod_header_flag_direct_addressing;
    }

  for (Mod_info *mi = module_infos; mi != mod_end_iter(); ++mi)
    {
      if (mi->flags & Mod_info_flag_direct_addressing)
        continue;
      mi->start = mod_info_mod_ull(mi, mi->start);
      mi->name = mod_info_mod_ull(mi, mi->name);
      mi->cmdline = mod_info_mod_ull(mi, mi->cmdline);
      mi->md5sum_compr = mod_info_mod_ull(mi, mi->md5sum_compr);
      mi->md5sum_uncompr = mod_info_mod_ull(mi, mi->md5sum_uncompr);
      mi->flags |= Mod_info_flag_direct_addressing;
    }

  // Every string is measured here and read later, every module's contents moved: all of it
  // must be the image's. The name first, so the other faults can name the module.
  check_string(mod_header->mbi_cmdline, "loader command line", 0, "bootstrap");
  for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
    {
      unsigned const i = mi - module_infos;
      check_string(mi->name, "name", i, "?");
      char const *name = charp(mi->name);
      check_string(mi->cmdline, "command line", i, name);
      check_string(mi->md5sum_compr, "digest", i, name);
      check_string(mi->md5sum_uncompr, "digest", i, name);
      if (!in_image(mi->start, mi->size))
        outside(i, name, "contents", mi->start);
      // Relocation copies without a scratch buffer and zeroes each module's last page: its
      // order keeps every module intact only when each one's contents start a page.
      if (mi->start & (Boot_image_page_size - 1))
        panic("Module %u (%s): contents at %llx do not start at a 4096-byte boundary", i, name,
              mi->start);
    }
}

// ---- The module set ------------------------------------------------------------------------

bool Boot_modules::is_base_module(Mod_info const *mod)
{
  return (mod->flags & Mod_info_flag_mod_mask) - 1 < Num_base_modules;
}

Region Boot_modules::mod_region(unsigned index, unsigned long long start, unsigned long size,
                                Region::Type type)
{
  return Region::start_size(start, size, Mod_reg, type, index);
}

void Boot_modules::merge_mod_regions()
{
  Region_list *regions = mem_manager->regions;
  for (Region *r = regions->begin(); r != regions->end(); ++r)
    if (r->name() == Mod_reg)
      r->sub_type(7);
  regions->optimize();
}

unsigned Boot_modules_image_mode::num_modules() const
{
  return mod_header->num_mods;
}

Boot_modules::Module Boot_modules_image_mode::module(unsigned index, bool) const
{
  Mod_info const *mi = &module_infos[index];
  char const *start = charp(mi->start);
  return Module{ start, start + mi->size, charp(mi->name) };
}

int Boot_modules_image_mode::base_mod_idx(Mod_info_flags kind)
{
  for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
    if ((mi->flags & Mod_info_flag_mod_mask) == kind)
      return mi - module_infos;
  return -1;
}

void Boot_modules_image_mode::reserve()
{
  Region_list *regions = mem_manager->regions;
  unsigned long hdr = reinterpret_cast<unsigned long>(mod_header);

  // Ends 4 bytes short of the last string's NUL; covers the header, the records and the
  // strings that matter.
  regions->add(
      Region::start_size(hdr, modinfo_max_payload_addr - hdr - 3, ".modinfo", Region::Boot, 0));

  for (unsigned i = 0; i < num_modules(); ++i)
    {
      Mod_info *mi = &module_infos[i];
      mi->start = Platform_base::platform->to_phys(static_cast<unsigned long>(mi->start));
      regions->add(mod_region(i, mi->start, mi->size));
    }
}

// ---- Moving the modules --------------------------------------------------------------------

static unsigned short mod_sorter[256];
static unsigned short *mod_sorter_end = mod_sorter;

namespace {

// Orders module indices by the modules' current start addresses.
struct Mbi_mod_cmp
{
  explicit Mbi_mod_cmp(Boot_modules const *m) : m(m) {}
  bool operator()(unsigned l, unsigned r) const
  {
    return m->module(l, false).start < m->module(r, false).start;
  }
  Boot_modules const *m;
};

} // namespace

template <typename CMP> static void mod_insert_sorted(unsigned short v, CMP cmp)
{
  if (mod_sorter_end == mod_sorter + sizeof(mod_sorter) / sizeof(mod_sorter[0]))
    panic("too much modules for module sorter");

  unsigned short *e = mod_sorter;
  while (e != mod_sorter_end && !cmp(v, *e))
    ++e;
  memmove(e + 1, e, (mod_sorter_end - e) * sizeof(*e));
  *e = v;
  ++mod_sorter_end;
}

// An overlap-safe move in blocks of 64-bit words where both ends are 8-byte aligned, as the
// page-aligned modules are: the C library's memmove goes a byte at a time, five instructions
// a byte. A move down goes from the lowest word up, a move up from the highest down, each
// block loaded before it is stored, so no word is overwritten before it has been read.
static void move_contents(char *d, char const *s, size_t n)
{
  if (d == s || ((reinterpret_cast<unsigned long>(d) | reinterpret_cast<unsigned long>(s)) & 7))
    {
      memmove(d, s, n);
      return;
    }
  auto *dw = reinterpret_cast<uint64_t *>(d);
  auto const *sw = reinterpret_cast<uint64_t const *>(s);
  size_t const words = n / 8, whole = words * 8;
  if (d < s)
    {
      size_t const blocks = words / 8;
      Cpu::copy_word_blocks(dw, sw, blocks);
      for (size_t w = blocks * 8; w < words; ++w)
        dw[w] = sw[w];
      memmove(d + whole, s + whole, n - whole);
    }
  else
    {
      // From the top: the bytes behind the last whole word, the words above the whole
      // blocks, then the blocks.
      memmove(d + whole, s + whole, n - whole);
      size_t const blocks = words / 8;
      for (size_t w = words; w > blocks * 8;)
        {
          --w;
          dw[w] = sw[w];
        }
      Cpu::copy_word_blocks_down(dw + blocks * 8, sw + blocks * 8, blocks);
    }
}

void Boot_modules::_move_module(unsigned i, void *dest, void const *src, unsigned long size)
{
  Region_list *regions = mem_manager->regions;
  unsigned long d = reinterpret_cast<unsigned long>(dest);
  unsigned long s = reinterpret_cast<unsigned long>(src);

  if (d == s)
    {
      regions->add(Region::start_size(d, size, Mod_reg, Region::Root, 0));
      return;
    }

  char *vsrc = charp(Platform_base::platform->to_virt(s));
  char *vdest = charp(Platform_base::platform->to_virt(d));

  // "  moving module %02d { %lx-%lx } -> { %lx-%lx } [%ld]\n", without the formatter.
  Console::put_text("  moving module ");
  Console::put_dec(i, 2, '0');
  Console::put_text(" { ");
  Console::put_hex(s);
  Console::put_text("-");
  Console::put_hex(s + size - 1);
  Console::put_text(" } -> { ");
  Console::put_hex(d);
  Console::put_text("-");
  Console::put_hex(d + size - 1);
  Console::put_text(" } [");
  Console::put_signed(static_cast<long>(size));
  Console::put_text("]\n");

  // Only the target's first byte is checked; the area was found free as a whole.
  if (!mem_manager->ram->contains(Region(d)))
    panic("Panic: Would move outside of RAM");

  if (Region *r = regions->find(Region(d)))
    {
      printf("ERROR: module target [%p-%p) overlaps\n", dest, charp(d + size - 1));
      r->vprint();
      regions->dump();
      panic("cannot move module");
    }

  move_contents(vdest, vsrc, size);
  // The rest of the last page, so nothing of what lay there before is left behind.
  fill_bytes(vdest + size, 0, round_page(d + size) - (d + size));
  regions->add(Region::start_size(d, size, Mod_reg, Region::Root, 0));
}

void Boot_modules_image_mode::move_module(unsigned index, void *dest)
{
  Mod_info *mi = &module_infos[index];
  _move_module(index, dest, charp(mi->start), mi->size);
  mi->start = reinterpret_cast<unsigned long>(dest);
}

void Boot_modules::move_modules(unsigned long modaddr)
{
  unsigned count = num_modules();
  Region_list *regions = mem_manager->regions;

  // The contents' old regions; each module's new one is added as it is moved.
  for (Region *r = regions->begin(); r != regions->end();)
    if (r->name() == Mod_reg)
      regions->remove(r);
    else
      ++r;

  printf("  Moving up to %d modules behind %lx\n", count, modaddr);

  unsigned long req_size = 0;
  for (unsigned i = 0; i < count; ++i)
    req_size += round_page(module(i, true).size());

  unsigned long to = mem_manager->find_free_ram(req_size, modaddr, ~0UL, 12);
  if (!to)
    {
      printf("fatal: could not find free RAM region for modules\n"
             "       need %lx bytes above %lx\n",
             req_size, modaddr);
      mem_manager->ram->dump();
      regions->dump();
      Console::exit(5);
    }

  // One relocation per sort: a second one would otherwise find the table still filled.
  mod_sorter_end = mod_sorter;
  for (unsigned i = 0; i < count; ++i)
    mod_insert_sorted(i, Mbi_mod_cmp(this));

  // Modules before the split start at or below their targets and move up, the highest first;
  // the others move down, the lowest first. No target covers contents not yet copied.
  unsigned long cursor = to;
  unsigned split = 0;
  for (; split < count; ++split)
    {
      Module m = module(mod_sorter[split], true);
      if (reinterpret_cast<unsigned long>(m.start) > cursor)
        break;
      cursor += round_page(m.size());
    }

  unsigned long end_fwd_addr = cursor;
  for (unsigned p = split; p-- > 0;)
    {
      end_fwd_addr -= round_page(module(mod_sorter[p], true).size());
      move_module(mod_sorter[p], charp(end_fwd_addr));
    }

  for (unsigned p = split; p < count; ++p)
    {
      unsigned long size = module(mod_sorter[p], true).size();
      move_module(mod_sorter[p], charp(cursor));
      cursor += round_page(size);
    }

  merge_mod_regions();
}

// ---- The module information record ---------------------------------------------------------

unsigned long Internal_module_base::cmdline_size() const
{
  return strlen(_cmdline) + 1;
}

void Internal_module_base::set(nqutil_nqmod_mod *m, char *cmdline_store) const
{
  m->cmdline = reinterpret_cast<unsigned long>(cmdline_store);
  memcpy(cmdline_store, _cmdline, cmdline_size());
  set_region(m);
  m->flags = 0;
}

nqutil_nqmod_info *Boot_modules_image_mode::construct_mbi(unsigned long mod_addr,
                                                          Internal_module_list const &internal_mods)
{
  unsigned mod_count = mod_header->num_mods + internal_mods.cnt;
  assert(mod_count >= 1);

  unsigned long mbi_size = sizeof(nqutil_nqmod_info) + sizeof(nqutil_nqmod_mod) * mod_count;
  for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
    if (mi->cmdline)
      mbi_size += round_word(strlen(charp(mi->cmdline)) + 1);
  for (Internal_module_base const *m = internal_mods.root; m; m = m->next())
    mbi_size += round_word(m->cmdline_size());

  // Allocated while the modules still lie where the image holds them (reserve keeps the
  // search away from them), before relocation looks for its own area.
  unsigned long mbi_size_full = round_page(mbi_size);
  unsigned long mbi = mem_manager->find_free_ram(mbi_size_full, 0, ~0UL, 12);
  if (!mbi)
    panic("fatal: could not allocate MBI memory: %lu bytes\n", mbi_size_full);
  mem_manager->regions->add(Region::start_size(mbi, mbi_size_full, ".mbi_rt", Region::Root, 7));

  fill_bytes(charp(mbi), 0, mbi_size);
  nqutil_nqmod_info *info = reinterpret_cast<nqutil_nqmod_info *>(mbi);
  nqutil_nqmod_mod *mods = reinterpret_cast<nqutil_nqmod_mod *>(info + 1);
  char *strings = reinterpret_cast<char *>(mods + mod_count);
  info->mods_count = mod_count;
  info->mods_addr = reinterpret_cast<unsigned long>(mods);

  for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
    if (!mi->size)
      panic("Module %zd '%s' empty, modules must not have zero size.",
            static_cast<ssize_t>(mi - module_infos), charp(mi->name));

  move_modules(mod_addr);

  // The base modules first, so the kernel's entry comes first; the others keep table order.
  nqutil_nqmod_mod *m = mods;
  for (int pass = 0; pass < 2; ++pass)
    for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
      {
        if (is_base_module(mi) != (pass == 0))
          continue;
        if (mi->cmdline)
          {
            unsigned long len = strlen(charp(mi->cmdline)) + 1;
            memcpy(strings, charp(mi->cmdline), len);
            m->cmdline = reinterpret_cast<unsigned long>(strings);
            strings += round_word(len);
          }
        m->mod_start = mi->start;
        m->mod_end = mi->start + mi->size;
        m->flags = mi->flags & Mod_info_flag_mod_mask;
        ++m;
      }

  for (Internal_module_base const *im = internal_mods.root; im; im = im->next(), ++m)
    {
      im->set(m, strings);
      strings += round_word(im->cmdline_size());
    }

  return info;
}
