#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "ARCH-arm/platform.h"
#include "board.h"
#include "console_run.h"
#include "host_cpu.h"
#include "host_link.h"
#include "host_platform.h"
#include "host_ram.h"
#include "kip.h"
#include "memory_map.h"
#include "preset_fill.h"

using Test_console::fatal;
using Test_console::printed;
using Test_console::reboot_lines;
using Id = Cpu::Id_reg;

namespace {

// ---- platform selection ------------------------------------------------------------------------

// A table entry that records what the selection asked of it.
class Candidate : public Host::Recording_base
{
public:
  explicit Candidate(bool accepts) : _accepts(accepts) {}

  void setup_memory_map() override {}
  Boot_modules *modules() override { return nullptr; }

  bool probe() override
  {
    ++probes;
    return _accepts;
  }

  void init() override
  {
    ++inits;
    chosen_during_init = Platform_base::platform == this;
  }

  int probes = 0;
  int inits = 0;
  bool chosen_during_init = false;

private:
  bool _accepts;
};

// Each case is a table in link order: 'y' accepts, 'n' declines, '0' is a null entry.
TEST(Platform_selection, FirstAcceptingEntryIsChosenAndInitialisedAlone)
{
  struct Case
  {
    const char *table;
    int chosen; // index, or -1 for none
  } const cases[] = {
    { "", -1 },   { "0", -1 }, { "n", -1 }, { "nn0", -1 }, { "y", 0 },   { "0y", 1 },
    { "00y", 2 }, { "ny", 1 }, { "yy", 0 }, { "0nyy", 2 }, { "y0n", 0 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.table);
      std::vector<std::unique_ptr<Candidate>> boards;
      Host::link().platforms.clear();
      for (char const *t = c.table; *t; ++t)
        {
          boards.emplace_back(new Candidate(*t == 'y'));
          Host::link().platforms.push_back(*t == '0' ? nullptr : boards.back().get());
        }

      Host::Chosen_platform none(nullptr);
      Platform_base::iterate_platforms();

      EXPECT_EQ(Platform_base::platform, c.chosen < 0 ? nullptr : boards[c.chosen].get());
      for (unsigned i = 0; i < boards.size(); ++i)
        {
          SCOPED_TRACE(i);
          bool const before = c.chosen < 0 || int(i) <= c.chosen;
          EXPECT_EQ(boards[i]->probes, c.table[i] != '0' && before ? 1 : 0);
          EXPECT_EQ(boards[i]->inits, int(i) == c.chosen ? 1 : 0);
          EXPECT_EQ(boards[i]->chosen_during_init, int(i) == c.chosen);
        }
    }
  Host::link().platforms.clear();
}

// ---- the ARM platform --------------------------------------------------------------------------

// An ARM board that adds nothing of its own.
class Arm_board : public Platform_arm
{
public:
  Arm_board() : Platform_arm(Nq_board) {}
  void init() override {}
  void setup_memory_map() override {}
  Boot_modules *modules() override { return nullptr; }
  bool probe() override { return true; }
  void reboot() override {}
};

// A board that can enter HYP mode, or only claims it can.
class Switching_board : public Arm_board
{
public:
  explicit Switching_board(bool really) : _really(really) {}

  bool arm_switch_to_hyp() override
  {
    ++switches;
    if (_really)
      Host::cpu_log().mode = Cpu::Mode_hyp;
    return true;
  }

  int switches = 0;

private:
  bool _really;
};

constexpr unsigned Strings_at = 0x160; // a multiple of 16 behind the fixed part
constexpr uint32_t Untouched = 0xaaaaaaaa;

// The kernel's loaded segment in the RAM window, where the pages below lie.
constexpr unsigned long Kernel_first = 0x80100000, Kernel_last = 0x8010ffff;

// A kernel info page at `at` whose version strings are `strings` (the version text first),
// ended by an empty string; the CPU identification block holds a marker.
struct Kip_page
{
  Kip_page(unsigned long at, std::vector<std::string> const &strings)
      : bytes(reinterpret_cast<unsigned char *>(Host::ram_window() + (at - Host::ram_base())))
  {
    memset(bytes, 0, Size);
    memset(&kip()->platform_info.arch, Untouched & 0xff, sizeof(kip()->platform_info.arch));
    kip()->offset_version_strings = Strings_at / 16;
    char *p = reinterpret_cast<char *>(bytes) + Strings_at;
    for (std::string const &s : strings)
      {
        memcpy(p, s.c_str(), s.size() + 1);
        p += s.size() + 1;
      }
    *p = 0;
  }

  nq_kernel_info_t *kip() { return reinterpret_cast<nq_kernel_info_t *>(bytes); }

  enum : unsigned
  {
    Size = 1024
  };
  unsigned char *bytes;
};

// The Cortex-A7 of the emulated board, each identification register with a value of its own.
void set_cortex_a7()
{
  auto &r = Host::cpu_log().id_regs;
  r[Id::Midr] = 0x410fc075;
  r[Id::Ctr] = 0x84448003;
  r[Id::Tcmtr] = 0x00000001;
  r[Id::Tlbtr] = 0x00000002;
  r[Id::Mpidr] = 0x80000000;
  r[Id::Revidr] = 0x00000003;
  r[Id::Id_pfr0] = 0x00001131;
  r[Id::Id_pfr1] = 0x00011131; // bits 12-15: virtualization extensions
  r[Id::Id_dfr0] = 0x02010555;
  r[Id::Id_afr0] = 0x00000004;
  r[Id::Id_mmfr0] = 0x10101105;
  r[Id::Id_mmfr1] = 0x40000000;
  r[Id::Id_mmfr2] = 0x01240000;
  r[Id::Id_mmfr3] = 0x02102211;
  r[Id::Id_isar0] = 0x02101110;
  r[Id::Id_isar1] = 0x13112111;
  r[Id::Id_isar2] = 0x21232041;
  r[Id::Id_isar3] = 0x11112131;
  r[Id::Id_isar4] = 0x10011142;
  r[Id::Id_isar5] = 0x00000005;
}

// A kernel without features on the emulated board's CPU in SVC mode; the loader's own image
// recorded. Each case changes one thing.
class Arm_platform : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Host::cpu_log() = {};
    set_cortex_a7();
    Host::link() = {};
    reset_regions();
  }

  // The loader's own image and the kernel's segment that holds the pages recorded.
  static void reset_regions()
  {
    regions.init(__regs, "regions");
    regions.add(Region(Kernel_first, Kernel_last, "kernel", Region::Kernel));
    regions.add(Region(0x81000000, 0x8100ffff, ".bootstrap", Region::Boot));
  }

  std::string configure(Platform_arm &board, Kip_page &page)
  {
    return printed([&] { board.setup_kernel_config(page.kip()); });
  }

  std::string configure_fatal(Platform_arm &board, Kip_page &page)
  {
    return fatal([&] { board.setup_kernel_config(page.kip()); });
  }

  Host::Chosen_platform none{ nullptr }; // the fatal path's reboot finds no platform
  Kip_page plain{ 0x80101000, { "Tarnik test kernel" } };
  Kip_page hyp{ 0x80102000, { "Tarnik test kernel", "arm:hyp" } };
};

TEST_F(Arm_platform, FeatureStringsChooseTheKernelMode)
{
  struct Case
  {
    std::vector<std::string> strings;
    Platform_arm::EL_Support type;
  } const cases[] = {
    { { "Tarnik 2.1", "arm:hyp" }, Platform_arm::EL2 },
    { { "Tarnik 2.1", "smp", "arm:hyp" }, Platform_arm::EL2 },
    { { "Tarnik 2.1", "smp", "io" }, Platform_arm::EL1 },
    { { "Tarnik 2.1" }, Platform_arm::EL1 },
    // The first string is the version text, whatever it reads.
    { { "arm:hyp" }, Platform_arm::EL1 },
    { { "arm:hyp", "smp" }, Platform_arm::EL1 },
    // An empty version text is still the first string: the features follow its NUL.
    { { "", "arm:hyp" }, Platform_arm::EL2 },
    // Only the whole name counts.
    { { "Tarnik 2.1", "arm:hyp2", "arm:hy" }, Platform_arm::EL1 },
    // The first empty string ends the list.
    { { "Tarnik 2.1", "", "arm:hyp" }, Platform_arm::EL1 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.strings.size() > 1 ? c.strings[1] : c.strings[0]);
      Arm_board board;
      EXPECT_EQ(board.kernel_type, Platform_arm::Unknown);
      Kip_page page(0x80103000, c.strings);
      board.setup_kernel_config_arm_common(page.kip());
      EXPECT_EQ(board.kernel_type, c.type);
      reset_regions();
    }
}

// The strings are the kernel's: read only inside its loaded segment that holds the page, or
// the search would run on through memory the kernel does not own.
TEST_F(Arm_platform, FeatureStringsRunningPastTheKernelAreFatal)
{
  struct Case
  {
    char const *what;
    std::vector<std::string> strings;
  } const cases[] = {
    { "the version text", { std::string(0xa0, 'v') } },
    { "a feature", { "Tarnik 2.1", "smp", std::string(0x91, 'f') } },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // The strings start 0xa0 bytes before the segment's end; the zeros behind the segment
      // would end them.
      Kip_page page(Kernel_last + 1 - Strings_at - 0xa0, c.strings);
      Arm_board board;
      EXPECT_EQ(configure_fatal(board, page),
                "Kernel info page: its feature strings run past the kernel's loaded segments\n"
                    + reboot_lines);
      EXPECT_EQ(board.kernel_type, Platform_arm::Unknown);
    }
}

TEST_F(Arm_platform, CpuIsBroughtIntoTheKernelsMode)
{
  struct Case
  {
    const char *name;
    bool hyp_kernel;
    unsigned long mode_before;
    std::string out;
    unsigned leaves;
    unsigned long mode_after;
  } const cases[] = {
    { "SVC kernel in SVC mode", false, Cpu::Mode_svc, "", 0, Cpu::Mode_svc },
    { "SVC kernel in HYP mode", false, Cpu::Mode_hyp,
      "  Non-HYP kernel detected but running in HYP mode, switching back.\n", 1, Cpu::Mode_svc },
    { "HYP kernel in HYP mode", true, Cpu::Mode_hyp, "", 0, Cpu::Mode_hyp },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Host::cpu_log().mode = c.mode_before;
      Host::cpu_log().leave_hyp_calls = 0;
      Arm_board board;
      EXPECT_EQ(configure(board, c.hyp_kernel ? hyp : plain), c.out);
      EXPECT_EQ(Host::cpu_log().leave_hyp_calls, c.leaves);
      EXPECT_EQ(Host::cpu_log().mode, c.mode_after);
      reset_regions();
    }
}

// Nothing between the feature check and the mode table may leave the kernel's mode open.
TEST_F(Arm_platform, KernelModeStillUnknownFailsTheAssertion)
{
  Arm_board board;
  Host::cpu_log().on_read_id = [&](Id) { board.kernel_type = Platform_arm::Unknown; };
  Test_console::expect_assertion(
      configure_fatal(board, plain), "server/src/ARCH-arm/platform",
      "virtual void Platform_arm::setup_kernel_config(nq_kernel_info_t*)",
      "kernel_type != EL_Support::Unknown");
}

TEST_F(Arm_platform, HypKernelInSvcModeFailsWithoutSwitching)
{
  Arm_board board;
  EXPECT_EQ(configure_fatal(board, hyp),
            "  Detected HYP kernel, switching to HYP mode\n"
            "\nNo switching functionality available on this platform.\n\n"
                + reboot_lines);
  EXPECT_EQ(Host::cpu_log().leave_hyp_calls, 0u);
}

// The check comes before any attempt to switch.
TEST_F(Arm_platform, HypKernelNeedsVirtualizationExtensions)
{
  struct Case
  {
    const char *name;
    uint32_t midr, pfr1;
  } const cases[] = {
    { "architecture 7, not the CPUID scheme", 0x4107c075, 0x00011131 },
    { "no virtualization extensions", 0x410fc075, 0x00010131 },
    { "architecture 6: no ID_PFR1", 0x4106b360, 0x00011131 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Host::cpu_log().id_regs[Id::Midr] = c.midr;
      Host::cpu_log().id_regs[Id::Id_pfr1] = c.pfr1;
      Switching_board board(true);
      EXPECT_EQ(configure_fatal(board, hyp), "  Detected HYP kernel, switching to HYP mode\n"
                                             "\nCPU does not support Virtualization Extensions\n\n"
                                                 + reboot_lines);
      EXPECT_EQ(board.switches, 0);
      reset_regions();
    }
}

TEST_F(Arm_platform, SwitchThatLeavesTheCpuOutsideHypIsFatal)
{
  Switching_board board(false);
  EXPECT_EQ(configure_fatal(board, hyp), "  Detected HYP kernel, switching to HYP mode\n"
                                         "\nFailed to switch to HYP as required by Tarnik.\n\n"
                                             + reboot_lines);
  EXPECT_EQ(board.switches, 1);
}

TEST_F(Arm_platform, BoardThatSwitchesToHypGoesOn)
{
  Switching_board board(true);
  EXPECT_EQ(configure(board, hyp), "  Detected HYP kernel, switching to HYP mode\n");
  EXPECT_EQ(board.switches, 1);
  EXPECT_EQ(Host::cpu_log().mode, Cpu::Mode_hyp);
}

// Registers beyond the first six exist from architecture 7 on; below that the page keeps
// what the kernel image held.
TEST_F(Arm_platform, CpuIdentificationFill)
{
  struct Case
  {
    uint32_t midr;
    bool id_registers;
  } const cases[] = {
    { 0x410fc075, true },  // the CPUID scheme
    { 0x4107b362, true },  // architecture 7
    { 0x4106b362, false }, // architecture 6
    { 0x4100b362, false },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.midr);
      auto &r = Host::cpu_log().id_regs;
      r[Id::Midr] = c.midr;
      Kip_page page(0x80103000, { "Tarnik test kernel" });
      Arm_board board;
      EXPECT_EQ(configure(board, page), "");

      auto const &ci = page.kip()->platform_info.arch.cpuinfo;
      EXPECT_EQ(ci.MIDR, c.midr);
      EXPECT_EQ(ci.CTR, r[Id::Ctr]);
      EXPECT_EQ(ci.TCMTR, r[Id::Tcmtr]);
      EXPECT_EQ(ci.TLBTR, r[Id::Tlbtr]);
      EXPECT_EQ(ci.MPIDR, r[Id::Mpidr]);
      EXPECT_EQ(ci.REVIDR, r[Id::Revidr]);

      auto id = [&](Id reg) { return c.id_registers ? uint32_t(r[reg]) : Untouched; };
      EXPECT_EQ(ci.ID_PFR[0], id(Id::Id_pfr0));
      EXPECT_EQ(ci.ID_PFR[1], id(Id::Id_pfr1));
      EXPECT_EQ(ci.ID_DFR0, id(Id::Id_dfr0));
      EXPECT_EQ(ci.ID_AFR0, id(Id::Id_afr0));
      Id const mmfr[] = { Id::Id_mmfr0, Id::Id_mmfr1, Id::Id_mmfr2, Id::Id_mmfr3 };
      for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(ci.ID_MMFR[i], id(mmfr[i])) << "ID_MMFR" << i;
      Id const isar[]
          = { Id::Id_isar0, Id::Id_isar1, Id::Id_isar2, Id::Id_isar3, Id::Id_isar4, Id::Id_isar5 };
      for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(ci.ID_ISAR[i], id(isar[i])) << "ID_ISAR" << i;
      reset_regions();
    }
}

// The start-up code lies inside the loader's recorded image, so only an add that may overlap
// can record it.
TEST_F(Arm_platform, CpuStartupCodeIsRecordedInsideTheLoader)
{
  Host::link().cpu_boot_start = 0x810000dc;
  Host::link().cpu_boot_end = 0x8100012c;
  Arm_board board;
  EXPECT_EQ(configure(board, plain), "");

  ASSERT_EQ(regions.end() - regions.begin(), 3);
  Region const &r = *std::find_if(regions.begin(), regions.end(),
                                  [](Region const &i) { return i.type() == Region::Root; });
  EXPECT_EQ(r.begin(), 0x810000dcu);
  EXPECT_EQ(r.end(), 0x8100012bu);
  EXPECT_STREQ(r.name(), ".cpu_boot");
  EXPECT_EQ(r.type(), Region::Root);
  EXPECT_EQ(r.sub_type(), 0);

  EXPECT_EQ(printed([] { regions.dump(); }),
            "Regions of list 'regions'\n"
            "    [ 80100000,  8010ffff] {    10000} Kern   kernel\n"
            "    [ 81000000,  8100ffff] {    10000} Boot   bootstrap\n"
            "    [ 810000dc,  8100012b] {       50} Root   cpu_boot\n");
}

// The preset fill on the ranges a boot records: the start-up code lies inside the loader
// and sorts in front of it, and still no byte of the loader counts as free RAM.
TEST_F(Arm_platform, PresetFillKeepsTheLoaderAroundItsStartupCode)
{
  Host::link().cpu_boot_start = 0x810000dc;
  Host::link().cpu_boot_end = 0x8100012c;
  Arm_board board;
  EXPECT_EQ(configure(board, plain), "");

  char *const ram_first = Host::ram_window() + (0x80ff0000 - Host::ram_base());
  memset(ram_first, 0x11, 0x30000);
  ram.init(__ram, "RAM");
  ram.add(Region(0x80ff0000, 0x8101ffff, ".ram", Region::Ram));
  EXPECT_EQ(printed([] { fill_mem(0xab); }),
            "Presetting memory         80ff0000 -         80ffffff to '0xab'\n"
            "Presetting memory         81010000 -         8101ffff to '0xab'\n");
  for (unsigned long i = 0; i < 0x30000; ++i)
    {
      unsigned long const a = 0x80ff0000 + i;
      bool const loader = a >= 0x81000000 && a <= 0x8100ffff;
      ASSERT_EQ(static_cast<unsigned char>(ram_first[i]), loader ? 0x11 : 0xab) << std::hex << a;
    }
}

TEST_F(Arm_platform, RebootAsksTheFirmwareForASystemReset)
{
  Arm_board board;
  board.reboot_psci();
  EXPECT_EQ(Host::cpu_log().smc_calls, std::vector<unsigned long>{ 0x84000009 });
}

} // namespace
