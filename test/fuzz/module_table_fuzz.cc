// The module table path of a boot: the start-up step (init_modules_infos), the module set's reserve
// and construct_mbi (relocation and the module information record), on any image placed in the
// board's RAM window at the loader's link address, as the firmware leaves it.
//
// Input: the image. Its image information record is the first copy of the record's magic in it, as
// the image tool finds it in the loader's data; an input without one is skipped.
//
// The RAM the loader is told about ends at Fuzz::Ram_end; the rest of the window is made
// inaccessible, so a read or write outside RAM is a crash. Properties: a run either ends in the
// fatal path or passes every step; once the start-up step has passed, the header, the records,
// every string with its NUL and every module's contents lie inside the image's payload area, no
// string in the table or a module's contents, and the records do not overlap the header; once
// construct_mbi has passed, the record lists every module, and every module's bytes in its new
// place are the bytes the image held.

#include <algorithm>
#include <string>
#include <vector>

#include "boot_modules.h"
#include "fuzz_check.h"
#include "fuzz_ram.h"
#include "host_console.h"
#include "host_cpu.h"
#include "host_link.h"
#include "host_platform.h"
#include "host_ram.h"
#include "mbi.h"
#include "memory.h"
#include "startup.h"

namespace {

enum : unsigned long
{
  Run = 0x81000000,
  Max_image = 0x100000,
};

char *at(unsigned long long a)
{
  return reinterpret_cast<char *>(static_cast<unsigned long>(a));
}

// The image's payload area, as the start-up step has rebased it, up to the image's end.
bool inside(unsigned long long a, unsigned long long size, unsigned long end)
{
  unsigned long long const begin = image_info.module_data_start;
  return a >= begin && a <= end && size <= end - a;
}

// Inside, with its NUL, and clear of the table and of every module's contents.
bool string_inside(unsigned long long a, unsigned long end)
{
  if (!inside(a, 0, end))
    return false;
  char const *nul = std::find(at(a), at(end), '\0');
  if (nul == at(end))
    return false;
  unsigned long const last = reinterpret_cast<unsigned long>(nul);
  if (a < reinterpret_cast<unsigned long>(mod_end_iter())
      && reinterpret_cast<unsigned long>(mod_header) <= last)
    return false;
  for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
    if (a < mi->start + mi->size && mi->start <= last)
      return false;
  return true;
}

// The table after the start-up step: everything it names lies inside the image.
void check_table(unsigned long end)
{
  unsigned long const hdr = reinterpret_cast<unsigned long>(mod_header);
  FUZZ_CHECK(inside(hdr, sizeof(Mod_header), end), std::to_string(hdr));
  unsigned long const recs = reinterpret_cast<unsigned long>(module_infos);
  unsigned long long const recs_size = 1ULL * mod_header->num_mods * sizeof(Mod_info);
  FUZZ_CHECK(inside(recs, recs_size, end), "records");
  FUZZ_CHECK(recs >= hdr + sizeof(Mod_header) || recs + recs_size <= hdr, "records on the header");
  FUZZ_CHECK(string_inside(mod_header->mbi_cmdline, end), "loader command line");
  for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
    {
      FUZZ_CHECK(string_inside(mi->name, end) && string_inside(mi->cmdline, end)
                     && string_inside(mi->md5sum_compr, end)
                     && string_inside(mi->md5sum_uncompr, end),
                 "strings of module " + std::to_string(mi - module_infos));
      FUZZ_CHECK(inside(mi->start, mi->size, end),
                 "contents of module " + std::to_string(mi - module_infos));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size > Max_image)
    return 0;
  uint8_t const *rec = std::search(data, data + size, Image_info_magic,
                                   Image_info_magic + sizeof(Image_info_magic));
  if (size - (rec - data) < sizeof(Image_info))
    return 0;

  Fuzz::seal_ram_end();
  memcpy(at(Run), data, size);
  memcpy(&image_info, rec, sizeof(Image_info));
  unsigned long const end = Run + size;
  Host::link().image_start = Run;
  Host::link().image_end = Run + (rec - data);
  Host::link().module_data_end = end;
  modinfo_max_payload_addr = 0;

  Host::Test_platform plat;
  Host::Chosen_platform chosen(&plat);
  ram.init(__ram, "RAM", Region_list::No_limit, mem_end);
  ram.add(Region(Host::Ram_base, Fuzz::Ram_end - 1, ".ram", Region::Ram));
  regions.init(__regs, "regions");
  regions.add(Region(Run, Run + (rec - data) + sizeof(Image_info) - 1, ".bootstrap", Region::Boot));

  Host::Capture_uart uart;
  Host::Console_capture cap(&uart);
  bool table_ok = false;
  std::vector<std::string> contents;
  nqutil_nqmod_info *mbi = nullptr;
  Host::halts([&] {
    init_modules_infos();
    check_table(end);
    table_ok = true;
    for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
      contents.emplace_back(at(mi->start), mi->size);
    plat.reserve();
    mbi = plat.construct_mbi(0x81100000, Internal_module_list());
  });
  cap.flush();
  if (!mbi)
    return 0;
  FUZZ_CHECK(table_ok, "construct_mbi ran on a table that was not checked");

  // The record's entries: the base modules first, then the others, each in table order.
  unsigned const n = mod_header->num_mods;
  FUZZ_CHECK(mbi->mods_count == n, std::to_string(mbi->mods_count));
  nqutil_nqmod_mod const *e
      = reinterpret_cast<nqutil_nqmod_mod const *>(static_cast<unsigned long>(mbi->mods_addr));
  unsigned k = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (unsigned i = 0; i < n; ++i)
      {
        if (Boot_modules::is_base_module(&module_infos[i]) != (pass == 0))
          continue;
        FUZZ_CHECK(e[k].mod_end - e[k].mod_start == contents[i].size(), std::to_string(i));
        FUZZ_CHECK(e[k].mod_start >= Host::Ram_base && e[k].mod_end <= Fuzz::Ram_end,
                   "module " + std::to_string(i) + " moved outside RAM");
        FUZZ_CHECK(memcmp(at(e[k].mod_start), contents[i].data(), contents[i].size()) == 0,
                   "module " + std::to_string(i) + " changed on its way");
        ++k;
      }
  return 0;
}
