#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "console_run.h"
#include "region.h"

using Test_console::expect_assertion;
using Test_console::fatal;
using Test_console::printed;
using Test_console::reboot_lines;

namespace {

typedef unsigned long long Addr;
// First and last address of each entry, both inclusive, in list order.
typedef std::vector<std::pair<Addr, Addr>> Bounds;

constexpr Addr Page = 0x1000;

// A small list named as the loader's list of used ranges, without limits.
class Regions : public ::testing::Test
{
protected:
  void SetUp() override { list.init(store, "regions"); }

  Bounds bounds() const
  {
    Bounds b;
    // Walks the entries as stored, so comparing the result also checks their order, which admitted
    // overlaps can take out of address order.
    for (Region const *r = list.begin(); r != list.end(); ++r)
      b.emplace_back(r->begin(), r->end());
    return b;
  }

  unsigned count() const { return list.end() - list.begin(); }

  Region store[8];
  Region_list list;
};

// ---- Region ---------------------------------------------------------------------------------

TEST_F(Regions, BrokenBoundsFailTheirAssertion)
{
  // The lambdas capture nothing, so they fit a plain function pointer. Each must stop in the named
  // function's assertion on the given expression. In the wrap row, ~0 + 2 - 1 comes to 0, which is
  // below the start.
  struct Case
  {
    char const *what;
    void (*make)();
    char const *function;
    char const *expr;
  } const cases[] = {
    { "end below begin", [] { Region(0x2000, 0x1fff); },
      "Region::Region(long long unsigned int, long long unsigned int, const char*, Type, short "
      "int)",
      "_begin <= _end" },
    { "size 0", [] { Region::start_size(0x1000ULL, 0); },
      "static Region Region::start_size(long long unsigned int, long unsigned int, const char*, "
      "Type, short int)",
      "size > 0" },
    { "last address wraps past the top", [] { Region::start_size(~0ULL, 2); },
      "static Region Region::start_size(long long unsigned int, long unsigned int, const char*, "
      "Type, short int)",
      "begin + size - 1 >= begin" },
    { "begin moved past end",
      [] {
        // The region starts out valid, so the failure can come only from the setter: a begin of
        // 0x2000 is one past the end 0x1fff.
        Region r(0x1000, 0x1fff);
        r.begin(0x2000);
      },
      "void Region::begin(long long unsigned int)", "_begin <= _end" },
    { "end moved below begin",
      [] {
        Region r(0x1000, 0x1fff);
        r.end(0xfff);
      },
      "void Region::end(long long unsigned int)", "_begin <= _end" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      expect_assertion(fatal(c.make), "server/src/region", c.function, c.expr);
    }
}

TEST_F(Regions, StartSizeCoversSizeBytes)
{
  // The last address is 0x80000000 + 0x4000000 - 1 = 0x83ffffff, and the size comes back as end -
  // begin + 1.
  Region r = Region::start_size(0x80000000ULL, 0x4000000, ".ram", Region::Ram, 3);
  EXPECT_EQ(r.begin(), 0x80000000ULL);
  EXPECT_EQ(r.end(), 0x83ffffffULL);
  EXPECT_EQ(r.size(), 0x4000000ULL);
  EXPECT_STREQ(r.name(), ".ram");
  EXPECT_EQ(r.type(), Region::Ram);
  EXPECT_EQ(r.sub_type(), 3);

  // The very last byte of the address space is a region too.
  Region top = Region::start_size(~0ULL, 1);
  // Here begin + size - 1 is ~0 again, so nothing wraps and the check on the last address passes.
  EXPECT_EQ(top.begin(), ~0ULL);
  EXPECT_EQ(top.end(), ~0ULL);

  static char const buf[16] = {};
  Region from_ptr = Region::start_size(buf, sizeof(buf));
  EXPECT_EQ(from_ptr.begin(), reinterpret_cast<unsigned long>(buf));
  EXPECT_EQ(from_ptr.size(), sizeof(buf));
  Region point(&buf[3]);
  EXPECT_EQ(point.begin(), reinterpret_cast<unsigned long>(&buf[3]));
  EXPECT_EQ(point.end(), point.begin());
}

TEST_F(Regions, SharingOneAddressOverlapsTouchingDoesNot)
{
  Region a(0x1000, 0x1fff);
  Region shares(0x1fff, 0x2fff);
  Region touches(0x2000, 0x2fff);

  EXPECT_TRUE(a.overlaps(shares));
  EXPECT_TRUE(shares.overlaps(a));
  EXPECT_FALSE(a.overlaps(touches));
  EXPECT_FALSE(touches.overlaps(a));
  // Less-than means wholly below: 0x1fff is under 0x2000, but it does not hold for two regions
  // that share 0x1fff.
  EXPECT_TRUE(a < touches);
  EXPECT_FALSE(a < shares);
  EXPECT_FALSE(touches < a);

  EXPECT_TRUE(a.contains(Region(0x1000, 0x1fff)));
  EXPECT_TRUE(a.contains(Region(0x1fffULL)));
  EXPECT_FALSE(a.contains(shares));
  // A default region counts as invalid, while one that starts at 0 or consists of a single address
  // does not.
  EXPECT_TRUE(Region().invalid());
  EXPECT_FALSE(Region(0ULL, 1ULL).invalid());
  EXPECT_FALSE(Region(1ULL).invalid());
}

TEST_F(Regions, VprintShowsBoundsSizeLabelAndShortName)
{
  // Numbers are hex, padded to nine columns and left to grow past that, as 123456789a does. The
  // label loses a leading dot and ends at the first blank, so .bootstrap prints as bootstrap and
  // arg1 is left out; a null name prints as nothing.
  struct Case
  {
    Region r;
    char const *line;
  } const cases[] = {
    { Region(0x81000000, 0x8101ffff, ".bootstrap", Region::Boot),
      "    [ 81000000,  8101ffff] {    20000} Boot   bootstrap\n" },
    { Region(0x1000, 0x1fff, "rom/hello arg1", Region::Root),
      "    [     1000,      1fff] {     1000} Root   rom/hello\n" },
    { Region(0x123456789aULL, 0x123456789aULL, nullptr, Region::No_mem),
      "    [123456789a, 123456789a] {        1} Gap    \n" },
    { Region(0, 0xfff, ".cpu_boot", Region::Kernel),
      "    [        0,       fff] {     1000} Kern   cpu_boot\n" },
    { Region(0, 0xfff, "s", Region::Sigma0), "    [        0,       fff] {     1000} Sigma0 s\n" },
    { Region(0, 0xfff, "a", Region::Arch), "    [        0,       fff] {     1000} Arch   a\n" },
    { Region(0, 0xfff, ".ram", Region::Ram),
      "    [        0,       fff] {     1000} Ram    ram\n" },
    { Region(0, 0xfff, ".", Region::Info), "    [        0,       fff] {     1000} Info   \n" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(printed([&] { c.r.vprint(); }), c.line);
    }
}

// ---- Region_list: insertion -------------------------------------------------------------------

TEST_F(Regions, AddKeepsAscendingOrder)
{
  // After this first entry, the next three go in at the front, in the middle and at the end.
  list.add(Region(0x5000, 0x5fff));
  list.add(Region(0x1000, 0x1fff));
  list.add(Region(0x3000, 0x3fff));
  list.add(Region(0x7000, 0x7fff));
  EXPECT_EQ(
      bounds(),
      (Bounds{ { 0x1000, 0x1fff }, { 0x3000, 0x3fff }, { 0x5000, 0x5fff }, { 0x7000, 0x7fff } }));
}

TEST_F(Regions, TouchingRegionIsAdded)
{
  list.add(Region(0x1000, 0x1fff));
  list.add(Region(0x2000, 0x2fff));
  // A one-byte region right below 0x1000: with inclusive bounds the two share no address.
  list.add(Region(0xfffULL, 0xfffULL));
  EXPECT_EQ(bounds(), (Bounds{ { 0xfff, 0xfff }, { 0x1000, 0x1fff }, { 0x2000, 0x2fff } }));
}

TEST_F(Regions, SingleByteRegionIsRecorded)
{
  list.add(Region::start_size(0x1234ULL, 1, ".x", Region::Boot));
  ASSERT_EQ(count(), 1u);
  EXPECT_EQ(bounds(), (Bounds{ { 0x1234, 0x1234 } }));
}

TEST_F(Regions, OverlapIsReportedWithBothRegionsAndTheList)
{
  list.add(Region(0x81000000, 0x8101ffff, ".bootstrap", Region::Boot));
  list.add(Region(0x82000000, 0x82000fff, "rom/sigma0", Region::Sigma0, 2));

  // The new region shares 0x8101f000 to 0x8101ffff with the first entry. The text gives the new
  // region, then the entry it hits, then the whole list, which shows that the new region was not
  // inserted before the halt.
  std::string out
      = fatal([&] { list.add(Region(0x8101f000, 0x81020fff, "rom/kernel -v", Region::Kernel)); });
  EXPECT_EQ(out, "  New region for list regions:\t"
                 "    [ 8101f000,  81020fff] {     2000} Kern   rom/kernel\n"
                 "  overlaps with:         \t"
                 "    [ 81000000,  8101ffff] {    20000} Boot   bootstrap\n"
                 "Regions of list 'regions'\n"
                 "    [ 81000000,  8101ffff] {    20000} Boot   bootstrap\n"
                 "    [ 82000000,  82000fff] {     1000} Sigma0 rom/sigma0\n"
                 "region overlap\n"
                     + reboot_lines);
}

TEST_F(Regions, SharingOneAddressIsAnOverlap)
{
  // The new region's first address is the entry's last, or its last the entry's first.
  for (Region const &r : { Region(0x1fff, 0x2fff), Region(0x0800, 0x1000) })
    {
      SCOPED_TRACE(r.begin());
      // The entry left by the first case would collide with the one added next, so the list is
      // emptied first.
      list.init(store, "regions");
      list.add(Region(0x1000, 0x1fff));
      EXPECT_NE(fatal([&] { list.add(r); }).find("region overlap\n"), std::string::npos);
      EXPECT_EQ(count(), 1u);
    }
}

TEST_F(Regions, MayOverlapPlacesBeforeFirstEntryReachingIt)
{
  list.add(Region(0x1000, 0x1fff));
  list.add(Region(0x3000, 0x3fff));
  // The flag admits the overlap. The entry ending at 0x1fff is the first whose end reaches 0x1800,
  // so the new one goes before it even though it starts higher.
  list.add(Region(0x1800, 0x18ff), true);
  EXPECT_EQ(bounds(), (Bounds{ { 0x1800, 0x18ff }, { 0x1000, 0x1fff }, { 0x3000, 0x3fff } }));
}

TEST_F(Regions, InvalidRegionIsRefusedWithWarning)
{
  list.add(Region(0x1000, 0x1fff));
  // Unlike an overlap, this only warns and returns, and the list stays as it was.
  EXPECT_EQ(printed([&] { list.add(Region()); }),
            "  WARNING: trying to add invalid region to regions list.\n");
  EXPECT_EQ(count(), 1u);
}

// The RAM list's limits: entries never reach the address limit, and the bytes ever recorded
// stay within the size limit.
TEST_F(Regions, AddAppliesAddressAndSizeLimits)
{
  constexpr Addr Mb = 1 << 20;
  // 0xBD000000 is 3024 MiB, the number shown in the messages. It is the first address not allowed,
  // so an entry may end at 0xBCFFFFFF.
  constexpr Addr Limit = 0xBD000000;
  // An empty message means the region is taken as it is, without console output; after is the
  // whole list following the step, not just what the step added.
  struct Step
  {
    Region r;
    char const *message;
    Bounds after;
  };
  // For the size limit, 48 MiB leaves 16 of 64, so the 32 MiB region is cut to its first 16 MiB,
  // ending at 0x90ffffff, and a third region finds nothing left and is dropped. A region whose
  // last address is the address limit itself loses one byte, from 0x100001 to 0x100000.
  struct Case
  {
    char const *what;
    Addr size_limit;
    std::vector<Step> steps;
  } const cases[] = {
    { "start at the address limit",
      Region_list::No_limit,
      { { Region::start_size(Limit, Mb),
          "  Dropping 'RAM' region   [ bd000000,  bd0fffff] {   100000} due to 3024 MB address "
          "limit\n",
          {} } } },
    { "crossing the address limit",
      Region_list::No_limit,
      { { Region(Limit - 16 * Mb, Limit + 16 * Mb - 1),
          "  Limiting 'RAM' region   [ bc000000,  bdffffff] {  2000000} to   [ bc000000,  "
          "bcffffff] "
          "{  1000000} due to 3024 MB address limit\n",
          { { Limit - 16 * Mb, Limit - 1 } } } } },
    { "ending at the address limit",
      Region_list::No_limit,
      { { Region(Limit - Mb, Limit),
          "  Limiting 'RAM' region   [ bcf00000,  bd000000] {   100001} to   [ bcf00000,  "
          "bcffffff] "
          "{   100000} due to 3024 MB address limit\n",
          { { Limit - Mb, Limit - 1 } } } } },
    { "ending just below the address limit",
      Region_list::No_limit,
      { { Region(Limit - Mb, Limit - 1), "", { { Limit - Mb, Limit - 1 } } } } },
    { "crossing the size limit, then at it",
      64 * Mb,
      { { Region::start_size(0x80000000ULL, 48 * Mb), "", { { 0x80000000, 0x82ffffff } } },
        { Region::start_size(0x90000000ULL, 32 * Mb),
          "  Limiting 'RAM' region   [ 90000000,  91ffffff] {  2000000} to   [ 90000000,  "
          "90ffffff] "
          "{  1000000} due to 64 MB size limit\n",
          { { 0x80000000, 0x82ffffff }, { 0x90000000, 0x90ffffff } } },
        { Region::start_size(0xA0000000ULL, Mb),
          "  Dropping 'RAM' region   [ a0000000,  a00fffff] {   100000} due to 64 MB size limit\n",
          { { 0x80000000, 0x82ffffff }, { 0x90000000, 0x90ffffff } } } } },
    { "size limit 0",
      0,
      { { Region::start_size(0x80000000ULL, Mb),
          "  Dropping 'RAM' region   [ 80000000,  800fffff] {   100000} due to 0 MB size limit\n",
          {} } } },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      list.init(store, "RAM", c.size_limit, Limit);
      // The steps share one list, since what earlier ones recorded counts against the size limit.
      for (auto const &s : c.steps)
        {
          EXPECT_EQ(printed([&] { list.add(s.r); }), s.message);
          EXPECT_EQ(bounds(), s.after);
        }
    }
}

TEST_F(Regions, SizeLimitCountsRemovedBytesToo)
{
  list.init(store, "RAM", 2 * Page);
  list.add(Region(0x1000, 0x2fff));
  // Removing the entry does not give its 0x2000 bytes back, so the two-page budget stays used up
  // although the list is empty. The message then shows 0 MB because 0x2000 bytes is less than one
  // MiB.
  list.remove(list.begin());
  std::string out = printed([&] { list.add(Region(0x1000, 0x1fff)); });
  EXPECT_EQ(
      out, "  Dropping 'RAM' region   [     1000,      1fff] {     1000} due to 0 MB size limit\n");
  EXPECT_EQ(count(), 0u);
}

// ---- Region_list: capacity ------------------------------------------------------------------

class Full_list
{
public:
  // 300 touching pages, each of its own subtype, so that none can merge with another.
  Full_list()
  {
    list.init(store, "regions");
    for (unsigned i = 0; i < 300; ++i)
      list.add(Region::start_size(Addr(i) * Page, Page, ".x", Region::Boot, i));
  }
  // Exactly as many slots as entries added, so the list is full once built.
  Region store[300];
  Region_list list;
};

TEST_F(Regions, OverflowWhenOptimizeFreesNoSlot)
{
  Full_list f;
  // The add tries merging first, finds no pair it may join and halts, since there is no slot for
  // the new entry.
  std::string out = fatal([&] { f.list.add(Region::start_size(0x10000000ULL, Page)); });
  EXPECT_EQ(out, "Bootstrap: add_nolimitcheck: Region overflow\n\n" + reboot_lines);
}

TEST_F(Regions, InsertionIntoFullListMergesFirst)
{
  Full_list f;
  // Entry 1 becomes the same kind as entry 0, its neighbour: now they can merge.
  f.list.begin()[1].sub_type(0);
  // The merge turns entries 0 and 1 into one from 0 to 0x1fff, leaving 299, and the new region
  // takes the freed slot, so the count is 300 again. A pointer into the list taken before this
  // call may refer to another entry after it.
  f.list.add(Region::start_size(0x10000000ULL, Page, ".y"));
  EXPECT_EQ(f.list.end() - f.list.begin(), 300);
  EXPECT_EQ(f.list.begin()[0].end(), 2 * Page - 1);
  EXPECT_EQ((f.list.end() - 1)->begin(), 0x10000000ULL);
}

// ---- Region_list: sub, optimize ---------------------------------------------------------------

TEST_F(Regions, SubCutsShrinksOrRemovesTheContainingEntry)
{
  static char const name[] = "rom/hello";
  // The found field is what sub returns: true where one entry contains the whole cut. Cutting out
  // the middle leaves two entries, so the list grows by one. A range that spans two entries or
  // lies in none returns false and changes nothing.
  struct Case
  {
    char const *what;
    Region cut;
    bool found;
    Bounds after;
  } const cases[] = {
    { "middle piece",
      Region(0x2000, 0x2fff),
      true,
      { { 0x1000, 0x1fff }, { 0x3000, 0x4fff }, { 0x8000, 0x8fff } } },
    { "head", Region(0x1000, 0x1fff), true, { { 0x2000, 0x4fff }, { 0x8000, 0x8fff } } },
    { "tail", Region(0x4000, 0x4fff), true, { { 0x1000, 0x3fff }, { 0x8000, 0x8fff } } },
    { "whole entry", Region(0x1000, 0x4fff), true, { { 0x8000, 0x8fff } } },
    { "range over two entries",
      Region(0x4000, 0x8000),
      false,
      { { 0x1000, 0x4fff }, { 0x8000, 0x8fff } } },
    { "range in no entry",
      Region(0x6000, 0x6fff),
      false,
      { { 0x1000, 0x4fff }, { 0x8000, 0x8fff } } },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      list.init(store, "regions");
      list.add(Region(0x1000, 0x4fff, name, Region::Root, 4));
      list.add(Region(0x8000, 0x8fff, ".other", Region::Boot));
      EXPECT_EQ(list.sub(c.cut), c.found);
      EXPECT_EQ(bounds(), c.after);
      for (Region const *r = list.begin(); r != list.end(); ++r)
        if (r->begin() < 0x8000)
          {
            // This compares pointers, not text: the pieces must keep the original name pointer,
            // because optimize treats equal text at another address as a different name.
            EXPECT_EQ(r->name(), name);
            EXPECT_EQ(r->type(), Region::Root);
            EXPECT_EQ(r->sub_type(), 4);
          }
    }
}

// Removing the last entry leaves its bytes in the slot behind the list's end: no search finds
// them there again.
TEST_F(Regions, RemovedLastEntryIsFoundByNoSearch)
{
  list.add(Region(0x1000, 0x1fff));
  list.add(Region(0x8000, 0x8fff));
  ASSERT_TRUE(list.sub(Region(0x8000, 0x8fff)));
  Region const part(0x8000, 0x83ff);
  EXPECT_EQ(list.contains(part), nullptr);
  EXPECT_EQ(list.find(part), nullptr);
  EXPECT_FALSE(list.sub(part));
  EXPECT_EQ(list.find_free(Region(0x8000, 0xffff), 0x1000, 12), 0x8000u);
  EXPECT_EQ(list.find_free_rev(Region(0x2000, 0x8fff), 0x1000, 12), 0x8000u);
  EXPECT_EQ(bounds(), (Bounds{ { 0x1000, 0x1fff } }));
}

TEST_F(Regions, OptimizeMergesSameKindOnSameOrNextPage)
{
  static char const name[] = "rom/x";
  // A separate array, since two equal string literals could share one address and the pointer
  // comparison would then prove nothing.
  static char const same_text[] = "rom/x";
  // Two entries merge if the second's start, rounded down to a page, is not above the first's last
  // address rounded up. An end of 0x1fff and a start of 0x2800 both give 0x2000, so they join, and
  // the merged range also takes in 0x2000 to 0x27ff, which neither held. A start of 0x3000 is
  // above 0x2000, so that pair stays split.
  struct Case
  {
    char const *what;
    Region first, second;
    Bounds after;
  } const cases[] = {
    { "first ends a page, second starts mid next page",
      Region(0x1000, 0x1fff, name),
      Region(0x2800, 0x2fff, name),
      { { 0x1000, 0x2fff } } },
    { "first ends mid page, second starts next page",
      Region(0x1000, 0x1800, name),
      Region(0x2000, 0x2fff, name),
      { { 0x1000, 0x2fff } } },
    { "both on one page",
      Region(0x1000, 0x10ff, name),
      Region(0x1800, 0x18ff, name),
      { { 0x1000, 0x18ff } } },
    { "a whole page between",
      Region(0x1000, 0x1fff, name),
      Region(0x3000, 0x3fff, name),
      { { 0x1000, 0x1fff }, { 0x3000, 0x3fff } } },
    // A last address on a page's first byte is its own page boundary, rounded up.
    { "first ends on the first byte of a page, second starts the page after",
      Region(0x1000, 0x2000, name),
      Region(0x3000, 0x3fff, name),
      { { 0x1000, 0x2000 }, { 0x3000, 0x3fff } } },
    { "equal text, other pointer",
      Region(0x1000, 0x1fff, name),
      Region(0x2000, 0x2fff, same_text),
      { { 0x1000, 0x1fff }, { 0x2000, 0x2fff } } },
    { "other subtype",
      Region(0x1000, 0x1fff, name, Region::Boot, 1),
      Region(0x2000, 0x2fff, name, Region::Boot, 2),
      { { 0x1000, 0x1fff }, { 0x2000, 0x2fff } } },
    { "other type",
      Region(0x1000, 0x1fff, name, Region::Boot),
      Region(0x2000, 0x2fff, name, Region::Root),
      { { 0x1000, 0x1fff }, { 0x2000, 0x2fff } } },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      list.init(store, "regions");
      list.add(c.first);
      list.add(c.second);
      list.optimize();
      EXPECT_EQ(bounds(), c.after);
    }
}

TEST_F(Regions, OptimizeMergesChainsAndKeepsWhatItHolds)
{
  static char const m[] = ".m";
  list.add(Region(0x1000, 0x1fff, m));
  list.add(Region(0x2000, 0x2fff, m));
  list.add(Region(0x3000, 0x3fff, m));
  list.add(Region(0x7100, 0x71ff, m));
  // Admitted overlaps land before the entry they overlap: one inside its successor, one
  // around it. A merge must keep every byte of both.
  list.add(Region(0x1100, 0x11ff, m), true);
  list.add(Region(0x7000, 0x7fff, m), true);
  // The list now holds 0x1100 before 0x1000, and 0x7000 to 0x7fff before 0x7100 to 0x71ff. A merge
  // must therefore take the lower begin, 0x1000, and the higher end, 0x7fff, not simply the
  // first's begin and the second's end.
  list.optimize();
  EXPECT_EQ(bounds(), (Bounds{ { 0x1000, 0x3fff }, { 0x7000, 0x7fff } }));
}

// ---- Region_list: free search -----------------------------------------------------------------

TEST_F(Regions, FindFreeReturnsLowestAlignedFit)
{
  Region const window(1 * Page, 5 * Page - 1); // pages 1 to 4
  struct Case
  {
    char const *what;
    Bounds taken;
    Addr size;
    unsigned align;
    Addr expect;
  } const cases[] = {
    { "first half of page 1 taken", { { 0x1000, 0x17ff } }, Page, 12, 2 * Page },
    { "pages 1 to 3 taken: fit ends at the window's end",
      { { 0x1000, 0x3fff } },
      Page,
      12,
      4 * Page },
    { "pages 1 to 3 and first byte of page 4 taken",
      { { 0x1000, 0x3fff }, { 0x4000, 0x4000 } },
      Page,
      12,
      0 },
    { "nothing taken", {}, Page, 12, 1 * Page },
    { "larger than the window", {}, 5 * Page, 12, 0 },
    { "alignment skips the hole", { { 0x1000, 0x17ff } }, Page, 13, 2 * Page },
    { "byte alignment fits in the hole",
      { { 0x1000, 0x17ff }, { 0x2000, 0x4fff } },
      0x800,
      0,
      0x1800 },
    // Sizes that are not page multiples, behind ranges that end off every boundary.
    { "alignment 0 starts right behind a range", { { 0x1000, 0x1006 } }, 0x123, 0, 0x1007 },
    { "alignment 2 rounds up to 4 bytes", { { 0x1000, 0x1004 } }, 0x10, 2, 0x1008 },
    { "alignment 3 rounds up to 8 bytes", { { 0x1000, 0x1000 } }, 0x7f, 3, 0x1008 },
    { "one byte fits a hole of one byte",
      { { 0x1000, 0x1006 }, { 0x1008, 0x4fff } },
      1,
      0,
      0x1007 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      list.init(store, "regions");
      for (auto const &t : c.taken)
        list.add(Region(t.first, t.second));
      EXPECT_EQ(list.find_free(window, c.size, c.align), c.expect);
    }
}

TEST_F(Regions, FindFreeRevReturnsHighestAlignedFit)
{
  Region const window(1 * Page, 5 * Page - 1);
  // The fit is placed against the top of a gap and then rounded down. The window ends at 0x4fff,
  // so 0x5000 - 0x123 = 0x4edd; below a range from 0x4000, 0x4000 - 0x11 = 0x3fef, which becomes
  // 0x3fec. With 0x3800 to 0x4fff taken, 0x2800 rounds down to 0x2000.
  struct Case
  {
    char const *what;
    Bounds taken;
    Addr size;
    unsigned align;
    Addr expect;
  } const cases[] = {
    { "nothing taken", {}, Page, 12, 4 * Page },
    { "second half of page 3 and page 4 taken", { { 0x3800, 0x4fff } }, Page, 12, 2 * Page },
    { "all taken", { { 0x1000, 0x4fff } }, Page, 12, 0 },
    { "larger than the window", {}, 5 * Page, 12, 0 },
    { "first page of the window is the last fit", { { 0x2000, 0x4fff } }, Page, 12, 1 * Page },
    // Sizes that are not page multiples: the fit ends at the top, rounded down from there.
    { "alignment 0 ends at the window's end", {}, 0x123, 0, 0x4edd },
    { "alignment 2 rounds down to 4 bytes below a range", { { 0x4000, 0x4fff } }, 0x11, 2, 0x3fec },
    { "alignment 3 rounds down to 8 bytes", {}, 0x7f, 3, 0x4f80 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      list.init(store, "regions");
      for (auto const &t : c.taken)
        list.add(Region(t.first, t.second));
      EXPECT_EQ(list.find_free_rev(window, c.size, c.align), c.expect);
    }
}

TEST_F(Regions, FreeSearchEndsAtBothEndsOfTheAddressSpace)
{
  // Without limits, the last page of the address space is recorded as it is.
  EXPECT_EQ(printed([&] { list.add(Region(~0ULL - Page + 1, ~0ULL)); }), "");
  ASSERT_EQ(bounds(), (Bounds{ { ~0ULL - Page + 1, ~0ULL } }));
  Region const window(~0ULL - 4 * Page + 1, ~0ULL);
  EXPECT_EQ(list.find_free(window, Page, 12), ~0ULL - 4 * Page + 1);
  EXPECT_EQ(list.find_free(Region(~0ULL - Page + 1, ~0ULL), Page, 12), 0u);
  EXPECT_EQ(list.find_free_rev(window, Page, 12), ~0ULL - 2 * Page + 1);
  EXPECT_EQ(list.find_free_rev(Region(8ULL, 0xfffULL), Page, 12), 0u);
  // Rounded up to a page boundary, a start in the last page would wrap round to 0.
  EXPECT_EQ(list.find_free(Region(~0ULL - 0x10, ~0ULL), 1, 12), 0u);

  // At the bottom: a fit that ends at the window's last address starts at 1, just above 0,
  // which stands for none.
  EXPECT_EQ(list.find_free(Region(1, Page), Page, 0), 1u);
  EXPECT_EQ(list.find_free_rev(Region(1, Page), Page, 0), 1u);
  EXPECT_EQ(list.find_free_rev(Region(1, Page - 1), Page, 0), 0u);
  // A range that starts at 0 ends the downward search: no address is left below it.
  list.add(Region(0, Page - 1));
  EXPECT_EQ(list.find_free_rev(Region(0, 2 * Page - 1), 2 * Page, 0), 0u);
}

// ---- Region_list: dump ------------------------------------------------------------------------

TEST_F(Regions, DumpPrintsEachEntryOnceInAddressOrder)
{
  list.add(Region(0x3000, 0x3fff, ".c", Region::Root));
  list.add(Region(0x1000, 0x1fff, ".a", Region::Boot));
  // Admitted overlaps land before the first entry that reaches them: out of address order,
  // and two entries sharing a first address.
  list.add(Region(0x1800, 0x18ff, ".b", Region::Root), true);
  list.add(Region(0x3000, 0x30ff, ".d", Region::Arch), true);
  list.add(Region(0x5000, 0x5fff, ".e", Region::Root));
  ASSERT_EQ(bounds(), (Bounds{ { 0x1800, 0x18ff },
                               { 0x1000, 0x1fff },
                               { 0x3000, 0x30ff },
                               { 0x3000, 0x3fff },
                               { 0x5000, 0x5fff } }));

  // The output differs from the stored order checked above: 0x1000 comes before 0x1800. The two
  // entries starting at 0x3000 keep their list order, d before c, and neither is skipped as a
  // repeat.
  EXPECT_EQ(printed([&] { list.dump(); }), "Regions of list 'regions'\n"
                                           "    [     1000,      1fff] {     1000} Boot   a\n"
                                           "    [     1800,      18ff] {      100} Root   b\n"
                                           "    [     3000,      30ff] {      100} Arch   d\n"
                                           "    [     3000,      3fff] {     1000} Root   c\n"
                                           "    [     5000,      5fff] {     1000} Root   e\n");
}

} // namespace
