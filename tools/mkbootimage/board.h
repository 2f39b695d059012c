#pragma once

// The board the images are for: the i.MX 6UL with its RAM window as the loader sees it.

#include <stdint.h>

namespace Mkbootimage {

inline constexpr char Board_platform[] = "imx6ul";

enum : uint64_t
{
  Board_ram_base = 0x80000000,
  Board_ram_end = 0xBD000000, // exclusive: the highest RAM address the loader accepts
};

} // namespace Mkbootimage
