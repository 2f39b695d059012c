// The module table path of a boot: the start-up step (init_modules_infos), the module set's reserve
// and construct_mbi (relocation and the module information record), on any image placed in the
// board's RAM window at the loader's link address, as the firmware leaves it. Each image that
// passes the start-up step is relocated into module areas above all its modules (the default
// 0x81100000), at the page of its lowest module, at the page of one module among the others
// (by the input's size), and at the bottom of RAM, below the image: modules move up and down
// over one another's sources.
//
// Input: the image. Its image information record is the first copy of the record's magic in it, as
// the image tool finds it in the loader's data; an input without one is skipped.
//
// The RAM the loader is told about ends at Fuzz::Ram_end; the rest of the window is made
// inaccessible, so a read or write outside RAM is a crash. Properties: a run either ends in the
// fatal path or passes every step; once the start-up step has passed, the header, the records,
// every string with its NUL and every module's contents lie inside the image's payload area, no
// string in the table or a module's contents, and the records do not overlap the header; once
// construct_mbi has passed, the record lists every module, each at or above the module area's
// lower bound and inside RAM, and every module's bytes in its new place are the bytes the image
// held.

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
#include "memory_map.h"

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

// Where the loader takes the payload to end: the entry code's end slot (here the input's end)
// where the rebased record still names one, else the zImage header's end word, relative to its
// start word.
unsigned long payload_end(uint8_t const *data, size_t size, Image_info const &info)
{
  if (info.bin_addr_end_bin && info.bin_addr_end_bin + (Run - info.start_of_binary))
    return Run + size;
  uint32_t start, end;
  memcpy(&start, data + Zimage_start_offset, 4);
  memcpy(&end, data + Zimage_end_offset, 4);
  return Run + (end - start);
}

// The image at the loader's link address, as the firmware leaves it, and the loader's lists
// as the boot driver has them before the module set records anything.
void place(uint8_t const *data, size_t size, uint8_t const *rec)
{
  memcpy(at(Run), data, size);
  memcpy(&image_info, rec, sizeof(Image_info));
  Host::link().image_start = Run;
  Host::link().image_end = Run + (rec - data);
  Host::link().module_data_end = Run + size;
  modinfo_max_payload_addr = 0;
  ram.init(__ram, "RAM", Region_list::No_limit, mem_end);
  ram.add(Region(Host::ram_base(), Fuzz::Ram_end - 1, ".ram", Region::Ram));
  regions.init(__regs, "regions");
  regions.add(Region(Run, Run + (rec - data) + sizeof(Image_info) - 1, ".bootstrap", Region::Boot));
}

// Runs `f` on the loader's console, captured; whether it ended in the fatal path. The capture
// ends before any property is checked, so a broken one is reported on standard error.
template <typename F> bool fatal(F &&f)
{
  Host::Capture_uart uart;
  Host::Console_capture cap(&uart);
  bool const halted = Host::halts(f);
  cap.flush();
  return halted;
}

// After a relocation into the area at or above `modaddr`: the base modules first, then the
// others, each in table order, each where it may be and holding the bytes the image held.
void check_record(nqutil_nqmod_info const *mbi, unsigned long modaddr,
                  std::vector<std::string> const &contents)
{
  unsigned const n = mod_header->num_mods;
  std::string const area = " (area " + std::to_string(modaddr) + ")";
  FUZZ_CHECK(mbi->mods_count == n, std::to_string(mbi->mods_count) + area);
  nqutil_nqmod_mod const *e
      = reinterpret_cast<nqutil_nqmod_mod const *>(static_cast<unsigned long>(mbi->mods_addr));
  unsigned k = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (unsigned i = 0; i < n; ++i)
      {
        if (Boot_modules::is_base_module(&module_infos[i]) != (pass == 0))
          continue;
        std::string const what = "module " + std::to_string(i) + area;
        FUZZ_CHECK(e[k].mod_end - e[k].mod_start == contents[i].size(), what);
        FUZZ_CHECK(e[k].mod_start >= modaddr, what + " moved below the area");
        FUZZ_CHECK(e[k].mod_start >= Host::ram_base() && e[k].mod_end <= Fuzz::Ram_end,
                   what + " moved outside RAM");
        FUZZ_CHECK(memcmp(at(e[k].mod_start), contents[i].data(), contents[i].size()) == 0,
                   what + " changed on its way");
        ++k;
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

  // What lies in the window behind the input is not the input's: an image whose header claims
  // more is skipped. (The record lies behind the header, so the input holds the header.)
  Image_info info;
  memcpy(&info, rec, sizeof(info));
  unsigned long const end = payload_end(data, size, info);
  if (end > Run + size)
    return 0;

  Fuzz::seal_ram_end();
  Host::Test_platform plat;
  Host::Chosen_platform chosen(&plat);

  // The start-up step once: what the table holds, and where its modules start.
  place(data, size, rec);
  if (fatal([] { init_modules_infos(); }))
    return 0;
  check_table(end);
  std::vector<std::string> contents;
  std::vector<unsigned long> starts;
  for (Mod_info const *mi = module_infos; mi != mod_end_iter(); ++mi)
    {
      contents.emplace_back(at(mi->start), mi->size);
      starts.push_back(static_cast<unsigned long>(mi->start));
    }

  std::vector<unsigned long> areas{ 0x81100000, Host::ram_base() };
  std::sort(starts.begin(), starts.end());
  if (!starts.empty())
    {
      areas.push_back(starts.front() & ~4095UL);
      areas.push_back(starts[size % starts.size()] & ~4095UL);
    }

  for (unsigned long modaddr : areas)
    {
      place(data, size, rec);
      FUZZ_CHECK(!fatal([] { init_modules_infos(); }),
                 "the start-up step refused a table it had passed");
      nqutil_nqmod_info *mbi = nullptr;
      if (!fatal([&] {
            plat.reserve();
            mbi = plat.construct_mbi(modaddr, Internal_module_list());
          }))
        check_record(mbi, modaddr, contents);
    }
  return 0;
}
