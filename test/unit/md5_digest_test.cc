// The loader's MD5: the test suite of its RFC, and libmd's digests (through a native helper:
// the 32-bit tests have no libmd) over lengths around the 64-byte blocks and the padding's
// boundaries. Every input is digested at each of the four alignments, ending just in front of
// an unreadable page, so that a read past its last byte faults.

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guarded_bytes.h"
#include "host_files.h"
#include "md5_cases.h"
#include "md5_digest.h"

namespace {

using namespace Host;

// The loader's digest of `bytes`, in hexadecimal, with the input `gap` bytes in front of the
// guard page: gaps 0 to 3 put it at each alignment. The byte behind the digest stays as it was.
std::string loader_md5(Bytes const &bytes, size_t gap)
{
  Guarded_bytes g(bytes, gap);
  uint8_t d[Md5_digest_size + 1];
  memset(d, 0xee, sizeof(d));
  md5(g.data(), bytes.size(), d);
  EXPECT_EQ(d[Md5_digest_size], 0xee) << "written past the digest";
  std::string hex;
  for (unsigned n = 0; n < Md5_digest_size; ++n)
    {
      char two[3];
      snprintf(two, sizeof(two), "%02x", d[n]);
      hex += two;
    }
  return hex;
}

TEST(Md5, RfcTestSuite)
{
  struct Case
  {
    char const *message, *digest;
  } const cases[] = {
    { "", "d41d8cd98f00b204e9800998ecf8427e" },
    { "a", "0cc175b9c0f1b6a831c399e269772661" },
    { "abc", "900150983cd24fb0d6963f7d28e17f72" },
    { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
    { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
    { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
      "d174ab98d277d9f5a5611c2c9f419d9f" },
    { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
      "57edf4a22be3c955ac49da2e2107b67a" },
  };
  for (Case const &c : cases)
    for (size_t gap = 0; gap < 4; ++gap)
      {
        SCOPED_TRACE(std::string(c.message) + ", gap " + std::to_string(gap));
        Bytes const b(c.message, c.message + strlen(c.message));
        EXPECT_EQ(loader_md5(b, gap), c.digest);
      }
}

TEST(Md5, MatchesLibmdAroundBlockBoundariesAtEveryAlignment)
{
  // Around one block and the padding (a last block holds at most 55 bytes), two and three
  // blocks, a page, and 64 KiB + 3, 1 MiB, 1 MiB + 13 and 3 MiB + 57.
  size_t const sizes[] = { 0,   1,   55,  56,  57,   63,   64,   65,    119,     120,     127,
                           128, 129, 191, 192, 1000, 4096, 4097, 65539, 1048576, 1048589, 3145785 };
  Temp_dir dir;
  std::vector<Bytes> inputs;
  std::vector<std::string> args{ NQ_MD5_LIBMD };
  uint32_t x = 12345;
  for (size_t size : sizes)
    {
      Bytes b(size);
      for (uint8_t &v : b)
        {
          x = x * 1103515245 + 12345;
          v = static_cast<uint8_t>(x >> 16);
        }
      inputs.push_back(b);
      args.push_back(dir.path() + "/" + std::to_string(size));
      write_bytes(args.back(), b);
    }
  Outcome r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out);
  for (size_t n = 0; n < inputs.size(); ++n)
    {
      std::string want;
      ASSERT_TRUE(std::getline(out, want)) << "libmd's digest of " << sizes[n] << " bytes";
      ASSERT_EQ(want.size(), 32u) << want;
      for (size_t gap = 0; gap < 4; ++gap)
        EXPECT_EQ(loader_md5(inputs[n], gap), want) << sizes[n] << " bytes, gap " << gap;
    }
}

// Random cases of a seed (md5_cases.h), every length class and alignment among them, in a
// buffer that ends in front of an unreadable page; libmd digests the same cases natively.
TEST(Md5, MatchesLibmdOnRandomCases)
{
  uint32_t const seed = 1027;
  unsigned const count = 3000;
  Outcome r = run({ NQ_MD5_CASES, std::to_string(seed), std::to_string(count) });
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes bytes(Md5_cases::Buffer_size);
  Md5_cases::fill(bytes.data(), seed);
  Guarded_bytes const buffer(bytes, 0);
  Md5_cases::Generator cases(seed);
  std::istringstream out(r.out);
  for (unsigned n = 0; n < count; ++n)
    {
      Md5_cases::Case const c = cases.next();
      std::string want;
      ASSERT_TRUE(std::getline(out, want)) << "libmd's line of case " << n;
      uint8_t d[Md5_digest_size];
      md5(buffer.data() + c.offset, c.length, d);
      char line[80];
      snprintf(line, sizeof(line), "%u %u ", c.offset, c.length);
      std::string have = line;
      for (uint8_t b : d)
        {
          snprintf(line, sizeof(line), "%02x", b);
          have += line;
        }
      ASSERT_EQ(have, want) << "case " << n << " of seed " << seed;
    }
}

} // namespace
