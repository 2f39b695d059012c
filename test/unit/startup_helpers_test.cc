#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console_run.h"
#include "formatted.h"
#include "loader_options.h"
#include "memory_map.h"
#include "module.h"
#include "preset_fill.h"

using Test_console::expect_assertion;
using Test_console::fatal;
using Test_console::printed;

namespace {

typedef unsigned long long Addr;

class StartupHelpers : public ::testing::Test
{
protected:
  void SetUp() override
  {
    saved_mem_end = mem_end;
    ram.init(__ram, "RAM");
    regions.init(__regs, "regions");
  }
  void TearDown() override { mem_end = saved_mem_end; }

  Addr saved_mem_end;
};

Addr addr(void const *p)
{
  return reinterpret_cast<unsigned long>(p);
}

// ---- options --------------------------------------------------------------------------------

TEST_F(StartupHelpers, CheckArgStrFindsOptionAtStartOrAfterWhitespace)
{
  // An option is found at the start or behind whitespace and matches as a prefix: -waitx is a hit
  // for -wait, and -mem= can be found with its value behind it. The result points at the dash.
  struct Case
  {
    char const *cmdline;
    int found_at; // -1: not found
  } const cases[] = {
    { "-wait", 0 },
    { "bootstrap -wait", 10 },
    { "x-wait", -1 },
    { "x-wait -wait", 7 },
    { "bootstrap -waitx", 10 },
    { "a\t-wait", 2 },
    { "a\n-wait", 2 },
    { "a\v-wait", 2 },
    { "-noserial", -1 },
    { "", -1 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.cmdline);
      char const *p = check_arg_str(c.cmdline, "-wait");
      if (c.found_at < 0)
        EXPECT_EQ(p, nullptr);
      else
        EXPECT_EQ(p, c.cmdline + c.found_at);
    }
  EXPECT_EQ(check_arg(nullptr, "-wait"), nullptr);
  char const line[] = "x -mem=64M@0";
  EXPECT_EQ(check_arg(line, "-mem="), line + 2);
}

TEST_F(StartupHelpers, ParseMemvalueReadsNumberAndSuffix)
{
  // The consumed field gives where ep must point, suffix included. The suffix is applied in 32
  // bits: 5G is 5 << 30 = 0x140000000, of which 0x40000000 remains, and 4G becomes 0 without an
  // error. The result is 1 for 0xFFFFFFFF, whether given or reached by overflow. Text without
  // digits gives 0 and success, so only ep shows that nothing was read.
  struct Case
  {
    char const *s;
    int rc;
    unsigned long val;
    int consumed;
  } const cases[] = {
    { "64M", 0, 64UL << 20, 3 },
    { "1G@", 0, 1UL << 30, 2 },
    { "4K", 0, 4096, 2 },
    { "4k", 0, 4096, 2 },
    { "4m", 0, 4, 1 }, // lower-case m and g are no suffixes
    { "4g", 0, 4, 1 },
    { "0x10M", 0, 16UL << 20, 5 },
    { "010", 0, 8, 3 },
    { "123", 0, 123, 3 },
    { "abc", 0, 0, 0 },
    { "4G", 0, 0, 2 }, // scaled in 32 bits
    { "5G", 0, 1UL << 30, 2 },
    { "0xFFFFFFFF", 1, 0xFFFFFFFF, 10 },
    { "0x100000000", 1, 0xFFFFFFFF, 11 }, // overflow
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.s);
      // No row expects this value, so the test fails unless val is written, even when the call
      // returns 1.
      unsigned long val = 0x5a5a5a5a;
      char *ep = nullptr;
      EXPECT_EQ(parse_memvalue(c.s, &val, &ep), c.rc);
      EXPECT_EQ(val, c.val);
      EXPECT_EQ(ep, c.s + c.consumed);
    }
}

TEST_F(StartupHelpers, ParseMemLayoutNeedsSizeAtAndAddress)
{
  // A layout needs a nonzero size, an @ and an address, and text after the address is ignored.
  // 4G@0 fails because its size wraps to 0, and 0xFFFFFFFF is refused on either side of the @.
  struct Case
  {
    char const *s;
    int rc;
    unsigned long sz, offset; // checked when rc is 0
  } const cases[] = {
    { "64M@0x80000000", 0, 64UL << 20, 0x80000000 },
    { "1G@2G", 0, 1UL << 30, 0x80000000 },
    { "64M@", 0, 64UL << 20, 0 }, // no digits: address 0
    { "0x1000@4K rest", 0, 0x1000, 0x1000 },
    { "64M", -1, 0, 0 },
    { "64M 0x80000000", -1, 0, 0 },
    { "0@0x80000000", -1, 0, 0 },
    { "4G@0", -1, 0, 0 }, // the size wraps to 0
    { "0xFFFFFFFF@0", -1, 0, 0 },
    { "64M@0xFFFFFFFF", -1, 0, 0 },
    { "", -1, 0, 0 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.s);
      unsigned long sz = 1, offset = 1;
      EXPECT_EQ(parse_mem_layout(c.s, &sz, &offset), c.rc);
      if (c.rc == 0)
        {
          EXPECT_EQ(sz, c.sz);
          EXPECT_EQ(offset, c.offset);
        }
    }
}

TEST_F(StartupHelpers, MemoryMaxSizeIsMegabytesIn32Bits)
{
  // The number is decimal and shifted left by 20 within 32 bits: 4097 << 20 is 0x100100000, which
  // leaves 0x100000. Without the option, or with a null line, the result is ~0, while a number
  // that reads as 0 gives a limit of 0.
  struct Case
  {
    char const *cmdline;
    Addr limit;
  } const cases[] = {
    { "bootstrap -maxmem=512", 0x20000000 },
    { "-maxmem=0x100", 0 }, // base 10 stops at the x
    { "-maxmem=4096", 0 },  // wraps
    { "-maxmem=4097", 1 << 20 },
    { "bootstrap", ~0ULL },
    { "x-maxmem=512", ~0ULL },
    { nullptr, ~0ULL },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.cmdline ? c.cmdline : "(null)");
      EXPECT_EQ(get_memory_max_size(c.cmdline), c.limit);
    }
}

// ---- RAM map and preset fill ------------------------------------------------------------------

TEST_F(StartupHelpers, DumpRamMapListsEntriesAndTotal)
{
  ram.add(Region::start_size(0x80000000ULL, 0x4000000, ".ram", Region::Ram));
  ram.add(Region::start_size(0x90000000ULL, 0x2000800, ".ram", Region::Ram));
  // 0x2000800 bytes is 32768 + 2 = 32770 kB. Both entries make 98306 kB, just over 96 MB, and the
  // total rounds down.
  std::string const entries = "  RAM: 0000000080000000 - 0000000083ffffff: 65536kB\n"
                              "  RAM: 0000000090000000 - 00000000920007ff: 32770kB\n";
  EXPECT_EQ(printed([] { dump_ram_map(true); }), entries + "  Total RAM: 96MB\n");
  EXPECT_EQ(printed([] { dump_ram_map(false); }), entries);

  // One byte short of 128 MiB ("-mem=0x7ffffff@0x80000000"): the total rounds down.
  ram.init(__ram, "RAM");
  ram.add(Region::start_size(0x80000000ULL, 0x7ffffff, ".ram", Region::Ram));
  EXPECT_EQ(printed([] { dump_ram_map(true); }),
            "  RAM: 0000000080000000 - 0000000087fffffe: 131071kB\n  Total RAM: 127MB\n");
}

std::string preset_line(Addr b, Addr e, unsigned v)
{
  std::string const buf
      = Host::formatted("Presetting memory %16lx - %16lx to '0x%x'\n",
                        static_cast<unsigned long>(b), static_cast<unsigned long>(e), v);
  return buf;
}

TEST_F(StartupHelpers, VerboseMemsetFillsTheInclusiveRange)
{
  std::vector<unsigned char> buf(64, 0x11);
  Addr b = addr(&buf[8]), e = addr(&buf[15]);
  EXPECT_EQ(printed([&] { verbose_memset(b, e, 0xab); }), preset_line(b, e, 0xab));
  for (size_t i = 0; i < buf.size(); ++i)
    EXPECT_EQ(buf[i], i >= 8 && i <= 15 ? 0xab : 0x11) << "byte " << i;
}

TEST_F(StartupHelpers, VerboseMemsetRefusesEndBelowBegin)
{
  std::vector<unsigned char> buf(16, 0x11);
  std::string out = fatal([&] { verbose_memset(addr(&buf[8]), addr(&buf[7]), 0xab); });
  expect_assertion(out, "server/src/preset_fill",
                   "void verbose_memset(long unsigned int, long unsigned int, nq_uint8_t)",
                   "begin <= end");
  EXPECT_EQ(buf, std::vector<unsigned char>(16, 0x11));
}

// Two RAM banks in a host buffer, and used ranges around, across and between them.
TEST_F(StartupHelpers, FillMemSetsExactlyTheUncoveredRam)
{
  static unsigned char mem[0x9000];
  memset(mem, 0x11, sizeof(mem));
  Addr const base = addr(mem);
  // Lies above both banks, so it does not limit the fill in this test.
  mem_end = base + sizeof(mem);

  struct Range
  {
    unsigned from, to; // offsets in mem, inclusive
  };
  Range const banks[] = { { 0x1000, 0x3fff }, { 0x5000, 0x7fff } };
  Range const used[] = {
    { 0x0ff0, 0x10ff },                     // across the first bank's start
    { 0x1200, 0x1200 },                     // one byte
    { 0x1201, 0x12ff },                     // touching the one before
    { 0x2000, 0x2fff }, { 0x4000, 0x4fff }, // the second between the banks
    { 0x5800, 0x58ff }, { 0x7f00, 0x8010 }, // the last across the second bank's end
  };
  for (auto const &r : banks)
    ram.add(Region(base + r.from, base + r.to, ".ram", Region::Ram));
  for (auto const &r : used)
    regions.add(Region(base + r.from, base + r.to));

  std::string out = printed([] { fill_mem(0xa5); });

  auto in = [](auto const &ranges, unsigned off) {
    for (auto const &r : ranges)
      if (off >= r.from && off <= r.to)
        return true;
    return false;
  };
  // Bytes outside the banks are compared as well, so a write past a bank's edge shows up.
  for (unsigned i = 0; i < sizeof(mem); ++i)
    ASSERT_EQ(mem[i], in(banks, i) && !in(used, i) ? 0xa5 : 0x11) << "byte " << std::hex << i;

  std::string expect;
  // One line is expected per gap, in address order. The used ranges at 0x1200 and 0x1201 touch, so
  // there is no line between them, and the one from 0x4000 to 0x4fff lies between the banks and
  // splits nothing.
  for (Range h : { Range{ 0x1100, 0x11ff }, Range{ 0x1300, 0x1fff }, Range{ 0x3000, 0x3fff },
                   Range{ 0x5000, 0x57ff }, Range{ 0x5900, 0x7eff } })
    expect += preset_line(base + h.from, base + h.to, 0xa5);
  EXPECT_EQ(out, expect);
}

// mem_end is the first address not to touch, even where a RAM entry reaches it or lies above.
TEST_F(StartupHelpers, FillMemStopsBelowMemEnd)
{
  static unsigned char mem[0x3000];
  memset(mem, 0x11, sizeof(mem));
  Addr const base = addr(mem);
  ram.add(Region(base, base + 0x1fff, ".ram", Region::Ram));
  ram.add(Region(base + 0x2800, base + 0x2fff, ".ram", Region::Ram));
  // Cuts the first entry's fill at offset 0xfff instead of 0x1fff; the entry at 0x2800 is skipped
  // without a line.
  mem_end = base + 0x1000;

  EXPECT_EQ(printed([] { fill_mem(0xa5); }), preset_line(base, base + 0xfff, 0xa5));
  for (unsigned i = 0; i < sizeof(mem); ++i)
    ASSERT_EQ(mem[i], i < 0x1000 ? 0xa5 : 0x11) << "byte " << std::hex << i;
}

// ---- module names -----------------------------------------------------------------------------

TEST_F(StartupHelpers, PrintModuleNameShowsFirstWordCutTo56)
{
  // This is 4 + 52 + 4 = 60 characters. The cut keeps the last 56, so the leading rom/ goes and
  // tail stays. The strings must outlive the table, which holds pointers into them.
  std::string const sixty = "rom/" + std::string(52, 'a') + "tail";
  std::string const sixty_args = sixty + " arg";
  std::string const fifty_six(56, 'b');
  // The first word is taken before the cut, so arguments don't use up the 56 characters. The alt
  // text replaces a null name; an empty name, or one that starts with a blank, prints nothing.
  struct Case
  {
    char const *name;
    char const *alt;
    std::string expect;
  } const cases[] = {
    { sixty.c_str(), "[KERNEL]", sixty.substr(4) },
    { sixty_args.c_str(), "", sixty.substr(4) },
    { fifty_six.c_str(), "", fifty_six },
    { "a b", "[KERNEL]", "a" },
    { "rom/hello -v", "", "rom/hello" },
    { "a\tb c", "", "a\tb" }, // only a blank ends the word
    { nullptr, "[KERNEL]", "[KERNEL]" },
    { "", "[KERNEL]", "" },
    { " leading", "[KERNEL]", "" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.expect);
      EXPECT_EQ(printed([&] { print_module_name(c.name, c.alt); }), c.expect);
    }
}

} // namespace
