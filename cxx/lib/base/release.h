#pragma once

#include <stddef.h>

namespace Nq {

// The loader has no heap: reaching a release operator only prints where it came from.
void report_release(void *obj);
void report_release(void *obj, size_t size);

} // namespace Nq
