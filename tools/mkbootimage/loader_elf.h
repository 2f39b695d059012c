#pragma once

// The linked loader, read from its ELF file: the bytes that start the image and the places
// inside them that the image tool fills in.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "board.h"
#include "error.h"

namespace Mkbootimage {

struct Loader
{
  std::string path;
  uint32_t link_addr = 0; // lowest loadable address: the image's first byte
  uint32_t end = 0;       // one past the zero-initialised data (at least _end)
  // The loader's image from link_addr to end: its loadable contents laid out by physical
  // address, zero-initialised data and gaps as zero bytes.
  std::vector<uint8_t> bytes;
  size_t image_info_offset = 0;
  Board board{}; // the board it is built for: its record in the loader's data

  // The 8-byte end slot of the entry code (symbol crt_end_bin), if the loader has one.
  bool has_end_slot = false;
  uint32_t end_slot_addr = 0;
  size_t end_slot_offset = 0;
};

// Reads the loader at `path`, an ARM ELF-32 executable with the zImage header at its first
// byte, the image information record and one board record in its data, whose loadable bytes
// must lie in its board's RAM window.
Result<Loader> read_loader(std::string const &path);

} // namespace Mkbootimage
