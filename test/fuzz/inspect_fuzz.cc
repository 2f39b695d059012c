// `mkbootimage inspect` on any file: the image checks (inspect_bytes) and what the command
// prints and returns (inspect_report), in-process. Input: the file's bytes.
//
// Whatever the file holds, the exit status is 0 or 1, 0 exactly when no problem is found;
// standard error carries one line per problem, each naming the file; neither the problems nor
// the text listing carry a control character from the file; the JSON listing is well-formed
// and agrees with the problems. An image without a problem has its header, its
// table and a kernel, and a byte appended to it is a problem.

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "inspect.h"
#include "json_reader.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  std::vector<uint8_t> img(data, data + size);
  Inspection const in = inspect_bytes(Path, img);
  FUZZ_CHECK(in.size == size, std::to_string(in.size));
  check_report(in);

  if (in.problems.empty())
    {
      FUZZ_CHECK(in.has_info && in.has_header && !in.modules.empty(), "a sound image");
      img.push_back(0);
      Inspection const longer = inspect_bytes(Path, img);
      FUZZ_CHECK(!longer.problems.empty(), "a byte behind a sound image's end goes unnoticed");
    }
  return 0;
}
