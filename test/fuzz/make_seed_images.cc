// Seed images for the image readers' fuzz targets: the example system (its module names,
// kinds and command lines, with small contents so that the fuzzer runs fast), packed by the
// image tool's own code with the board build's loader and with its stand-in, and an image
// that holds only a kernel. Each must inspect without a problem, or no seed is made.
//
//   make_seed_images OUT_DIR LOADER STANDIN_LOADER

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "build.h"
#include "example_system.h"
#include "host_files.h"
#include "inspect.h"

using namespace Host;

namespace {

bool make(std::string const &manifest, std::string const &loader, std::string const &out)
{
  Mkbootimage::Result<Mkbootimage::Build_summary> r
      = Mkbootimage::build_image(manifest, loader, out);
  if (!r)
    {
      fprintf(stderr, "make_seed_images: %s\n", r.error().text().c_str());
      return false;
    }
  Mkbootimage::Inspection const in = Mkbootimage::inspect_bytes(out, read_bytes(out));
  for (std::string const &p : in.problems)
    fprintf(stderr, "make_seed_images: %s: %s\n", out.c_str(), p.c_str());
  return in.problems.empty();
}

} // namespace

int main(int argc, char **argv)
{
  if (argc != 4)
    {
      fprintf(stderr, "usage: make_seed_images OUT_DIR LOADER STANDIN_LOADER\n");
      return 2;
    }
  std::string const out = argv[1], loader = argv[2], standin = argv[3];
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1); // the same seeds on every build
  mkdir(out.c_str(), 0755);

  Temp_dir tmp;
  std::string const dir = tmp.path();
  mkdir((dir + "/bin").c_str(), 0755);
  std::string manifest = "bootstrap " + std::string(Example_cmdline).substr(10) + "\n";
  for (size_t i = 0; i < Num_example; ++i)
    {
      Module_file const &f = Example_modules[i];
      write_bytes(dir + "/" + f.file, module_contents(unsigned(i), 200 + 40 * unsigned(i)));
      manifest += std::string(f.keyword) + " " + f.file + " " + f.args + "\n";
    }
  write_text(dir + "/example.manifest", manifest);
  write_text(dir + "/kernel.manifest", "kernel bin/kernel -watchdog\n");

  bool const good = make(dir + "/example.manifest", loader, out + "/example.img")
                    && make(dir + "/example.manifest", standin, out + "/example_standin.img")
                    && make(dir + "/kernel.manifest", standin, out + "/kernel_only.img");
  return good ? 0 : 1;
}
