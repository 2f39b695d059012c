#include "koptions.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

using namespace Nq_kernel_options;

Nq_kernel_options::Uart kuart;
unsigned int kuart_flags;

namespace {

struct Boolean_opt
{
  char const *s;
  uint32_t flag;
};

struct Unsigned_opt
{
  char const *s;
  uint32_t flag;
  unsigned offset; // of the 32-bit field in Options
};

struct String_opt
{
  char const *s;
  uint32_t flag;
  unsigned size; // of the field, terminator included
  unsigned offset;
};

// Every option text begins with a blank, so the first word of the line, the kernel's own
// name, is never taken for an option. The order is the order of matching.
constexpr Boolean_opt boolean_opts[] = {
  { " -wait", F_wait },
  { " -serial_esc", F_serial_esc },
  { " -noserial", F_noserial },
  { " -noscreen", F_noscreen },
  { " -esc", F_esc },
  { " -nokmon", F_nokmon },
  { " -nohlt", F_nohlt },
  { " -apic", F_apic },
  { " -loadcnt", F_loadcnt },
  { " -watchdog", F_watchdog },
  { " -irq0", F_irq0 },
  { " -nosfn", F_nosfn },
  { " -kmon_never_stop", F_kmon_never_stop },
};

constexpr Unsigned_opt unsigned_opts[] = {
  { " -kmemsize", F_kmemsize, offsetof(Options, kmemsize) },
  { " -tbuf_entries", F_tbuf_entries, offsetof(Options, tbuf_entries) },
  { " -out_buf", F_out_buf, offsetof(Options, out_buf) },
};

constexpr String_opt string_opts[] = {
  { " -kmon_cmd", F_kmon_cmd, sizeof(Options::kmon_cmd), offsetof(Options, kmon_cmd) },
};

// The record comes from the kernel image at any address: its 32-bit fields are read and
// written a byte at a time, little-endian.
uint32_t get32(Options const *lko, unsigned offset)
{
  auto const *p = reinterpret_cast<unsigned char const *>(lko) + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(Options *lko, unsigned offset, uint32_t v)
{
  auto *p = reinterpret_cast<unsigned char *>(lko) + offset;
  p[0] = v;
  p[1] = v >> 8;
  p[2] = v >> 16;
  p[3] = v >> 24;
}

// Where `text` ends in `s` when `s` begins with it; null when it does not.
char const *behind(char const *s, char const *text)
{
  for (; *text; ++s, ++text)
    if (*s != *text)
      return nullptr;
  return s;
}

// The value of an option whose first occurrence ends at `at` (null: none): the text one
// separator behind it when that is a blank or "=", else null.
char const *option_value(char const *at)
{
  if (!at || (*at != ' ' && *at != '='))
    return nullptr;
  return at + 1;
}

// strtol with base 0, the value held to the signed 32-bit range.
int32_t to_int32(char const *s)
{
  long v = strtol(s, nullptr, 0);
  if (v > INT32_MAX)
    return INT32_MAX;
  if (v < INT32_MIN)
    return INT32_MIN;
  return v;
}

} // namespace

void kcmdline_parse(const char *cmdline, Options *lko)
{
  uint32_t flags = get32(lko, offsetof(Options, flags));

  // One walk over the line. Every option's text begins with a blank and a dash, so only a
  // dash behind a blank can start one; the legacy texts may start at any dash. For the
  // options with a value the first occurrence counts: where it ends is kept.
  constexpr unsigned Num_unsigned = sizeof(unsigned_opts) / sizeof(unsigned_opts[0]);
  constexpr unsigned Num_string = sizeof(string_opts) / sizeof(string_opts[0]);
  char const *unsigned_end[Num_unsigned] = {};
  char const *string_end[Num_string] = {};
  bool legacy = false;
  for (char const *c = cmdline; *c; ++c)
    {
      if (*c != '-')
        continue;
      if (behind(c, "-comport") || behind(c, "-comspeed") || behind(c, "-comirq"))
        legacy = true;
      if (c == cmdline || c[-1] != ' ')
        continue;
      for (auto const &o : boolean_opts)
        if (behind(c, o.s + 1))
          flags |= o.flag;
      for (unsigned i = 0; i < Num_unsigned; ++i)
        if (!unsigned_end[i])
          unsigned_end[i] = behind(c, unsigned_opts[i].s + 1);
      for (unsigned i = 0; i < Num_string; ++i)
        if (!string_end[i])
          string_end[i] = behind(c, string_opts[i].s + 1);
    }

  for (unsigned i = 0; i < Num_unsigned; ++i)
    if (char const *v = option_value(unsigned_end[i]))
      {
        flags |= unsigned_opts[i].flag;
        put32(lko, unsigned_opts[i].offset, uint32_t(to_int32(v)));
      }

  for (unsigned i = 0; i < Num_string; ++i)
    if (char const *v = option_value(string_end[i]))
      {
        auto const &o = string_opts[i];
        flags |= o.flag;
        char *dst = reinterpret_cast<char *>(lko) + o.offset;
        unsigned n = 0;
        for (; n < o.size - 1 && v[n] && v[n] != ' '; ++n)
          dst[n] = v[n];
        dst[n] = 0;
      }

  put32(lko, offsetof(Options, flags), flags);

  if (legacy)
    puts("WARNING: Command line options -comport, -comspeed and -comirq\n"
         "         have been moved to bootstrap and are shared between\n"
         "         Tarnik and bootstrap now. Please remove them from\n"
         "         your Tarnik command line, they do not have an effect\n"
         "         there.");
}
