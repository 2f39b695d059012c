#include "platform.h"

#include <stdio.h>

#include "cpu.h"
#include "device_tree.h"
#include "head.h"
#include "kip.h"
#include "panic.h"

namespace {

// The architecture field of MIDR: 0xF means the CPUID scheme, above 6 the ID_* registers
// exist.
unsigned midr_architecture(uint32_t midr)
{
  return (midr >> 16) & 0xf;
}

enum : unsigned
{
  Midr_arch_cpuid = 0xf,
};

// The virtualization extensions field of ID_PFR1.
unsigned pfr1_virtualization(uint32_t pfr1)
{
  // For example, 0x00011011 yields 1; zero means no virtualization extensions.
  return (pfr1 >> 12) & 0xf;
}

} // namespace

void Platform_arm::init_dt(Internal_module_list &mods)
{
  firmware_tree.take(boot_args.r[2], mods);
}

void Platform_arm::setup_kernel_config(nq_kernel_info_t *kip)
{
  setup_kernel_config_arm_common(kip);

  auto &ci = kip->platform_info.arch.cpuinfo;
  ci.MIDR = Cpu::read_id(Cpu::Id_reg::Midr);
  ci.CTR = Cpu::read_id(Cpu::Id_reg::Ctr);
  ci.TCMTR = Cpu::read_id(Cpu::Id_reg::Tcmtr);
  ci.TLBTR = Cpu::read_id(Cpu::Id_reg::Tlbtr);
  ci.MPIDR = Cpu::read_id(Cpu::Id_reg::Mpidr);
  ci.REVIDR = Cpu::read_id(Cpu::Id_reg::Revidr);
  if (midr_architecture(ci.MIDR) > 6)
    {
      ci.ID_PFR[0] = Cpu::read_id(Cpu::Id_reg::Id_pfr0);
      ci.ID_PFR[1] = Cpu::read_id(Cpu::Id_reg::Id_pfr1);
      ci.ID_DFR0 = Cpu::read_id(Cpu::Id_reg::Id_dfr0);
      ci.ID_AFR0 = Cpu::read_id(Cpu::Id_reg::Id_afr0);
      ci.ID_MMFR[0] = Cpu::read_id(Cpu::Id_reg::Id_mmfr0);
      ci.ID_MMFR[1] = Cpu::read_id(Cpu::Id_reg::Id_mmfr1);
      ci.ID_MMFR[2] = Cpu::read_id(Cpu::Id_reg::Id_mmfr2);
      ci.ID_MMFR[3] = Cpu::read_id(Cpu::Id_reg::Id_mmfr3);
      ci.ID_ISAR[0] = Cpu::read_id(Cpu::Id_reg::Id_isar0);
      ci.ID_ISAR[1] = Cpu::read_id(Cpu::Id_reg::Id_isar1);
      ci.ID_ISAR[2] = Cpu::read_id(Cpu::Id_reg::Id_isar2);
      ci.ID_ISAR[3] = Cpu::read_id(Cpu::Id_reg::Id_isar3);
      ci.ID_ISAR[4] = Cpu::read_id(Cpu::Id_reg::Id_isar4);
      ci.ID_ISAR[5] = Cpu::read_id(Cpu::Id_reg::Id_isar5);
    }

  // Unknown would match neither branch below and leave the CPU mode unchecked.
  assert(kernel_type != EL_Support::Unknown);

  bool const in_hyp = Cpu::mode() == Cpu::Mode_hyp;
  if (kernel_type == EL2 && !in_hyp)
    {
      puts("  Detected HYP kernel, switching to HYP mode");
      // The order matters: ID_PFR[1] is filled above only for architecture values over 6, which
      // 0xF guarantees.
      if (midr_architecture(ci.MIDR) != Midr_arch_cpuid || !pfr1_virtualization(ci.ID_PFR[1]))
        panic("\nCPU does not support Virtualization Extensions\n");
      if (!arm_switch_to_hyp())
        panic("\nNo switching functionality available on this platform.\n");
      // The hook's true is not taken as proof; the mode is read again from CPSR.
      if (Cpu::mode() != Cpu::Mode_hyp)
        panic("\nFailed to switch to HYP as required by Tarnik.\n");
    }
  else if (kernel_type == EL1 && in_hyp)
    {
      puts("  Non-HYP kernel detected but running in HYP mode, switching back.");
      // Returns here in SVC mode, on the same stack.
      Cpu::leave_hyp();
    }
}

void Platform_arm::reboot_psci()
{
  // The firmware's result is dropped, so a refusal shows only as a return.
  Cpu::smc(Psci_system_reset);
}
