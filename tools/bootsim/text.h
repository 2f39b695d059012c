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

// A string as the summary and the messages quote it: in double quotes, printable ASCII as it
// is (a quote and a backslash escaped), other bytes as \xNN.
inline std::string quoted(std::string const &s)
{
  std::string o = "\"";
  for (unsigned char c : s)
    if (c == '"' || c == '\\')
      o += '\\', o += char(c);
    else if (c < 0x20 || c >= 0x7f)
      o += format("\\x%02x", c);
    else
      o += char(c);
  return o + "\"";
}

// An address or word: "0x" and at least 8 hexadecimal digits.
inline std::string hex(unsigned long long v)
{
  return format("0x%08llx", v);
}

} // namespace Bootsim
