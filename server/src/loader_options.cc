#include "loader_options.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "panic.h"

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

namespace {

enum : unsigned long
{
  Max_modaddr = 0x7ffffffe,
  Page_size = 0x1000,
};

unsigned long long page_up(unsigned long long a)
{
  return (a + Page_size - 1) & ~(Page_size - 1ULL);
}

} // namespace

// The value stands one separator behind the option; an option that ends the command line has
// none and counts as not given.
unsigned long modaddr_option(const char *cmdline, unsigned long ram_base, unsigned long area)
{
  auto const &option = Loader_options::Modaddr;
  const char *s = check_arg(cmdline, option);
  unsigned long long a = area;
  if (s && s[sizeof(option) - 1])
    {
      unsigned long addr = strtoul(s + sizeof(option), nullptr, 0);
      a = static_cast<unsigned long long>(ram_base) + addr;
      // Rounded up to a page, a value in the address space's last page would wrap round to 0.
      if (addr > Max_modaddr || page_up(a) >> 32)
        panic("Bogus '-modaddr 0x%lx' parameter\n", addr);
    }
  return static_cast<unsigned long>(page_up(a));
}

bool presetmem_option(const char *cmdline, nq_uint8_t *value)
{
  auto const &option = Loader_options::Presetmem;
  const char *s = check_arg(cmdline, option);
  if (!s)
    return false;
  *value = static_cast<nq_uint8_t>(strtoul(s + sizeof(option) - 1, nullptr, 0));
  return true;
}
