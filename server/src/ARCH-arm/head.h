#pragma once

// The start-up runtime between the entry code and the boot driver.

typedef void Ctor();

// Runs the constructors of one table in ascending address order; null slots are skipped.
void call_ctors(Ctor **start, Ctor **end);

// The four registers the firmware handed over, r0 to r3; kept, not used.
struct Boot_args
{
  unsigned long r[4];
};
extern Boot_args boot_args;

// The boot driver, called once with the loader's command line.
extern "C" void startup(const char *cmdline);
