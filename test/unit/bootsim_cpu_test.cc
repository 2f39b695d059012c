// The boot simulator's CPU: the identification registers it gives the loader are those the
// emulated Cortex-A7 gave its test program (test/qemu/program/leave_hyp.expected, which the
// emulator test qemu.leave_hyp compares with the board's output). And its watchdog, whose
// state the summary reports at a reboot.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "../../tools/bootsim/sim_board.h"
#include "cpu.h"
#include "host_cpu.h"
#include "imx_manual.h"
#include "io_register_block.h"

namespace {

std::string const Emulated = NQ_SOURCE_DIR "/test/qemu/program/leave_hyp.expected";

TEST(Bootsim_cpu, IdentifiesAsTheEmulatedCortexA7)
{
  using Cpu::Id_reg;
  std::map<std::string, Id_reg> const names = {
    { "MIDR", Id_reg::Midr },         { "CTR", Id_reg::Ctr },
    { "TCMTR", Id_reg::Tcmtr },       { "TLBTR", Id_reg::Tlbtr },
    { "MPIDR", Id_reg::Mpidr },       { "REVIDR", Id_reg::Revidr },
    { "ID_PFR0", Id_reg::Id_pfr0 },   { "ID_PFR1", Id_reg::Id_pfr1 },
    { "ID_DFR0", Id_reg::Id_dfr0 },   { "ID_AFR0", Id_reg::Id_afr0 },
    { "ID_MMFR0", Id_reg::Id_mmfr0 }, { "ID_MMFR1", Id_reg::Id_mmfr1 },
    { "ID_MMFR2", Id_reg::Id_mmfr2 }, { "ID_MMFR3", Id_reg::Id_mmfr3 },
    { "ID_ISAR0", Id_reg::Id_isar0 }, { "ID_ISAR1", Id_reg::Id_isar1 },
    { "ID_ISAR2", Id_reg::Id_isar2 }, { "ID_ISAR3", Id_reg::Id_isar3 },
    { "ID_ISAR4", Id_reg::Id_isar4 }, { "ID_ISAR5", Id_reg::Id_isar5 },
  };
  Bootsim::reset_cpu(Cpu::Mode_hyp);
  std::ifstream in(Emulated);
  ASSERT_TRUE(in) << Emulated;
  // The file's register lines, "NAME value" in hexadecimal, come first.
  size_t seen = 0;
  for (std::string line; std::getline(in, line);)
    {
      std::istringstream l(line);
      std::string name;
      unsigned long value = 0;
      l >> name >> std::hex >> value;
      auto const n = names.find(name);
      if (n == names.end())
        break;
      SCOPED_TRACE(name);
      EXPECT_FALSE(l.fail());
      EXPECT_EQ(Cpu::read_id(n->second), value);
      ++seen;
    }
  EXPECT_EQ(seen, names.size());
}

// Armed by a write of the control register that sets the enable bit, not by any write: a
// loader that writes it without the bit has not asked for a reset.
TEST(Bootsim_watchdog, ArmedOnlyByAWriteThatSetsTheEnableBit)
{
  Bootsim::Sim_watchdog w(0x020BC000);
  Nq::Io_register_block_mmio regs(0x020BC000);
  EXPECT_FALSE(w.armed());
  EXPECT_EQ(w.control(), 0x0030u) << "WCR after reset";
  regs.write<uint16_t>(Imx_manual::WCR, 0x0030);
  EXPECT_FALSE(w.armed());
  regs.write<uint16_t>(Imx_manual::WCR, 0x0034);
  EXPECT_TRUE(w.armed());
  EXPECT_EQ(w.control(), 0x0034u);
}

} // namespace
