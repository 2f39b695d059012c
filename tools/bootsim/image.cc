#include "image.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "boot_modules.h"
#include "host_ram.h"
#include "imx_manual.h"
#include "text.h"
#include "uart_imx.h"

namespace Bootsim {

namespace {

uint32_t word_at(std::vector<uint8_t> const &b, size_t offset)
{
  uint32_t w;
  memcpy(&w, b.data() + offset, sizeof(w));
  return w;
}

bool read_file(std::string const &path, std::vector<uint8_t> *bytes, std::string *error)
{
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return *error = std::string("cannot read: ") + strerror(errno), false;
  struct stat st;
  bool good = fstat(fd, &st) == 0;
  if (!good)
    *error = std::string("cannot read: ") + strerror(errno);
  else if (!S_ISREG(st.st_mode))
    good = false, *error = "not a regular file";
  else if (static_cast<unsigned long long>(st.st_size) > Host::Ram_size)
    good = false, *error = std::to_string(st.st_size) + " bytes: larger than the simulated RAM";
  if (good)
    {
      bytes->resize(st.st_size);
      size_t got = 0;
      while (good && got < bytes->size())
        {
          ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
          if (n < 0 && errno == EINTR)
            continue;
          if (n <= 0)
            good = false, *error = std::string("cannot read: ")
                                   + (n < 0 ? strerror(errno) : "the file got shorter");
          else
            got += n;
        }
    }
  close(fd);
  return good;
}

// The entry code's ARM instructions that lead to the CPU start-up code: the zImage header's
// branch to the first stage, the first stage's "adr r4, run" (run is where the start-up code
// begins), and the park loop of the secondary CPUs ("wfi", then a branch back to it), behind
// which it ends.
enum : uint32_t
{
  Arm_b = 0xea000000, // b, condition always; the low 24 bits are the word offset
  Arm_b_mask = 0xff000000,
  Arm_adr_r4 = 0xe28f4000, // add r4, pc, #rotated immediate
  Arm_adr_r4_mask = 0xfffff000,
  Arm_wfi = 0xe320f003,
  Arm_b_back_one = 0xeafffffd, // b to the instruction before
  First_stage_branch = 0x20,
  Start_up_code_max = 0x100, // the park loop lies within this many bytes of run
};

unsigned long branch_target(unsigned long at, uint32_t insn)
{
  int32_t words = static_cast<int32_t>(insn << 8) >> 8;
  return at + 8 + static_cast<unsigned long>(words) * 4;
}

uint32_t arm_immediate(uint32_t imm12)
{
  uint32_t v = imm12 & 0xff, rot = (imm12 >> 8) * 2;
  return rot ? (v >> rot) | (v << (32 - rot)) : v;
}

bool find_cpu_boot_code(Boot_image *img, std::string *error)
{
  std::vector<uint8_t> const &b = img->bytes;
  uint32_t const branch = word_at(b, First_stage_branch);
  if ((branch & Arm_b_mask) != Arm_b)
    return *error = "the entry code is not this loader's: no branch at offset 0x20", false;
  // Offsets are 32 bits wide here, as on the board: a branch backwards from the header
  // wraps around, so each bound is checked without adding to the offset.
  unsigned long const first = branch_target(First_stage_branch, branch);
  if (first > b.size() - 4 || (word_at(b, first) & Arm_adr_r4_mask) != Arm_adr_r4)
    return *error = "the entry code is not this loader's: its first stage does not start with "
                    "'adr r4, run'",
           false;
  unsigned long const run = first + 8 + arm_immediate(word_at(b, first) & 0xfff);
  for (unsigned long o = run; o <= b.size() - 8 && o - run < Start_up_code_max; o += 4)
    if (word_at(b, o) == Arm_wfi && word_at(b, o + 4) == Arm_b_back_one)
      {
        img->cpu_boot_start = img->link_address + run;
        img->cpu_boot_end = img->link_address + o + 8;
        return true;
      }
  *error = "the entry code is not this loader's: no CPU start-up code behind " + hex(run);
  return false;
}

// The board record of the image's loader, in the loader's own bytes (the modules may hold
// records of their own): the board it simulates. The simulated RAM window goes to its RAM
// base; its devices must lie outside that window and apart, since they are attached at their
// addresses.
bool find_board(Boot_image *img, std::string *error)
{
  std::vector<uint8_t> const &b = img->bytes;
  auto const end = b.begin() + std::min<uint64_t>(b.size(), img->image_end - img->link_address);
  auto m = std::search(b.begin(), end, Board_magic, Board_magic + sizeof(Board_magic));
  if (m == end || size_t(end - m) < sizeof(Board))
    return *error = "not an image of this loader: no board record", false;
  Board &r = img->board;
  memcpy(&r, &*m, sizeof(r));
  if (!memchr(r.name, 0, sizeof(r.name)))
    return *error = "the board record's name is not terminated", false;
  std::string const name = "the board record of " + quoted(r.name);
  if (r.link_address != img->link_address)
    return *error = name + " says the loader is linked at " + hex(r.link_address)
                    + ", the image starts at " + hex(img->link_address),
           false;
  std::string window_error;
  if (!Host::map_ram_window(r.ram_base, &window_error))
    return *error = name + " puts RAM at " + hex(r.ram_base) + ": " + window_error, false;
  if (r.uart_kind > Nq::Uart_imx::Type_imx8)
    return *error = name + " names UART family " + std::to_string(r.uart_kind)
                    + ", which the i.MX driver does not know",
           false;
  uint64_t const window_end = Host::ram_base() + uint64_t(Host::Ram_size);
  uint64_t const size = Imx_manual::Block_size;
  auto apart = [&](uint64_t a, uint64_t a_end, uint64_t b, uint64_t b_end) {
    return a_end <= b || b_end <= a;
  };
  uint64_t const uart = r.uart_base, wdog = r.wdog_base;
  if (uart + size > (1ULL << 32) || wdog + size > (1ULL << 32)
      || !apart(uart, uart + size, Host::ram_base(), window_end)
      || !apart(wdog, wdog + size, Host::ram_base(), window_end)
      || !apart(uart, uart + size, wdog, wdog + size))
    return *error = name + " puts the UART at " + hex(uart) + " and the watchdog at " + hex(wdog)
                    + ": each needs " + std::to_string(size) + " bytes of its own outside RAM",
           false;
  return true;
}

// The module header and the records must lie in the image: the loader rewrites them in place.
bool check_module_table(Boot_image const &img, std::string *error)
{
  Image_info const &i = img.info;
  if (!i.version || !i.end_of_binary || !i.module_data_start || !i.module_header)
    return true; // not filled in: the loader itself says so
  unsigned long long const size = img.bytes.size();
  if (i.module_header > size || size - i.module_header < sizeof(Mod_header))
    return *error = "the module header at offset " + hex(i.module_header)
                    + " does not lie inside the image",
           false;
  Mod_header h;
  memcpy(&h, img.bytes.data() + i.module_header, sizeof(h));
  unsigned long long records = (h.flags & Mod_header_flag_direct_addressing)
                                   ? h.mods - img.link_address
                                   : i.module_header + h.mods;
  unsigned long long const need = (unsigned long long)h.num_mods * sizeof(Mod_info);
  if (records > size || size - records < need)
    return *error = "the " + std::to_string(h.num_mods) + " module records at offset "
                    + hex(records) + " do not lie inside the image",
           false;
  return true;
}

} // namespace

bool read_boot_image(std::string const &path, Boot_image *img, std::string *error)
{
  img->path = path;
  return read_file(path, &img->bytes, error) && check_boot_image(img, error);
}

bool check_boot_image(Boot_image *img, std::string *error)
{
  std::vector<uint8_t> const &b = img->bytes;
  if (b.size() < Zimage_header_size)
    return *error = "not a boot image: " + std::to_string(b.size())
                    + " bytes, too short for a zImage header",
           false;
  if (word_at(b, Zimage_magic_offset) != Zimage_magic)
    return *error = "not a boot image: no zImage magic (0x016f2818) at offset 0x24", false;

  img->link_address = word_at(b, Zimage_start_offset);

  auto m = std::search(b.begin(), b.end(), Image_info_magic,
                       Image_info_magic + sizeof(Image_info_magic));
  if (m == b.end() || size_t(b.end() - m) < sizeof(Image_info))
    return *error = "not an image of this loader: no image information record", false;
  img->info_offset = m - b.begin();
  memcpy(&img->info, b.data() + img->info_offset, sizeof(Image_info));

  // The loader's end is its _end, which the record repeats; the payload's end is what the
  // image tool wrote into the entry code's end slot (the zImage header's end without one).
  img->image_end
      = img->info.end_of_binary ? img->info.end_of_binary : word_at(b, Zimage_end_offset);
  img->payload_end = word_at(b, Zimage_end_offset);

  // The simulated RAM lies at the board's RAM base from here on; the image must lie in it.
  if (!find_board(img, error))
    return false;
  unsigned long long const window_end = Host::ram_base() + (unsigned long long)Host::Ram_size;
  if (img->link_address < Host::ram_base()
      || img->link_address + (unsigned long long)b.size() > window_end)
    return *error = "the image (" + std::to_string(b.size()) + " bytes at its link address "
                    + hex(img->link_address) + ") does not lie inside the simulated RAM "
                    + hex(Host::ram_base()) + "-" + hex(window_end - 1),
           false;

  if (uint64_t slot = img->info.bin_addr_end_bin)
    {
      if (slot < img->link_address || slot - img->link_address + 8 > b.size())
        return *error
               = "the entry code's end slot at " + hex(slot) + " does not lie inside the image",
               false;
      img->payload_end = word_at(b, slot - img->link_address + 4);
    }

  // The firmware copies the whole file; a file that stops before the end the image tool wrote
  // into it lost its tail, and the loader would take whatever RAM holds there for modules.
  if (img->payload_end > img->end())
    return *error = "truncated: the image ends at " + hex(img->payload_end) + " ("
                    + std::to_string(img->payload_end - img->link_address)
                    + " bytes), the file holds " + std::to_string(b.size()) + " bytes",
           false;

  if (!check_module_table(*img, error) || !find_cpu_boot_code(img, error))
    return false;

  static char const build[] = "  Build: #";
  auto l = std::search(b.begin(), b.end(), build, build + sizeof(build) - 1);
  if (l != b.end())
    img->build_line.assign(l, std::find(l, std::min(l + 200, b.end()), 0));
  return true;
}

void place(Boot_image const &img)
{
  Host::ram_window();
  memcpy(reinterpret_cast<void *>(img.link_address), img.bytes.data(), img.bytes.size());
  image_info = img.info;
}

} // namespace Bootsim
