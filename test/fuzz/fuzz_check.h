#pragma once

// What the fuzz targets share: a property that must hold for every input (a broken one is a
// finding: libFuzzer keeps the input that broke it), and the input cut into pieces.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace Fuzz {

[[noreturn]] inline void property_failed(char const *expr, char const *file, int line,
                                         std::string const &detail)
{
  fprintf(stderr, "%s:%d: property failed: %s\n", file, line, expr);
  if (!detail.empty())
    fprintf(stderr, "  %s\n", detail.c_str());
  abort();
}

// The input, read front to back; what is asked for past its end reads as zeros.
class Input
{
public:
  Input(uint8_t const *data, size_t size) : _d(data), _n(size) {}

  uint8_t byte() { return _p < _n ? _d[_p++] : 0; }

  // The next `n` bytes, or fewer at the end.
  std::string bytes(size_t n)
  {
    size_t k = n < _n - _p ? n : _n - _p;
    std::string s(reinterpret_cast<char const *>(_d + _p), k);
    _p += k;
    return s;
  }

  std::string rest() { return bytes(_n - _p); }

private:
  uint8_t const *_d;
  size_t _n;
  size_t _p = 0;
};

// Text as loader code reads it: the bytes up to the first NUL, so the string is what a
// command line stored in an image can be.
inline std::string c_text(std::string s)
{
  size_t nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

// The C library's isspace in the C locale, written out.
inline bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Where the loader takes an option of its own command line to stand: the first occurrence of
// `opt` that starts the line or follows a whitespace character; npos if there is none.
inline size_t find_option(std::string const &line, std::string const &opt)
{
  for (size_t p = line.find(opt); p != std::string::npos; p = line.find(opt, p + 1))
    if (p == 0 || is_space(line[p - 1]))
      return p;
  return std::string::npos;
}

// A NUL-terminated copy of `s` in a block of exactly its size, so that reading past the NUL
// is a finding.
class C_string
{
public:
  explicit C_string(std::string const &s) : _p(static_cast<char *>(malloc(s.size() + 1)))
  {
    memcpy(_p, s.c_str(), s.size() + 1);
  }
  ~C_string() { free(_p); }
  C_string(C_string const &) = delete;
  C_string &operator=(C_string const &) = delete;
  char *get() const { return _p; }

private:
  char *_p;
};

} // namespace Fuzz

#define FUZZ_CHECK(expr, detail)                                                                   \
  ((expr) ? (void)0 : Fuzz::property_failed(#expr, __FILE__, __LINE__, (detail)))
