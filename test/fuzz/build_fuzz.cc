// `mkbootimage build` end to end on any manifest (build_image): the manifest read, the
// module files found and read, the image laid out and written.
//
// Input: the manifest's text. It lies beside small module files of the example system's
// names (bin/kernel, bin/sigma0, bin/init, bin/network, bin/cat, demo.cfg, bin/uptime), an
// empty file and a folder; the loader is the board build's stand-in. Inputs that name files
// outside that folder (an absolute path, "..") are skipped, so a run reads nothing else.
//
// Properties: a build that succeeds leaves exactly the image in the output folder, with the
// size it reports, and the image inspects without a problem with as many modules as the
// build reports; one that fails reports one line that names a file and leaves the output
// folder as it was: no image, no temporary file.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "build.h"
#include "example_system.h"
#include "fuzz_check.h"
#include "host_files.h"
#include "inspect.h"

namespace {

struct Folders
{
  Host::Temp_dir tmp;
  std::string sys, out, manifest, image;

  Folders()
  {
    sys = tmp.path() + "/sys";
    out = tmp.path() + "/out";
    mkdir(sys.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    mkdir((sys + "/bin").c_str(), 0755);
    mkdir((sys + "/bin/dir").c_str(), 0755);
    for (size_t i = 0; i < Host::Num_example; ++i)
      Host::write_bytes(sys + "/" + Host::Example_modules[i].file,
                        Host::module_contents(unsigned(i), 100 + 30 * unsigned(i)));
    Host::write_bytes(sys + "/bin/empty", {});
    manifest = sys + "/demo.manifest";
    image = out + "/demo.img";
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  }
};

Folders &folders()
{
  static Folders f;
  return f;
}

bool names_outside(std::string const &text)
{
  if (text.find("..") != std::string::npos)
    return true;
  for (size_t p = text.find('/'); p != std::string::npos; p = text.find('/', p + 1))
    if (p == 0 || Fuzz::is_space(text[p - 1]))
      return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  std::string const text(reinterpret_cast<char const *>(data), size);
  if (names_outside(text))
    return 0;
  Folders &f = folders();
  Host::write_text(f.manifest, text);

  Mkbootimage::Result<Mkbootimage::Build_summary> r
      = Mkbootimage::build_image(f.manifest, Host::standin_loader(), f.image);
  std::vector<std::string> const left = Host::folder_entries(f.out);
  if (r)
    {
      FUZZ_CHECK(left.size() == 1 && left[0] == "demo.img", "output folder after a build");
      Host::Bytes const img = Host::read_bytes(f.image);
      FUZZ_CHECK(img.size() == r->size, std::to_string(img.size()) + " bytes written");
      Mkbootimage::Inspection const in = Mkbootimage::inspect_bytes(f.image, img);
      FUZZ_CHECK(in.problems.empty(), in.problems.empty() ? "" : in.problems[0]);
      FUZZ_CHECK(in.modules.size() == r->modules, std::to_string(in.modules.size()));
      unlink(f.image.c_str());
      return 0;
    }
  FUZZ_CHECK(left.empty(), "a failed build left " + left[0]);
  std::string const line = r.error().text();
  FUZZ_CHECK(!line.empty() && line.find('\n') == std::string::npos, line);
  std::string const &file = r.error().file;
  FUZZ_CHECK(file.rfind(f.tmp.path(), 0) == 0 || file == Host::standin_loader(),
             "names no file of the build: " + line);
  return 0;
}
