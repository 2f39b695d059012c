#include "ARCH-arm/platform.h"

#include <string.h>

#include "kernel_records.h"
#include "kip.h"
#include "link.h"
#include "memory.h"

namespace {

// The feature that asks for a kernel in HYP mode.
char const Feature_hyp[] = "arm:hyp";

// Whether one of the kernel's feature strings is `feature`.
bool has_feature(nq_kernel_info_t *kip, char const *feature)
{
  Kip_features features(kip, *mem_manager->regions);
  unsigned long len;
  while (char const *s = features.next(&len))
    if (!strcmp(s, feature))
      return true;
  return false;
}

} // namespace

void Platform_arm::setup_kernel_config_arm_common(nq_kernel_info_t *kip)
{
  kernel_type = has_feature(kip, Feature_hyp) ? EL2 : EL1;

  // Secondary CPUs park in this code for good. It lies inside the loader's own image, which
  // is recorded already.
  mem_manager->regions->add(
      Region(Link::cpu_boot_start(), Link::cpu_boot_end() - 1, ".cpu_boot", Region::Root, 0), true);
}
