#include "kernel_records.h"

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kip.h"
#include "koptions.h"
#include "load_programs.h"
#include "loader_options.h"
#include "memory_map.h"
#include "module.h"
#include "panic.h"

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

// The record is packed and may lie at any address: it is written byte by byte.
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
