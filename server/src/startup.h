#pragma once

// The boot driver and what it owns: the module area and the built-in command line.

// Lowest address of the area the modules are moved into; "-modaddr" changes it.
extern unsigned long _mod_addr;

// The command line used when the loader is given none.
extern const char *builtin_cmdline;

// Runs every stage of the loader, from the options of `cmdline` (null or empty: none) to the
// jump into the kernel. Called once by the entry code, under this plain name.
extern "C" void startup(const char *cmdline);
