// The image tool's manifest reader (parse_manifest) on any text.
//
// A manifest it accepts has one kernel, at most one sigma0 and one root task, at most 128
// modules, and module names and command lines the image can carry; written out again it
// reads back the same. One it refuses gets one error line that names the manifest and a
// line that exists.

#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "manifest.h"

using namespace Mkbootimage;

namespace {

std::string const Folder = "sys/";
std::string const Path = Folder + "demo.manifest";

bool one_line(std::string const &s)
{
  return s.find('\n') == std::string::npos && s.find('\0') == std::string::npos;
}

// The manifest written out again: the loader's arguments, then each module's keyword, file
// and arguments.
std::string written_out(Manifest const &m)
{
  std::string t = m.bootstrap_cmdline + "\n";
  for (Manifest_module const &mod : m.modules)
    {
      std::string file = mod.path;
      if (file[0] != '/')
        file.erase(0, Folder.size());
      t += std::string(kind_name(mod.kind)) + " " + file + mod.cmdline.substr(mod.name.size())
           + "\n";
    }
  return t;
}

void check_accepted(Manifest const &m, unsigned lines)
{
  FUZZ_CHECK(m.path == Path && m.name == "demo.manifest", m.path);
  FUZZ_CHECK(m.bootstrap_cmdline.rfind("bootstrap", 0) == 0 && one_line(m.bootstrap_cmdline),
             m.bootstrap_cmdline);
  FUZZ_CHECK(m.modules.size() <= Max_modules, std::to_string(m.modules.size()));
  unsigned count[4] = {};
  unsigned last_line = 0;
  for (Manifest_module const &mod : m.modules)
    {
      FUZZ_CHECK(mod.kind <= 3, std::to_string(mod.kind));
      ++count[mod.kind];
      FUZZ_CHECK(mod.line > last_line && mod.line <= lines, std::to_string(mod.line));
      last_line = mod.line;
      FUZZ_CHECK(!mod.name.empty() && mod.name.find('/') == std::string::npos
                     && mod.name.find_first_of(" \t\r\f\v") == std::string::npos,
                 "name '" + mod.name + "'");
      FUZZ_CHECK(
          mod.path.size() >= mod.name.size()
              && mod.path.compare(mod.path.size() - mod.name.size(), std::string::npos, mod.name)
                     == 0,
          "path '" + mod.path + "' of '" + mod.name + "'");
      FUZZ_CHECK(mod.path[0] == '/' || mod.path.rfind(Folder, 0) == 0, mod.path);
      FUZZ_CHECK(mod.cmdline == mod.name || mod.cmdline.rfind(mod.name + " ", 0) == 0,
                 "command line '" + mod.cmdline + "' of '" + mod.name + "'");
      FUZZ_CHECK(one_line(mod.cmdline), mod.cmdline);
    }
  FUZZ_CHECK(count[1] == 1 && count[2] <= 1 && count[3] <= 1, "kinds");

  std::string const again = written_out(m);
  Result<Manifest> r = parse_manifest(Path, again);
  FUZZ_CHECK(bool(r), "written out, it does not read back: " + (r ? "" : r.error().text()));
  FUZZ_CHECK(r->bootstrap_cmdline == m.bootstrap_cmdline, r->bootstrap_cmdline);
  FUZZ_CHECK(r->modules.size() == m.modules.size(), again);
  for (size_t i = 0; i < m.modules.size(); ++i)
    {
      Manifest_module const &a = m.modules[i], &b = r->modules[i];
      FUZZ_CHECK(a.kind == b.kind && a.path == b.path && a.name == b.name && a.cmdline == b.cmdline,
                 "module " + std::to_string(i) + " reads back as " + b.path + " " + b.cmdline);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  std::string const text(reinterpret_cast<char const *>(data), size);
  unsigned const lines = unsigned(std::count(text.begin(), text.end(), '\n')
                                  + (text.empty() || text.back() == '\n' ? 0 : 1));

  Result<Manifest> r = parse_manifest(Path, text);
  if (r)
    {
      check_accepted(*r, lines);
      return 0;
    }
  Error const &e = r.error();
  FUZZ_CHECK(e.file == Path, e.file);
  FUZZ_CHECK(e.line <= lines, std::to_string(e.line) + " of " + std::to_string(lines));
  FUZZ_CHECK(!e.what.empty() && one_line(e.text()), e.text());
  return 0;
}
