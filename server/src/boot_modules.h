#pragma once

// The module set: the kernel, sigma0, the root task and every further module of the boot
// image, as the stages see them.

class Boot_modules
{
public:
  // One module: its bytes from `start` up to `end` (exclusive) and, in `cmdline`, the name
  // string of its record.
  struct Module
  {
    const char *start;
    const char *end;
    const char *cmdline;

    unsigned long size() const { return end - start; }
  };

  // The operations of the module set follow here.
};
