// The sizes of "-mem=" values: parse_memvalue (a number with a size suffix) and
// parse_mem_layout (size@address). Input: the text after "-mem=", up to its first NUL.

#include <limits.h>
#include <stdlib.h>

#include <string>

#include "fuzz_check.h"
#include "loader_options.h"

namespace {

unsigned suffix_shift(char c)
{
  switch (c)
    {
    case 'G':
      return 30;
    case 'M':
      return 20;
    case 'K':
    case 'k':
      return 10;
    default:
      return 0;
    }
}

// One number: the result, the value and where it stopped, against strtoul and the suffixes.
int check_memvalue(char const *s, size_t len, unsigned long *val, char **ep)
{
  int const rc = parse_memvalue(s, val, ep);
  FUZZ_CHECK(rc == 0 || rc == 1, std::to_string(rc));
  FUZZ_CHECK(*ep >= s && *ep <= s + len, "the end lies outside the text");

  char *e;
  unsigned long const v = strtoul(s, &e, 0);
  if (v == ULONG_MAX)
    {
      FUZZ_CHECK(rc == 1 && *val == ULONG_MAX && *ep == e, "all ones is a failure");
      return rc;
    }
  FUZZ_CHECK(rc == 0, "a number below all ones is accepted");
  unsigned const shift = suffix_shift(*e);
  FUZZ_CHECK(*ep == e + (shift ? 1 : 0), "the end is behind the number and its suffix");
  FUZZ_CHECK(*val == v << shift, std::to_string(*val) + " for " + std::to_string(v));
  return rc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  std::string const text = Fuzz::c_text(std::string(reinterpret_cast<char const *>(data), size));
  Fuzz::C_string s(text);

  unsigned long val;
  char *ep;
  int const size_rc = check_memvalue(s.get(), text.size(), &val, &ep);

  unsigned long sz = 0x5a5a5a5a, offset = 0x5a5a5a5a;
  int const rc = parse_mem_layout(s.get(), &sz, &offset);
  FUZZ_CHECK(rc == 0 || rc == -1, std::to_string(rc));

  // Accepted exactly when the size parses, is not 0 and is followed by "@", and the
  // address behind it parses; then both values are those numbers.
  bool accept = size_rc == 0 && val != 0 && *ep == '@';
  unsigned long addr = 0;
  if (accept)
    {
      char *aep;
      accept = check_memvalue(ep + 1, text.size() - (ep + 1 - s.get()), &addr, &aep) == 0;
    }
  FUZZ_CHECK((rc == 0) == accept, "result " + std::to_string(rc));
  if (rc == 0)
    {
      FUZZ_CHECK(sz != 0 && sz == val, "size " + std::to_string(sz));
      FUZZ_CHECK(offset == addr, "address " + std::to_string(offset));
    }
  return 0;
}
