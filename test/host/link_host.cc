/*
 * Answers the Link queries from the single Link_values object that Host::link() hands out by
 * reference, so a changed value shows at the next call.
 */
#include "host_link.h"
#include "link.h"

namespace Host {

Link_values &link()
{
  static Link_values v;
  return v;
}

} // namespace Host

namespace Link {

unsigned long image_start()
{
  return Host::link().image_start;
}

unsigned long image_end()
{
  return Host::link().image_end;
}

unsigned long module_data_end()
{
  return Host::link().module_data_end;
}

// The range points into the container itself: take both ends again after changing it.
Platform_base *const *platforms_begin()
{
  return Host::link().platforms.data();
}

Platform_base *const *platforms_end()
{
  return Host::link().platforms.data() + Host::link().platforms.size();
}

unsigned long cpu_boot_start()
{
  return Host::link().cpu_boot_start;
}

unsigned long cpu_boot_end()
{
  return Host::link().cpu_boot_end;
}

} // namespace Link
