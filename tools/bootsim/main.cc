// bootsim: runs the loader on the host against the simulated i.MX board its loader is built
// for and shows what a boot of an image prints and where everything lands.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu.h"
#include "image.h"
#include "map.h"
#include "output.h"
#include "run.h"
#include "sim_board.h"
#include "summary.h"

using namespace Bootsim;

namespace {

char const Usage[]
    = "usage: bootsim IMAGE [--ram SIZE] [--map FILE.svg] [--json FILE] [--keys TEXT]\n"
      "               [--mode hyp|svc] [--dtb FILE [--dtb-at ADDR]] [--strip-cr] [--no-summary]\n"
      "  --ram SIZE      the board's RAM: a power of two from 32M to 512M (default 512M)\n"
      "  --map FILE.svg  a picture of the final physical memory map\n"
      "  --json FILE     the map, the kernel's records, the console log and the summary as one\n"
      "                  JSON object (FILE - : on standard output instead of log and summary)\n"
      "  --keys TEXT     the keys the serial console receives, one byte each, in order\n"
      "  --mode hyp|svc  the CPU mode the firmware enters the image in (default: the\n"
      "                  emulator's for the image's board, hyp where it does not know the board)\n"
      "  --dtb FILE      the device tree the firmware hands over in r2, its memory node set to\n"
      "                  the RAM (without it r2 points at an ATAG list 0x100 above the RAM base)\n"
      "  --dtb-at ADDR   where the firmware puts it (default: where QEMU does, RAM base +\n"
      "                  min(128 MiB, RAM / 2)); the image lies over it where they meet\n"
      "  --strip-cr      the console log with LF line ends instead of CR LF\n"
      "  --no-summary    the console log only\n"
      "Exit status: 0 the kernel was entered, 1 the run ended without it, 2 bad usage or input,\n"
      "or an output file that could not be written.\n";

// Two names share 2: main returns it for bad options, an image that is refused, and an output file
// it could not write.
enum : int
{
  Exit_kernel = 0,
  Exit_no_kernel = 1,
  Exit_usage = 2,
  Exit_output = 2,
};

enum : unsigned long long
{
  Min_ram = 32ULL << 20,
  Max_ram = 512ULL << 20,
};

int usage_error(std::string const &what)
{
  fprintf(stderr, "bootsim: %s\n%s", what.c_str(), Usage);
  return Exit_usage;
}

// "64M", "0x4000000", "1G": a number (C notation) with an optional suffix K, M or G.
bool parse_size(std::string const &s, unsigned long long *bytes)
{
  // strtoull accepts a minus sign and wraps the number around, so "-1" would pass as the largest
  // value.
  if (s.empty() || s[0] == '-')
    return false;
  char *end;
  // strtoull reports a number out of range through errno, which a success leaves alone, so it must
  // be 0 beforehand.
  errno = 0;
  unsigned long long v = strtoull(s.c_str(), &end, 0);
  if (errno || end == s.c_str())
    return false;
  unsigned shift = 0;
  if (*end == 'K' || *end == 'k')
    shift = 10, ++end;
  else if (*end == 'M' || *end == 'm')
    shift = 20, ++end;
  else if (*end == 'G' || *end == 'g')
    shift = 30, ++end;
  // Refuses trailing text, as in "64MB", and numbers whose shift would lose high bits: with G the
  // largest is 2^34 - 1. "64M" gives 64 << 20 = 0x4000000.
  if (*end || v > (~0ULL >> shift))
    return false;
  *bytes = v << shift;
  return true;
}

// Drops a CR only directly before an LF: "a\r\r\n" becomes "a\r\n", and a CR alone or at the end
// stays.
std::string strip_cr(std::string const &s)
{
  std::string t;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
      t += s[i];
  return t;
}

} // namespace

int main(int argc, char **argv)
{
  Board_setup board{ Max_ram, Cpu::Mode_hyp, "", {}, 0 };
  bool lf = false, summary = true, mode_given = false;
  std::string image, json_file, map_file, dtb_file;

  for (int i = 1; i < argc; ++i)
    {
      std::string a = argv[i], value;
      bool has_value = false;
      size_t eq = a.find('=');
      if (a.rfind("--", 0) == 0 && eq != std::string::npos)
        value = a.substr(eq + 1), a.erase(eq), has_value = true;
      bool const takes_value = a == "--ram" || a == "--keys" || a == "--mode" || a == "--map"
                               || a == "--json" || a == "--dtb" || a == "--dtb-at";
      if (takes_value && !has_value)
        {
          if (i + 1 == argc)
            return usage_error(a + " needs a value");
          value = argv[++i];
        }
      else if (!takes_value && has_value)
        return usage_error(a + " takes no value");

      if (a == "--ram")
        {
          unsigned long long size;
          if (!parse_size(value, &size) || size < Min_ram || size > Max_ram || (size & (size - 1)))
            return usage_error("--ram " + value
                               + ": the board's RAM is a power of two from 32M to 512M");
          board.ram_size = size;
        }
      else if (a == "--keys")
        board.keys = value;
      else if (a == "--dtb")
        {
          std::ifstream f(value, std::ios::binary);
          board.dtb.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
          if (!f.good() && !f.eof())
            return usage_error("--dtb " + value + ": cannot be read");
          if (board.dtb.empty())
            return usage_error("--dtb " + value + ": no such file or an empty one");
          dtb_file = value;
        }
      else if (a == "--dtb-at")
        {
          if (!parse_size(value, &board.dtb_at) || !board.dtb_at)
            return usage_error("--dtb-at " + value + ": not an address");
        }
      else if (a == "--mode")
        {
          if (value == "hyp")
            board.entry_mode = Cpu::Mode_hyp;
          else if (value == "svc")
            board.entry_mode = Cpu::Mode_svc;
          else
            return usage_error("--mode " + value + ": the firmware enters in hyp or svc");
          mode_given = true;
        }
      else if (a == "--json" || a == "--map")
        {
          if (value.empty())
            return usage_error(a + " needs a file name");
          (a == "--json" ? json_file : map_file) = value;
        }
      else if (a == "--strip-cr")
        lf = true;
      else if (a == "--no-summary")
        summary = false;
      else if (a == "-h" || a == "--help")
        return fputs(Usage, stdout), 0;
      else if (a.size() > 1 && a[0] == '-')
        return usage_error("unknown option " + a);
      else if (image.empty())
        image = a;
      else
        return usage_error("more than one image: " + image + " and " + a);
    }
  if (image.empty())
    return usage_error("no IMAGE given");
  if (!map_file.empty() && map_file == json_file)
    return usage_error("--map and --json both name " + map_file);
  if (map_file == "-")
    return usage_error("--map -: the picture goes to a file");

  Boot_image img;
  std::string error;
  if (!read_boot_image(image, &img, &error))
    {
      fprintf(stderr, "bootsim: %s: %s\n", image.c_str(), error.c_str());
      return Exit_usage;
    }
  unsigned long long const ram_end = img.board.ram_base + (unsigned long long)board.ram_size;
  if (img.end() > ram_end || img.payload_end > ram_end)
    {
      fprintf(stderr,
              "bootsim: %s: the image (0x%08lx-0x%08lx) does not fit in the board's %llu MiB of "
              "RAM (0x%08lx-0x%08llx)\n",
              image.c_str(), img.link_address, img.end() - 1,
              (unsigned long long)board.ram_size >> 20, (unsigned long)img.board.ram_base,
              ram_end - 1);
      return Exit_usage;
    }
  if (board.dtb_at && dtb_file.empty())
    return usage_error("--dtb-at without --dtb");
  if (board.dtb_at
      && (board.dtb_at < img.board.ram_base || board.dtb_at + board.dtb.size() > ram_end))
    {
      fprintf(stderr,
              "bootsim: --dtb-at 0x%llx: the tree (%zu bytes) does not fit in the RAM "
              "(0x%08lx-0x%08llx)\n",
              board.dtb_at, board.dtb.size(), (unsigned long)img.board.ram_base, ram_end - 1);
      return Exit_usage;
    }
  if (!board.dtb_at && board.dtb.size() > board.ram_size / 2)
    return usage_error("--dtb " + dtb_file + ": larger than half the RAM");
  if (!mode_given)
    board.entry_mode = entry_mode_of(img.board);

  Report r = simulate(img, board);
  int status = r.end == End::Kernel ? Exit_kernel : Exit_no_kernel;
  std::string const console = lf ? strip_cr(r.console) : r.console;

  bool const json_out = json_file == "-";
  if (json_out)
    fputs(summary_json(img, board, r, console, status).c_str(), stdout);
  else
    {
      fwrite(console.data(), 1, console.size(), stdout);
      if (summary)
        {
          if (!console.empty() && console.back() != '\n')
            fputc('\n', stdout);
          fputs(summary_text(img, board, r).c_str(), stdout);
        }
    }
  fflush(stdout);
  if (status != Exit_kernel)
    fprintf(stderr, "bootsim: %s: %s\n", image.c_str(), end_text(r).c_str());

  // The files show the run however it ended; one that cannot be written fails the run.
  auto write = [&](std::string const &path, std::string const &text) {
    std::string error;
    if (!write_file_atomically(path, text, &error))
      {
        fprintf(stderr, "bootsim: %s: %s\n", path.c_str(), error.c_str());
        status = Exit_output;
      }
  };
  if (!map_file.empty())
    write(map_file, map_svg(img, board, r));
  if (!json_file.empty() && !json_out)
    write(json_file, summary_json(img, board, r, console, status));
  return status;
}
