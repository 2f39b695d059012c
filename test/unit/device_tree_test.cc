// The firmware's device tree as the boot takes it from r2, keeps it, reads its RAM and reserved
// ranges and moves it out of a fixed program's way. Trees are dtc's from unit/fdt/*.dts,
// placed in the board's RAM window where a firmware would put them.

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_run.h"
#include "device_tree.h"
#include "elf_builder.h"
#include "host_files.h"
#include "host_link.h"
#include "host_platform.h"
#include "host_ram.h"
#include "load_programs.h"
#include "mbi.h"
#include "memory_map.h"

namespace {

using namespace Host;
using Test_console::fatal;
using Test_console::printed;

std::string const Trees = NQ_FDT_TREES;

enum : unsigned long
{
  Tree_at = 0x88000000, // where QEMU puts it on a board of 256 MiB or more
  Loader_start = 0x81000000,
  Payload_end = 0x81030000,
};

Bytes tree(std::string const &name)
{
  return read_bytes(Trees + "/" + name + ".dtb");
}

char *at(unsigned long a)
{
  return reinterpret_cast<char *>(a);
}

void put32(unsigned long a, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    at(a)[i] = static_cast<char>(v >> (24 - 8 * i));
}

// The board's RAM window, the lists set up as the boot driver leaves them before init_dt, the
// loader at its link address with its payload behind it.
class Device_tree_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ram_window();
    clear_ram_window();
    regions.init(__regs, "regions");
    ram.init(__ram, "RAM", Region_list::No_limit, mem_end);
    link().image_start = Loader_start;
    link().image_end = 0x81010000;
    link().module_data_end = Payload_end;
    firmware_tree.forget();
  }
  void TearDown() override { firmware_tree.forget(); }

  void place(Bytes const &b, unsigned long a) { memcpy(at(a), b.data(), b.size()); }

  std::string take(unsigned long r2)
  {
    return printed([&] { firmware_tree.take(r2, mods); });
  }

  std::vector<Region> recorded() const
  {
    return std::vector<Region>(regions.begin(), regions.end());
  }

  Test_platform plat;
  Chosen_platform chosen{ &plat };
  Internal_module_list mods;
};

// ---- what r2 points at ---------------------------------------------------------------------

TEST_F(Device_tree_test, TreeIsRecordedWithWhatItReservesAndHandedOn)
{
  Bytes const t = tree("handoff");
  place(t, Tree_at);
  EXPECT_EQ(take(Tree_at), "  Device tree at 88000000 [" + std::to_string(t.size()) + " bytes]\n");
  EXPECT_TRUE(firmware_tree.found());

  // Its own range, as the modules' are handed on, and the two reserved ranges.
  std::vector<Region> const r = recorded();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].begin(), Tree_at);
  EXPECT_EQ(r[0].end(), Tree_at + t.size() - 1);
  EXPECT_EQ(r[0].name(), Device_tree::Region_name);
  EXPECT_EQ(r[0].type(), Region::Root);
  EXPECT_EQ(r[0].sub_type(), 7);
  EXPECT_EQ(r[1].begin(), 0x9e000000u);
  EXPECT_EQ(r[1].end(), 0x9e1fffffu);
  EXPECT_EQ(r[2].begin(), 0x9ff00000u);
  EXPECT_EQ(r[2].end(), 0x9fffffffu);
  for (Region const &x : { r[1], r[2] })
    {
      EXPECT_EQ(x.type(), Region::Arch);
      EXPECT_EQ(x.sub_type(), 0);
      EXPECT_STREQ(x.name(), ".reserved");
    }

  // A module of its own in the module information record, found by its name.
  ASSERT_EQ(mods.cnt, 1u);
  ASSERT_EQ(mods.root, &firmware_tree);
  nqutil_nqmod_mod m{ 1, 0, 0, 0 };
  char name[8] = {};
  mods.root->set(&m, name);
  EXPECT_EQ(m.flags, 0u);
  EXPECT_EQ(m.mod_start, Tree_at);
  EXPECT_EQ(m.mod_end, Tree_at + t.size());
  EXPECT_STREQ(name, "fdt");
}

TEST_F(Device_tree_test, AnythingElseIsOneLineAndNothingRecorded)
{
  Bytes const t = tree("handoff"), bare = tree("no_memory");
  struct
  {
    char const *what;
    unsigned long r2, placed; // the tree goes to `placed` where it is not 0
    std::string line;
    uint32_t total_size = 0; // the placed tree's header says this where it is not 0
    bool without_memory = false;
  } const cases[] = {
    { "r2 = 0", 0, 0, "  No device tree at r2 00000000: null\n" },
    { "ATAGs", 0x80000100, 0, "  No device tree at r2 80000100: ATAGs\n" },
    { "garbage", 0x80000200, 0, "  No device tree at r2 80000200: bad magic 0x41424344\n" },
    { "below the RAM", 0x70000000, 0, "  No device tree at r2 70000000: header outside RAM\n" },
    { "a header reaching the RAM's end", 0xbcffffe0, 0,
      "  No device tree at r2 bcffffe0: header outside RAM\n" },
    { "where the loader was moved to", 0x81020000, 0x81020000,
      "  No device tree at r2 81020000: overwritten by the loader at 81000000 - 8102ffff\n" },
    { "at the loader's first byte", Loader_start, Loader_start,
      "  No device tree at r2 81000000: overwritten by the loader at 81000000 - 8102ffff\n" },
    { "running into the loader", Loader_start - 0x100, Loader_start - 0x100,
      "  No device tree at r2 80ffff00: overwritten by the loader at 81000000 - 8102ffff\n" },
    // Inside the board's RAM limit, past the bank of its own memory node that holds it.
    { "a total size past its own RAM", Tree_at, Tree_at,
      "  No device tree at r2 88000000: total size 0x8000001 runs past RAM\n", 0x8000001 },
    // Without a memory node, past where the probe would look for RAM (256 MiB).
    { "a total size past the probe's reach", Tree_at, Tree_at,
      "  No device tree at r2 88000000: total size 0x8000001 runs past RAM\n", 0x8000001, true },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      SetUp();
      mods = Internal_module_list();
      // ATAG_CORE: size 5 (or 2) words, tag 0x54410001.
      put32(0x80000100, 0x05000000);
      put32(0x80000104, 0x01004154);
      memcpy(at(0x80000200), "ABCDEFGH", 8);
      if (c.placed)
        place(c.without_memory ? bare : t, c.placed);
      if (c.total_size)
        put32(c.placed + 4, c.total_size);
      EXPECT_EQ(take(c.r2), c.line);
      EXPECT_FALSE(firmware_tree.found());
      EXPECT_TRUE(recorded().empty());
      EXPECT_EQ(mods.cnt, 0u);
      EXPECT_EQ(mods.root, nullptr);
    }
}

TEST_F(Device_tree_test, ReservationsOnTheLoaderOrAbove4GibAreLeftOut)
{
  // handoff's tree with its reservation block's entry moved: onto the payload, then above
  // 4 GiB, then across it.
  Bytes t = tree("handoff");
  uint32_t const rsv = uint32_t(t[16]) << 24 | t[17] << 16 | t[18] << 8 | t[19];
  struct
  {
    uint64_t base, size;
    std::string line;
    bool kept;
  } const cases[] = {
    { 0x81020000, 0x20000,
      "  Device tree: reservation 81020000 - 8103ffff on the loader left out\n", false },
    { 0x100000000, 0x1000,
      "  Device tree: reservation 100000000 - 100000fff above 4 GiB left out\n", false },
    { 0xfff00000, 0x200000,
      "  Device tree: reservation 100000000 - 1000fffff above 4 GiB left out\n", true },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.line);
      SetUp();
      for (int i = 0; i < 8; ++i)
        {
          t[rsv + i] = static_cast<uint8_t>(c.base >> (56 - 8 * i));
          t[rsv + 8 + i] = static_cast<uint8_t>(c.size >> (56 - 8 * i));
        }
      place(t, Tree_at);
      std::string const out = take(Tree_at);
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
      std::vector<Region> const r = recorded();
      ASSERT_EQ(r.size(), c.kept ? 3u : 2u);
      if (c.kept)
        {
          EXPECT_EQ(r[2].begin(), 0xfff00000u);
          EXPECT_EQ(r[2].end(), 0xffffffffu);
        }
    }
}

// ---- RAM ---------------------------------------------------------------------------------------

TEST_F(Device_tree_test, RamComesFromTheMemoryNodes)
{
  struct
  {
    char const *tree;
    std::string out;
    std::vector<std::pair<unsigned long long, unsigned long long>> ram;
  } const cases[] = {
    { "handoff",
      "  Memory size is 256MB from the device tree (80000000 - 8fffffff)\n"
      "  Memory size is 256MB from the device tree (90000000 - 9fffffff)\n",
      { { 0x80000000, 0x8fffffff }, { 0x90000000, 0x9fffffff } } },
    // #address-cells and #size-cells 2: the bank above 4 GiB left out, the other one cut at
    // the board's RAM limit.
    { "high",
      "  Memory size is 2048MB from the device tree (80000000 - ffffffff)\n"
      "  Limiting 'RAM' region   [ 80000000,  ffffffff] { 80000000} to   [ 80000000,  bcffffff] "
      "{ 3d000000} due to 3024 MB address limit\n"
      "  Device tree: RAM 880000000 - 97fffffff above 4 GiB left out\n",
      { { 0x80000000, 0xbcffffff } } },
    { "odd_banks",
      "  Memory size is 256MB from the device tree (80000000 - 8fffffff)\n"
      "  Device tree: RAM 88000000 - 88000fff overlaps another bank, left out\n"
      "  Memory size is 6kB from the device tree (a0000000 - a00017ff)\n"
      "  Device tree: RAM 100000000 - 10fffffff above 4 GiB left out\n"
      "  Memory size is 256MB from the device tree (f0000000 - ffffffff)\n"
      "  Dropping 'RAM' region   [ f0000000,  ffffffff] { 10000000} due to 3024 MB address "
      "limit\n",
      { { 0x80000000, 0x8fffffff }, { 0xa0000000, 0xa00017ff } } },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.tree);
      SetUp();
      place(tree(c.tree), Tree_at);
      take(Tree_at);
      bool added = false;
      EXPECT_EQ(printed([&] { added = firmware_tree.add_ram(ram); }), c.out);
      EXPECT_TRUE(added);
      std::vector<std::pair<unsigned long long, unsigned long long>> got;
      for (Region const *r = ram.begin(); r != ram.end(); ++r)
        {
          got.push_back({ r->begin(), r->end() });
          EXPECT_STREQ(r->name(), ".ram");
          EXPECT_EQ(r->type(), Region::Ram);
        }
      EXPECT_EQ(got, c.ram);
    }
}

TEST_F(Device_tree_test, WithoutUsableMemoryNodesRamIsFoundOtherwise)
{
  struct
  {
    char const *tree;
    std::string out;
  } const cases[] = {
    { "no_memory", "" },
    { "bad_cells", "  Device tree: no RAM from its memory nodes: #address-cells 3 not 1 or 2\n" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.tree);
      SetUp();
      place(tree(c.tree), Tree_at);
      take(Tree_at);
      ASSERT_TRUE(firmware_tree.found());
      bool added = true;
      EXPECT_EQ(printed([&] { added = firmware_tree.add_ram(ram); }), c.out);
      EXPECT_FALSE(added);
      EXPECT_EQ(ram.begin(), ram.end());
    }

  // Nor without a tree.
  SetUp();
  EXPECT_FALSE(firmware_tree.add_ram(ram));
  // Nor where every bank lies beyond the board's RAM limit.
  place(tree("high"), Tree_at);
  take(Tree_at);
  ram.init(__ram, "RAM", Region_list::No_limit, 0x80000000);
  bool added = true;
  printed([&] { added = firmware_tree.add_ram(ram); });
  EXPECT_FALSE(added);
}

TEST_F(Device_tree_test, PlatformTakesRamFromTheTreeAndProbesWithout)
{
  // A probe would read back its marker and write 0s at 32, 64 and 128 MiB above the base.
  place(tree("handoff"), Tree_at);
  take(Tree_at);
  put32(0x82000000, 0x11111111);
  std::string const out = printed([&] { plat.setup_memory_map(); });
  EXPECT_EQ(out.find("Scanning"), std::string::npos) << out;
  EXPECT_EQ(ram.end() - ram.begin(), 2);
  EXPECT_EQ(*reinterpret_cast<uint32_t *>(at(0x82000000)), 0x11111111u) << "nothing probed";

  firmware_tree.forget();
  ram.init(__ram, "RAM", Region_list::No_limit, mem_end);
  EXPECT_NE(printed([&] { plat.setup_memory_map(); }).find("  Scanning up to 256 MB RAM"),
            std::string::npos);
}

// ---- out of a program's way
// ----------------------------------------------------------------------

class Device_tree_move : public Device_tree_test
{
protected:
  void SetUp() override
  {
    Device_tree_test::SetUp();
    ram.add(Region(0x80000000, 0x9fffffff, ".ram", Region::Ram));
    regions.add(Region(Loader_start, Payload_end - 1, ".bootstrap", Region::Boot));
    _tree = tree("handoff");
    place(_tree, Tree_at);
    take(Tree_at);
  }

  // An ELF file at 0x8a000000, recorded as module contents are.
  Boot_modules::Module module(Elf_builder const &elf)
  {
    Boot_modules::Module m = elf.place(0x8a000000, "prog.elf -x");
    regions.add(Region(0x8a000000, 0x8a00ffff, Boot_modules::Mod_reg, Region::Boot));
    return m;
  }

  Region const *tree_region() const
  {
    for (Region const *r = regions.begin(); r != regions.end(); ++r)
      if (r->name() == Device_tree::Region_name)
        return r;
    return nullptr;
  }

  Bytes _tree;
};

TEST_F(Device_tree_move, FixedProgramOnTheTreeMovesItFirst)
{
  // A program whose segment covers the tree's last byte: the tree goes to the lowest free
  // page, its region and its module entry with it, and the segment stays where it is linked.
  Elf_builder elf(0x88000000 + 0x100);
  elf.add_load(0x88000000 + 0x100, 0x200, 0x1000);
  Boot_modules::Module m = module(elf);
  unsigned long offset = 1;
  std::string const out = printed([&] { add_elf_regions(m, Region::Kernel, &offset, 0x200000); });
  std::string const size = std::to_string(_tree.size());
  char want[96];
  snprintf(want, sizeof(want), "  moving device tree { 88000000-%lx } -> { 80000000-%lx } [%s]\n",
           Tree_at + _tree.size() - 1, 0x80000000UL + _tree.size() - 1, size.c_str());
  EXPECT_EQ(out, std::string("  Scanning prog.elf -x\n") + want);
  EXPECT_EQ(offset, 0u);

  EXPECT_EQ(memcmp(at(0x80000000), _tree.data(), _tree.size()), 0);
  EXPECT_EQ(firmware_tree.address(), 0x80000000u);
  Region const *r = tree_region();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->begin(), 0x80000000u);
  EXPECT_EQ(r->end(), 0x80000000u + _tree.size() - 1);
  EXPECT_EQ(r->type(), Region::Root);
  EXPECT_EQ(r->sub_type(), 7);
  nqutil_nqmod_mod e{};
  firmware_tree.set_region(&e);
  EXPECT_EQ(e.mod_start, 0x80000000u);
  EXPECT_EQ(e.mod_end, 0x80000000u + _tree.size());

  // A second program there moves it on again.
  Elf_builder next(0x80000000);
  next.add_load(0x80000000, 0x100, 0x100);
  Boot_modules::Module n = next.place(0x8a010000, "next.elf");
  EXPECT_NE(printed([&] {
              add_elf_regions(n, Region::Sigma0, &offset, 0);
            }).find("  moving device tree { 80000000-"),
            std::string::npos);
  EXPECT_EQ(memcmp(at(firmware_tree.address()), _tree.data(), _tree.size()), 0);
  EXPECT_NE(firmware_tree.address(), 0x80000000u);
}

TEST_F(Device_tree_move, RelocatableProgramStaysAtItsLinkAddresses)
{
  Elf_builder elf(0x88000000);
  elf.add_load(0x88000000, 0x200, 0x1000);
  elf.add(PT_DYNAMIC, 0x88000100, 0x40, 0x40, PF_R);
  Boot_modules::Module m = module(elf);
  unsigned long offset = 1;
  std::string const out = printed([&] { add_elf_regions(m, Region::Kernel, &offset, 0x200000); });
  EXPECT_EQ(offset, 0u) << out;
  EXPECT_NE(out.find("  moving device tree { 88000000-"), std::string::npos) << out;
  EXPECT_EQ(memcmp(at(firmware_tree.address()), _tree.data(), _tree.size()), 0);
}

TEST_F(Device_tree_move, ProgramElsewhereLeavesTheTree)
{
  Elf_builder elf(0x80100000);
  elf.add_load(0x80100000, 0x200, 0x1000);
  Boot_modules::Module m = module(elf);
  unsigned long offset = 1;
  EXPECT_EQ(printed([&] { add_elf_regions(m, Region::Kernel, &offset, 0x200000); }),
            "  Scanning prog.elf -x\n");
  EXPECT_EQ(firmware_tree.address(), Tree_at);
}

TEST_F(Device_tree_move, NoRoomForTheTreeEndsTheRun)
{
  // RAM that the program's segment and the tree fill.
  ram.init(__ram, "RAM");
  ram.add(Region(0x88000000, 0x8801ffff, ".ram", Region::Ram));
  Elf_builder elf(0x88000000);
  elf.add_load(0x88000000, 0x200, 0x20000);
  Boot_modules::Module m = module(elf);
  unsigned long offset = 0;
  std::string const out = fatal([&] { add_elf_regions(m, Region::Kernel, &offset, 0); });
  char want[96];
  snprintf(want, sizeof(want),
           "No free RAM to move the device tree { 88000000-%lx } out of the way of prog.elf\n",
           Tree_at + _tree.size() - 1);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "  Scanning prog.elf -x\n");
  EXPECT_NE(out.find(want), std::string::npos) << out;
  EXPECT_EQ(memcmp(at(Tree_at), _tree.data(), _tree.size()), 0) << "left as it was";
}

} // namespace
