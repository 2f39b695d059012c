#include "memory_map.h"

#include <stdio.h>

#include "board.h"
#include "console_text.h"
#include "link.h"
#include "loader_options.h"
#include "platform.h"

Region __ram[32];
Region __regs[300];
Region_list ram;
Region_list regions;

// The build's board's; the boot driver takes it from the chosen platform's board.
unsigned long long mem_end = Nq_board.ram_end;

void dump_ram_map(bool show_total)
{
  unsigned long long total = 0;
  for (Region const *r = ram.begin(); r != ram.end(); ++r)
    {
      // "  RAM: %016llx - %016llx: %lldkB\n", without the formatter.
      Console::put_text("  RAM: ");
      Console::put_hex(r->begin(), 16, '0');
      Console::put_text(" - ");
      Console::put_hex(r->end(), 16, '0');
      Console::put_text(": ");
      Console::put_dec(r->size() >> 10);
      Console::put_text("kB\n");
      total += r->size();
    }
  if (show_total)
    {
      Console::put_text("  Total RAM: ");
      Console::put_dec(total >> 20);
      Console::put_text("MB\n");
    }
}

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
