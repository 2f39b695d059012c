#pragma once

// The image's attribute block: who made the image, when, from what, and for which board.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "error.h"

namespace Mkbootimage {

struct Attribute
{
  std::string key;
  std::string value;
};

// The attributes of a fresh image built from the manifest named `manifest_name`, loaded at
// `load_addr` on the board `platform` (nqi:PT), whose RAM starts at `ram_base`. The dates come from
// SOURCE_DATE_EPOCH when it is set, so that builds can be reproduced.
Result<std::vector<Attribute>> fresh_image_attributes(std::string const &manifest_name,
                                                      uint64_t load_addr, uint64_t ram_base,
                                                      std::string const &platform);

// The block: "ATTR", the entries, the end byte.
Result<std::vector<uint8_t>> encode_attributes(std::vector<Attribute> const &attrs);

// Reads the block from the `size` bytes at `b`, up to its end byte. Errors carry no file name.
Result<std::vector<Attribute>> decode_attributes(uint8_t const *b, size_t size);

} // namespace Mkbootimage
