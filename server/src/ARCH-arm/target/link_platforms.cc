// The platform table, apart from the image's other link values: the chosen platform's
// pointer, which every program with a console links, must not drag the entry code along.
#include "link.h"

extern "C" Platform_base *const __PLATFORMS_BEGIN[], *const __PLATFORMS_END[];

namespace Link {

Platform_base *const *platforms_begin()
{
  return __PLATFORMS_BEGIN;
}

Platform_base *const *platforms_end()
{
  return __PLATFORMS_END;
}

} // namespace Link
