#pragma once

// A boot image as the simulation takes it: the file's bytes, checked to be an image of this
// loader, and the link values the loader reads about itself, which on the board come from the
// image's link and from the entry code.

#include <stdint.h>

#include <string>
#include <vector>

#include "board.h"
#include "boot_image.h"

namespace Bootsim {

struct Boot_image
{
  std::string path;
  std::vector<uint8_t> bytes;
  size_t info_offset = 0;           // of the image information record
  Image_info info{};                // the record as the file holds it
  unsigned long link_address = 0;   // _start, from the zImage header
  unsigned long image_end = 0;      // _end: end of the loader's code, data and zeroed data
  unsigned long payload_end = 0;    // the entry code's end slot: one past the payload
  unsigned long cpu_boot_start = 0; // the entry code's CPU start-up code, where secondary
  unsigned long cpu_boot_end = 0;   //   CPUs park: [start, end)
  std::string build_line;           // the loader's own build line, empty when not found
  Board board{};                    // the board the image's loader is built for

  unsigned long end() const { return link_address + bytes.size(); }
};

// Reads `path` and checks that it is a boot image made for this loader that fits in the
// simulated RAM window, and for a board whose RAM and devices the simulation can place. False with
// a message (without the file's name) when it is not.
bool read_boot_image(std::string const &path, Boot_image *img, std::string *error);

// The same check on the bytes already in `img->bytes`.
bool check_boot_image(Boot_image *img, std::string *error);

// Puts the image at its link address in the RAM window, where the entry code moves it, and
// hands the loader its image information record.
void place(Boot_image const &img);

} // namespace Bootsim
