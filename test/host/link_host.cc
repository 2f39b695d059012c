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

} // namespace Link
