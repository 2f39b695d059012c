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

// Text taken from an image, as a message or listing shows it: control characters as "\xNN",
// so that a name or digest in a file can neither break a line nor drive the terminal.
inline std::string shown(std::string const &s)
{
  std::string o;
  for (unsigned char c : s)
    {
      if (c < 0x20 || c == 0x7f)
        {
          char b[8];
          snprintf(b, sizeof(b), "\\x%02x", c);
          o += b;
        }
      else
        o += char(c);
    }
  return o;
}

} // namespace Mkbootimage
