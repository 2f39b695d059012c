/*
 * Builds a fixed demo system on disk: each table row becomes a file of generated bytes and one
 * manifest line. The bytes depend only on the row's index and size, so a later call of
 * module_contents with the same two values gives them again.
 */
#include "example_system.h"

namespace Host {

Module_file const Example_modules[7] = {
  { "kernel", 1, "bin/kernel", "-watchdog", 0x8149C },
  { "sigma0", 2, "bin/sigma0", "", 0x645C },
  { "roottask", 3, "bin/init", "/rom/demo.cfg", 0x2972C },
  { "module", 0, "bin/network", "", 0x15618 },
  { "module", 0, "bin/cat", "", 0x76968 },
  { "module", 0, "demo.cfg", "", 0x14E },
  { "module", 0, "bin/uptime", "", 0x1F7A0 },
};

char const Example_cmdline[] = "bootstrap -modaddr 0x01100000";

Bytes module_contents(unsigned seed, uint32_t size)
{
  Bytes b(size);
  uint32_t x = 0x9E3779B9u * (seed + 1);
  for (uint8_t &c : b)
    {
      x = x * 1664525u + 1013904223u;
      // The top byte is used because the low bits of such a generator repeat quickly. Setting bit
      // 0 turns 0x00 into 0x01.
      c = uint8_t(x >> 24) | 1;
    }
  return b;
}

std::vector<Bytes> write_example_system(std::string const &dir)
{
  std::vector<Bytes> files;
  std::string m = "# The demo system\n\nbootstrap -modaddr 0x01100000\n";
  for (size_t i = 0; i < Num_example; ++i)
    {
      Module_file const &f = Example_modules[i];
      files.push_back(module_contents(unsigned(i), f.size));
      write_bytes(dir + "/" + f.file, files.back());
      m += std::string(f.keyword) + "  " + f.file + (*f.args ? "  " : "") + f.args
           + (i == 0 ? "   # the microkernel" : "") + "\n";
    }
  write_text(dir + "/demo.manifest", m);
  return files;
}

} // namespace Host
