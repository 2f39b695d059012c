#pragma once

// Formatting shared by the tool's messages and its summary.

#include <stdarg.h>
#include <stdio.h>

#include <string>

namespace Bootsim {

inline std::string format(char const *fmt, ...) __attribute__((format(printf, 1, 2)));

inline std::string format(char const *fmt, ...)
{
  va_list a;
  va_start(a, fmt);
  int n = vsnprintf(nullptr, 0, fmt, a);
  va_end(a);
  std::string s(n > 0 ? n : 0, '\0');
  va_start(a, fmt);
  vsnprintf(&s[0], s.size() + 1, fmt, a);
  va_end(a);
  return s;
}

// An address or word: "0x" and at least 8 hexadecimal digits.
inline std::string hex(unsigned long long v)
{
  return format("0x%08llx", v);
}

} // namespace Bootsim
