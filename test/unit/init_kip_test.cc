#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_table.h"
#include "console_run.h"
#include "formatted.h"
#include "host_platform.h"
#include "host_ram.h"
#include "init_kip.h"

using Test_console::expect_assertion;
using Test_console::fatal;
using Test_console::printed;
using Test_console::reboot_lines;

namespace {

typedef Nq::Kip::Mem_desc Mem_desc;

// The page where a kernel linked for the board keeps it.
constexpr unsigned long Kip_at = 0x80102000;
constexpr unsigned Desc_offset = 0x400;
constexpr unsigned Slots = 16;
constexpr unsigned char Untouched = 0xee;

char const Init_kip_function[]
    = "void init_kip(nq_kernel_info_t*, boot_info_t*, nqutil_nqmod_info*, Region_list*, "
      "Region_list*)";

// The loaded kernel segment that holds the page.
constexpr unsigned long Kernel_first = 0x80100000, Kernel_last = 0x8010ffff;

// A page as the kernel image holds it, a module information record, sigma0's and the root
// task's entries; the lists hold only the kernel's segment, which gets the first used-range
// descriptor.
class Init_kip : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Host::ram_window();
    Host::clear_ram_window();
    kip = reinterpret_cast<nq_kernel_info_t *>(Kip_at);
    memset(kip, Untouched, 0x1000);
    kip->magic = 0x4be6714e; // 'N', 'q', 0xE6, 'K'
    kip->version = 0x87004444;
    kip->mem_info = Desc_offset << 16 | 0x2a;
    kip->sigma0_esp = 0x80201ff0;
    kip->root_esp = 0x80301ff0;

    bi.kernel_start = 0x80100100;
    bi.sigma0_start = 0x80200100;
    bi.roottask_start = 0x80300100;
    mbi = reinterpret_cast<nqutil_nqmod_info *>(0x81100000);

    ram.init(ram_store, "RAM");
    regions.init(regions_store, "regions");
    regions.add(Region(Kernel_first, Kernel_last, "kernel", Region::Kernel));
  }

  std::string run()
  {
    return printed([&] { init_kip(kip, &bi, mbi, &ram, &regions); });
  }

  // On the host build's board unless a test chooses another.
  Host::Test_platform plat;
  Host::Chosen_platform chosen{ &plat };

  std::string run_fatal()
  {
    return fatal([&] { init_kip(kip, &bi, mbi, &ram, &regions); });
  }

  Mem_desc desc(unsigned i) const
  {
    Mem_desc d;
    memcpy(&d, reinterpret_cast<char const *>(kip) + Desc_offset + i * sizeof(Mem_desc), sizeof(d));
    return d;
  }

  // Slot `i` holds the kernel segment's descriptor: type 2, reserved.
  void expect_kernel_at(unsigned i) const
  {
    EXPECT_EQ(desc(i)._l, Kernel_first | 0x2);
    EXPECT_EQ(desc(i)._h, Kernel_last);
  }

  // Slots from `from` on hold what the kernel image had there.
  void expect_untouched_from(unsigned from) const
  {
    unsigned char const *p = reinterpret_cast<unsigned char const *>(kip) + Desc_offset;
    for (unsigned i = from * sizeof(Mem_desc); i < Slots * sizeof(Mem_desc); ++i)
      ASSERT_EQ(p[i], Untouched) << "descriptor byte " << i << " written";
  }

  nq_kernel_info_t *kip;
  boot_info_t bi;
  nqutil_nqmod_info *mbi;
  Region ram_store[8], regions_store[16];
  Region_list ram, regions;
};

TEST_F(Init_kip, VersionBitsSixteenToTwentyThreeAreFree)
{
  for (uint32_t v : { 0x87004444u, 0x87ff4444u, 0x87014444u, 0x87804444u })
    {
      SCOPED_TRACE(v);
      SetUp();
      kip->version = v;
      run();
      EXPECT_STREQ(kip->platform_info.name, "imx6ul");
    }
}

TEST_F(Init_kip, OtherKernelsAreRejectedBeforeAnythingIsWritten)
{
  for (uint32_t v : { 0x88004444u, 0x07004444u, 0x87004445u, 0x87004440u, 0x87014445u, 0u })
    {
      SCOPED_TRACE(v);
      SetUp();
      ram.add(Region(0x80000000, 0x8fffffff, ".ram", Region::Ram));
      kip->version = v;
      EXPECT_EQ(run_fatal(), "cannot load kernels other than Tarnik\n" + reboot_lines);
      expect_untouched_from(0);
      EXPECT_EQ(kip->sigma0_eip, 0xeeeeeeeeu);
      EXPECT_EQ(static_cast<unsigned char>(kip->platform_info.name[0]), Untouched);
    }
}

TEST_F(Init_kip, DescriptorAreaMustLieBehindTheFixedPart)
{
  ram.add(Region(0x80000000, 0x8fffffff, ".ram", Region::Ram));

  kip->mem_info = 344u << 16;
  run();
  Mem_desc d;
  memcpy(&d, reinterpret_cast<char const *>(kip) + 344, sizeof(d));
  EXPECT_EQ(d._l, 0x80000001u);
  EXPECT_EQ(d._h, 0x8fffffffu);

  SetUp();
  ram.add(Region(0x80000000, 0x8fffffff, ".ram", Region::Ram));
  kip->mem_info = 343u << 16;
  std::string out = run_fatal();
  expect_assertion(out, "server/src/init_kip", Init_kip_function,
                   "(unsigned long)md - (unsigned long)nqi >= sizeof(*nqi)");
  EXPECT_EQ(kip->user_ptr, 0xeeeeeeeeu) << "written before the check";
}

// Descriptors are written by words: off a word boundary, with the MMU off, the first store
// would fault before any message could say why.
TEST_F(Init_kip, DescriptorAreaOffAWordBoundaryIsFatal)
{
  for (unsigned offset : { 345u, 346u, 347u, 514u })
    {
      SCOPED_TRACE(offset);
      SetUp();
      ram.add(Region(0x80000000, 0x8fffffff, ".ram", Region::Ram));
      kip->mem_info = offset << 16;
      std::string const line = Host::formatted(
          "Kernel (kernel): descriptor area at %lx not word-aligned\n", Kip_at + offset);
      EXPECT_EQ(run_fatal(), line + reboot_lines);
      unsigned char const *area = reinterpret_cast<unsigned char const *>(Kip_at + offset);
      EXPECT_EQ(std::count(area, area + 16, Untouched), 16);
      EXPECT_EQ(kip->user_ptr, 0xeeeeeeeeu) << "written before the check";
    }
}

// The descriptors go only where the kernel's loaded segments are: anywhere else they would
// overwrite free RAM, another program or no RAM at all.
TEST_F(Init_kip, DescriptorAreaMustLieInTheKernelsSegments)
{
  struct Case
  {
    char const *what;
    unsigned offset; // of the area from the page
    bool sigma0;     // sigma0's segment right behind the kernel's
    char const *fault;
  } const cases[] = {
    // RAM and the kernel: two descriptors, 16 bytes, up to the segment's last byte.
    { "ending on the segment's last byte", 0xdff0, false, nullptr },
    { "one word past it", 0xdff4, false,
      "Kernel (kernel): descriptor area for 2 descriptors at 8010fff4 outside its loaded "
      "segments\n" },
    { "on sigma0's segment behind it", 0xe000, true,
      "Kernel (kernel): descriptor area for 3 descriptors at 80110000 outside its loaded "
      "segments\n" },
    { "behind every segment", 0xfff0, false,
      "Kernel (kernel): descriptor area for 2 descriptors at 80111ff0 outside its loaded "
      "segments\n" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      ram.add(Region(0x80000000, 0x8fffffff, ".ram", Region::Ram));
      if (c.sigma0)
        regions.add(Region(0x80110000, 0x8011ffff, "sigma0", Region::Sigma0));
      unsigned char *const area = reinterpret_cast<unsigned char *>(Kip_at + c.offset);
      memset(area, Untouched, 24);
      kip->mem_info = c.offset << 16;
      if (!c.fault)
        {
          run();
          Mem_desc d[2];
          memcpy(d, area, sizeof(d));
          EXPECT_EQ(d[0]._l, 0x80000001u);
          EXPECT_EQ(d[1]._l, Kernel_first | 0x2);
          EXPECT_EQ(area[16], Untouched) << "written behind the area";
          continue;
        }
      EXPECT_EQ(run_fatal(), c.fault + reboot_lines);
      EXPECT_EQ(std::count(area, area + 24, Untouched), 24) << "a descriptor was written";
      EXPECT_EQ(kip->user_ptr, 0xeeeeeeeeu);
    }
}

TEST_F(Init_kip, RamDescriptorsHoldOnlyWholeBlocks)
{
  struct Case
  {
    unsigned long long first, last;
    uint32_t l, h;
  } const cases[] = {
    { 0x80000000, 0x8fffffff, 0x80000001, 0x8fffffff },
    { 0x80000123, 0x800ffeff, 0x80000401, 0x800ffbff },
    { 0x80000400, 0x800007ff, 0x80000401, 0x800007ff },
    { 0xfffffc00, 0xffffffff, 0xfffffc01, 0xffffffff },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.first);
      SetUp();
      ram.add(Region(c.first, c.last, ".ram", Region::Ram));
      run();
      EXPECT_EQ(desc(0)._l, c.l);
      EXPECT_EQ(desc(0)._h, c.h);
      expect_kernel_at(1);
      expect_untouched_from(2);
    }
}

TEST_F(Init_kip, RamEntryWithoutAWholeBlockGetsNoDescriptor)
{
  // Neither an inverted range nor one that wraps round at the top.
  ram.add(Region(0x80000100, 0x800005ff, ".ram", Region::Ram));
  ram.add(Region(0x90000000, 0x900003fe, ".ram", Region::Ram));
  ram.add(Region(0xfffffc01, 0xffffffff, ".ram", Region::Ram));
  run();
  expect_kernel_at(0);
  expect_untouched_from(1);
}

TEST_F(Init_kip, UsedRangesCoverEveryBlockTheyTouch)
{
  unsigned long long const b = 0x80400000;
  regions.add(Region(b, b + 1024, "roottask", Region::Root, 7));
  regions.add(Region(b + 0x10010, b + 0x10020, "kernel", Region::Kernel));
  run();
  expect_kernel_at(0);
  EXPECT_EQ(desc(1)._l, b + 0x7e);
  EXPECT_EQ(desc(1)._h, b + 2047);
  EXPECT_EQ(desc(2)._l, b + 0x10000 + 0x2);
  EXPECT_EQ(desc(2)._h, b + 0x103ff);
  expect_untouched_from(3);
}

TEST_F(Init_kip, EachRegionTypeIsReportedAsItsDescriptorType)
{
  // The first word: the first address, the subtype in bits 4 to 7, the type in bits 0 to 3
  // (2 reserved, 3 dedicated, 13 info, 14 boot loader, 15 architecture); 0: no descriptor.
  struct Case
  {
    Region::Type type;
    short sub_type;
    uint32_t l;
  } const cases[] = {
    { Region::No_mem, 0, 0 },
    { Region::Kernel, 5, 0x80500002 }, // the subtype not kept
    { Region::Sigma0, 3, 0x80500003 }, // likewise
    { Region::Boot, 0, 0 },
    { Region::Root, 7, 0x8050007e },
    { Region::Arch, 0x13, 0x8050003f }, // the subtype's low 4 bits
    { Region::Ram, 0, 0 },
    { Region::Info, 0, 0x8050000d },
    { Region::Info, 0xf, 0x805000fd },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.sub_type));
      SetUp();
      regions.add(Region(0x80500000, 0x80500fff, "r", c.type, c.sub_type));
      run();
      expect_kernel_at(0);
      if (!c.l)
        {
          expect_untouched_from(1);
          continue;
        }
      EXPECT_EQ(desc(1)._l, c.l);
      EXPECT_EQ(desc(1)._h, 0x80500fffu);
      expect_untouched_from(2);
    }
}

TEST_F(Init_kip, RamFirstThenQualifyingRangesWithoutGaps)
{
  ram.add(Region(0x80000000, 0x8fffffff, ".ram", Region::Ram));
  ram.add(Region(0x90000000, 0x9fffffff, ".ram", Region::Ram));

  regions.add(Region(0x80000000, 0x80000fff, ".mbi", Region::Info));
  regions.add(Region(0x80200000, 0x8020ffff, "sigma0", Region::Sigma0));
  regions.add(Region(0x80300000, 0x8030ffff, "roottask", Region::Root, 7));
  regions.add(Region(0x81000000, 0x8100ffff, ".bootstrap", Region::Boot));
  regions.add(Region(0x81100000, 0x811fffff, ".Module", Region::Root));
  regions.add(Region(0x81200000, 0x812fffff, ".ram", Region::Ram));
  regions.add(Region(0x81300000, 0x81300fff, ".gap", Region::No_mem));
  run();

  // The two words of each: RAM is type 1 (conventional).
  struct Expected
  {
    uint32_t l, h;
  } const expected[] = {
    { 0x80000001, 0x8fffffff }, { 0x90000001, 0x9fffffff }, { 0x8000000d, 0x80000fff },
    { 0x80100002, 0x8010ffff }, { 0x80200003, 0x8020ffff }, { 0x8030007e, 0x8030ffff },
    { 0x8110000e, 0x811fffff },
  };
  for (unsigned i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
    {
      SCOPED_TRACE(i);
      EXPECT_EQ(desc(i)._l, expected[i].l);
      EXPECT_EQ(desc(i)._h, expected[i].h);
    }
  expect_untouched_from(7);
}

TEST_F(Init_kip, EntriesModuleRecordAndPlatformName)
{
  std::string out = run();
  EXPECT_EQ(out, "  Sigma0 config    ip:80200100 sp:80201ff0\n"
                 "  Roottask config  ip:80300100 sp:80301ff0\n");
  EXPECT_EQ(kip->sigma0_eip, 0x80200100u);
  EXPECT_EQ(kip->root_eip, 0x80300100u);
  EXPECT_EQ(kip->user_ptr, 0x81100000u);
  EXPECT_EQ(kip->sigma0_esp, 0x80201ff0u) << "the stack pointers are the kernel's";
  EXPECT_EQ(kip->root_esp, 0x80301ff0u);

  char const name[16] = { 'i', 'm', 'x', '6', 'u', 'l' };
  EXPECT_EQ(memcmp(kip->platform_info.name, name, 16), 0);
  EXPECT_EQ(kip->platform_info.is_mp, 0xeeeeeeeeu) << "written past the name";
}

// The name is the chosen platform's board's, whatever the build's board is; the longest name
// the record holds fills the field up to its NUL.
TEST_F(Init_kip, PlatformNameIsTheChosenBoards)
{
  Board longest{};
  memcpy(longest.name, "abcdefghijklmno", 16);
  struct Case
  {
    Board const &board;
    char const *name;
  } const cases[] = {
    { board_entry("imx7d")->record, "imx7d" },
    { longest, "abcdefghijklmno" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      SetUp();
      Host::Test_platform p(c.board);
      Host::Chosen_platform use(&p);
      run();
      char name[16] = {};
      strcpy(name, c.name);
      EXPECT_EQ(memcmp(kip->platform_info.name, name, 16), 0);
      EXPECT_EQ(kip->platform_info.is_mp, 0xeeeeeeeeu) << "written past the name";
    }
}

TEST_F(Init_kip, AbsentProgramsHaveEntryZero)
{
  boot_info_t fresh;
  bi = fresh;
  std::string out = run();
  EXPECT_EQ(out, "  Sigma0 config    ip:00000000 sp:80201ff0\n"
                 "  Roottask config  ip:00000000 sp:80301ff0\n");
}

} // namespace
