// The boot simulator's check of the user's file before it simulates (check_boot_image).
// Input: the file's bytes.
//
// A refused file gets a one-line reason. An accepted one lies in the simulated RAM window at
// its link address (where the simulation copies it), carries its image information record,
// and has its module table and the CPU start-up code inside it: what the simulation then
// reads and writes without further checks.

#include <string.h>

#include <string>

#include "boot_image.h"
#include "fuzz_check.h"
#include "host_ram.h"
#include "image.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  Bootsim::Boot_image img;
  img.path = "fuzz.img";
  img.bytes.assign(data, data + size);
  std::string error;
  bool const ok = check_boot_image(&img, &error);
  if (!ok)
    {
      FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos, error);
      return 0;
    }
  FUZZ_CHECK(error.empty(), error);

  unsigned long long const begin = img.link_address, end = begin + size;
  unsigned long long const window_end = Host::ram_base() + (unsigned long long)Host::Ram_size;
  FUZZ_CHECK(begin >= Host::ram_base() && end <= window_end,
             "the image lies outside the RAM window: " + std::to_string(begin) + "+"
                 + std::to_string(size));
  FUZZ_CHECK(img.end() == end, "the image's end wraps around");

  FUZZ_CHECK(img.info_offset + sizeof(Image_info) <= size
                 && memcmp(data + img.info_offset, Image_info_magic, sizeof(Image_info_magic)) == 0
                 && memcmp(&img.info, data + img.info_offset, sizeof(Image_info)) == 0,
             "the image information record");

  FUZZ_CHECK(img.cpu_boot_start >= begin && img.cpu_boot_start < img.cpu_boot_end
                 && img.cpu_boot_end <= end,
             "the CPU start-up code lies outside the image");

  Image_info const &i = img.info;
  if (i.version && i.end_of_binary && i.module_data_start && i.module_header)
    {
      FUZZ_CHECK(i.module_header <= size && size - i.module_header >= sizeof(Mod_header),
                 "the module header lies outside the image");
      Mod_header h;
      memcpy(&h, data + i.module_header, sizeof(h));
      unsigned long long const records = (h.flags & Mod_header_flag_direct_addressing)
                                             ? h.mods - begin
                                             : i.module_header + h.mods;
      FUZZ_CHECK(records <= size
                     && size - records >= (unsigned long long)h.num_mods * sizeof(Mod_info),
                 "the module records lie outside the image");
    }
  return 0;
}
