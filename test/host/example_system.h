#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "host_files.h"

// The example system: seven modules with the sizes of the example image, and names and
// command lines that give its 0x262 bytes of strings and, in the module information record,
// command lines of 20, 8, 20, 8, 4, 12 and 8 bytes.

namespace Host {

struct Module_file
{
  char const *keyword;
  uint64_t kind;
  char const *file; // relative to the manifest
  char const *args;
  uint32_t size;

  std::string name() const { return strrchr(file, '/') ? strrchr(file, '/') + 1 : file; }
  std::string cmdline() const { return *args ? name() + " " + args : name(); }
};

extern Module_file const Example_modules[7];
size_t const Num_example = sizeof(Example_modules) / sizeof(Example_modules[0]);
extern char const Example_cmdline[];

// Contents that differ per module and have no zero bytes, so that padding shows.
Bytes module_contents(unsigned seed, uint32_t size);

// Writes the example system's module files and manifest ("demo.manifest") into `dir` (which
// must exist, with a "bin" folder) and returns each module's contents in table order.
std::vector<Bytes> write_example_system(std::string const &dir);

} // namespace Host
