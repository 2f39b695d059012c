#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace Mkbootimage {

// An address or size as the tool prints it: "0x" and lowercase hexadecimal digits.
inline std::string hex(uint64_t v)
{
  char b[24];
  snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
  return b;
}

} // namespace Mkbootimage
