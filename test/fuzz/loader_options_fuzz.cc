// The loader's command line, as an image stores it: the option search (check_arg_str,
// check_arg), the RAM limit of "-maxmem=" and the walk over the "-mem=" values.
//
// Input: one byte n (low 4 bits), n bytes of an option text of the fuzzer's own, then the
// command line.

#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "loader_options.h"

namespace {

void check_search(char const *c, std::string const &line, std::string const &opt)
{
  char const *p = check_arg_str(c, opt.c_str());
  size_t const want = Fuzz::find_option(line, opt);
  FUZZ_CHECK(want == std::string::npos ? p == nullptr : p == c + want,
             "option '" + opt + "' expected at " + std::to_string(want) + ", found at "
                 + (p ? std::to_string(p - c) : "none"));
  FUZZ_CHECK(check_arg(c, opt.c_str()) == p, opt);
  FUZZ_CHECK(check_arg(nullptr, opt.c_str()) == nullptr, opt);
}

void check_maxmem(char const *c, std::string const &line)
{
  unsigned long long const limit = get_memory_max_size(c);
  size_t const at = Fuzz::find_option(line, "-maxmem=");
  if (at == std::string::npos)
    {
      FUZZ_CHECK(limit == ~0ULL, "no -maxmem= means no limit");
      return;
    }
  // MiB in 32 bits: below 4 GiB and a whole number of MiB.
  unsigned long const mib = strtoul(c + at + 8, nullptr, 10);
  FUZZ_CHECK(limit == static_cast<unsigned long>(mib << 20), std::to_string(limit));
  FUZZ_CHECK(limit < (1ULL << 32) && limit % (1 << 20) == 0, std::to_string(limit));
}

// The loader's "-mem=" walk: each search goes on from the value just read, every position
// stays inside the line, and every accepted value has a size.
void check_mem_walk(char const *c, size_t len)
{
  unsigned steps = 0;
  for (char const *s = c; (s = check_arg_str(s, "-mem="));)
    {
      s += 5;
      FUZZ_CHECK(s <= c + len, "the walk left the command line");
      FUZZ_CHECK(++steps <= len / 5, "the walk does not end");
      unsigned long sz = 0, offset = 0;
      if (parse_mem_layout(s, &sz, &offset) == 0)
        FUZZ_CHECK(sz != 0, "an accepted -mem= value of size 0");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  Fuzz::Input in(data, size);
  std::string const own = Fuzz::c_text(in.bytes(in.byte() & 0xf));
  std::string const line = Fuzz::c_text(in.rest());
  Fuzz::C_string c(line);

  // The search for every name the loader looks for. The checks of "-maxmem=" and "-mem="
  // write their names out, so a wrong name in the table fails them.
  for (char const *opt : Loader_options::All)
    check_search(c.get(), line, opt);
  check_search(c.get(), line, Loader_options::Utest_opts);
  if (!own.empty())
    check_search(c.get(), line, own);
  check_maxmem(c.get(), line);
  check_mem_walk(c.get(), line.size());
  return 0;
}
