#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "console_run.h"
#include "elf_builder.h"
#include "formatted.h"
#include "host_files.h"
#include "host_platform.h"
#include "host_ram.h"
#include "init_kip.h"
#include "kernel_records.h"
#include "kip.h"
#include "koptions.h"
#include "load_programs.h"
#include "memory_map.h"

using Host::Elf_builder;
using Test_console::fatal;
using Test_console::printed;
using Test_console::reboot_lines;

namespace {

// Region bounds are held in 64 bits, while ELF addresses and load offsets have 32. A move
// downwards is therefore an offset that wraps: 0x80200000 - 0x81000000 is 0xff200000.
typedef unsigned long long Addr;

// Where the tests' ELF files lie, as module contents would.
constexpr unsigned long File_at = 0x88000000;
// The loader's own range on the board.
constexpr Addr Loader_first = 0x81000000, Loader_last = 0x8100ffff;

// An array rather than a literal at each use, since tests compare region names with it by pointer.
// The scanning line prints it whole; the loading line stops at the blank.
char const Kernel_name[] = "kernel.elf -v";

// Expected messages take a region's text from the region's own printing, so the tests check which
// region is reported and not how it is laid out.
std::string vprinted(Region const &r)
{
  return printed([&] { r.vprint(); });
}

std::string dumped()
{
  return printed([] { regions.dump(); });
}

unsigned char *at(unsigned long addr)
{
  // Target addresses serve directly as pointers in the test process. They are usable once SetUp
  // has called Host::ram_window().
  return reinterpret_cast<unsigned char *>(addr);
}

// 512 MiB of RAM from 0x80000000, the loader's range recorded, the test platform chosen.
class Load_elf : public ::testing::Test
{
protected:
  // Tests with several cases call this again at the start of a case, so that nothing recorded or
  // copied by the previous one counts. The window is cleared as well, so a zero found later at a
  // link address shows that nothing was written there. Objects made before the call, such as an
  // Elf_builder, stay valid, but a file already placed in the window is wiped.
  void SetUp() override
  {
    Host::ram_window();
    Host::clear_ram_window();
    ram.init(__ram, "RAM");
    regions.init(__regs, "regions");
    ram.add(Region(0x80000000, 0x9fffffff, ".ram", Region::Ram));
    regions.add(Region(Loader_first, Loader_last, ".bootstrap", Region::Boot));
    plat.loaded.clear();
  }

  // The ELF file at `addr`, recorded on whole pages as the module set records modules.
  Boot_modules::Module module(Elf_builder const &elf, char const *name = Kernel_name,
                              unsigned long addr = File_at)
  {
    Boot_modules::Module m = elf.place(addr, name);
    unsigned long end = reinterpret_cast<unsigned long>(m.end);
    // Region bounds are inclusive, hence the -1 after rounding the exclusive end up to a page. An
    // end of 0x88000934 gives a last byte of 0x88000fff, and so does an end of exactly 0x88001000.
    regions.add(Region(addr, ((end + 0xfff) & ~0xfffUL) - 1, Boot_modules::Mod_reg, Region::Boot));
    return m;
  }

  // Looks up the region that covers one address; a null result means that nothing is recorded
  // there.
  Region const *region_at(Addr a) const { return regions.find(Region(a)); }

  // The segment regions of a program of type `t`, in list order.
  std::vector<Region> of_type(Region::Type t) const
  {
    // Returns copies, so the result stays usable when a later step renames, adds or frees regions.
    std::vector<Region> v;
    for (Region const *r = regions.begin(); r != regions.end(); ++r)
      if (r->type() == t)
        v.push_back(*r);
    return v;
  }

  unsigned long scan(Boot_modules::Module const &m, Region::Type t = Region::Kernel,
                     unsigned long min_align = 0x200000, std::string *out = nullptr)
  {
    // The odd start value proves that the region step stores an offset itself, even when that
    // offset is 0. The step's console text is captured in any case and handed out on request.
    unsigned long offset = 0xdeadbeef;
    std::string o = printed([&] { add_elf_regions(m, t, &offset, min_align); });
    if (out)
      *out = o;
    return offset;
  }

  // plat must be declared before chosen: members are built in this order and destroyed in reverse,
  // so the platform exists for as long as it is the chosen one.
  Host::Test_platform plat;
  Host::Chosen_platform chosen{ &plat };
};

// ---- region step ----------------------------------------------------------------------------

TEST_F(Load_elf, FittingProgramKeepsOffsetZeroAndLoadsAtItsLinkAddresses)
{
  // A dynamic section alone is no reason to move.
  Elf_builder elf(0x80100010);
  elf.add_load(0x80100000, 0x800, 0x1000);
  elf.add(PT_DYNAMIC, 0x80100800, 0x40, 0x40, PF_R);
  // Header type 16 is not PT_LOAD. Although it names the addresses of the second segment, it must
  // add neither a region nor a hook call, nor collide with that segment.
  elf.add(16, 0x80101000, 0, 0x1000, PF_R | PF_W);
  elf.add_load(0x80101000, 0x100, 0x2000);
  Boot_modules::Module m = module(elf);

  std::string out;
  EXPECT_EQ(scan(m, Region::Kernel, 0x200000, &out), 0u);
  EXPECT_EQ(out, "  Scanning kernel.elf -v\n");

  std::vector<Region> segs = of_type(Region::Kernel);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].begin(), 0x80100000u);
  EXPECT_EQ(segs[0].end(), 0x80100fffu);
  EXPECT_EQ(segs[1].begin(), 0x80101000u);
  EXPECT_EQ(segs[1].end(), 0x80102fffu);
  for (Region const &r : segs)
    {
      EXPECT_EQ(r.name(), Kernel_name) << "segments are named by the module's name pointer";
      EXPECT_EQ(r.sub_type(), 0);
    }

  unsigned long entry = 0;
  out = printed([&] { entry = load_elf_module(m, "[KERNEL]", 0); });
  EXPECT_EQ(out, "  Loading kernel.elf\n");
  EXPECT_EQ(entry, 0x80100010u);
  EXPECT_EQ(memcmp(at(0x80100000), elf.data[0].data(), 0x800), 0);
  // elf.data is indexed by program header and not by loadable segment: headers 1 and 2 are the
  // dynamic section and the type 16 entry, so the second segment's bytes are data[3].
  EXPECT_EQ(memcmp(at(0x80101000), elf.data[3].data(), 0x100), 0);

  // One hook call per loadable segment, in header order.
  ASSERT_EQ(plat.loaded.size(), 2u);
  EXPECT_EQ(plat.loaded[0].addr, 0x80100000u);
  EXPECT_EQ(plat.loaded[0].file_sz, 0x800u);
  EXPECT_EQ(plat.loaded[0].mem_sz, 0x1000u);
  EXPECT_EQ(plat.loaded[0].name, Kernel_name);
  EXPECT_EQ(plat.loaded[1].addr, 0x80101000u);
  EXPECT_EQ(plat.loaded[1].file_sz, 0x100u);
  EXPECT_EQ(plat.loaded[1].mem_sz, 0x2000u);

  EXPECT_EQ(region_at(File_at), nullptr) << "the ELF file's range is still recorded";
}

TEST_F(Load_elf, RelocatableKernelOnTheLoaderMovesToFreeRamAt2MiBAlignment)
{
  // The lowest 2 MiB boundary is taken, so the first one free is 0x80200000.
  regions.add(Region(0x80000000, 0x80000fff, ".low", Region::Arch));

  Elf_builder elf(0x81001010);
  // This segment lies on the loader, the one at 0x81010000 just behind it. Both must move by the
  // same offset, because the program's internal distances have to stay as they were linked.
  elf.add_load(0x81001000, 0x100, 0x3000);
  elf.add(PT_DYNAMIC, 0x81004000, 0x10, 0x10, PF_R);
  elf.add_load(0x81010000, 0x80, 0x1000);
  Boot_modules::Module m = module(elf);

  // The lowest segment address rounds down to 0x81000000; 0x80200000 - 0x81000000.
  unsigned long const offset = scan(m);
  EXPECT_EQ(offset, 0xff200000u);

  std::vector<Region> segs = of_type(Region::Kernel);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].begin(), 0x80201000u);
  EXPECT_EQ(segs[0].end(), 0x80203fffu);
  EXPECT_EQ(segs[1].begin(), 0x80210000u);
  EXPECT_EQ(segs[1].end(), 0x80210fffu);

  unsigned long entry = 0;
  std::string out = printed([&] { entry = load_elf_module(m, "[KERNEL]", offset); });
  // The offset is shown as a signed distance: 2^32 - 0xff200000 is 0xe00000, downwards.
  EXPECT_EQ(out, "  Loading kernel.elf (offset -0xe00000)\n");
  EXPECT_EQ(entry, 0x80201010u);
  EXPECT_EQ(memcmp(at(0x80201000), elf.data[0].data(), 0x100), 0);
  EXPECT_EQ(memcmp(at(0x80210000), elf.data[2].data(), 0x80), 0);
  ASSERT_EQ(plat.loaded.size(), 2u);
  EXPECT_EQ(plat.loaded[0].addr, 0x80201000u);
  EXPECT_EQ(plat.loaded[1].addr, 0x80210000u);
  // The window was cleared in SetUp, so a zero here means that the copy went to the new place and
  // left the loader's range alone.
  EXPECT_EQ(at(0x81001000)[0], 0) << "written at the link address";
}

TEST_F(Load_elf, RelocationUsesTheLargestSegmentAlignmentAboveTheMinimum)
{
  // sigma0 asks for no minimum: its own 64 KiB alignment counts.
  regions.add(Region(0x80000000, 0x80000fff, ".low", Region::Arch));
  Elf_builder elf(0x81002000);
  // The start rounds down to 0x81000000 at 64 KiB alignment. 0x80000000 is taken, so the next
  // boundary 0x80010000 becomes the base, and the segment keeps its distance of 0x2000 from it:
  // 0x80012000. The free page at 0x80001000 is not aligned well enough.
  elf.add(PT_LOAD, 0x81002000, 0x10, 0x1000, PF_R | PF_X, 0x10000);
  elf.add(PT_DYNAMIC, 0x81002000, 0x10, 0x10, PF_R);
  Boot_modules::Module m = module(elf, "sigma0");

  unsigned long const offset = scan(m, Region::Sigma0, 0);
  EXPECT_EQ(offset, 0x80010000u - 0x81000000u);
  ASSERT_EQ(of_type(Region::Sigma0).size(), 1u);
  EXPECT_EQ(of_type(Region::Sigma0)[0].begin(), 0x80012000u);
}

// A relocatable program goes into the first hole that holds all of it, from its aligned start
// to its last byte: one of exactly that size, not one a byte short. The span is its segments'
// in whatever order the headers list them: the page's last byte may be a segment of its own,
// listed before or after the rest.
TEST_F(Load_elf, RelocatedProgramTakesTheFirstHoleThatHoldsItWhole)
{
  enum class Top_byte
  {
    In_the_page,
    Listed_first,
    Listed_last
  };
  struct Case
  {
    char const *what;
    Addr taken; // a byte recorded behind the page at 0x80001000
    unsigned long first;
    Top_byte top_byte;
  } const cases[] = {
    { "a hole of one page", 0x80002000, 0x80001000, Top_byte::In_the_page },
    { "a hole one byte short of a page", 0x80001fff, 0x80002000, Top_byte::In_the_page },
    { "a hole one byte short of a page, the top byte listed first", 0x80001fff, 0x80002000,
      Top_byte::Listed_first },
    { "a hole one byte short of a page, the top byte listed last", 0x80001fff, 0x80002000,
      Top_byte::Listed_last },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      regions.add(Region(0x80000000, 0x80000fff, ".low", Region::Arch));
      regions.add(Region(c.taken, c.taken, ".byte", Region::Arch));
      Elf_builder elf(0x81002000);
      if (c.top_byte == Top_byte::Listed_first)
        elf.add(PT_LOAD, 0x81002fff, 0x1, 0x1, PF_R, 0x1000);
      elf.add(PT_LOAD, 0x81002000, 0x10, c.top_byte == Top_byte::In_the_page ? 0x1000 : 0xfff,
              PF_R | PF_X, 0x1000);
      if (c.top_byte == Top_byte::Listed_last)
        elf.add(PT_LOAD, 0x81002fff, 0x1, 0x1, PF_R, 0x1000);
      elf.add(PT_DYNAMIC, 0x81002000, 0x10, 0x10, PF_R);
      Boot_modules::Module m = module(elf, "sigma0");

      EXPECT_EQ(scan(m, Region::Sigma0, 0), c.first - 0x81002000u);
      std::vector<Region> const segments = of_type(Region::Sigma0);
      ASSERT_EQ(segments.size(), c.top_byte == Top_byte::In_the_page ? 1u : 2u);
      EXPECT_EQ(segments.front().begin(), c.first);
      EXPECT_EQ(segments.back().end(), c.first + 0xfff);
    }
}

// A relocatable program linked where there is no RAM collides with nothing recorded; it is
// moved all the same, up from below RAM or down from across its end.
TEST_F(Load_elf, RelocatableProgramOutsideRamMovesIntoIt)
{
  struct Case
  {
    char const *what;
    Elf32_Addr addr;     // of its one segment, 0x2000 bytes
    unsigned long first; // where the segment lands
    char const *line;
  } const cases[] = {
    // 0x40001000 rounds down to 0x40000000; the first free 2 MiB boundary is 0x80000000.
    { "below RAM", 0x40001000, 0x80001000, "  Loading kernel.elf (offset +0x40000000)\n" },
    // 0x9ffff000 rounds down to 0x9fe00000.
    { "across the end of RAM", 0x9ffff000, 0x801ff000,
      "  Loading kernel.elf (offset -0x1fe00000)\n" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      Elf_builder elf(c.addr + 0x10);
      elf.add_load(c.addr, 0x100, 0x2000);
      elf.add(PT_DYNAMIC, c.addr + 0x100, 0x10, 0x10, PF_R);
      Boot_modules::Module m = module(elf);

      // No ".low" region is recorded here, so the start of RAM itself is free. In the second case
      // 0x80000000 - 0x9fe00000 is -0x1fe00000, which takes 0x9ffff000 to 0x801ff000.
      unsigned long const offset = scan(m);
      EXPECT_EQ(offset, c.first - c.addr);
      std::vector<Region> segs = of_type(Region::Kernel);
      ASSERT_EQ(segs.size(), 1u);
      EXPECT_EQ(segs[0].begin(), c.first);
      EXPECT_EQ(segs[0].end(), c.first + 0x1fffu);

      unsigned long entry = 0;
      std::string out = printed([&] { entry = load_elf_module(m, "[KERNEL]", offset); });
      EXPECT_EQ(out, c.line);
      EXPECT_EQ(entry, c.first + 0x10);
      EXPECT_EQ(memcmp(at(c.first), elf.data[0].data(), 0x100), 0);
    }
}

TEST_F(Load_elf, SegmentsOverModulesAndTemporaryBootRangesNeedNoMove)
{
  struct Case
  {
    char const *what;
    char const *name;
    short sub_type;
  } const cases[] = {
    { "module contents", Boot_modules::Mod_reg, 0 },
    { "temporary boot range", ".tmp", Region::Boot_temporary },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      // This range covers the first of the segment's two pages. The program has a dynamic section
      // and could move, so an offset of 0 shows that such a range does not count as an obstacle.
      regions.add(Region(0x80100000, 0x80100fff, c.name, Region::Boot, c.sub_type));

      Elf_builder elf;
      elf.add_load(0x80100000, 0x100, 0x2000);
      elf.add(PT_DYNAMIC, 0x80100000, 0x10, 0x10, PF_R);
      Boot_modules::Module m = module(elf);
      EXPECT_EQ(scan(m), 0u);

      // Both recorded: the segment was admitted over the range.
      std::vector<Region> segs = of_type(Region::Kernel);
      ASSERT_EQ(segs.size(), 1u);
      EXPECT_EQ(segs[0].begin(), 0x80100000u);
      EXPECT_EQ(segs[0].end(), 0x80101fffu);
      bool blocker_kept = false;
      // Names are compared by pointer, and the start address tells this range from the ELF file's
      // own region, which also carries Mod_reg in the first case.
      for (Region const *r = regions.begin(); r != regions.end(); ++r)
        blocker_kept |= r->name() == c.name && r->begin() == 0x80100000;
      EXPECT_TRUE(blocker_kept);
    }
}

TEST_F(Load_elf, RootTaskSegmentsCarryAllRights)
{
  struct Case
  {
    Region::Type type;
    short sub_type;
  } const cases[] = {
    { Region::Kernel, 0 },
    { Region::Sigma0, 0 },
    { Region::Root, 7 },
  };
  // Region::Root is the one type whose segments get sub type 7. Two segments per program make sure
  // that the value is set on the later ones too.
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.type);
      SetUp();
      Elf_builder elf;
      elf.add_load(0x80100000, 0x10, 0x1000);
      elf.add_load(0x80200000, 0x10, 0x1000);
      EXPECT_EQ(scan(module(elf), c.type, 0), 0u);
      std::vector<Region> segs = of_type(c.type);
      ASSERT_EQ(segs.size(), 2u);
      for (Region const &r : segs)
        EXPECT_EQ(r.sub_type(), c.sub_type);
    }
}

TEST_F(Load_elf, CollidingProgramWithoutDynamicSectionEndsInRegionOverlap)
{
  struct Case
  {
    char const *what;
    bool with_dynamic; // a PT_DYNAMIC header of memory size 0
  } const cases[] = {
    { "no dynamic section", false },
    { "dynamic section of memory size 0", true },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      Elf_builder elf(0x81000000);
      elf.add_load(0x81008000, 0x10, 0x1000);
      // A dynamic header of memory size 0 must count like none at all; otherwise the program would
      // be moved and the overlap would not be reported.
      if (c.with_dynamic)
        elf.add(PT_DYNAMIC, 0x81008000, 0, 0, PF_R);
      Boot_modules::Module m = module(elf);

      Region const expected_new(0x81008000, 0x81008fff, Kernel_name, Region::Kernel);
      // A copy, and the expected text is put together before the failing call. Since that text
      // includes the dump of the list as it is now, the match also shows that the colliding region
      // was not added.
      Region const bootstrap = *region_at(Loader_first);
      std::string const head = "  Scanning kernel.elf -v\n  New region for list kernel.elf -v:\t"
                               + vprinted(expected_new) + "  overlaps with:         \t"
                               + vprinted(bootstrap) + dumped();

      unsigned long offset = 0xdeadbeef;
      std::string out = fatal([&] { add_elf_regions(m, Region::Kernel, &offset, 0x200000); });
      EXPECT_EQ(out, head + "region overlap\n" + reboot_lines);
      // The offset is stored before the overlap stops the run, so even a failed step leaves no old
      // value behind.
      EXPECT_EQ(offset, 0u);
    }
}

// The region step moves a relocatable program only when its loadable contents run from a
// lowest address to a higher last byte (start < end): one of a single byte stays where it is
// linked, here on the loader, and collides.
TEST_F(Load_elf, RelocatableProgramOfOneByteStaysAtItsLinkAddress)
{
  Elf_builder elf(0x81008000);
  // Lowest address and last byte are both 0x81008000, so start < end does not hold. The dynamic
  // header has size 1, which rules out its absence as the reason for staying.
  elf.add_load(0x81008000, 1, 1);
  elf.add(PT_DYNAMIC, 0x81008000, 1, 1, PF_R);
  Boot_modules::Module m = module(elf);
  Region const expected_new(0x81008000, 0x81008000, Kernel_name, Region::Kernel);
  std::string const head = "  Scanning kernel.elf -v\n  New region for list kernel.elf -v:\t"
                           + vprinted(expected_new) + "  overlaps with:         \t"
                           + vprinted(*region_at(Loader_first)) + dumped();
  unsigned long offset = 0xdeadbeef;
  EXPECT_EQ(fatal([&] { add_elf_regions(m, Region::Kernel, &offset, 0x200000); }),
            head + "region overlap\n" + reboot_lines);
  EXPECT_EQ(offset, 0u);
}

TEST_F(Load_elf, RegionStepFailures)
{
  // Nothing free in RAM for a relocatable kernel on the loader.
  regions.add(Region(0x80000000, 0x80ffffff, ".low", Region::Arch));
  // Together with the loader's range, these two regions leave no free byte in RAM.
  regions.add(Region(0x81010000, 0x9fffffff, ".high", Region::Arch));
  Elf_builder reloc(0x81000000);
  reloc.add_load(0x81000000, 0x10, 0x1000);
  reloc.add(PT_DYNAMIC, 0x81000000, 0x10, 0x10, PF_R);
  // The file stays in a vector outside the RAM window. Recording it as a module at File_at would
  // collide with the ".high" region before the step under test is reached.
  std::vector<char> file = reloc.bytes();
  Boot_modules::Module m{ file.data(), file.data() + file.size(), Kernel_name };
  unsigned long offset;
  EXPECT_EQ(fatal([&] { add_elf_regions(m, Region::Kernel, &offset, 0x200000); }),
            "  Scanning kernel.elf -v\nNot enough free memory to load binary\n" + reboot_lines);

  std::vector<char> junk(file);
  // Breaks the first byte of the ELF magic. RAM is still full, yet the message is about the file,
  // so the header is checked before a place is searched.
  junk[0] = 0x7e;
  Boot_modules::Module j{ junk.data(), junk.data() + junk.size(), Kernel_name };
  EXPECT_EQ(fatal([&] { add_elf_regions(j, Region::Kernel, &offset, 0x200000); }),
            "  Scanning kernel.elf -v\n\nCould not gather load section infos (no ELF executable)\n"
                + reboot_lines);
}

// The entry is where control goes; one outside the program's loaded segments would jump
// into whatever lies there.
TEST_F(Load_elf, EntryOutsideTheLoadedSegmentsIsFatal)
{
  struct Case
  {
    char const *what;
    Elf32_Addr entry;
    unsigned long offset;
  } const cases[] = {
    { "behind the segment", 0x80101000, 0 },
    { "on the loader", 0x81000000, 0 },
    { "outside RAM", 0x10, 0 },
    { "behind the moved segment", 0x80101000, 0x20 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      Elf_builder elf(c.entry);
      elf.add_load(0x80100000, 0x100, 0x1000);
      Boot_modules::Module m = module(elf);
      regions.add(Region::start_size(0x80100000 + c.offset, 0x1000, Kernel_name, Region::Kernel),
                  true);
      std::string const line = Host::formatted("%s: entry %lx outside its loaded segments\n",
                                               Kernel_name, c.entry + c.offset);
      std::string out = fatal([&] { load_elf_module(m, "[KERNEL]", c.offset); });
      EXPECT_EQ(out.substr(out.find('\n') + 1), line + reboot_lines);
    }

  // The entry on the segment's last byte is inside.
  SetUp();
  Elf_builder elf(0x80100fff);
  elf.add_load(0x80100000, 0x100, 0x1000);
  Boot_modules::Module m = module(elf);
  scan(m);
  unsigned long entry = 0;
  printed([&] { entry = load_elf_module(m, "[KERNEL]", 0); });
  EXPECT_EQ(entry, 0x80100fffu);
}

// Real programs are linked at virtual addresses: the loader places, records and copies
// their segments by their physical addresses and hands the entry on as linked. The virtual
// addresses lie outside RAM, so a segment taken by them would move (each program has a
// dynamic section), stop the load, or land elsewhere.
TEST_F(Load_elf, ProgramsLinkedAtVirtualAddressesLoadAtTheirPhysicalOnes)
{
  struct Case
  {
    char const *what;
    Region::Type type;
    Elf32_Addr paddr, vaddr, entry;
    Entry_space space;
  } const cases[] = {
    // Linked high, entered at its physical entry with the MMU off.
    { "kernel", Region::Kernel, 0x80100000, 0xc0100000, 0x80100010, Entry_space::Physical },
    // Linked at user addresses and called by the kernel there.
    { "sigma0", Region::Sigma0, 0x80400000, 0x00400000, 0x00400010, Entry_space::Virtual },
    { "root task", Region::Root, 0x80500000, 0x00500000, 0x00501000, Entry_space::Virtual },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      // Filling the target with 0xaa makes the zeroing visible; the cleared window would read as
      // zero even if the loader skipped it.
      memset(at(c.paddr), 0xaa, 0x3000);
      Elf_builder elf(c.entry);
      // The distance is taken modulo 2^32: 0x00400000 - 0x80400000 is 0x80000000, which added to a
      // physical address wraps round to the virtual one.
      elf.link_virtual(c.vaddr - c.paddr);
      elf.add_load(c.paddr, 0x800, 0x1000);
      elf.add(PT_DYNAMIC, c.paddr + 0x800, 0x40, 0x40, PF_R);
      elf.add_load(c.paddr + 0x1000, 0x100, 0x2000);
      Boot_modules::Module m = module(elf, "prog");

      EXPECT_EQ(scan(m, c.type, 0), 0u);
      std::vector<Region> segs = of_type(c.type);
      ASSERT_EQ(segs.size(), 2u);
      EXPECT_EQ(segs[0].begin(), c.paddr);
      EXPECT_EQ(segs[0].end(), c.paddr + 0xfff);
      EXPECT_EQ(segs[1].begin(), c.paddr + 0x1000);
      EXPECT_EQ(segs[1].end(), c.paddr + 0x2fff);

      unsigned long entry = 0;
      printed([&] { entry = load_elf_module(m, "[PROG]", 0, c.space); });
      // The root task's entry 0x00501000 is the first byte of its second segment, so the search
      // for the entry must not stop at the first one.
      EXPECT_EQ(entry, c.entry);
      EXPECT_EQ(memcmp(at(c.paddr), elf.data[0].data(), 0x800), 0);
      EXPECT_EQ(at(c.paddr + 0x800)[0], 0) << "not zeroed";
      EXPECT_EQ(memcmp(at(c.paddr + 0x1000), elf.data[2].data(), 0x100), 0);
      ASSERT_EQ(plat.loaded.size(), 2u);
      EXPECT_EQ(plat.loaded[0].addr, c.paddr);
      EXPECT_EQ(plat.loaded[1].addr, c.paddr + 0x1000);
    }
}

// The kernel is entered at its entry with the MMU off: the entry must lie in its segments as
// they were placed. sigma0 and the root task are called by the kernel at their virtual
// addresses: there their entry must lie in a segment's virtual range.
TEST_F(Load_elf, EntryOutsideItsSegmentsInItsAddressSpaceIsFatal)
{
  struct Case
  {
    char const *what;
    Elf32_Addr vaddr, entry;
    Entry_space space;
    bool fatal;
  } const cases[] = {
    { "kernel entered at a virtual address", 0xc0100000, 0xc0100010, Entry_space::Physical, true },
    { "sigma0 entry at its physical address", 0x00400000, 0x80100000, Entry_space::Virtual, true },
    { "sigma0 entry below its virtual range", 0x00400000, 0x003fffff, Entry_space::Virtual, true },
    { "sigma0 entry behind it", 0x00400000, 0x00401000, Entry_space::Virtual, true },
    { "sigma0 entry on its last byte", 0x00400000, 0x00400fff, Entry_space::Virtual, false },
    { "sigma0 entry inside its note, which is no loaded segment", 0x00400000, 0x00500004,
      Entry_space::Virtual, true },
    // Linked where it is placed: the same entry in both spaces.
    { "sigma0 linked physically", 0x80100000, 0x80100ffe, Entry_space::Virtual, false },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      Elf_builder elf(c.entry);
      elf.link_virtual(c.vaddr - 0x80100000);
      elf.add_load(0x80100000, 0x100, 0x1000);
      elf.add(PT_NOTE, 0x80200000, 0x10, 0x10, PF_R); // no memory of the program's
      Boot_modules::Module m = module(elf, "prog");
      scan(m, Region::Sigma0, 0);
      if (!c.fatal)
        {
          unsigned long entry = 0;
          printed([&] { entry = load_elf_module(m, "[SIGMA0]", 0, c.space); });
          EXPECT_EQ(entry, c.entry);
          continue;
        }
      std::string const line = Host::formatted("prog: entry %lx outside its loaded segments\n",
                                               static_cast<unsigned long>(c.entry));
      std::string out = fatal([&] { load_elf_module(m, "[SIGMA0]", 0, c.space); });
      EXPECT_EQ(out, "  Loading prog\n" + std::string(line) + reboot_lines);
      EXPECT_NE(region_at(File_at), nullptr) << "the ELF file released before the check";
    }
}

// A truncated ELF file is refused before any of its segments is recorded, so nothing of it is
// placed or copied.
TEST_F(Load_elf, TruncatedKernelIsRefusedByTheRegionStep)
{
  Elf_builder elf(0x80100000);
  elf.add_load(0x80100000, 0x800, 0x1000);
  elf.add_load(0x80101000, 0x400, 0x1000);
  std::vector<char> file = elf.bytes();
  long const before = regions.end() - regions.begin();
  size_t const table_end = sizeof(Elf32_Ehdr) + 2 * sizeof(Elf32_Phdr);
  // The three cuts end inside the 52-byte ELF header, one byte short of the two 32-byte program
  // headers (115 of 116 bytes), and one byte short of the whole file. Each must be reported as the
  // first part that does not fit.
  for (size_t cut : { size_t(0x20), table_end - 1, file.size() - 1 })
    {
      SCOPED_TRACE(cut);
      Boot_modules::Module m{ file.data(), file.data() + cut, Kernel_name };
      unsigned long offset;
      std::string const why = cut < sizeof(Elf32_Ehdr) ? "ELF header"
                              : cut < table_end        ? "program headers"
                                                       : "segment file bytes";
      EXPECT_EQ(fatal([&] { add_elf_regions(m, Region::Kernel, &offset, 0x200000); }),
                "  Scanning kernel.elf -v\n\nCould not gather load section infos (" + why
                    + " beyond the module's end)\n" + reboot_lines);
      // The count would also reveal a first segment recorded before the second one was found to be
      // cut short, so the file has to be checked as a whole beforehand.
      EXPECT_EQ(regions.end() - regions.begin(), before) << "nothing recorded";
    }
}

TEST_F(Load_elf, ZeroSizedSegmentsAreIgnoredByEveryStep)
{
  // On the loader and outside RAM: either would force a move (and the move would show as an
  // offset) or stop the load, if it counted.
  Elf_builder elf(0x80100000);
  elf.add_load(0x81000000, 0, 0);
  elf.add_load(0x80100000, 0x10, 0x1000);
  // Makes the program movable. Without a dynamic section an offset of 0 would say nothing about
  // whether the empty headers were ignored.
  elf.add(PT_DYNAMIC, 0x80100000, 0x10, 0x10, PF_R);
  elf.add_load(0xc0000000, 0, 0);
  Boot_modules::Module m = module(elf);

  EXPECT_EQ(scan(m), 0u);
  EXPECT_EQ(of_type(Region::Kernel).size(), 1u);

  // Starts as true, so the check passes only if Host::halts returned and reported a normal end.
  // The outer capture keeps the loading line out of the test's own output.
  bool halted = true;
  printed([&] { halted = Host::halts([&] { load_elf_module(m, "[KERNEL]", 0); }); });
  EXPECT_FALSE(halted);
  ASSERT_EQ(plat.loaded.size(), 1u);
  EXPECT_EQ(plat.loaded[0].addr, 0x80100000u);
}

TEST_F(Load_elf, NamelessModuleRegionsAreUnknown)
{
  Elf_builder elf(0x80100000);
  elf.add_load(0x80100000, 0x10, 0x1000);
  // The two steps fill in for a null name differently. The region step prints "[Unknown]" and
  // names the region ".[Unknown]"; the load step prints the label passed to it, here "[SIGMA0]",
  // and leaves the region's name as recorded.
  Boot_modules::Module m = module(elf, nullptr);

  std::string out;
  EXPECT_EQ(scan(m, Region::Sigma0, 0, &out), 0u);
  EXPECT_EQ(out, "  Scanning [Unknown]\n");
  ASSERT_EQ(of_type(Region::Sigma0).size(), 1u);
  EXPECT_STREQ(of_type(Region::Sigma0)[0].name(), ".[Unknown]");

  out = printed([&] { load_elf_module(m, "[SIGMA0]", 0); });
  EXPECT_EQ(out, "  Loading [SIGMA0]\n");
  EXPECT_STREQ(region_at(0x80100000)->name(), ".[Unknown]");
  ASSERT_EQ(plat.loaded.size(), 1u);
  EXPECT_EQ(plat.loaded[0].name, ".[Unknown]");
}

// ---- load step ------------------------------------------------------------------------------

TEST_F(Load_elf, LoadingLineShowsTheOffsetWithItsDirection)
{
  struct Case
  {
    unsigned long offset;
    char const *line;
  } const cases[] = {
    { 0x200000, "  Loading kernel.elf (offset +0x200000)\n" },
    { 0x7ffffffe, "  Loading kernel.elf (offset +0x7ffffffe)\n" },
    { 0x7fffffff, "  Loading kernel.elf (offset -0x80000001)\n" },
    { 0xfff00000, "  Loading kernel.elf (offset -0x100000)\n" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.line);
      SetUp();
      // Linked so that the offset lands it at 0x80100000.
      unsigned long const link = 0x80100000UL - c.offset;
      Elf_builder elf(link + 0x10);
      elf.add_load(link, 0x20, 0x1000);
      Boot_modules::Module m = module(elf);
      // Recorded under another name, and wider, as after the neighbours were merged.
      regions.add(Region(0x800ff000, 0x80101fff, ".planned", Region::Kernel));

      unsigned long entry = 0;
      EXPECT_EQ(printed([&] { entry = load_elf_module(m, "[KERNEL]", c.offset); }), c.line);
      EXPECT_EQ(entry, 0x80100010u);
      EXPECT_EQ(memcmp(at(0x80100000), elf.data[0].data(), 0x20), 0);
      // The load step finds the region by the address it covers and not by its name or exact
      // bounds. It puts the module's name on it and leaves the range as it was.
      EXPECT_EQ(region_at(0x80100000)->name(), Kernel_name) << "the region keeps its old name";
      EXPECT_EQ(region_at(0x80100000)->begin(), 0x800ff000u);
    }
}

TEST_F(Load_elf, CopiesFileBytesAndZeroesTheRestOfTheSegment)
{
  // The fill reaches 0x100 bytes past the segment. The loader must turn 0x100 to 0xfff into zeros
  // and leave the byte at 0x1000 as 0xaa.
  memset(at(0x80100000), 0xaa, 0x1100);
  Elf_builder elf;
  elf.add_load(0x80100000, 0x100, 0x1000);
  Boot_modules::Module m = module(elf);
  scan(m);
  printed([&] { load_elf_module(m, "[KERNEL]", 0); });

  EXPECT_EQ(memcmp(at(0x80100000), elf.data[0].data(), 0x100), 0);
  std::vector<unsigned char> zeros(0xf00, 0);
  EXPECT_EQ(memcmp(at(0x80100100), zeros.data(), zeros.size()), 0);
  EXPECT_EQ(at(0x80101000)[0], 0xaa) << "written behind the segment";
}

// Found by fuzzing: nothing of the file is read for a segment without file bytes, so its
// offset may be anything, even far beyond the file; the segment is all zeros.
TEST_F(Load_elf, SegmentWithoutFileBytesMayNameAnyOffset)
{
  memset(at(0x80100000), 0xaa, 0x1100);
  Elf_builder elf;
  elf.add_load(0x80100000, 0, 0x1000);
  Boot_modules::Module m = module(elf);
  Elf32_Off const far = 0xf0000000; // in the file as placed
  // The offset is changed in the placed copy, after module() has run, because the builder uses
  // p_offset to lay out the file. p_memsz is left at 0x1000, so the segment still has memory to
  // clear.
  memcpy(at(File_at + elf.ehdr.e_phoff + offsetof(Elf32_Phdr, p_offset)), &far, sizeof(far));
  scan(m);
  unsigned long entry = 0;
  printed([&] { entry = load_elf_module(m, "[KERNEL]", 0); });
  EXPECT_EQ(entry, 0x80100000u);
  std::vector<unsigned char> zeros(0x1000, 0);
  EXPECT_EQ(memcmp(at(0x80100000), zeros.data(), zeros.size()), 0);
  EXPECT_EQ(at(0x80101000)[0], 0xaa);
}

TEST_F(Load_elf, AlignedAndUnalignedCopiesGiveTheSameBytes)
{
  struct Case
  {
    char const *what;
    Elf32_Off file_ofs;
    Elf32_Addr dst;
  } const cases[] = {
    { "both at multiples of 8", 0x400, 0x80100000 },
    { "source off by 3", 0x403, 0x80100000 },
    { "destination off by 4", 0x400, 0x80100004 },
    { "both off by 1", 0x401, 0x80100001 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      memset(at(0x800ff000), 0xaa, 0x4000);
      // Blocks of 64 bytes, single words and single bytes.
      Elf_builder elf(c.dst);
      // 0x1239 bytes are 72 blocks of 64 and 57 more, that is fourteen 4-byte words and one single
      // byte, so a copy loop of any of these widths has work to do. The remaining 0xdc7 bytes up
      // to 0x2000 must be zeroed.
      elf.add_load(c.dst, 0x1239, 0x2000);
      // Set before the file is placed, so that the builder puts the segment's bytes there. File_at
      // is a multiple of 8, so an offset of 0x403 makes the source address itself off by 3.
      elf.phdrs[0].p_offset = c.file_ofs;
      Boot_modules::Module m = module(elf);
      scan(m);
      printed([&] { load_elf_module(m, "[KERNEL]", 0); });

      EXPECT_EQ(memcmp(at(c.dst), elf.data[0].data(), 0x1239), 0);
      std::vector<unsigned char> zeros(0x2000 - 0x1239, 0);
      EXPECT_EQ(memcmp(at(c.dst + 0x1239), zeros.data(), zeros.size()), 0);
      EXPECT_EQ(at(c.dst + 0x2000)[0], 0xaa);
      // The fill began a page before the lowest destination, so the bytes next to the segment on
      // both sides hold 0xaa unless the copy or the zeroing strays over an edge.
      EXPECT_EQ(at(c.dst - 1)[0], 0xaa) << "written before the segment";
    }
}

TEST_F(Load_elf, FileBytesBeyondTheMemorySizeStayOutOfRam)
{
  // A broken header: more file bytes than the segment holds. The copy stays inside the range
  // that was checked and recorded.
  memset(at(0x80100000), 0xaa, 0x2000);
  Elf_builder elf;
  elf.add_load(0x80100000, 0x1800, 0x1000);
  Boot_modules::Module m = module(elf);
  scan(m);
  printed([&] { load_elf_module(m, "[KERNEL]", 0); });

  EXPECT_EQ(memcmp(at(0x80100000), elf.data[0].data(), 0x1000), 0);
  EXPECT_EQ(at(0x80101000)[0], 0xaa);
  ASSERT_EQ(plat.loaded.size(), 1u);
  // The hook is told the shortened size of 0x1000 that was copied, not the 0x1800 in the header.
  EXPECT_EQ(plat.loaded[0].file_sz, 0x1000u);
}

TEST_F(Load_elf, ReleasesTheElfFilesRange)
{
  Elf_builder elf;
  elf.add_load(0x80100000, 0x10, 0x1000);
  unsigned long const end = File_at + elf.bytes().size();
  // If the file ended on a page boundary, the first two cases would record the same range and the
  // test would lose one of them.
  ASSERT_NE(end & 0xfff, 0u);
  unsigned long const page_end = (end + 0xfff) & ~0xfffUL;

  struct Case
  {
    char const *what;
    Addr first, last;       // the file as recorded
    std::vector<Addr> left; // first addresses of what remains of it
  } const cases[] = {
    { "recorded on whole pages", File_at, page_end - 1, {} },
    { "recorded to its last byte", File_at, end - 1, {} },
    { "inside a larger range", File_at - 0x1000, page_end + 0xfff, { File_at - 0x1000, page_end } },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      // Placed again for each case because SetUp has cleared the window. It is recorded by hand
      // below, since module() would add the page-rounded range in all three cases.
      Boot_modules::Module m = elf.place(File_at, Kernel_name);
      regions.add(Region(c.first, c.last, Boot_modules::Mod_reg, Region::Boot));
      scan(m);
      printed([&] { load_elf_module(m, "[KERNEL]", 0); });

      std::vector<Addr> left;
      for (Region const *r = regions.begin(); r != regions.end(); ++r)
        if (r->name() == Boot_modules::Mod_reg)
          left.push_back(r->begin());
      // In the last case the larger range falls into two parts: one page in front of the file and
      // one from page_end on. The remainder starts at page_end and not at the file's own end, so
      // the release covers whole pages.
      EXPECT_EQ(left, c.left);
      EXPECT_EQ(region_at(File_at), nullptr);
      EXPECT_EQ(region_at(end - 1), nullptr);
    }
}

TEST_F(Load_elf, ElfFileThatIsNotRecordedCannotBeReleased)
{
  Elf_builder elf;
  elf.add_load(0x80100000, 0x10, 0x1000);
  Boot_modules::Module m = elf.place(File_at, Kernel_name);
  scan(m);
  unsigned long const end = reinterpret_cast<unsigned long>(m.end);

  // The range in the message ends at the file's last byte, without rounding to a page. The dump is
  // taken after the region step, so it contains the program's segment, which the load step then
  // names with the same name again.
  std::string const expected = "  Loading kernel.elf\n" + vprinted(Region(File_at, end - 1))
                               + dumped() + "could not free region for load ELF module\n"
                               + reboot_lines;
  EXPECT_EQ(fatal([&] { load_elf_module(m, "[KERNEL]", 0); }), expected);
}

TEST_F(Load_elf, SegmentOutsideRamIsFatal)
{
  struct Case
  {
    char const *what;
    Elf32_Addr addr;
    char const *range;
  } const cases[] = {
    { "above RAM", 0xc0000000, " Binary region: c0000000 - c0002000\n" },
    { "across the end of RAM", 0x9ffff000, " Binary region: 9ffff000 - a0001000\n" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      // Not relocatable, so the region step records it where it is linked.
      Elf_builder elf(c.addr);
      elf.add_load(c.addr, 0x10, 0x2000);
      Boot_modules::Module m = module(elf);
      // The region step accepts a range outside RAM for a program that cannot move, so the load
      // step is the one that must stop before it writes there.
      EXPECT_EQ(scan(m), 0u);

      // The printed segment range has an exclusive end, 0x2000 above its start, while the RAM line
      // has inclusive bounds. 512 MiB are 524288 kB.
      EXPECT_EQ(fatal([&] { load_elf_module(m, "[KERNEL]", 0); }),
                std::string("  Loading kernel.elf\n"
                            "To be loaded binary region is out of memory region.\n")
                    + c.range + "  RAM: 0000000080000000 - 000000009fffffff: 524288kB\n"
                    + "Binary outside memory\n" + reboot_lines);
    }
}

TEST_F(Load_elf, SegmentWithoutRecordedRegionIsFatal)
{
  Elf_builder elf;
  elf.add_load(0x80100000, 0x10, 0x1000);
  // The file is recorded but the region step is left out on purpose: the load step relies on it
  // and stops when a segment's address is not in the list.
  Boot_modules::Module m = module(elf);

  std::string const expected = "  Loading kernel.elf\ncould not find 80100000\n" + dumped()
                               + "Oops: region for module not found\n\n" + reboot_lines;
  EXPECT_EQ(fatal([&] { load_elf_module(m, "[KERNEL]", 0); }), expected);
}

TEST_F(Load_elf, WalkerFailureInTheLoadStepIsReportedAndTheRunGoesOn)
{
  struct Case
  {
    char const *what;
    void (*breaks)(Elf32_Ehdr &);
    char const *line;
  } const cases[] = {
    { "no ELF file", [](Elf32_Ehdr &x) { x.e_ident[EI_MAG1] = 'e'; },
      "  => can't load module (no ELF executable)\n" },
    { "x86 file", [](Elf32_Ehdr &x) { x.e_machine = EM_386; },
      "  => can't load module (wrong ELF architecture)\n" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      Elf_builder elf;
      elf.add_load(0x80100000, 0x10, 0x1000);
      // The header is changed before module() places the file, so the loader reads the broken one.
      // The region step is skipped because it treats such a file as fatal.
      c.breaks(elf.ehdr);
      Boot_modules::Module m = module(elf);

      // A value that is no valid result, so that the 0 checked below must come from the loader. A
      // caller can tell the failure by that 0, since the run is not stopped.
      unsigned long entry = 0xdeadbeef;
      bool halted = true;
      std::string out = printed(
          [&] { halted = Host::halts([&] { entry = load_elf_module(m, "[KERNEL]", 0x1000); }); });
      EXPECT_FALSE(halted);
      EXPECT_EQ(out, std::string("  Loading kernel.elf (offset +0x1000)\n") + c.line);
      EXPECT_EQ(entry, 0u) << "an image that was not loaded has no entry";
      EXPECT_TRUE(plat.loaded.empty());
      EXPECT_NE(region_at(File_at), nullptr) << "the unloaded file's range was released";
    }
}

// ---- the demo system's programs -------------------------------------------------------------

// A program of the board build's demo system, placed at `addr` and recorded as module
// contents; its file bytes in `file`.
Boot_modules::Module demo(char const *name, unsigned long addr, char const *cmdline,
                          Host::Bytes *file)
{
  std::string const path = std::string(NQ_BOARD_DIR "/examples/") + name;
  EXPECT_TRUE(Host::exists(path)) << path << " missing: build the board build first";
  *file = Host::read_bytes(path);
  memcpy(reinterpret_cast<void *>(addr), file->data(), file->size());
  Boot_modules::Module m{ reinterpret_cast<char const *>(addr),
                          reinterpret_cast<char const *>(addr + file->size()), cmdline };
  regions.add(Region(addr, ((addr + file->size() + 0xfff) & ~0xfffUL) - 1, Boot_modules::Mod_reg,
                     Region::Boot));
  return m;
}

// Every loadable segment of `file` holds its file bytes, then zeros, at its address plus
// `offset`; returns how many there are.
unsigned expect_loaded(Host::Bytes const &file, unsigned long offset)
{
  Elf32_Ehdr eh;
  memcpy(&eh, file.data(), sizeof(eh));
  unsigned n = 0;
  for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
      Elf32_Phdr ph;
      // Steps by e_phentsize, the entry size that the file itself states, and copies the header
      // out, since nothing guarantees its alignment in the byte buffer.
      memcpy(&ph, file.data() + eh.e_phoff + i * eh.e_phentsize, sizeof(ph));
      if (ph.p_type != PT_LOAD || !ph.p_memsz)
        continue;
      ++n;
      // The sum wraps for a program that moved down: 0x81000000 plus 0xff000000 is 0x80000000.
      unsigned char const *dst = at(ph.p_paddr + offset);
      EXPECT_EQ(memcmp(dst, file.data() + ph.p_offset, ph.p_filesz), 0)
          << "segment at " << std::hex << ph.p_paddr;
      unsigned k = ph.p_filesz;
      // Stops at the first byte that is not zero, so k reaches p_memsz only if the whole rest is
      // clear; otherwise the message names the offending byte.
      while (k < ph.p_memsz && !dst[k])
        ++k;
      EXPECT_EQ(k, ph.p_memsz) << "not zeroed: byte " << k << " of the segment at " << std::hex
                               << ph.p_paddr;
      Region const *r = regions.find(Region(static_cast<Addr>(ph.p_paddr + offset)));
      EXPECT_NE(r, nullptr);
    }
  return n;
}

// What a demo kernel's loaded info page and options record must hold.
void expect_records(nq_kernel_info_t const *kip, Nq_kernel_options::Options const *lko)
{
  EXPECT_EQ(kip->magic, NQ_KERNEL_INFO_MAGIC);
  EXPECT_EQ(kip->version & NQ_KIP_VERSION_TARNIK_MASK, NQ_KIP_VERSION_TARNIK);
  uint32_t magic, version;
  // Copied out byte by byte because the options record may lie at an odd address, such as
  // 0x80102003 in the tests below.
  memcpy(&magic, &lko->magic, 4);
  memcpy(&version, &lko->version, 4);
  EXPECT_EQ(magic, Nq_kernel_options::Magic);
  EXPECT_EQ(version, Nq_kernel_options::Version_current);
}

TEST_F(Load_elf, DemoSystemLoadsAtItsLinkAddressesWithRecordsFoundThroughHeaders)
{
  Host::Bytes kf, sf, rf;
  Boot_modules::Module k
      = demo("demo_kernel.elf", 0x88000000, "demo_kernel.elf -utest_opts=abc", &kf);
  Boot_modules::Module s0 = demo("demo_sigma0.elf", 0x88100000, "demo_sigma0.elf", &sf);
  Boot_modules::Module rt = demo("demo_roottask.elf", 0x88200000, "demo_roottask.elf", &rf);

  // Start values of 1 are no possible result here, so the zeros checked later were stored by the
  // region step.
  unsigned long ko = 1, so = 1, ro = 1;
  std::string out = printed([&] {
    // The three programs are planned before the first one is loaded, so a segment of one cannot be
    // put where another is going to be copied.
    add_elf_regions(k, Region::Kernel, &ko, 0x200000);
    add_elf_regions(s0, Region::Sigma0, &so, 0);
    add_elf_regions(rt, Region::Root, &ro, 0);
  });
  EXPECT_EQ(out, "  Scanning demo_kernel.elf -utest_opts=abc\n  Scanning demo_sigma0.elf\n"
                 "  Scanning demo_roottask.elf\n");
  EXPECT_EQ(ko, 0u);
  EXPECT_EQ(so, 0u);
  EXPECT_EQ(ro, 0u);
  for (Region const &r : of_type(Region::Root))
    EXPECT_EQ(r.sub_type(), 7);

  unsigned long kernel_entry = 0;
  boot_info_t bi;
  nq_kernel_info_t *kip = nullptr;
  Nq_kernel_options::Options *lko = nullptr;
  out = printed([&] {
    kernel_entry = load_elf_module(k, "[KERNEL]", ko);
    // Runs after the kernel has been loaded, as the page it returns is the copy at the load
    // address. The module's headers are still read although its range has left the region list, so
    // nothing may overwrite the file before find_kopts is done.
    kip = find_kip(k, ko);
    bi.sigma0_start = load_elf_module(s0, "[SIGMA0]", so);
    bi.roottask_start = load_elf_module(rt, "[ROOTTASK]", ro);
    lko = find_kopts(k, kip, ko);
  });
  EXPECT_EQ(out, "  Loading demo_kernel.elf\n"
                 "  find kernel info page...\n"
                 "  found kernel info page (via ELF) at 80101000\n"
                 "  Loading demo_sigma0.elf\n"
                 "  Loading demo_roottask.elf\n"
                 "  found kernel options (via ELF) at 80102003\n");
  EXPECT_EQ(kernel_entry, 0x80100000u);
  EXPECT_EQ(bi.sigma0_start, 0x80400000u);
  EXPECT_EQ(bi.roottask_start, 0x80500000u);
  EXPECT_EQ(expect_loaded(kf, 0), 4u);
  EXPECT_EQ(expect_loaded(sf, 0), 2u);
  EXPECT_EQ(expect_loaded(rf, 0), 2u);
  expect_records(kip, lko);
  for (unsigned long file : { 0x88000000UL, 0x88100000UL, 0x88200000UL })
    EXPECT_EQ(region_at(file), nullptr) << "ELF file at " << std::hex << file << " still recorded";

  // The page takes the test value and the descriptors; the guard behind its last slot stays.
  search_and_setup_utest_feature(k.cmdline, kip);
  char const *strings = reinterpret_cast<char const *>(kip) + kip->offset_version_strings * 16;
  std::string found;
  // The version strings follow each other, each with its NUL, and an empty one ends the list.
  // Joining them with "|" lets the search below require a whole string: the value abc and then the
  // blanks that fill its reserved room.
  for (char const *p = strings; *p; p += strlen(p) + 1)
    found += std::string(p) + "|";
  EXPECT_NE(found.find("|utest_opts=abc             |"), std::string::npos) << found;

  // The upper half of mem_info is the byte offset of the memory descriptors from the start of the
  // page. Behind 332 slots of 8 bytes, 2656 bytes on, follow two words that init_kip must not
  // touch.
  uint32_t const *guard = reinterpret_cast<uint32_t const *>(reinterpret_cast<char const *>(kip)
                                                             + (kip->mem_info >> 16) + 332 * 8);
  uint32_t const guard_before[2] = { guard[0], guard[1] };
  printed([&] { init_kip(kip, &bi, nullptr, &ram, &regions); });
  EXPECT_EQ(kip->sigma0_eip, 0x80400000u);
  EXPECT_EQ(kip->root_eip, 0x80500000u);
  EXPECT_EQ(guard[0], guard_before[0]);
  EXPECT_EQ(guard[1], guard_before[1]);
  // The first descriptor must span the whole RAM, 0x80000000 to 0x9fffffff. The 1 in the low bits
  // of _l is not part of the address.
  Nq::Kip::Mem_desc const *d = Nq::Kip::Mem_desc::first(kip);
  EXPECT_EQ(d[0]._l, 0x80000001u);
  EXPECT_EQ(d[0]._h, 0x9fffffffu);
}

TEST_F(Load_elf, DemoKernelWithoutRecordHeadersIsFoundByTheScan)
{
  Host::Bytes kf;
  Boot_modules::Module k = demo("demo_kernel_scan.elf", 0x88000000, "demo_kernel_scan.elf", &kf);
  unsigned long ko = 1;
  printed([&] { add_elf_regions(k, Region::Kernel, &ko, 0x200000); });
  EXPECT_EQ(ko, 0u);

  nq_kernel_info_t *kip = nullptr;
  Nq_kernel_options::Options *lko = nullptr;
  std::string out = printed([&] {
    load_elf_module(k, "[KERNEL]", ko);
    kip = find_kip(k, ko);
    lko = find_kopts(k, kip, ko);
  });
  EXPECT_EQ(out, "  Loading demo_kernel_scan.elf\n"
                 "  find kernel info page...\n"
                 "  found kernel info page at 80101000\n"
                 "  assuming kernel options directly following the KIP.\n");
  // Without headers that point to them, the page is found by searching the loaded image and the
  // options are taken to start one page behind it: 0x80101000 + 0x1000.
  EXPECT_EQ(reinterpret_cast<unsigned long>(lko), 0x80102000u);
  EXPECT_EQ(expect_loaded(kf, 0), 4u);
  expect_records(kip, lko);
}

TEST_F(Load_elf, RelocatableDemoKernelMovesOffTheLoaderBy2MiBSteps)
{
  Host::Bytes kf;
  Boot_modules::Module k = demo("demo_kernel_reloc.elf", 0x88000000, "demo_kernel_reloc.elf", &kf);
  // Linked on the loader: it cannot stay.
  Region const *blocker = find_region_overlap(Region(0x81000000, 0x81000fff));
  ASSERT_NE(blocker, nullptr);
  EXPECT_STREQ(blocker->name(), ".bootstrap");

  unsigned long ko = 0;
  printed([&] { add_elf_regions(k, Region::Kernel, &ko, 0x200000); });
  EXPECT_NE(ko, 0u);
  EXPECT_EQ(ko % 0x200000, 0u);
  // The lowest free 2 MiB boundary, the start of RAM.
  EXPECT_EQ(ko, 0x80000000u - 0x81000000u);
  // The moved segments must keep clear of the loader and lie wholly in RAM; an offset that suits
  // the first segment alone would not be enough.
  for (Region const &r : of_type(Region::Kernel))
    {
      EXPECT_FALSE(r.overlaps(Region(Loader_first, Loader_last)));
      EXPECT_NE(ram.contains(r), nullptr);
    }

  unsigned long entry = 0;
  nq_kernel_info_t *kip = nullptr;
  Nq_kernel_options::Options *lko = nullptr;
  std::string out = printed([&] {
    entry = load_elf_module(k, "[KERNEL]", ko);
    kip = find_kip(k, ko);
    lko = find_kopts(k, kip, ko);
  });
  EXPECT_EQ(out, "  Loading demo_kernel_reloc.elf (offset -0x1000000)\n"
                 "  find kernel info page...\n"
                 "  found kernel info page (via ELF) at 80001000\n"
                 "  found kernel options (via ELF) at 80002003\n");
  // Entry, info page and options record move by the same offset: 0x81000000 + 0xff000000 is
  // 0x80000000, with the page 0x1000 and the record 0x2003 above it.
  EXPECT_EQ(entry, 0x81000000u + ko);
  EXPECT_EQ(expect_loaded(kf, ko), 4u);
  expect_records(kip, lko);
  EXPECT_EQ(at(0x81001000)[0], 0) << "written at the link address, over the loader";
}

} // namespace
