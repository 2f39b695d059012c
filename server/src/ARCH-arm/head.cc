/*
 * Stores the boot registers and walks constructor tables; equal bounds run nothing.
 */
#include "head.h"

Boot_args boot_args;

void call_ctors(Ctor **start, Ctor **end)
{
  for (Ctor **c = start; c < end; ++c)
    if (*c)
      (*c)();
}
