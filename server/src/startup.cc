#include "startup.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "panic.h"

Region __ram[32];
Region __regs[300];
Region_list ram;
Region_list regions;

unsigned long long mem_end = 0xBD000000;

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
  const char *c = check_arg(cmdline, "-maxmem=");
  if (!c)
    return ~0ULL;

  unsigned long mib = strtoul(c + 8, nullptr, 10);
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
  memset(reinterpret_cast<void *>(begin), val, end - begin + 1);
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

      // `regions` is sorted: fill each hole before the next used range.
      for (Region const *g = regions.begin(); g != regions.end(); ++g)
        {
          if (g->end() < b)
            continue;
          if (g->begin() > e)
            break;
          if (b < g->begin())
            verbose_memset(static_cast<unsigned long>(b),
                           static_cast<unsigned long>(g->begin() - 1), fill_value);
          b = g->end() + 1;
        }
      if (b <= e)
        verbose_memset(static_cast<unsigned long>(b), static_cast<unsigned long>(e), fill_value);
    }
}

// The boot driver `startup` and its stages follow below this line.
