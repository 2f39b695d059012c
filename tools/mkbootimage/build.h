#pragma once

// `mkbootimage build`: the loader and the manifest's modules packed into one boot image.

#include <stdint.h>

#include <string>

#include "error.h"

namespace Mkbootimage {

struct Build_summary
{
  unsigned modules;
  uint64_t size;
  uint64_t load_addr;
};

Result<Build_summary> build_image(std::string const &manifest, std::string const &loader,
                                  std::string const &output);

} // namespace Mkbootimage
