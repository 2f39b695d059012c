#include "startup.h"
#include "fill.h"

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board.h"
#include "cpu.h"
#include "init_kip.h"
#include "kip.h"
#include "koptions.h"
#include "libc_support.h"
#include "link.h"
#include "loader_options.h"
#include "mbi.h"
#include "memory.h"
#include "module.h"
#include "module_digests.h"
#include "panic.h"
#include "platform.h"

Region __ram[32];
Region __regs[300];
Region_list ram;
Region_list regions;

// The build's board's; the boot driver takes them from the chosen platform's board.
unsigned long long mem_end = Nq_board.ram_end;

const char *check_arg_str(const char *cmdline, const char *arg)
{
  // An option is a word of its own: it starts the line or follows whitespace. What follows
  // it is the caller's to read.
  for (const char *s = cmdline; (s = strstr(s, arg)); ++s)
    if (s == cmdline || isspace(static_cast<unsigned char>(s[-1])))
      return s;
  return nullptr;
}

const char *check_arg(const char *cmdline, const char *arg)
{
  return cmdline ? check_arg_str(cmdline, arg) : nullptr;
}

int parse_memvalue(const char *s, unsigned long *val, char **ep)
{
  *val = strtoul(s, ep, 0);
  if (*val == ~0UL)
    return 1;

  // The loader's addresses are 32 bits wide; so is the scaled value.
  switch (**ep)
    {
    case 'G':
      *val <<= 30;
      break;
    case 'M':
      *val <<= 20;
      break;
    case 'K':
    case 'k':
      *val <<= 10;
      break;
    default:
      return 0;
    }
  ++*ep;
  return 0;
}

int parse_mem_layout(const char *s, unsigned long *sz, unsigned long *offset)
{
  char *ep;
  if (parse_memvalue(s, sz, &ep))
    return -1;
  if (!*sz)
    return -1;
  if (*ep != '@')
    return -1;
  if (parse_memvalue(ep + 1, offset, &ep))
    return -1;
  return 0;
}

unsigned long long get_memory_max_size(const char *cmdline)
{
  const char *c = check_arg(cmdline, Loader_options::Maxmem);
  if (!c)
    return ~0ULL;

  unsigned long mib = strtoul(c + sizeof(Loader_options::Maxmem) - 1, nullptr, 10);
  return static_cast<unsigned long>(mib << 20);
}

void dump_ram_map(bool show_total)
{
  unsigned long long total = 0;
  for (Region const *r = ram.begin(); r != ram.end(); ++r)
    {
      printf("  RAM: %016llx - %016llx: %lldkB\n", r->begin(), r->end(),
             static_cast<long long>(r->size() >> 10));
      total += r->size();
    }
  if (show_total)
    printf("  Total RAM: %lldMB\n", static_cast<long long>(total >> 20));
}

void verbose_memset(unsigned long begin, unsigned long end, nq_uint8_t val)
{
  assert(begin <= end);
  printf("Presetting memory %16lx - %16lx to '0x%x'\n", begin, end, val);
  fill_bytes(reinterpret_cast<void *>(begin), val, end - begin + 1);
}

// The recorded range that covers `a`, if any.
static Region const *used_at(unsigned long long a)
{
  for (Region const *g = regions.begin(); g != regions.end(); ++g)
    if (g->begin() <= a && a <= g->end())
      return g;
  return nullptr;
}

void fill_mem(nq_uint8_t fill_value)
{
  for (Region const *r = ram.begin(); r != ram.end(); ++r)
    {
      // mem_end is the first address not to touch.
      unsigned long long b = r->begin();
      unsigned long long e = r->end();
      if (b >= mem_end)
        continue;
      if (e >= mem_end)
        e = mem_end - 1;

      // Ranges may nest or overlap, and one recorded inside another (the CPU start-up code
      // inside the loader) sorts in front of it: every hole is bounded by the union of all
      // ranges, not by the list's order.
      while (b <= e)
        {
          if (Region const *g = used_at(b))
            {
              if (g->end() >= e)
                break;
              b = g->end() + 1;
              continue;
            }
          unsigned long long next = e + 1;
          for (Region const *g = regions.begin(); g != regions.end(); ++g)
            if (g->begin() > b && g->begin() < next)
              next = g->begin();
          verbose_memset(static_cast<unsigned long>(b), static_cast<unsigned long>(next - 1),
                         fill_value);
          b = next;
        }
    }
}

// ---- placing and loading the kernel, sigma0 and the root task ---------------------------------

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
  // loaded.
  regions.add(n, true);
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
                      unsigned long mem_addr, unsigned long, unsigned int mem_size, unsigned int,
                      exec_sectype_t section_type)
{
  Load_info *info = static_cast<Load_info *>(handle);
  if (!mem_size || !(section_type & EXEC_SECTYPE_ALLOC))
    return 0;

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

// A program's entry, looked for among its loadable segments by their virtual addresses.
struct Entry_info : Elf_handle
{
  unsigned long entry;

  Entry_info(Boot_modules::Module const &m, unsigned long e) : Elf_handle{ m }, entry(e) {}
};

int holds_entry(Elf_handle *handle, unsigned long, unsigned int, unsigned long,
                unsigned long v_addr, unsigned int mem_size, unsigned int,
                exec_sectype_t section_type)
{
  Entry_info const *info = static_cast<Entry_info *>(handle);
  if (!mem_size || !(section_type & EXEC_SECTYPE_ALLOC))
    return 0;
  return info->entry - v_addr < mem_size;
}

// Control goes to the entry (the kernel's from the loader, the others' from the kernel): one
// outside the program's segments would jump into whatever lies there.
bool entry_loaded(Boot_modules::Module const &mod, unsigned long entry, unsigned long offset,
                  Entry_space space)
{
  if (space == Entry_space::Virtual)
    {
      // A relocated program moves by the offset in both address spaces: compare as linked.
      Entry_info ei(mod, entry);
      char const *error_msg;
      return exec_load_elf(holds_entry, &ei, &error_msg, nullptr) == 1;
    }
  Region const *at = regions.find(Region(static_cast<unsigned long long>(entry + offset)));
  return at && at->name() == region_name(mod);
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
  unsigned long entry;
  if (exec_load_elf(nq_exec_read_exec, &li, &error_msg, &entry))
    {
      printf("  => can't load module (%s)\n", error_msg);
      return 0;
    }

  // Checked while the ELF file is still recorded as used: the check may read it again.
  if (!entry_loaded(mod, entry, offset, space))
    panic("%s: entry %lx outside its loaded segments", region_name(mod), entry + offset);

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

  return entry + offset;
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

// ---- records inside the loaded kernel ---------------------------------------------------------

// The loader writes the kernel's records where the kernel's program headers say; anywhere
// but in the kernel's own loaded segments that would overwrite RAM it does not own, or no
// RAM at all.
Region const *kernel_segment(Region_list const &list, unsigned long a, unsigned long size)
{
  unsigned long long const last = static_cast<unsigned long long>(a) + size - 1;
  for (Region const *r = list.begin(); r != list.end(); ++r)
    if (r->type() == Region::Kernel && r->begin() <= a && last <= r->end())
      return r;
  return nullptr;
}

void kernel_record_fault(char const *name, char const *what, unsigned long a, char const *why)
{
  printf("Kernel (");
  print_module_name(name, "[KERNEL]");
  panic("): %s at %lx %s", what, a, why);
}

namespace {

// The length of the kernel's string at `s`, which must end at or below `last`.
unsigned long kernel_strlen(char const *s, unsigned long long last)
{
  for (char const *p = s; reinterpret_cast<unsigned long>(p) <= last; ++p)
    if (!*p)
      return p - s;
  panic("Kernel info page: its feature strings run past the kernel's loaded segments");
}

// The page is read and written by words, and with the MMU off a word access off a word
// boundary faults: the board would stop without a word.
nq_kernel_info_t *checked_kip(Boot_modules::Module const &mod, unsigned long a)
{
  if (!kernel_segment(regions, a, sizeof(nq_kernel_info_t)))
    kernel_record_fault(mod.cmdline, "info page", a, "outside its loaded segments");
  if (a & 3)
    kernel_record_fault(mod.cmdline, "info page", a, "not word-aligned");
  return reinterpret_cast<nq_kernel_info_t *>(a);
}

} // namespace

Kip_features::Kip_features(nq_kernel_info_t *kip, Region_list const &list)
    : _s(reinterpret_cast<char *>(kip) + kip->offset_version_strings * 16), _last(0)
{
  if (Region const *r = kernel_segment(list, reinterpret_cast<unsigned long>(kip), 1))
    _last = r->end();
  // The kernel's version text comes first and is no feature.
  _s += kernel_strlen(_s, _last) + 1;
}

char *Kip_features::next(unsigned long *len)
{
  unsigned long const n = kernel_strlen(_s, _last);
  if (!n)
    return nullptr;
  char *s = _s;
  _s += n + 1;
  *len = n;
  return s;
}

nq_kernel_info_t *find_kip(Boot_modules::Module const &mod, unsigned long offset)
{
  puts("  find kernel info page...");

  Hdr_info hdr(mod, EXEC_SECTYPE_KIP);
  char const *error_msg;
  if (exec_load_elf(nq_exec_find_hdr, &hdr, &error_msg, nullptr) == 1)
    {
      unsigned long a = hdr.start + offset;
      printf("  found kernel info page (via ELF) at %lx\n", a);
      return checked_kip(mod, a);
    }

  // A kernel without the header: the page starts at a page boundary of its loaded ranges.
  for (Region const *r = regions.begin(); r != regions.end(); ++r)
    {
      if (r->type() != Region::Kernel)
        continue;

      // 64-bit steps up to the last page below 4 GiB, so the scan neither wraps round nor
      // leaves the loader's address space.
      unsigned long long end = r->end() > 0xffffffffULL ? 0xffffefffULL : r->end();
      for (unsigned long long p = (r->begin() + 0xfffULL) & ~0xfffULL; p < end; p += 0x1000)
        {
          unsigned long a = static_cast<unsigned long>(p);
          if (*reinterpret_cast<uint32_t const *>(a) == NQ_KERNEL_INFO_MAGIC)
            {
              printf("  found kernel info page at %lx\n", a);
              return checked_kip(mod, a);
            }
        }
    }

  panic("could not find kernel info page, maybe your kernel is too old");
}

Nq_kernel_options::Options *find_kopts(Boot_modules::Module const &mod, void *kip,
                                       unsigned long offset)
{
  Hdr_info hdr(mod, EXEC_SECTYPE_KOPTS);
  char const *error_msg;
  unsigned long a;
  if (exec_load_elf(nq_exec_find_hdr, &hdr, &error_msg, nullptr) == 1)
    {
      a = hdr.start + offset;
      printf("  found kernel options (via ELF) at %lx\n", a);
    }
  else
    {
      puts("  assuming kernel options directly following the KIP.");
      a = (reinterpret_cast<unsigned long>(kip) + sizeof(nq_kernel_info_t) + 0xfffUL) & ~0xfffUL;
    }

  // Not the kernel's record, whatever lies there: the detail, then the usual verdict.
  if (!kernel_segment(regions, a, sizeof(Nq_kernel_options::Options)))
    {
      printf("Kernel (");
      print_module_name(mod.cmdline, "[KERNEL]");
      printf("): options record at %lx outside its loaded segments\n", a);
      panic("Could not find kernel options page");
    }

  // The record is packed and its address the kernel's choice: no word access may assume
  // alignment.
  char const *rec = reinterpret_cast<char const *>(a);
  uint32_t magic, version;
  memcpy(&magic, rec + offsetof(Nq_kernel_options::Options, magic), sizeof(magic));
  memcpy(&version, rec + offsetof(Nq_kernel_options::Options, version), sizeof(version));

  if (magic != Nq_kernel_options::Magic)
    panic("Could not find kernel options page");
  if (version != Nq_kernel_options::Version_current)
    panic("Cannot boot kernel with incompatible options version: %lu, need %u",
          static_cast<unsigned long>(version),
          static_cast<unsigned>(Nq_kernel_options::Version_current));

  return reinterpret_cast<Nq_kernel_options::Options *>(a);
}

void search_and_setup_utest_feature(char const *cmdline, nq_kernel_info_t *info)
{
  auto const &option = Loader_options::Utest_opts;
  static char const placeholder[] = "utest_opts=";
  unsigned const placeholder_len = sizeof(placeholder) - 1;

  char const *a = check_arg(cmdline, option);
  if (!a)
    return;

  char const *opts = a + sizeof(option) - 1;
  unsigned long opts_len = 0;
  while (opts[opts_len] && !isspace(static_cast<unsigned char>(opts[opts_len])))
    ++opts_len;

  Kip_features features(info, regions);
  unsigned long n;
  while (char *s = features.next(&n))
    {
      if (strncmp(s, placeholder, placeholder_len))
        continue;

      // The placeholder's characters are the room; no terminator is written, so the string
      // keeps its length.
      unsigned long max_len = n - placeholder_len;
      unsigned long len = opts_len;
      if (len > max_len)
        {
          printf("Warning: %s argument too long for feature placeholder. Truncated to fit.\n",
                 option);
          len = max_len;
        }
      memcpy(s + placeholder_len, opts, len);
    }
}

// Below: the banner, the options and the RAM map, then `startup`, which runs every stage in order.

// ---- the boot driver ---------------------------------------------------------------------------

// The build line of the banner is fixed when the loader is built; the build supplies the
// number and the date (cmake/loader_sources.cmake).
#if !defined(NQ_BUILD_NUMBER) || !defined(NQ_BUILD_DATE)
#error "NQ_BUILD_NUMBER and NQ_BUILD_DATE come from nq_name_loader_sources in the build"
#endif

#define NQ_STRINGIFY_(x) #x
#define NQ_STRINGIFY(x) NQ_STRINGIFY_(x)

unsigned long _mod_addr = Nq_board.module_area;
const char *builtin_cmdline = "";

namespace {

enum : unsigned long
{
  Max_modaddr = 0x7ffffffe,
  Page_size = 0x1000,
  // The kernel is placed on 2 MiB boundaries when it has to move.
  Kernel_min_align = 0x200000,
};

unsigned long long page_up(unsigned long long a)
{
  return (a + Page_size - 1) & ~(Page_size - 1ULL);
}

char const Build_line[]
    = "  Build: #" NQ_STRINGIFY(NQ_BUILD_NUMBER) " " NQ_BUILD_DATE ", " __VERSION__;

void wait_for_key()
{
  puts("\nNq Bootstrapper is waiting for key input to continue...");
  if (Console::getchar() == -1)
    puts("   ...no key input available.");
  else
    puts("    ...going on.");
}

void print_banner()
{
  puts("\nNq Bootstrapper");
  puts(Build_line);
}

// Start of the module area, relative to the board's RAM at `ram_base`. The value stands one
// separator behind the option; an option that ends the command line has none and counts as
// not given.
void setup_mod_addr(const char *cmdline, unsigned long ram_base)
{
  auto const &option = Loader_options::Modaddr;
  const char *s = check_arg(cmdline, option);
  unsigned long long a = _mod_addr;
  if (s && s[sizeof(option) - 1])
    {
      unsigned long addr = strtoul(s + sizeof(option), nullptr, 0);
      a = static_cast<unsigned long long>(ram_base) + addr;
      // Rounded up to a page, a value in the address space's last page would wrap round to 0.
      if (addr > Max_modaddr || page_up(a) >> 32)
        panic("Bogus '-modaddr 0x%lx' parameter\n", addr);
    }
  _mod_addr = static_cast<unsigned long>(page_up(a));
}

// "-presetmem=": whether free RAM is filled before the kernel starts, and with which byte.
bool presetmem_option(const char *cmdline, nq_uint8_t *value)
{
  auto const &option = Loader_options::Presetmem;
  const char *s = check_arg(cmdline, option);
  if (!s)
    return false;
  *value = static_cast<nq_uint8_t>(strtoul(s + sizeof(option) - 1, nullptr, 0));
  return true;
}

// The console UART and the flags collected during the run go into the kernel's options
// record after its command line has been parsed. The record is packed and may lie at any
// address: it is written byte by byte.
void fill_kernel_options(const char *kcmdline, Nq_kernel_options::Options *lko)
{
  using Nq_kernel_options::Options;
  kcmdline_parse(kcmdline, lko);

  unsigned char *rec = reinterpret_cast<unsigned char *>(lko);
  memcpy(rec + offsetof(Options, uart), &kuart, sizeof(kuart));

  unsigned char *f = rec + offsetof(Options, flags);
  uint32_t flags
      = uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16 | uint32_t(f[3]) << 24;
  flags |= kuart_flags;
  for (unsigned i = 0; i < 4; ++i)
    f[i] = static_cast<unsigned char>(flags >> (8 * i));
}

} // namespace

void setup_memory_map(const char *cmdline)
{
  auto const &option = Loader_options::Mem;
  bool parsed = false;

  // Each search goes on from the value just read; a value that does not parse is passed over.
  for (const char *s = cmdline; (s = check_arg_str(s, option));)
    {
      s += sizeof(option) - 1;
      unsigned long sz, offset;
      if (parse_mem_layout(s, &sz, &offset))
        continue;
      ram.add(Region::start_size(offset, sz, ".ram", Region::Ram));
      parsed = true;
    }

  if (!parsed)
    Platform_base::platform->setup_memory_map();

  dump_ram_map(true);
}

void init_regions()
{
  Platform_base *plat = Platform_base::platform;
  unsigned long long pstart = plat->to_phys(Link::image_start());
  unsigned long long pend = plat->to_phys(Link::image_end());
  regions.add(Region::start_size(pstart, static_cast<unsigned long>(pend - pstart), ".bootstrap",
                                 Region::Boot));
}

extern "C" void startup(const char *cmdline)
{
  if (!cmdline || !*cmdline)
    cmdline = builtin_cmdline;

  if (check_arg(cmdline, Loader_options::Noserial))
    {
      set_stdio_uart(nullptr);
      kuart_flags |= Nq_kernel_options::F_noserial;
    }

  Platform_base *plat = Platform_base::platform;
  if (!plat)
    {
      // Nothing else would send the unterminated line before the CPU stops.
      printf("No platform found, hangup.");
      Console::flush_stdout();
      Cpu::spin_forever();
    }

  // The board's RAM limit and module area; "-modaddr" may move the area.
  mem_end = plat->board().ram_end;
  _mod_addr = plat->board().module_area;

  if (check_arg(cmdline, Loader_options::Wait))
    wait_for_key();

  print_banner();

  Internal_module_list internal_mods;
  plat->init_dt(internal_mods);

  regions.init(__regs, "regions");
  ram.init(__ram, "RAM", get_memory_max_size(cmdline), mem_end);

  setup_memory_map(cmdline);
  plat->exit_boot_services();
  init_regions();
  plat->modules()->reserve();
  // Damage in flash or in transfer shows before any module is read as a program or moved.
  if (check_arg(cmdline, Loader_options::Verify))
    verify_module_digests();

  setup_mod_addr(cmdline, plat->board().ram_base);
  nq_uint8_t presetmem_value = 0;
  bool const presetmem = presetmem_option(cmdline, &presetmem_value);

  Boot_modules *mods = plat->modules();
  int const idx_kern = mods->base_mod_idx(Mod_info_flag_mod_kernel);
  int const idx_sigma0 = mods->base_mod_idx(Mod_info_flag_mod_sigma0);
  int const idx_roottask = mods->base_mod_idx(Mod_info_flag_mod_roottask);
  if (idx_kern < 0)
    panic("No kernel module available");

  // Where each program is placed, before anything moves.
  unsigned long kernel_offset = 0, sigma0_offset = 0, roottask_offset = 0;
  add_elf_regions(mods->module(idx_kern, true), Region::Kernel, &kernel_offset, Kernel_min_align);
  if (idx_sigma0 < 0)
    puts("  WARNING: No sigma0 module specified -- setup might not boot!");
  else
    add_elf_regions(mods->module(idx_sigma0, true), Region::Sigma0, &sigma0_offset, 0);
  if (idx_roottask < 0)
    puts("  WARNING: No roottask module specified -- setup might not boot!");
  else
    add_elf_regions(mods->module(idx_roottask, true), Region::Root, &roottask_offset, 0);

  // The modules move into their area; from here on the module set describes the copies.
  nqutil_nqmod_info *mbi = plat->modules()->construct_mbi(_mod_addr, internal_mods);
  assert(mbi->mods_count <= 128);
  nqutil_nqmod_mod const *mb_mod
      = reinterpret_cast<nqutil_nqmod_mod const *>(static_cast<unsigned long>(mbi->mods_addr));
  regions.optimize();

  // An absent program leaves its entry address 0.
  boot_info_t boot_info;
  boot_info.kernel_start = load_elf_module(mods->module(idx_kern, true), "[KERNEL]", kernel_offset);

  nq_kernel_info_t *nqi = find_kip(mods->module(idx_kern, true), kernel_offset);
  plat->setup_kernel_config(nqi);

  // The kernel calls sigma0 and the root task, at the entries as they are linked.
  if (idx_sigma0 >= 0)
    boot_info.sigma0_start = load_elf_module(mods->module(idx_sigma0, true), "[SIGMA0]",
                                             sigma0_offset, Entry_space::Virtual);
  if (idx_roottask >= 0)
    boot_info.roottask_start = load_elf_module(mods->module(idx_roottask, true), "[ROOTTASK]",
                                               roottask_offset, Entry_space::Virtual);

  plat->late_setup(nqi);
  regions.optimize();
  regions.dump();

  Nq_kernel_options::Options *lko = find_kopts(mods->module(idx_kern, true), nqi, kernel_offset);

  // Everything is placed: what is still free may be overwritten.
  if (presetmem)
    fill_mem(presetmem_value);

  // The kernel's command line is its entry's in the module information record; without one
  // the kernel gets no options.
  char const *kcmdline
      = reinterpret_cast<char const *>(static_cast<unsigned long>(mb_mod[0].cmdline));
  fill_kernel_options(kcmdline ? kcmdline : "", lko);
  search_and_setup_utest_feature(kcmdline ? kcmdline : "", nqi);

  init_kip(nqi, &boot_info, mbi, &ram, &regions);

  printf("  Starting kernel ");
  print_module_name(kcmdline, "[KERNEL]");
  printf(" at %08lx\n", static_cast<unsigned long>(boot_info.kernel_start));

  plat->setup_kernel_options(lko);
  plat->boot_kernel(boot_info.kernel_start);
}
