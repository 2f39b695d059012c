#pragma once

#include "../platform.h"

// The ARM layer of every board: the firmware's device tree from r2, the kernel's CPU mode (HYP
// or SVC) from its feature strings, the CPU identification in the kernel info page, the CPU
// start-up code kept as a used range.

class Platform_arm : public Platform_base
{
public:
  enum EL_Support
  {
    EL2 = 0, // the kernel runs in HYP mode
    EL1 = 1, // the kernel runs in SVC mode
    Unknown = 2,
  };

  using Platform_base::Platform_base;

  // The device tree the firmware passes in r2 (device_tree.h).
  void init_dt(Internal_module_list &mods) override;
  void setup_kernel_config(nq_kernel_info_t *kip) override;
  void setup_kernel_options(Nq_kernel_options::Options *) override {}
  void module_load_hook(unsigned long, unsigned long, unsigned long, const char *) override {}

  // Enters HYP mode; false where the board has no way to.
  virtual bool arm_switch_to_hyp() { return false; }

  // The part shared by ARM platforms: kernel_type from the kernel's feature strings, and the
  // CPU start-up code recorded as ".cpu_boot".
  void setup_kernel_config_arm_common(nq_kernel_info_t *kip);

  // Asks the firmware for a system reset (PSCI SYSTEM_RESET); returns only if it declines.
  void reboot_psci();

  EL_Support kernel_type = Unknown;
};
