/*
 * Prints a module information record, one line per module, with a CRC-32 over each readable
 * module's contents. report_modules checks the entry count and then the array's end address before
 * it reads an entry, and either failure ends the report. A module with an unusable range costs
 * only its checksum: it is reported and the walk goes on. The checksum table is a compile-time
 * constant, so crc32 depends on no earlier initialisation call.
 */
#include "modules.h"

#include <stdio.h>

#include "demo_console.h"
#include "mbi.h"

namespace {

// The loader's module information record has at most this many entries.
enum : unsigned
{
  Max_modules = 128,
  Max_cmdline = 256, // printed characters of one command line
};

struct Crc_table
{
  uint32_t v[256];
};

constexpr Crc_table make_crc_table()
{
  Crc_table t{};
  // Entry i is the effect of shifting byte i out bit by bit, which lets crc32 take eight steps in
  // one lookup.
  for (uint32_t i = 0; i < 256; ++i)
    {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xedb88320 ^ (c >> 1) : c >> 1;
      t.v[i] = c;
    }
  return t;
}

constexpr Crc_table Crc = make_crc_table();

// A null result makes the caller print the number itself, so an unknown kind still shows up.
const char *kind_name(uint64_t kind)
{
  switch (kind)
    {
    case 0:
      return "module";
    case 1:
      return "kernel";
    case 2:
      return "sigma0";
    case 3:
      return "roottask";
    default:
      return nullptr;
    }
}

// The record's 64-bit addresses must lie in the 32-bit address space to be read here.
bool addressable(uint64_t a)
{
  return a <= UINT32_MAX;
}

} // namespace

uint32_t crc32(const void *data, size_t size)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t c = 0xffffffff;
  // The low byte of the running value selects the entry: a first byte 0x31 gives 0xff ^ 0x31 =
  // 0xce. With size 0 the loop is skipped and the result is 0.
  for (size_t i = 0; i < size; ++i)
    c = Crc.v[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffff;
}

void report_modules(unsigned long addr)
{
  printf("roottask.mbi: 0x%08lx\n", addr);
  if (!addr)
    {
      report_error("roottask: kip.user_ptr is 0, no module information record");
      return;
    }
  const nqutil_nqmod_info *mbi = reinterpret_cast<const nqutil_nqmod_info *>(addr);
  printf("roottask.mods: %lu\n", static_cast<unsigned long>(mbi->mods_count));
  if (mbi->mods_count > Max_modules)
    {
      report_error("roottask: mods_count %lu is more than the %u entries the loader writes",
                   static_cast<unsigned long>(mbi->mods_count), unsigned(Max_modules));
      return;
    }
  // The count is widened first, so the product is formed in 64 bits.
  if (!addressable(mbi->mods_addr + uint64_t(mbi->mods_count) * sizeof(nqutil_nqmod_mod)))
    {
      report_error("roottask: mods_addr 0x%016llx lies outside the address space",
                   static_cast<unsigned long long>(mbi->mods_addr));
      return;
    }

  const nqutil_nqmod_mod *mods
      = reinterpret_cast<const nqutil_nqmod_mod *>(static_cast<uintptr_t>(mbi->mods_addr));
  for (unsigned i = 0; i < mbi->mods_count; ++i)
    {
      const nqutil_nqmod_mod &m = mods[i];
      printf("roottask.mod[%u]: kind=", i);
      if (const char *name = kind_name(m.flags))
        fputs(name, stdout);
      else
        printf("%llu", static_cast<unsigned long long>(m.flags));
      printf(" start=0x%08llx end=0x%08llx", static_cast<unsigned long long>(m.mod_start),
             static_cast<unsigned long long>(m.mod_end));
      // The end is exclusive; start equal to end is a readable, empty module with checksum 0.
      bool readable = m.mod_start <= m.mod_end && addressable(m.mod_end);
      if (readable)
        printf(" crc32=0x%08lx",
               static_cast<unsigned long>(
                   crc32(reinterpret_cast<const void *>(static_cast<uintptr_t>(m.mod_start)),
                         static_cast<size_t>(m.mod_end - m.mod_start))));
      else
        fputs(" crc32=none", stdout);
      fputs(" cmdline=", stdout);
      if (!m.cmdline)
        fputs("none", stdout);
      else if (addressable(m.cmdline))
        print_quoted(reinterpret_cast<const char *>(static_cast<uintptr_t>(m.cmdline)),
                     Max_cmdline);
      else
        fputs("unreadable", stdout);
      putchar('\n');
      // Reported only after the newline, so the entry's own line is complete first.
      if (!readable)
        report_error("roottask: module %u spans 0x%016llx to 0x%016llx, not readable", i,
                     static_cast<unsigned long long>(m.mod_start),
                     static_cast<unsigned long long>(m.mod_end));
    }
}
