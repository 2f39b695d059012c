// `mkbootimage inspect` on any file: the image checks (inspect_bytes) and what the command
// prints and returns (inspect_report), in-process; and `mkbootimage extract` of the same file
// (extract_image) into a new folder in a temporary one. Input: the file's bytes.
//
// Whatever the file holds, the exit status is 0 or 1, 0 exactly when no problem is found;
// standard error carries one line per problem, each naming the file; neither the problems nor
// the text listing carry a control character from the file; the JSON listing is well-formed
// and agrees with the problems. An image without a problem has its header, its
// table and a kernel, and a byte appended to it is a problem.
//
// extract refuses an image with problems with inspect's lines, and a sound one only when a
// manifest cannot carry its table; a refusal leaves no folder. Otherwise nothing but the
// folder appears, and it holds exactly the planned files and the manifest, which reads back
// to the image's loader command line and modules: kinds, contents, and names and command
// lines the same but where the plan gives a module a name of its own.

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "extract.h"
#include "files.h"
#include "fuzz_check.h"
#include "inspect.h"
#include "json_reader.h"
#include "manifest.h"

using namespace Mkbootimage;

namespace {

std::string const Path = "fuzz.img";

bool one_line(std::string const &s)
{
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f)
      return false;
  return true;
}

void check_report(Inspection const &in)
{
  Inspect_report const text = inspect_report(in, false);
  FUZZ_CHECK(text.status == 0 || text.status == 1, std::to_string(text.status));
  FUZZ_CHECK((text.status == 0) == in.problems.empty() && (text.status == 0) == text.err.empty(),
             text.err);
  FUZZ_CHECK(text.out.rfind("image " + Path + ", " + std::to_string(in.size) + " bytes\n", 0) == 0,
             text.out.substr(0, 80));

  // Text from the image cannot break the listing's lines or reach the terminal raw.
  for (unsigned char c : text.out)
    FUZZ_CHECK(c == '\n' || (c >= 0x20 && c != 0x7f), "a control character in the listing");

  // Each problem is one line of its own, behind the tool's and the file's name.
  std::string const head = "mkbootimage: " + Path + ": ";
  size_t p = 0;
  for (std::string const &problem : in.problems)
    {
      FUZZ_CHECK(one_line(problem), "a problem that is not one line: '" + problem + "'");
      size_t const e = text.err.find('\n', p);
      FUZZ_CHECK(e != std::string::npos && text.err.compare(p, e - p, head + problem) == 0,
                 text.err);
      p = e + 1;
    }
  FUZZ_CHECK(p == text.err.size(), text.err);

  Inspect_report const json = inspect_report(in, true);
  FUZZ_CHECK(json.status == text.status && json.err == text.err, json.err);
  Host::Json doc;
  FUZZ_CHECK(Host::Json_parser(json.out).parse(&doc), "the JSON listing is not well-formed");
  FUZZ_CHECK(doc["ok"].kind == Host::Json::Bool && doc["ok"].b == (json.status == 0), "ok");
  FUZZ_CHECK(doc["problems"].items.size() == in.problems.size(), "problems");
  for (size_t k = 0; k < in.problems.size(); ++k)
    FUZZ_CHECK(doc["problems"][k].s == in.problems[k], doc["problems"][k].s);
  FUZZ_CHECK(doc["modules"].items.size() == in.modules.size(), "modules");
}

// The folder that holds extract's folder while one input is checked, removed with everything
// in it afterwards; in memory where there is a memory file system, since extract makes every
// file it writes durable.
class Scratch
{
public:
  Scratch()
  {
    struct stat st;
    std::string tmpl = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    tmpl += "/inspect_fuzz.XXXXXX";
    FUZZ_CHECK(mkdtemp(&tmpl[0]) != nullptr, tmpl);
    base = tmpl;
    dir = base + "/out";
  }
  ~Scratch()
  {
    nftw(
        base.c_str(), [](char const *p, struct stat const *, int, FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  Scratch(Scratch const &) = delete;
  Scratch &operator=(Scratch const &) = delete;

  std::string base, dir;
};

std::vector<std::string> entries(std::string const &dir)
{
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str()))
    {
      while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
          names.push_back(e->d_name);
      closedir(d);
    }
  return names;
}

// Entries under `dir`, all levels.
size_t count_entries(std::string const &dir)
{
  size_t n = 0;
  for (std::string const &e : entries(dir))
    {
      struct stat st;
      std::string const p = dir + "/" + e;
      ++n;
      if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        n += count_entries(p);
    }
  return n;
}

void check_extracted(std::vector<uint8_t> const &img, Inspection const &in,
                     Extract_plan const &plan, std::string const &dir)
{
  Result<Manifest> m = read_manifest(dir + "/" + Extract_manifest_name);
  FUZZ_CHECK(m, m ? "" : m.error().text());
  FUZZ_CHECK(m->bootstrap_cmdline == in.loader_cmdline, m->bootstrap_cmdline);
  FUZZ_CHECK(m->modules.size() == in.modules.size(), std::to_string(m->modules.size()));
  size_t files = 1;
  for (size_t i = 0; i < in.modules.size(); ++i)
    {
      Manifest_module const &got = m->modules[i];
      Inspected_module const &was = in.modules[i];
      Extract_entry const &e = plan.entries[i];
      FUZZ_CHECK(got.kind == (was.flags & Mod_info_flag_mod_mask), std::to_string(got.kind));
      Result<std::vector<uint8_t>> bytes = read_file(got.path);
      FUZZ_CHECK(bytes, got.path);
      FUZZ_CHECK(*bytes
                     == std::vector<uint8_t>(img.begin() + was.contents,
                                             img.begin() + was.contents + was.size),
                 "the contents of " + got.path);
      if (e.renamed)
        FUZZ_CHECK(got.name == e.file
                       && got.cmdline == e.file + was.cmdline.substr(was.name.size()),
                   got.cmdline);
      else
        FUZZ_CHECK(got.name == was.name && got.cmdline == was.cmdline, got.cmdline);
      files += e.folder.empty() ? 1 : 2;
    }
  FUZZ_CHECK(count_entries(dir) == files, std::to_string(count_entries(dir)) + " entries");
}

void check_extract(std::vector<uint8_t> const &img, Inspection const &in)
{
  Scratch const s;
  Extract_report const r = extract_image(Path, img, s.dir);
  std::vector<std::string> const beside = entries(s.base);
  if (!in.problems.empty())
    {
      FUZZ_CHECK(r.status == 1 && r.err == problem_lines(in) && r.out.empty(), r.err);
      FUZZ_CHECK(beside.empty(), "a refused image left " + beside[0]);
      return;
    }
  Result<Extract_plan> plan = plan_extract(in);
  if (!plan)
    {
      FUZZ_CHECK(r.status == 1 && r.err == "mkbootimage: " + plan.error().text() + "\n"
                     && r.out.empty(),
                 r.err);
      FUZZ_CHECK(one_line(plan.error().text()), plan.error().text());
      FUZZ_CHECK(beside.empty(), "a refused image left " + beside[0]);
      return;
    }
  FUZZ_CHECK(r.status == 0 && r.err.empty(), r.err);
  FUZZ_CHECK(beside.size() == 1 && beside[0] == "out", "something beside the folder");
  check_extracted(img, in, *plan, s.dir);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  std::vector<uint8_t> img(data, data + size);
  Inspection const in = inspect_bytes(Path, img);
  FUZZ_CHECK(in.size == size, std::to_string(in.size));
  check_report(in);
  check_extract(img, in);

  if (in.problems.empty())
    {
      FUZZ_CHECK(in.has_info && in.has_header && !in.modules.empty(), "a sound image");
      img.push_back(0);
      Inspection const longer = inspect_bytes(Path, img);
      FUZZ_CHECK(!longer.problems.empty(), "a byte behind a sound image's end goes unnoticed");
    }
  return 0;
}
