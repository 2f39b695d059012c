#pragma once

// printf's text as a string of the length it comes out, for expected lines of the loader's:
// a message that grows needs no larger buffer in a test.

#include <stdarg.h>
#include <stdio.h>

#include <string>

namespace Host {

inline std::string formatted(char const *fmt, ...) __attribute__((format(printf, 1, 2)));

inline std::string formatted(char const *fmt, ...)
{
  va_list a;
  va_start(a, fmt);
  int const n = vsnprintf(nullptr, 0, fmt, a);
  va_end(a);
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  va_start(a, fmt);
  vsnprintf(&s[0], s.size() + 1, fmt, a);
  va_end(a);
  return s;
}

} // namespace Host
